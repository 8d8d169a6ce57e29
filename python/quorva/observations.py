"""Tables of observations, as pdbufr's readers give them: `read_bufr`.

The engine walks every subset of every message natively and hands back only the rows
that a query emits (see `_engine.read_observations`); this module turns the query
into what the engine needs, applies what only Python can decide (callable filters,
computed keys and their filters) and assembles the pandas DataFrame with the dtypes
pdbufr's users get.

How the generic reader makes rows (pdbufr's model, reproduced row for row): the values
of a subset are read in order; descriptors of Table B classes 00 to 09 are
coordinates, which open a level below the ones before them (a coordinate met again
closes the levels opened since). The record holds the latest value of every key the
query tracks. When a key comes again at its level, or a shallower one, the record is
emitted as a row (if every requested column and every filter is satisfied) and the
keys inserted last are taken off it until the new value fits; the end of the subset
emits once more.
"""

from __future__ import annotations

import contextvars
import datetime
import functools
import os
import warnings

from . import _engine
from .columns import SINGLE_SOURCES, checked_workers, optional_module
from .decoding import DecodeWarning
from .messages import Message
from .tables import Tables, find_definitions_root

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Callable, Iterable, Literal, Union

    from .messages import Source

    Sources = Union[Source, Iterable[Union[Source, Message]]]

# Keys made from others, in the order their columns take at the end of a table.
COMPUTED = {
    "data_datetime": ("year", "month", "day", "hour", "minute", "second"),
    "typical_datetime": (
        "typicalYear",
        "typicalMonth",
        "typicalDay",
        "typicalHour",
        "typicalMinute",
        "typicalSecond",
        "typicalDate",
        "typicalTime",
    ),
    "WMO_station_id": ("blockNumber", "stationNumber"),
    "WIGOS_station_id": (
        "wigosIdentifierSeries",
        "wigosIssuerOfIdentifier",
        "wigosIssueNumber",
        "wigosLocalIdentifierCharacter",
    ),
    "geometry": ("longitude", "latitude", "heightOfStationGroundAboveMeanSeaLevel"),
    "CRS": ("coordinateReferenceSystem",),
}
# Parts a computed key does without: a time given to the hour is on the hour (a date
# without an hour has no time, and is not made midnight); an edition 4 header gives
# the typical date and time in parts, editions 2 and 3 as typicalDate and typicalTime.
OPTIONAL_PARTS = {"minute", "second", "coordinateReferenceSystem", *COMPUTED["typical_datetime"]}
# Parts a computed key takes as this value when the record has no such key at all (a
# missing value still leaves it unknown): a position without a station height is at 0.
ABSENT_PARTS = {("geometry", "heightOfStationGroundAboveMeanSeaLevel"): 0.0}
CRS_NAMES = {0: "EPSG:4326", 1: "EPSG:4258", 2: "EPSG:4269", 3: "EPSG:4314"}
READERS = ("generic", "flat")
OUTPUTS = ("pandas", "arrow")

# The engine's state of a tracked key in the record at a row.
ABSENT, MISSING, INTEGER, REAL, TEXT = range(5)


def read_bufr(
    source: Sources,
    columns: str | Iterable[str] = (),
    filters: dict[str, Any] | None = None,
    required_columns: bool | Iterable[str] = True,
    reader: str = "generic",
    *,
    output: str = "pandas",
    tables: Tables | None = None,
    workers: int | None = None,
    prefilter_headers: bool = True,
) -> Any:
    """A table of the observations in `source`, as `pdbufr.read_bufr` gives it.

    `source` is a path (str or os.PathLike), the bytes of BUFR data (bytes, bytearray,
    memoryview: always data, never a path), or an iterable of paths, buffers and
    `Message`s. `columns` names the keys to extract, as ecCodes names them without a
    rank (`"airTemperature"`); header keys (`"edition"`, `"dataCategory"`,
    `"typicalDate"`, ...), `"count"` (the message's number in its file, from 1) and the
    computed keys `data_datetime`, `typical_datetime`, `WMO_station_id`,
    `WIGOS_station_id`, `geometry` and `CRS` are keys too. `filters` maps keys to
    conditions, all of which must hold for a row: a value, a list, tuple, set or range
    of values, a `slice(low, high)` (inclusive, either end open with None) or a
    callable taking the value. Filters on header keys and `count` are decided before a
    message's data is decoded. `required_columns` is True (every column must be in
    the record), False (rows with whatever is there) or a list of the keys that must.

    `reader="generic"` gives a row each time the record of a subset is complete (a
    radiosonde gives one per level); `reader="flat"` gives one row per subset with
    every key, named with its rank (`columns` "all", "header", "data" or keys).

    Missing values are NaN (numbers) or None (texts). A message that cannot be
    decoded is left out with a `DecodeWarning` naming it; the others are read.
    `output="arrow"` gives a `pyarrow.Table` (needs pyarrow). `tables` defaults to the
    definitions root `find_definitions_root` finds; `workers` native threads decode
    (default: os.cpu_count()), the rows in input order whatever their number.
    `prefilter_headers` is taken for pdbufr's callers and changes nothing: header
    filters are always decided first.
    """
    if reader not in READERS:
        raise ValueError(f"reader must be one of {', '.join(READERS)}, not {reader!r}")
    if output not in OUTPUTS:
        raise ValueError(f"output must be one of {', '.join(OUTPUTS)}, not {output!r}")
    if tables is not None and not isinstance(tables, Tables):
        raise TypeError(f"tables must be a quorva.Tables, not {type(tables).__name__}")
    pandas = optional_module("pandas", "read_bufr")
    filters = {} if filters is None else dict(filters)
    if "WIGOS_station_id" in filters:
        # Either reader compares the identifier in its text form.
        filters["WIGOS_station_id"] = wigos_condition(filters["WIGOS_station_id"])
    inputs, names = input_list(source)
    tables = Tables.kept_default() if tables is None else tables
    workers = checked_workers(workers)
    if reader == "flat":
        from .flat_reader import read_flat

        frame = read_flat(inputs, columns, filters, required_columns, tables, workers)
    else:
        frame = GenericQuery(columns, filters, required_columns).read(pandas, inputs, names, tables, workers)
    if output == "arrow":
        return optional_module("pyarrow", "read_bufr(output='arrow')").Table.from_pandas(frame, preserve_index=False)
    return frame


# Where read_bufr's failures go in place of DecodeWarnings, as (input name, message
# number from 1 or 0 for the input itself, reason): a list set by a caller that
# collects them per input (quorva.dask). A context variable: each thread has its own.
failure_sink: contextvars.ContextVar[list[tuple[str, int, str]] | None] = contextvars.ContextVar(
    "quorva_failure_sink", default=None
)


def report_failure(name: str, count: int, text: str, stacklevel: int) -> None:
    """A message (or a whole input, `count` 0) that could not be read: into the
    failure sink if one is set, else a DecodeWarning `stacklevel` frames above the
    caller."""
    sink = failure_sink.get()
    if sink is not None:
        sink.append((name, count, text))
        return
    where = name if count == 0 else f"{name}: message {count}"
    warnings.warn(f"{where}: {text}", DecodeWarning, stacklevel=stacklevel + 1)


def parse_condition(text: str) -> tuple[str, Any]:
    """A condition of the command line: KEY=VALUE, KEY=V1,V2,... or KEY=LOW:HIGH."""
    from .arguments import UsageError

    key, equals, value = text.partition("=")
    if not equals or not key.strip():
        raise UsageError(f"bad condition {text!r}: expected KEY=VALUE, KEY=V1,V2 or KEY=LOW:HIGH")
    key = key.strip()
    if ":" in value:
        low, _, high = value.partition(":")
        bounds = [None if not part.strip() else condition_value(part) for part in (low, high)]
        if any(bound is not None and not is_number(bound) for bound in bounds):
            raise UsageError(f"bad condition {text!r}: the bounds of a range must be numbers")
        return key, slice(*bounds)
    if "," in value:
        return key, [condition_value(part) for part in value.split(",")]
    return key, condition_value(value)


def condition_value(text: str) -> int | float | str:
    """A value of a condition: a number when it reads as one, else the text itself."""
    stripped = text.strip()
    if not any(character.isdigit() for character in stripped):
        return text  # "nan" and "inf" are station names here, not numbers
    for kind in (int, float):
        try:
            return kind(stripped)
        except ValueError:
            pass
    return text


def input_list(source: Sources) -> tuple[list[str | bytes], list[str]]:
    """The inputs for the engine (paths, or bytes read as data) and their names for
    warnings. Consecutive `Message`s are one input, counted in their order."""
    items: list[Any] = [source] if isinstance(source, SINGLE_SOURCES) else list(source)
    inputs: list[str | bytes] = []
    names: list[str] = []
    run: list[bytes] = []

    def close_run() -> None:
        if run:
            inputs.append(b"".join(run))
            names.append("<messages>")
            run.clear()

    for item in items:
        if isinstance(item, Message):
            run.append(bytes(item.data))
            continue
        close_run()
        if isinstance(item, (bytes, bytearray, memoryview)):
            inputs.append(bytes(item))
            names.append("<bytes>")
        elif isinstance(item, (str, os.PathLike)):
            path = os.fspath(item)
            if not isinstance(path, str):
                raise TypeError(f"a path must be text, not {path!r}")
            if not os.path.isfile(path):
                # Raised before anything is read, as open() would.
                open(path, "rb").close()
                raise IsADirectoryError(f"not a file: {path}")
            inputs.append(path)
            names.append(path)
        else:
            raise TypeError(f"cannot read BUFR from {type(item).__name__}: give paths, bytes or Messages")
    close_run()
    return inputs, names


def key_list(keys: str | Iterable[str], what: str) -> list[str]:
    found = [keys] if isinstance(keys, str) else list(keys)
    for key in found:
        if not isinstance(key, str):
            raise TypeError(f"{what} must be key names (str), not {key!r}")
    return list(dict.fromkeys(found))


def is_number(value: object) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def engine_filter(condition: object) -> tuple[Literal["in", "range", "call"], tuple[Any, ...]]:
    """The engine's form of a filter condition: values it compares itself, or a
    callable it asks about each value."""
    if isinstance(condition, slice):
        if all(end is None or is_number(end) for end in (condition.start, condition.stop)):
            return ("range", (condition.start, condition.stop))
    if isinstance(condition, (list, tuple, set, frozenset, range)):
        values = tuple(condition)
        if all(is_number(value) or isinstance(value, str) for value in values):
            return ("in", values)
    elif isinstance(condition, (int, float, str)) and not isinstance(condition, bool):
        return ("in", (condition,))
    return ("call", (functools.partial(matches, condition),))


def matches(condition: Any, value: object) -> bool:
    """One filter condition on one value, as pdbufr decides it: None never matches."""
    if value is None:
        return False
    if isinstance(condition, slice):
        return (condition.start is None or value >= condition.start) and (
            condition.stop is None or value <= condition.stop
        )
    if callable(condition):
        return bool(condition(value))
    if isinstance(condition, (list, tuple, set, frozenset, range)):
        return value in condition
    return bool(value == condition)


def wigos_condition(condition: Any) -> Any:
    """A WIGOS_station_id filter in its text form: "0-705-0-1931", a 4-tuple or list
    (the first three parts numbers or their texts), or a collection of those."""

    def one(identifier: Any) -> str:
        if isinstance(identifier, str):
            parts = identifier.split("-")
        elif isinstance(identifier, (tuple, list)):
            parts = list(identifier)
        else:
            raise ValueError(f"invalid WIGOS station identifier: {identifier!r}")
        if len(parts) != 4:
            raise ValueError(f"invalid WIGOS station identifier: {identifier!r}")
        try:
            numbers = [int(part) for part in parts[:3]]
        except (TypeError, ValueError):
            raise ValueError(f"invalid WIGOS station identifier: {identifier!r}") from None
        return "-".join([*map(str, numbers), str(parts[3])])

    if isinstance(condition, str) or (
        isinstance(condition, (tuple, list)) and len(condition) == 4 and not isinstance(condition[0], (tuple, list))
        and not (isinstance(condition[0], str) and "-" in condition[0])
    ):
        return one(condition)
    if isinstance(condition, (list, tuple, set, frozenset)):
        return {one(identifier) for identifier in condition}
    return condition


class GenericQuery:
    """One call of the generic reader: what the engine tracks and what Python decides."""

    def __init__(self, columns: str | Iterable[str], filters: dict[str, Any], required_columns: Any) -> None:
        self.columns = key_list(columns, "columns")
        for key in filters:
            if not isinstance(key, str):
                raise TypeError(f"filter keys must be key names (str), not {key!r}")
        self.filters = filters
        self.plain = [key for key in self.columns if key not in COMPUTED]
        self.computed_columns = [key for key in COMPUTED if key in self.columns]
        self.computed_filters = [key for key in COMPUTED if key in filters]
        plain_filters = [key for key in filters if key not in COMPUTED]
        parts = [part for key in self.computed_columns + self.computed_filters for part in COMPUTED[key]]
        self.keys = list(dict.fromkeys(self.plain + plain_filters + parts))
        self.index = {key: i for i, key in enumerate(self.keys)}
        self.lenient = required_columns is False
        if required_columns is True:
            required = list(self.columns)
        elif required_columns is False:
            required = []
        else:
            required = key_list(required_columns, "required_columns")
        # A required key that is neither a column nor computed can never be in a row.
        self.impossible = any(key not in self.plain and key not in self.computed_columns for key in required)
        self.required_plain = [self.index[key] for key in required if key in self.plain]
        self.required_computed = [key for key in required if key in self.computed_columns]
        # The engine decides every filter on a plain key as it walks: a value that
        # fails one does not enter the record.
        self.engine_filters = [(self.index[key], *engine_filter(filters[key])) for key in plain_filters]
        self.needs_value = [self.index[key] for key in plain_filters]
        # Every row then has every column, and Python decides nothing about rows.
        self.rows_complete = (
            not self.computed_columns and not self.computed_filters and not self.lenient
            and set(self.plain) <= set(required)
        )

    def read(self, pandas: Any, inputs: list[str | bytes], names: list[str], tables: Tables, workers: int) -> Any:
        if not self.columns:
            return pandas.DataFrame(columns=pandas.Index([], dtype=object))
        if self.impossible:
            return pandas.DataFrame()
        if tables.table_dir is not None:
            root, definitions = tables.table_dir, False
        else:
            root, definitions = tables.definitions_root or find_definitions_root(), True
        rows = _engine.read_observations(
            inputs,
            root,
            definitions,
            self.keys,
            self.engine_filters,
            self.needs_value,
            [] if self.lenient else self.required_plain,
            workers,
        )
        for input_index, count, text in rows.failures:
            report_failure(names[input_index], count, text, stacklevel=3)
        return self.frame(pandas, rows)

    def frame(self, pandas: Any, rows: Any) -> Any:
        import numpy

        count = rows.num_rows
        if count == 0:
            return pandas.DataFrame()
        if self.rows_complete:
            frame = self.float_frame(pandas, numpy, rows)
            if frame is not None:
                return frame
        values = {key: KeyColumn(numpy, rows.column(self.index[key]), count) for key in self.keys}
        keep = numpy.ones(count, dtype=bool)
        computed = {key: computed_values(key, values, count) for key in dict.fromkeys(self.computed_columns + self.computed_filters)}
        # Rows whose computed filters fail: dropped, or (lenient) emptied.
        emptied = numpy.zeros(count, dtype=bool)
        for key in self.computed_filters:
            known, objects = computed[key]
            condition = self.filters[key]
            passing = numpy.fromiter(
                (k and matches(condition, value) for k, value in zip(known, objects)), dtype=bool, count=count
            )
            if self.lenient:
                emptied |= ~passing
            else:
                keep &= passing
        # A computed column is shown where it is known and true (a station id 0 is
        # not), or where a filter on it decided the row.
        shown = {}
        for key in self.computed_columns:
            known, objects = computed[key]
            truthy = numpy.fromiter((bool(k and value) for k, value in zip(known, objects)), dtype=bool, count=count)
            if key in self.filters:
                truthy |= known
            shown[key] = truthy
        for key in self.required_computed:
            keep &= shown[key]
        keep_index = numpy.flatnonzero(keep)
        if keep_index.size == 0:
            return pandas.DataFrame()
        emptied = emptied[keep_index]
        # A lenient row emptied by a computed filter keeps its keys (all None) when a
        # computed column is asked for, and none otherwise.
        blank = emptied if not self.computed_columns else numpy.zeros(keep_index.size, dtype=bool)
        nulled = emptied if self.computed_columns else numpy.zeros(keep_index.size, dtype=bool)
        # Each input gives the rows it gives alone: one none of whose rows holds a key
        # gives none, wherever it stands in the list.
        holding = numpy.zeros(keep_index.size, dtype=bool)
        for key in self.plain:
            holding |= values[key].states[keep_index] != ABSENT
        for key in self.computed_columns:
            holding |= shown[key][keep_index]
        holding &= ~blank
        if not holding.all():
            inputs = numpy.frombuffer(rows.input, dtype=numpy.int32, count=count)[keep_index]
            own = numpy.isin(inputs, inputs[holding])
            keep_index, blank, nulled = keep_index[own], blank[own], nulled[own]
        # (key, its values at the kept rows or None for a computed key, where a row has it)
        candidates: list[tuple[str, KeyColumn | None, Any]] = []
        every_row = keep_index.size == count and not blank.any()
        for i in rows.order:
            key = self.keys[i]
            if key in self.plain:
                taken = values[key] if every_row else values[key].take(keep_index, blank)
                candidates.append((key, taken, taken.states != ABSENT))
        for key in self.computed_columns:
            candidates.append((key, None, shown[key][keep_index] & ~blank))
        data = {}
        for key, column, present in first_appearance(numpy, candidates):
            if column is not None:
                data[key] = column.frame_values(numpy, nulled)
            else:
                known, objects = computed[key]
                data[key] = computed_frame_values(pandas, key, objects, keep_index, present, nulled)
        if not data:
            # Every row empty: pdbufr's frame of no columns.
            return pandas.DataFrame(columns=pandas.Index([], dtype=object))
        arrays = list(data.values())
        if all(isinstance(array, numpy.ndarray) and array.dtype == arrays[0].dtype for array in arrays):
            # One block at once: several times faster than from a dict of columns.
            return pandas.DataFrame(numpy.column_stack(arrays), columns=column_index(pandas, tuple(data)))
        return pandas.DataFrame(data)


    def float_frame(self, pandas: Any, numpy: Any, rows: Any) -> Any:
        """The frame in one float64 block, as the general path makes it when every
        row has every column and each column is of floats; None otherwise."""
        names = tuple(key for key in (self.keys[i] for i in rows.order) if key in self.plain)
        columns = []
        for key in names:
            column = rows.float_column(self.index[key])
            if column is None:
                return None
            columns.append(numpy.frombuffer(column, dtype=numpy.float64))
        return pandas.DataFrame(numpy.column_stack(columns), columns=column_index(pandas, names))


@functools.lru_cache(maxsize=256)
def column_index(pandas: Any, names: tuple[str, ...]) -> Any:
    """The columns of a frame: an index of texts costs more to make than a small
    frame's values, and is immutable, so queries asked again share theirs."""
    return pandas.Index(names)


class KeyColumn:
    """The values of one tracked key at the rows the engine emitted."""

    def __init__(self, numpy: Any, column: tuple[bytes, bytes, bytes, tuple[str | None, ...] | None], count: int) -> None:
        states, integers, reals, texts = column
        self.numpy = numpy
        self.states = numpy.frombuffer(states, dtype=numpy.uint8, count=count)
        self.integers = numpy.frombuffer(integers, dtype=numpy.int64, count=count)
        self.reals = numpy.frombuffer(reals, dtype=numpy.float64, count=count)
        self.texts = texts

    def objects(self) -> list[object]:
        """Each row's value as Python has it: int, float, str or None."""
        integers, reals = self.integers.tolist(), self.reals.tolist()
        texts = self.texts
        out: list[object] = []
        for row, state in enumerate(self.states.tolist()):
            if state == INTEGER:
                out.append(integers[row])
            elif state == REAL:
                out.append(reals[row])
            elif state == TEXT and texts is not None:
                out.append(texts[row])
            else:
                out.append(None)
        return out

    def take(self, index: Any, blank: Any) -> KeyColumn:
        """This column at rows `index`, absent where `blank`."""
        taken = object.__new__(KeyColumn)
        taken.numpy = self.numpy
        taken.states = self.states[index].copy()
        taken.states[blank] = ABSENT
        taken.integers = self.integers[index]
        taken.reals = self.reals[index]
        taken.texts = None if self.texts is None else tuple(self.texts[i] for i in index)
        return taken

    def frame_values(self, numpy: Any, nulled: Any) -> Any:
        """The column as pandas infers it from pdbufr's rows: int64 when every row has
        an integer, float64 (NaN where missing) for numbers, the values themselves
        (None, or NaN where the row lacks the key) otherwise."""
        states = self.states
        if nulled.any():
            states = states.copy()
            states[nulled & (states != ABSENT)] = MISSING
        if (states == INTEGER).all():
            return self.integers.copy()
        if (states == REAL).all():
            return self.reals.copy()
        numeric = (states == INTEGER) | (states == REAL)
        if numeric.any() and not (states == TEXT).any():
            out = numpy.where(states == INTEGER, self.integers.astype(numpy.float64), self.reals)
            out[~numeric] = numpy.nan
            return out
        objects = self.objects()
        values: list[object] = []
        for row, state in enumerate(states):
            if state == ABSENT:
                values.append(numpy.nan)
            elif state == MISSING:
                values.append(None)
            else:
                values.append(objects[row])
        return values


def computed_values(key: str, values: dict[str, KeyColumn], count: int) -> tuple[list[bool], list[object]]:
    """Whether each row's computed `key` is known, and its value."""
    parts = []
    for part in COMPUTED[key]:
        objects = values[part].objects()
        default = ABSENT_PARTS.get((key, part))
        if default is not None:
            states = values[part].states.tolist()
            objects = [default if state == ABSENT else value for state, value in zip(states, objects)]
        parts.append(objects)
    known: list[bool] = []
    out: list[object] = []
    make = COMPUTE[key]
    for row in range(count):
        args = [part[row] for part in parts]
        if any(arg is None for arg, name in zip(args, COMPUTED[key]) if name not in OPTIONAL_PARTS):
            known.append(False)
            out.append(None)
            continue
        try:
            value = make(*args)
        except (TypeError, ValueError, OverflowError):
            value = None  # not a date, or parts of the wrong kind: unknown
        known.append(value is not None)
        out.append(value)
    return known, out


def make_datetime(year: Any, month: Any, day: Any, hour: Any, minute: Any, second: Any) -> datetime.datetime:
    # Rounded: 4.132 s is 4132000 µs, not the 4131999 that truncating its binary value gives.
    microseconds = round((second or 0) * 1e6)
    return datetime.datetime(
        int(year), int(month), int(day), int(hour), int(minute or 0), microseconds // 1000000, microseconds % 1000000
    )


def make_typical_datetime(
    year: Any, month: Any, day: Any, hour: Any, minute: Any, second: Any, date: Any, time: Any
) -> datetime.datetime | None:
    if year is not None:
        return make_datetime(year, month, day, hour, minute, second)
    if isinstance(date, str) and isinstance(time, str):
        return datetime.datetime.strptime(date + time, "%Y%m%d%H%M%S")
    return None


def make_crs(system: Any) -> str | None:
    return CRS_NAMES.get(0 if system is None else int(system))


COMPUTE: dict[str, Callable[..., Any]] = {
    "data_datetime": make_datetime,
    "typical_datetime": make_typical_datetime,
    "WMO_station_id": lambda block, station: int(block) * 1000 + int(station),
    "WIGOS_station_id": lambda series, issuer, issue, local: f"{series}-{issuer}-{issue}-{local}",
    "geometry": lambda longitude, latitude, height: [longitude, latitude, height],
    "CRS": make_crs,
}


def first_appearance(numpy: Any, candidates: list[tuple[str, KeyColumn | None, Any]]) -> list[tuple[str, KeyColumn | None, Any]]:
    """The columns a row has, in the order pandas gives the keys of a list of rows:
    each key where it first appears, a row's keys in their order."""
    candidates = [candidate for candidate in candidates if candidate[2].any()]
    if len(candidates) < 2 or all(present.all() for _, _, present in candidates):
        return candidates  # every row has every key: the rows' own order
    presence = numpy.stack([present for _, _, present in candidates], axis=1)
    _, first_rows = numpy.unique(numpy.packbits(presence, axis=1), axis=0, return_index=True)
    order: dict[int, None] = {}
    for row in sorted(first_rows):
        for column in numpy.flatnonzero(presence[row]):
            order.setdefault(int(column))
    return [candidates[column] for column in order]


def computed_frame_values(
    pandas: Any, key: str, objects: list[object], index: Any, present: Any, nulled: Any
) -> Any:
    values = [objects[i] if shown and not null else None for i, shown, null in zip(index, present, nulled)]
    if key in ("data_datetime", "typical_datetime"):
        return pandas.Series(pandas.to_datetime(values)).astype("datetime64[us]").values
    return values


# The dtype of a column of read_bufr none of whose rows has its key (the rows of
# other files may): a computed key's by its kind, numbers for the others.
ABSENT_KEY_DTYPES = {"data_datetime": "datetime64[us]", "typical_datetime": "datetime64[us]",
                     "WIGOS_station_id": "str", "CRS": "str", "geometry": "object"}


def absent_columns(pandas: Any, columns: str | Iterable[str], present: Iterable[str]) -> Any:
    """An empty frame of the keys of `columns` that the generic reader gives as
    columns but a table with the columns `present` lacks, in read_bufr's order
    (computed keys last): the columns the other files of a call may add."""
    keys = key_list(columns, "columns")
    have = set(present)
    lacking = [key for key in keys if key not in have and key not in COMPUTED]
    lacking += [key for key in COMPUTED if key in keys and key not in have]
    return pandas.DataFrame({key: pandas.Series([], dtype=ABSENT_KEY_DTYPES.get(key, "float64")) for key in lacking})
