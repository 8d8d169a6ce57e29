"""The output formats of `quorva dump`: text, JSON and CSV, written message by message
(JSON and CSV a batch of messages at a time, by the engine) so that large files need
no more memory than a few messages' values."""

from __future__ import annotations

from .render import Columns, header_fields, header_line, value_text

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Literal

    from ._engine import TableSet
    from .cli import Output
    from .decoding import Decoded
    from .messages import Message

    # A message written by the engine, the warnings of its tables that stand, its error.
    Outcome = tuple[Message, list[str], "str | None"]

# Table B "units" that say how a value is coded rather than what it measures.
NOT_UNITS = frozenset(("", "Numeric", "CODE TABLE", "FLAG TABLE", "CCITT IA5", "Code table", "Flag table"))


class Writer:
    def __init__(self, out: Output) -> None:
        self.out = out

    def begin(self) -> None:
        pass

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


class EngineWriter(Writer):
    """JSON and CSV, decoded and written by the engine on `workers` threads: the
    messages are handed over in batches of about BATCH_BYTES, each with the text
    its record (JSON) or its rows (CSV) begin with, once as it stands when the
    message decodes and once as when it fails; the engine adds the values, or the
    decoding error, and hands the text back a megabyte at a time."""

    BATCH_BYTES = 4 * 2**20
    BATCH_MESSAGES = 1024
    FORMAT: Literal["json", "csv"]

    def __init__(self, out: Output, workers: int = 1) -> None:
        super().__init__(out)
        self.workers = workers
        self.batch: list[tuple[Any, ...]] = []
        self.queued: list[Outcome] = []
        self.size = 0
        self.count = 0  # messages queued so far

    def add(
        self, message: Message, table_set: TableSet | None, error: str | None, warnings: list[str], late: list[str]
    ) -> list[Outcome]:
        """Queues `message`, to be decoded with `table_set`, or written with
        `error` (the reason it cannot be decoded) when that is None. `warnings`
        belong to its record in any case, `late` (those of its tables) only when
        it decodes. Returns the outcomes of the batch this completed and wrote,
        if any (as `flush`)."""
        failed_head = self.head(message, warnings)
        if table_set is None:
            self.batch.append((failed_head, failed_head, None, None, None, error))
        else:
            head = self.head(message, warnings + late) if late else failed_head
            self.batch.append((head, failed_head, message.data, message.message, table_set, None))
            self.size += len(message.data)
        self.queued.append((message, late, error))
        self.count += 1
        if self.size >= self.BATCH_BYTES or len(self.batch) >= self.BATCH_MESSAGES:
            return self.flush()
        return []

    def flush(self) -> list[Outcome]:
        """Writes the queued messages; returns for each, in order, its late
        warnings and its error (None when it decoded, and then without warnings
        when it did not)."""
        from . import _engine

        batch, queued = self.batch, self.queued
        self.batch, self.queued, self.size = [], [], 0
        if not batch:
            return []
        failures = dict(_engine.write_dump(batch, self.FORMAT, self.out.write_bytes, self.workers))
        outcomes = []
        for position, (message, late, error) in enumerate(queued):
            error = failures.get(position, error)
            outcomes.append((message, [] if error is not None else late, error))
        return outcomes

    def head(self, message: Message, warnings: list[str]) -> str:
        """The text the record or rows of `message` begin with, with `warnings`."""
        raise NotImplementedError


class JsonWriter(EngineWriter):
    """One JSON array with an object per message. An uncompressed message holds its
    values in `subsets`: one object per subset with the descriptors, keys, names,
    units, values and code meanings (null where none) of its values, as subsets can
    differ in their values. A compressed message, whose subsets share their
    layout, holds one such object in `columns`: a value that every subset has is
    written once, any other as the list of one per subset; a meaning that every
    subset has once, others as an object from each value's JSON text to its
    meaning."""

    FORMAT = "json"

    def begin(self) -> None:
        import json

        self.encode = json.JSONEncoder(ensure_ascii=False, check_circular=False).encode
        self.out.write("[")

    def head(self, message: Message, warnings: list[str]) -> str:
        record: dict[str, Any] = {
            "file": message.source,
            "index": message.index,
            "offset": message.offset,
            "header": header_fields(message.message) if message.message is not None else None,
            "pad_byte_removed": message.pad_byte_removed,
            "warnings": warnings,
        }
        # The engine goes on with "error" and the values, and closes the object.
        return (",\n" if self.count else "\n") + self.encode(record)[:-1]

    def end(self) -> None:
        self.out.write("\n]\n")


class CsvWriter(EngineWriter):
    """One row per value, with its subset counted from 1; the value column is empty
    for a missing value. In a compressed message, a value that every subset has is
    one row with an empty subset, before the rows of the values that differ, subset
    by subset. The key column comes last, so that the columns before it keep their
    places."""

    FORMAT = "csv"
    COLUMNS = ("file", "message", "subset", "descriptor", "name", "value", "unit", "meaning", "key")

    def begin(self) -> None:
        self.out.write(",".join(self.COLUMNS) + "\n")

    def head(self, message: Message, warnings: list[str]) -> str:
        import csv
        import io

        text = io.StringIO()
        csv.writer(text, lineterminator="").writerow((message.source, message.index, ""))
        return text.getvalue()


ENGINE_WRITERS: dict[str, type[EngineWriter]] = {"json": JsonWriter, "csv": CsvWriter}
