"""The output formats of `quorva dump`: text, JSON and CSV, written message by message
so that large files need no more memory than one message's values."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, TextIO

from .render import header_fields, header_line, value_text

if TYPE_CHECKING:
    from .decoding import Decoded
    from .render import ValueRows


class Writer:
    def __init__(self, out: TextIO, rows: ValueRows) -> None:
        self.out = out
        self.rows = rows

    def begin(self) -> None:
        pass

    def message(self, decoded: Decoded, warnings: list[str]) -> None:
        raise NotImplementedError

    def end(self) -> None:
        pass


class TextWriter(Writer):
    def message(self, decoded: Decoded, warnings: list[str]) -> None:
        message = decoded.message
        lines = [f"=== {message.where}"]
        if message.message is not None:
            lines[0] += f": {header_line(message.message)}"
        lines += [f"warning: {text}" for text in warnings]
        if decoded.error is not None:
            lines.append(f"error: {decoded.error}")
        elif decoded.subsets is not None:
            for number, values in enumerate(decoded.subsets, 1):
                lines.append(f"--- subset {number}")
                lines += self.value_lines(decoded, values)
        else:
            lines.append("--- values of all subsets (the subsets cannot be told apart)")
            lines += self.value_lines(decoded, decoded.values)
        lines.append("")
        self.out.write("\n".join(lines) + "\n")

    def value_lines(self, decoded: Decoded, values: list[Any]) -> list[str]:
        lines = []
        for code, name, value, unit, meaning in self.rows.records(decoded, values):
            line = f"{code}  {name:<50} {value_text(value)}"
            if unit and value is not None and not isinstance(value, str):
                line += f" {unit}"
            if meaning is not None:
                line += f" ({meaning})"
            lines.append(line)
        return lines


class JsonWriter(Writer):
    """One JSON array with an object per message."""

    def begin(self) -> None:
        import json

        self.encode = json.JSONEncoder(ensure_ascii=False, check_circular=False).encode
        self.first = True
        self.out.write("[")

    def message(self, decoded: Decoded, warnings: list[str]) -> None:
        message = decoded.message
        record: dict[str, Any] = {
            "file": message.source,
            "index": message.index,
            "offset": message.offset,
            "header": header_fields(message.message) if message.message is not None else None,
            "pad_byte_removed": message.pad_byte_removed,
            "warnings": warnings,
            "error": decoded.error,
        }
        if decoded.error is None:
            if decoded.subsets is not None:
                record["grouping"] = "subsets"
                record["subsets"] = [self.values(decoded, values) for values in decoded.subsets]
            else:
                record["grouping"] = "ungrouped"
                record["values"] = self.values(decoded, decoded.values)
        self.out.write(("\n" if self.first else ",\n") + self.encode(record))
        self.first = False

    def values(self, decoded: Decoded, values: list[Any]) -> list[dict[str, Any]]:
        return [
            {"descriptor": code, "name": name, "value": value, "unit": unit, "meaning": meaning}
            for code, name, value, unit, meaning in self.rows.records(decoded, values)
        ]

    def end(self) -> None:
        self.out.write("\n]\n")


class CsvWriter(Writer):
    """One row per value; the subset column is empty where subsets cannot be told apart."""

    COLUMNS = ("file", "message", "subset", "descriptor", "name", "value", "unit", "meaning")

    def begin(self) -> None:
        import csv

        self.writer = csv.writer(self.out, lineterminator="\n")
        self.writer.writerow(self.COLUMNS)

    def message(self, decoded: Decoded, warnings: list[str]) -> None:
        if decoded.error is not None:
            return
        source, index = decoded.message.source, decoded.message.index
        groups = (
            list(enumerate(decoded.subsets, 1)) if decoded.subsets is not None else [("", decoded.values)]
        )
        for number, values in groups:
            self.writer.writerows(
                (source, index, number, code, name, "" if value is None else value, unit, meaning or "")
                for code, name, value, unit, meaning in self.rows.records(decoded, values)
            )


WRITERS = {"text": TextWriter, "json": JsonWriter, "csv": CsvWriter}
