"""The output formats of `quorva dump`: text, JSON and CSV, written message by message
so that large files need no more memory than one message's values."""

from __future__ import annotations

from .render import Layout, header_fields, header_line, value_text

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

    from .cli import Output
    from .decoding import Decoded
    from .tables import Tables

# Table B "units" that say how a value is coded rather than what it measures.
NOT_UNITS = frozenset(("", "Numeric", "CODE TABLE", "FLAG TABLE", "CCITT IA5", "Code table", "Flag table"))


class Writer:
    def __init__(self, out: Output, tables: Tables) -> None:
        self.out = out
        self.tables = tables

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
            layout = Layout(decoded, self.tables)
            for number, row in enumerate(layout.rows, 1):
                if layout.grouped:
                    lines.append(f"--- subset {number}")
                else:
                    lines.append("--- values of all subsets (the subsets cannot be told apart)")
                meanings = layout.meaning_rows[number - 1] if layout.meaning_rows is not None else None
                lines += value_lines(layout, row, meanings)
        lines.append("")
        self.out.write("\n".join(lines) + "\n")


def value_lines(layout: Layout, row: list[Any], meanings: list[str | None] | None) -> list[str]:
    lines = []
    for position, value in enumerate(row):
        unit = layout.units[position]
        line = f"{layout.descriptors[position]}  {layout.names[position]:<50} {value_text(value)}"
        if unit not in NOT_UNITS and value is not None and not isinstance(value, str):
            line += f" {unit}"
        if meanings is not None and meanings[position] is not None:
            line += f" ({meanings[position]})"
        lines.append(line)
    return lines


class JsonWriter(Writer):
    """One JSON array with an object per message. The descriptors, names and units of
    a subset's positions are given once; then one row of values per subset (or, when
    the subsets cannot be told apart, one flat list of all values), and code meanings
    in rows of the same shape, or null when the message has none."""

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
            layout = Layout(decoded, self.tables)
            record["grouping"] = "subsets" if layout.grouped else "ungrouped"
            record["descriptors"] = layout.descriptors
            record["names"] = layout.names
            record["units"] = layout.units
            meanings = layout.meaning_rows
            if layout.grouped:
                record["subsets"] = layout.rows
                record["meanings"] = meanings
            else:
                record["values"] = layout.rows[0]
                record["meanings"] = meanings[0] if meanings is not None else None
        self.out.write(("\n" if self.first else ",\n") + self.encode(record))
        self.first = False

    def end(self) -> None:
        self.out.write("\n]\n")


class CsvWriter(Writer):
    """One row per value; the subset column is empty where subsets cannot be told
    apart, and the value column empty for a missing value."""

    COLUMNS = ("file", "message", "subset", "descriptor", "name", "value", "unit", "meaning")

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
        layout = Layout(decoded, self.tables)
        source, index = decoded.message.source, decoded.message.index
        positions = list(zip(layout.descriptors, layout.names, layout.units))
        for number, row in enumerate(layout.rows, 1):
            subset = number if layout.grouped else ""
            meanings = layout.meaning_rows[number - 1] if layout.meaning_rows is not None else [None] * len(row)
            self.writer.writerows(
                (source, index, subset, code, name, csv_text(value), unit, meaning or "")
                for (code, name, unit), value, meaning in zip(positions, row, meanings)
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
