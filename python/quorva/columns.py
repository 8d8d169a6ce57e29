"""Decoded values as columns: the engine decodes whole inputs into typed columns held
in its own memory (numbers with a validity bitmap, texts as offsets and bytes), with
the interpreter lock released and on several threads, and hands them to Arrow
readers (pyarrow, polars, pandas, DuckDB) without a copy and without a Python object
per value.

This module finds the messages and their tables, as `iter_decoded` does, and turns
every message that cannot be read (framing, tables or data) into a failure of its
own, so that the others are still decoded.
"""

from __future__ import annotations

import importlib
import os
import warnings

from . import _engine
from .decoding import DecodeWarning
from .messages import MARKER, NO_MESSAGE, Message, PadByteWarning, iter_messages
from .tables import Tables, find_definitions_root

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from types import ModuleType
    from typing import Any, Iterable, Iterator, Literal, Union, overload

    import numpy

    from ._engine import ArrowTable, ColumnSet, Header, TableSet
    from .messages import Source

    Sources = Union[Source, Iterable[Union[Source, Message]]]
    Shape = Literal["wide", "long", "both"]

    # Where a message of the input stands: its file (or "<bytes>"), its index
    # there and its offset.
    Place = tuple[str, int, int]

SHAPES = ("wide", "long", "both")
SINGLE_SOURCES = (str, os.PathLike, bytes, bytearray, memoryview)


class Columns:
    """One table of decoded values, held by the engine in Arrow's memory layout.

    Any reader of the Arrow PyCapsule interface takes it without a copy:
    `pyarrow.table(columns)`, `polars.DataFrame(columns)`, `duckdb.sql("... FROM
    columns")`. The wide shape has a row per subset, the long shape a row per value
    (see `read_columns`). `failures` lists each message that could not be read, as
    (message number, error text); `places[number]` tells where a message stands in
    the input: (its file or "<bytes>", its index there, its offset).
    """

    __slots__ = ("shape", "failures", "places", "_table")

    def __init__(self, shape: str, table: ArrowTable, failures: list[tuple[int, str]], places: list[Place]) -> None:
        self.shape = shape
        self.failures = failures
        self.places = places
        self._table = table

    @property
    def num_rows(self) -> int:
        return self._table.num_rows

    @property
    def column_names(self) -> list[str]:
        return self._table.column_names

    def __arrow_c_schema__(self) -> object:
        return self._table.__arrow_c_schema__()

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        return self._table.__arrow_c_stream__(requested_schema)

    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]:
        return self._table.__arrow_c_array__(requested_schema)

    def to_arrow(self) -> Any:
        """A pyarrow.Table of the columns (needs pyarrow)."""
        return optional_module("pyarrow", "Columns.to_arrow").table(self)

    def to_pandas(self) -> Any:
        """A pandas.DataFrame of the columns, through pyarrow (needs pandas and pyarrow).
        Integer columns with missing values become pandas' nullable Int64 only on
        request (`to_arrow().to_pandas(types_mapper=...)`); by default they are floats
        with NaN, as pyarrow converts them."""
        optional_module("pandas", "Columns.to_pandas")
        return optional_module("pyarrow", "Columns.to_pandas").table(self).to_pandas()

    def __repr__(self) -> str:
        return (
            f"Columns(shape={self.shape!r}, rows={self.num_rows}, columns={len(self.column_names)}, "
            f"failures={len(self.failures)})"
        )


def checked_workers(workers: int | None) -> int:
    """How many native threads a call decodes on: `workers`, or one per core."""
    if workers is None:
        return os.cpu_count() or 1
    if isinstance(workers, bool) or not isinstance(workers, int):
        raise TypeError(f"workers must be an int, not {type(workers).__name__}")
    if workers < 1:
        raise ValueError(f"workers must be at least 1, not {workers}")
    return workers


if TYPE_CHECKING:

    @overload
    def read_columns(
        source: Sources,
        *,
        shape: Literal["wide", "long"] = "wide",
        workers: int | None = None,
        tables: Tables | None = None,
    ) -> Columns: ...

    @overload
    def read_columns(
        source: Sources, *, shape: Literal["both"], workers: int | None = None, tables: Tables | None = None
    ) -> tuple[Columns, Columns]: ...


def read_columns(
    source: Sources, *, shape: Shape = "wide", workers: int | None = None, tables: Tables | None = None
) -> Columns | tuple[Columns, Columns]:
    """Every message of `source` decoded into columns.

    `source` is a path (str or os.PathLike), a buffer (bytes, bytearray, memoryview:
    always data, as for `iter_messages`), or an iterable of paths, buffers and
    `Message`s, read one after the other. The messages are numbered from 0 in that
    order, failed ones included; `Columns.places` maps each number to its file,
    index and offset (for a single file the number is the message's index in it).

    `shape` "wide" gives a row per subset: columns "message", "subset" (from 1),
    then one per "#rank#key" ("#2#airTemperature" is the second airTemperature of
    the subset), int64 for integer, code and flag elements, float64 for real ones,
    text for texts, null where a subset has no such value or it is missing. "long"
    gives a row per value: "message", "subset", "descriptor", "key" (a dictionary
    column), "rank", "value" (float64, every number), "code" (int64, the integer
    values) and "text". "both" gives the pair (wide, long) from one decoding.

    `workers` native threads decode (default: os.cpu_count()); the rows are in
    input order whatever their number, and the interpreter lock is released while
    they work. `tables` defaults to the definitions root `find_definitions_root`
    finds, each table set loaded once and kept for later calls.

    A message that cannot be framed, whose tables cannot be loaded, or whose data
    cannot be decoded is listed in `failures` with the reason, and the others are
    decoded. Lenient readings are warnings naming the message, as for
    `iter_decoded`: `PadByteWarning` for framing, `DecodeWarning` for tables.
    """
    if shape not in SHAPES:
        raise ValueError(f"shape must be one of {', '.join(map(repr, SHAPES))}, not {shape!r}")
    workers = checked_workers(workers)
    decoded, failures, places, _ = decode_sources(
        source, wide=shape != "long", long=shape != "wide", workers=workers, tables=tables, stacklevel=3
    )
    if shape == "both":
        return Columns("wide", decoded.wide, failures, places), Columns("long", decoded.long, failures, places)
    return Columns(shape, decoded.wide if shape == "wide" else decoded.long, failures, places)


def decode_sources(
    source: Sources,
    *,
    wide: bool,
    long: bool,
    workers: int,
    tables: Tables | None,
    stacklevel: int,
    keys: Iterable[str] | None = None,
    warn_lenient: bool = True,
) -> tuple[ColumnSet, list[tuple[int, str]], list[Place], list[Header | None]]:
    """Every message of `source` decoded by the engine: its ColumnSet, the failures
    (message number, reason) in order, and each message's place and header (None
    when it could not be framed). Lenient readings of the decoded messages are
    warned about `stacklevel` frames up unless not `warn_lenient`. `keys`, when
    given, are the only keys that get wide columns.

    Paths and buffers are scanned, given their tables and decoded by the engine
    at once; Messages already found are decoded one by one as given."""
    chosen = tables if tables is not None else Tables.kept_default()
    items: list[Source | Message] = [source] if isinstance(source, SINGLE_SOURCES) else list(checked_inputs(source))
    if any(isinstance(item, Message) for item in items):
        return decode_messages(items, wide, long, workers, chosen, stacklevel + 1, keys)
    inputs: list[str | bytes] = []
    for item in items:
        if isinstance(item, (bytes, bytearray, memoryview)):
            buffer = item if isinstance(item, bytes) else bytes(item)
            if MARKER not in buffer:
                raise ValueError(NO_MESSAGE)
            inputs.append(buffer)
        else:
            assert not isinstance(item, Message), "Messages take decode_messages"
            inputs.append(os.fspath(item))
    if chosen.table_dir is not None:
        where = {"table_dir": chosen.table_dir}
    else:
        where = {"definitions_root": chosen.definitions_root or find_definitions_root()}
    decoded, records = _engine.decode_inputs(
        inputs, wide=wide, long=long, workers=workers, keys=None if keys is None else list(keys), **where
    )
    places: list[Place] = []
    headers: list[Header | None] = []
    failed = {number for number, _ in decoded.failures}
    lenient: list[tuple[str, tuple[str, ...]]] = []
    for number, (which, count, offset, header, table_warnings, error) in enumerate(records):
        item = inputs[which]
        name = "<bytes>" if isinstance(item, bytes) else item
        if count == 0:  # a file that could not be read: raise the OSError it gives
            assert isinstance(item, str), "only a file can be unread"
            open(item, "rb").close()
            raise OSError(error)
        places.append((name, count - 1, offset))
        headers.append(header)
        if header is not None and warn_lenient and (header.warnings or table_warnings):
            where_text = f"{name}: message {count - 1} at offset {offset}"
            for text in header.warnings:
                warnings.warn(f"{where_text}: {text}", PadByteWarning, stacklevel=stacklevel)
            texts = tuple(text for text in table_warnings if text not in header.warnings)
            if texts and number not in failed:
                lenient.append((where_text, texts))
    for where_text, texts in lenient:
        for text in texts:
            warnings.warn(f"{where_text}: {text}", DecodeWarning, stacklevel=stacklevel)
    return decoded, list(decoded.failures), places, headers


def decode_messages(
    items: list[Source | Message],
    wide: bool,
    long: bool,
    workers: int,
    chosen: Tables,
    stacklevel: int,
    keys: Iterable[str] | None,
) -> tuple[ColumnSet, list[tuple[int, str]], list[Place], list[Header | None]]:
    """decode_sources over inputs among which are Messages: each message given its
    tables here, then all decoded at once."""
    inputs: list[tuple[bytes, Header, TableSet, int]] = []
    failures: list[tuple[int, str]] = []
    places: list[Place] = []
    headers: list[Header | None] = []
    lenient: list[tuple[int, str, tuple[str, ...]]] = []  # (number, place, table warnings)
    for number, message in enumerate(iter_inputs(items)):
        places.append((message.source, message.index, message.offset))
        headers.append(message.message)
        if message.message is None:
            failures.append((number, str(message.error)))
            continue
        try:
            table_set = chosen.for_message(message.message)
        except (ValueError, OSError) as error:
            failures.append((number, str(error)))
            continue
        inputs.append((message.data, message.message, table_set, number))
        texts = tuple(text for text in table_set.warnings if text not in message.warnings)
        if texts:
            lenient.append((number, message.where, texts))
    decoded = _engine.decode_columns(inputs, wide=wide, long=long, workers=workers)
    failures = sorted(failures + list(decoded.failures))
    failed = {number for number, _ in failures}
    for number, where, texts in lenient:
        if number not in failed:
            for text in texts:
                warnings.warn(f"{where}: {text}", DecodeWarning, stacklevel=stacklevel)
    return decoded, failures, places, headers


def checked_inputs(source: Iterable[Source | Message]) -> Iterator[Source | Message]:
    try:
        items = iter(source)
    except TypeError:
        raise TypeError(
            "source must be a path, a bytes-like buffer, or an iterable of paths, buffers and "
            f"Messages, not {type(source).__name__}"
        ) from None
    for item in items:
        if not isinstance(item, (Message, *SINGLE_SOURCES)):
            raise TypeError(f"an input must be a path, a bytes-like buffer or a Message, not {type(item).__name__}")
        yield item


def iter_inputs(items: list[Source | Message]) -> Iterator[Message]:
    for item in items:
        if isinstance(item, Message):
            yield item
        else:
            yield from iter_messages(item)


def optional_module(name: str, user: str) -> ModuleType:
    """The module `name`, which only `user` needs, with a plain remedy when it is missing."""
    try:
        return importlib.import_module(name)
    except ImportError as error:
        raise ImportError(f"{user} needs {name}, which is not installed: pip install {name}") from error


def message_array(message: Message, key: str, tables: Tables | None) -> numpy.ndarray[Any, Any]:
    """The values of `key` in every subset of `message` (see Message.array)."""
    numpy = optional_module("numpy", "Message.array")
    if message.message is None:
        raise ValueError(message.error)
    table_set = (tables if tables is not None else Tables.kept_default()).for_message(message.message)
    decoded = _engine.decode_columns([(message.data, message.message, table_set, 0)], wide=True, workers=1)
    if decoded.failures:
        raise ValueError(decoded.failures[0][1])
    dtype, data, mask, shape = decoded.array(key)
    if dtype == "object":  # texts, None where missing
        values = numpy.empty(len(data), dtype=object)
        values[:] = data
        return values.reshape(shape)  # type: ignore[no-any-return]
    values = numpy.frombuffer(data, dtype=dtype).reshape(shape)
    if not values.flags.writeable:
        values = values.copy()
    if mask is not None:
        missing = numpy.frombuffer(mask, dtype=bool).reshape(shape)
        if missing.any():
            return numpy.ma.masked_array(values, mask=missing.copy())  # type: ignore[no-any-return]
    return values  # type: ignore[no-any-return]
