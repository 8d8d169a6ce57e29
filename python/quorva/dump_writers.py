"""The output formats of `quorva dump`: text, JSON and CSV, written message by message
so that large files need no more memory than one message's values."""

from __future__ import annotations

from .render import Columns, header_fields, header_line, value_text

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

    from .cli import Output
    from .decoding import Decoded

# Table B "units" that say how a value is coded rather than what it measures.
NOT_UNITS = frozenset(("", "Numeric", "CODE TABLE", "FLAG TABLE", "CCITT IA5", "Code table", "Flag table"))


class Writer:
    def __init__(self, out: Output) -> None:
        self.out = out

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
        if decoded.error is not None:
            lines.append(f"error: {decoded.error}")
        else:
            # Written subset by subset, so that a large message is not held as text.
            for number, subset in enumerate(decoded.iter_subsets(), 1):
                lines.append(f"--- subset {number}")
                lines += value_lines(Columns(subset))
                self.out.write("\n".join(lines) + "\n")
                lines = []
        lines.append("")
        self.out.write("\n".join(lines) + "\n")


def value_lines(columns: Columns) -> list[str]:
    lines = []
    for code, name, value, unit, meaning in zip(
        columns.descriptors, columns.names, columns.values, columns.units, columns.meanings
    ):
        line = f"{code}  {name:<50} {value_text(value)}"
        if unit not in NOT_UNITS and value is not None and not isinstance(value, str):
            line += f" {unit}"
        if meaning is not None:
            line += f" ({meaning})"
        lines.append(line)
    return lines


class JsonWriter(Writer):
    """One JSON array with an object per message, its values in `subsets`: one object
    per subset with the descriptors, keys, names, units, values and code meanings
    (null where none) of its values, as subsets can differ in their values."""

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
            record["subsets"] = [
                {name: getattr(columns, name) for name in Columns.__slots__}
                for columns in map(Columns, decoded.iter_subsets())
            ]
        self.out.write(("\n" if self.first else ",\n") + self.encode(record))
        self.first = False

    def end(self) -> None:
        self.out.write("\n]\n")


class CsvWriter(Writer):
    """One row per value, with its subset counted from 1; the value column is empty
    for a missing value. The key column comes last, so that the columns before it
    keep their places."""

    COLUMNS = ("file", "message", "subset", "descriptor", "name", "value", "unit", "meaning", "key")

    def begin(self) -> None:
        import csv
        import io

        # Rows are gathered per message and written at once, which is faster than a
        # write to the output for every row.
        self.rows = io.StringIO()
        self.writer = csv.writer(self.rows, lineterminator="\n")
        self.writer.writerow(self.COLUMNS)
        self.write_rows()

    def message(self, decoded: Decoded, warnings: list[str]) -> None:
        if decoded.error is not None:
            return
        source, index = decoded.message.source, decoded.message.index
        for number, subset in enumerate(decoded.iter_subsets(), 1):
            columns = Columns(subset)
            self.writer.writerows(
                (source, index, number, code, name, csv_text(value), unit, meaning or "", key)
                for code, name, value, unit, meaning, key in zip(
                    columns.descriptors, columns.names, columns.values, columns.units, columns.meanings, columns.keys
                )
            )
            self.write_rows()

    def write_rows(self) -> None:
        self.out.write(self.rows.getvalue())
        self.rows.seek(0)
        self.rows.truncate()


def csv_text(value: Any) -> str:
    if value is None:
        return ""
    if isinstance(value, str):
        return value
    return value_text(value)


WRITERS = {"text": TextWriter, "json": JsonWriter, "csv": CsvWriter}
