"""The flat reader of `read_bufr`: one row per subset (or per message), its columns
named by ecCodes keys with their ranks, as pdbufr's flat reader gives them.

Everything is read from the engine's wide columns: a key's values come as one NumPy
array over every subset, and each subset's layout tells which keys it holds, which
sets a value that is missing (None) apart from a key the subset does not have.

Where this reader differs from pdbufr on purpose: `count` is the 1-based number of
the message in its input (pdbufr's flat count is wrong for multi-subset messages);
`subsetNumber` asked for by name is the subset's number in an uncompressed message;
header keys are the engine's (`Header.keys()`); typical_datetime of an edition 3
message is taken from its typical date; the column-alignment warning names the
first appended column.
"""

from __future__ import annotations

import datetime
import itertools
import os
import warnings

import numpy
import pandas  # type: ignore[import-untyped, unused-ignore]

from .columns import decode_sources
from .observations import COMPUTED, CRS_NAMES, matches, report_failure
from .tables import Tables

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Iterable, Union

    from ._engine import ColumnSet, Header

    Input = Union[str, bytes]

BLOCKS = ("header", "data")
ALL = ("all", "")
# Keys of the message header: `Header.keys()` gives them.
HEADER_KEYS = frozenset(
    (
        "edition masterTableNumber bufrHeaderCentre bufrHeaderSubCentre updateSequenceNumber dataCategory "
        "internationalDataSubCategory dataSubCategory masterTablesVersionNumber localTablesVersionNumber "
        "typicalYear typicalYearOfCentury typicalMonth typicalDay typicalHour typicalMinute typicalSecond typicalDate typicalTime "
        "numberOfSubsets observedData compressedData"
    ).split()
)
QUALITY_INFORMATION = 222000
# Quality information, substituted values, statistics, replaced values, and the
# cancelling of back references: the operators of the runs a bitmap refers to.
BITMAP_OPERATOR_CLASSES = (22, 23, 24, 25, 32, 35)
# The engine's code for an associated field's value.
ASSOCIATED_FIELD = 999999
# Table B class 31 holds the data description operator qualifiers (replication
# factors, data present indicators): ecCodes keys, but not data of the subset.
QUALIFIER_CLASS = 31
ATTRIBUTE_CLASS = 33

# Warnings point at the caller of read_bufr, which calls read_flat: the stack
# level of a warning issued by a function that read_flat calls.
CALLER_LEVEL = 4

# A cell's state in `Cells.state`.
VALUE, NONE, ABSENT = 0, 1, 2
# A header key a message does not have.
NOT_THERE = object()


def read_flat(
    inputs: list[Input],
    columns: str | Iterable[str],
    filters: dict[str, Any],
    required_columns: bool | Iterable[str],
    tables: Tables | None,
    workers: int | None,
) -> pandas.DataFrame:
    """The flat reader's DataFrame of `inputs` (paths and whole BUFR buffers)."""
    query = Query(columns, filters, required_columns)
    chosen = tables if tables is not None else Tables.kept_default()
    # Repairs and table fallbacks are not told, as read_bufr's other reader does not.
    decoded, failures, places, headers = decode_sources(
        inputs,
        wide=True,
        long=False,
        workers=workers or os.cpu_count() or 1,
        tables=chosen,
        stacklevel=CALLER_LEVEL,
        keys=query.data_keys(),
        warn_lenient=False,
    )
    for number, text in failures:
        source, index, _ = places[number]
        report_failure(source, index + 1, text, stacklevel=CALLER_LEVEL - 1)
    return Frame(decoded, places, headers, chosen).read(query)


class Key:
    """A key of a query: "x" (rank 1 of a data key, or a header key, or a computed
    key), "#3#x" (rank 3) or "~x" (every rank)."""

    __slots__ = ("text", "name", "rank", "every")

    def __init__(self, text: str) -> None:
        if not isinstance(text, str):
            raise TypeError(f"a key must be a str, not {type(text).__name__}")
        self.text = text
        self.every = text.startswith("~")
        name = text[1:] if self.every else text
        self.rank = 1
        if name.startswith("#"):
            rank, sep, rest = name[1:].partition("#")
            if sep and rank.isdigit():
                self.rank, name = int(rank), rest
        self.name = name

    @property
    def computed(self) -> bool:
        return self.name in COMPUTED and not self.every and not self.text.startswith("#")

    @property
    def header(self) -> bool:
        return (self.name in HEADER_KEYS or self.name == "count") and not self.text.startswith("#")

    @property
    def column(self) -> str:
        return f"#{self.rank}#{self.name}"

    def reads_data(self) -> bool:
        if self.computed:
            return self.name != "typical_datetime"
        return not self.header


def as_keys(columns: str | Iterable[str], what: str) -> list[str]:
    if isinstance(columns, str):
        return [columns]
    try:
        return list(columns)
    except TypeError:
        raise TypeError(f"{what} must be a str or an iterable of str, not {type(columns).__name__}") from None


class Query:
    """The columns, filters and required keys of one call, checked."""

    def __init__(self, columns: str | Iterable[str], filters: dict[str, Any], required: bool | Iterable[str]) -> None:
        names = as_keys(columns, "columns")
        specials = [name for name in names if name in BLOCKS or name in ALL]
        if not names or names in (["all"], [""]):
            self.blocks: tuple[str, ...] | None = BLOCKS
        elif specials:
            if len(specials) != len(names) or any(name in ALL for name in names):
                raise ValueError(
                    f"columns {names!r} mix block names with keys: give 'all', 'header', 'data' or "
                    "['header', 'data'] alone, or keys only"
                )
            self.blocks = tuple(block for block in BLOCKS if block in names)
        else:
            self.blocks = None
        self.columns = [] if self.blocks is not None else [Key(name) for name in dict.fromkeys(names)]
        if not isinstance(filters, dict):
            raise TypeError(f"filters must be a dict, not {type(filters).__name__}")
        self.filters = [(Key(key), Condition(value)) for key, value in filters.items()]
        for key, _ in self.filters:
            if key.name in COMPUTED and not key.computed:
                raise ValueError(f"filter key {key.text!r}: a computed key takes no rank and no '~'")
        if isinstance(required, bool):
            self.required: list[Key] = [key for key in self.columns if not key.computed] if required else []
        else:
            self.required = [Key(name) for name in as_keys(required, "required_columns")]
        if self.blocks is not None:
            # One row per message when only its header is asked for.
            self.per_message = self.blocks == ("header",)
        else:
            used = self.columns + [key for key, _ in self.filters] + self.required
            self.per_message = not any(key.reads_data() for key in used)

    def data_keys(self) -> list[str] | None:
        """The data keys (without rank) whose values the query reads; None: all."""
        if self.blocks is not None and "data" in self.blocks:
            return None
        names: list[str] = []
        for key in self.columns + [key for key, _ in self.filters] + self.required:
            if key.computed:
                names += [part for part in COMPUTED[key.name] if part not in HEADER_KEYS]
            elif not key.header:
                names.append(key.name)
        return names


class Condition:
    """A filter's test: a value (==), a collection (in), a slice (an inclusive range,
    None for an open end) or a callable. A missing value never matches."""

    def __init__(self, value: Any) -> None:
        self.value = value

    def test(self, value: Any) -> bool:
        return matches(self.value, value)

    def numeric(self) -> bool:
        """Whether the test reads numbers alone, and so takes a NumPy array at once."""
        wanted = self.value
        if isinstance(wanted, slice):
            items: list[Any] = [wanted.start, wanted.stop]
        elif isinstance(wanted, (list, tuple, set, frozenset, range)):
            items = list(wanted)
        else:
            items = [wanted]
        return all(item is None or (isinstance(item, (int, float)) and not isinstance(item, bool)) for item in items)

    def test_numbers(self, values: numpy.ndarray[Any, Any]) -> numpy.ndarray[Any, Any]:
        wanted = self.value
        with numpy.errstate(invalid="ignore"):
            if isinstance(wanted, slice):
                result = numpy.ones(len(values), dtype=bool)
                if wanted.start is not None:
                    result &= values >= wanted.start
                if wanted.stop is not None:
                    result &= values <= wanted.stop
                return result
            if isinstance(wanted, (list, tuple, set, frozenset, range)):
                return numpy.isin(values, numpy.array([item for item in wanted if item is not None], dtype=float))
            return numpy.asarray(values == wanted, dtype=bool)


class Cells:
    """One column's cells over the chosen rows: `values` (a NumPy array, or an object
    array), and `state` (VALUE, NONE: missing, ABSENT: the subset has no such key)."""

    __slots__ = ("values", "state")

    def __init__(self, values: numpy.ndarray[Any, Any], state: numpy.ndarray[Any, Any]) -> None:
        self.values = values
        self.state = state

    def take(self, rows: numpy.ndarray[Any, Any]) -> Cells:
        return Cells(self.values[rows], self.state[rows])

    def objects(self) -> list[Any]:
        """The values as Python objects, None where there is none."""
        values = self.values.tolist()
        return [value if state == VALUE else None for value, state in zip(values, self.state.tolist())]

    def series(self, absent_is_none: bool) -> numpy.ndarray[Any, Any] | list[Any]:
        """The column as pandas infers it from records: numbers with a null become
        float64 (NaN), a column of nothing but missing values holds None, texts
        take pandas' string type."""
        state = self.state if not absent_is_none else numpy.where(self.state == ABSENT, NONE, self.state)
        values = self.values
        valid = state == VALUE
        if not valid.any():
            if (state == ABSENT).any():
                return numpy.full(len(state), numpy.nan)
            return numpy.full(len(state), None, dtype=object)
        if values.dtype.kind in "iuf":
            if valid.all():
                return values
            out = values.astype(float)
            out[~valid] = numpy.nan
            return out
        if values.dtype.kind == "M":
            out = values.copy()
            out[~valid] = numpy.datetime64("NaT")
            return out
        objects = self.objects()
        if all(isinstance(value, str) or value is None for value in objects):
            return pandas.Series(objects).array  # type: ignore[no-any-return]
        return objects


def layout_names(codes: tuple[int, ...], names: tuple[str | None, ...], data: bool) -> list[str]:
    """The names of a layout that are keys of its subset. Quality marks after a
    quality information operator, and associated fields, are attributes of other
    keys, not keys. `data` also leaves out the operator qualifiers, as a block of
    data does."""
    code = numpy.array(codes, dtype=numpy.int64)
    x = code // 1000 % 100
    # The operators that begin (or end) a run of values a bitmap refers to.
    operator = (code // 100000 == 2) & (code % 1000 == 0) & numpy.isin(x, BITMAP_OPERATOR_CLASSES)
    latest = numpy.maximum.accumulate(numpy.where(operator, numpy.arange(len(code)), -1))
    quality = (latest >= 0) & (code[latest] == QUALITY_INFORMATION)
    dropped = (quality & (x == ATTRIBUTE_CLASS)) | (code == ASSOCIATED_FIELD)
    if data:
        dropped |= x == QUALIFIER_CLASS
    return [name for name in itertools.compress(names, (~dropped).tolist()) if name is not None]


class Frame:
    """The decoded inputs, read as the flat reader's rows."""

    def __init__(
        self,
        decoded: ColumnSet,
        places: list[tuple[str, int, int]],
        headers: list[Header | None],
        tables: Tables,
    ) -> None:
        self.decoded = decoded
        self.places = places
        self.headers = headers
        self.tables = tables
        rows, layouts = decoded.layouts()
        self.row_layout = numpy.frombuffer(rows, dtype=numpy.int32)
        self.layouts = layouts
        self.rows = len(self.row_layout)
        self._layout_keys: list[frozenset[str]] | None = None
        self._layout_data: dict[int, list[str]] = {}
        self._arrays: dict[str, tuple[numpy.ndarray[Any, Any], numpy.ndarray[Any, Any] | None]] = {}
        self._header_keys: dict[int, dict[str, Any]] = {}
        self._scaled: dict[str, bool] = {}
        if self.rows:
            self.message = self.array("message")[0]
            self.subset = self.array("subset")[0]
        else:
            self.message = self.subset = numpy.zeros(0, dtype=numpy.int64)

    # ---- what the engine holds ----

    def layout_keys(self) -> list[frozenset[str]]:
        """The keys each layout's subsets have."""
        if self._layout_keys is None:
            self._layout_keys = [
                frozenset(layout_names(codes, names, data=False))
                if QUALITY_INFORMATION in codes or ASSOCIATED_FIELD in codes
                else frozenset(filter(None, names))
                for codes, names in self.layouts
            ]
        return self._layout_keys

    def layout_data(self, layout: int) -> list[str]:
        """The keys of a layout's block of data, in order."""
        found = self._layout_data.get(layout)
        if found is None:
            found = self._layout_data[layout] = layout_names(*self.layouts[layout], data=True)
        return found

    def array(self, name: str) -> tuple[numpy.ndarray[Any, Any], numpy.ndarray[Any, Any] | None]:
        """(values, missing) of a wide column or of every rank of a key (a matrix);
        KeyError when no subset has it."""
        found = self._arrays.get(name)
        if found is None:
            dtype, data, mask, shape = self.decoded.array(name)
            missing: numpy.ndarray[Any, Any] | None
            if dtype == "object":
                values = numpy.empty(len(data), dtype=object)
                values[:] = data
                missing = numpy.fromiter((value is None for value in data), dtype=bool, count=len(data))
            else:
                values = numpy.frombuffer(data, dtype=dtype)  # type: ignore[arg-type]
                missing = numpy.frombuffer(mask, dtype=bool) if mask is not None else None
                if dtype == "float64":
                    missing = numpy.isnan(values)
            values = values.reshape(shape)
            missing = missing.reshape(shape) if missing is not None else None
            found = self._arrays[name] = (values, missing)
        return found

    def scaled_whole(self, name: str) -> bool:
        """Whether the values of `name` ("#rank#key") are whole numbers scaled by a
        power of ten (a pressure in tens of Pa): real numbers, as ecCodes gives
        them, where the engine's are int64."""
        key = name.split("#", 2)[-1]
        found = self._scaled.get(key)
        if found is None:
            found = self._scaled[key] = False
            for layout, keys in enumerate(self.layout_keys()):
                if name in keys:
                    codes, names = self.layouts[layout]
                    header = self.headers[int(self.message[int(numpy.argmax(self.row_layout == layout))])]
                    assert header is not None, "a decoded message has its header"
                    element = self.tables.for_message(header).get_element(codes[names.index(name)])
                    found = self._scaled[key] = element is not None and element.scale < 0
                    break
        return found

    def present(self, names: Iterable[str], every: bool = True) -> numpy.ndarray[Any, Any]:
        """For each row, whether its subset has every one of `names` (or, unless
        `every`, any one of them)."""
        wanted = frozenset(names)
        found = [wanted <= keys if every else not wanted.isdisjoint(keys) for keys in self.layout_keys()]
        return numpy.array(found, dtype=bool)[self.row_layout] if found else numpy.zeros(self.rows, dtype=bool)

    def header_keys(self, message: int) -> dict[str, Any]:
        found = self._header_keys.get(message)
        if found is None:
            header = self.headers[message]
            found = self._header_keys[message] = dict(header.keys()) if header is not None else {}
            found.pop("unexpandedDescriptors", None)
        return found

    # ---- cells of a key over every row ----

    def data_cells(self, column: str) -> Cells:
        state = numpy.where(self.present([column]), VALUE, ABSENT).astype(numpy.int8)
        try:
            values, missing = self.array(column)
        except KeyError:
            return Cells(numpy.full(self.rows, None, dtype=object), state)
        if missing is not None:
            state[missing & (state == VALUE)] = NONE
        if values.dtype.kind == "i" and self.scaled_whole(column):
            values = values.astype(float)
        return Cells(values, state)

    def header_cells(self, name: str) -> Cells:
        if name == "count":
            numbers = numpy.array([place[1] + 1 for place in self.places], dtype=numpy.int64)
            return Cells(numbers[self.message], numpy.zeros(self.rows, dtype=numpy.int8))
        found = {
            message: self.header_keys(message).get(name, NOT_THERE) for message in numpy.unique(self.message).tolist()
        }
        values = [found[message] for message in self.message.tolist()]
        state = numpy.array([ABSENT if value is NOT_THERE else VALUE for value in values], dtype=numpy.int8)
        if all(isinstance(value, int) for value in values if value is not NOT_THERE):
            return Cells(numpy.array([0 if value is NOT_THERE else value for value in values], dtype=numpy.int64), state)
        array = numpy.empty(self.rows, dtype=object)
        array[:] = [None if value is NOT_THERE else value for value in values]
        return Cells(array, state)

    def subset_cells(self) -> Cells:
        compressed = numpy.array(
            [bool(header is not None and header.compressed_data) for header in self.headers], dtype=bool
        )
        state = numpy.where(compressed[self.message] if self.rows else compressed[:0], ABSENT, VALUE)
        return Cells(self.subset.astype(numpy.int64), state.astype(numpy.int8))

    def cells(self, key: Key) -> Cells:
        if key.computed:
            return self.computed_cells(key.name)
        if key.header:
            return self.header_cells(key.name)
        if key.name == "subsetNumber" and key.rank == 1:
            return self.subset_cells()
        return self.data_cells(key.column)

    def ranks(self, name: str) -> range:
        """The ranks of `name` any subset has: a subset with a value of rank r has
        those of the ranks below it too."""
        try:
            values, _ = self.array(name)
        except KeyError:
            return range(1, 1)
        return range(1, values.shape[1] + 1)

    # ---- computed keys, from the rank 1 values of their parts ----

    def computed_cells(self, name: str) -> Cells:
        parts = [
            self.header_cells(part) if part in HEADER_KEYS else self.data_cells(f"#1#{part}") for part in COMPUTED[name]
        ]
        return getattr(self, "computed_" + name)(*parts)  # type: ignore[no-any-return]

    def computed_WMO_station_id(self, block: Cells, station: Cells) -> Cells:
        valid = (block.state == VALUE) & (station.state == VALUE)
        values = numpy.zeros(self.rows, numpy.int64)
        if valid.any():  # else the parts may be columns of None
            values[valid] = block.values[valid] * 1000 + station.values[valid]
        return Cells(values, numpy.where(valid, VALUE, NONE).astype(numpy.int8))

    def computed_data_datetime(self, *parts: Cells) -> Cells:
        return datetime_cells(parts, required=3)

    def computed_typical_datetime(self, *parts: Cells) -> Cells:
        # Editions 2 and 3 give no typicalYear (a year of the century) and no second:
        # their typicalDate and typicalTime say it all.
        parts, (dates, times) = parts[:6], parts[6:]
        older = (parts[0].state != VALUE) & (dates.state == VALUE) & (times.state == VALUE)
        if older.any():
            stamps = [str(date) + str(time) for date, time in zip(dates.values.tolist(), times.values.tolist())]
            cuts = ((0, 4), (4, 6), (6, 8), (8, 10), (10, 12), (12, 14))
            parts = tuple(
                Cells(
                    numpy.where(older, [int(stamp[a:b]) if old else 0 for stamp, old in zip(stamps, older)],
                                numpy.where(part.state == VALUE, part.values, 0)).astype(numpy.int64),
                    numpy.where(older, VALUE, part.state).astype(numpy.int8),
                )
                for part, (a, b) in zip(parts, cuts)
            )
        return datetime_cells(parts, required=6)

    def computed_WIGOS_station_id(self, *parts: Cells) -> Cells:
        valid = numpy.logical_and.reduce([part.state == VALUE for part in parts])
        columns = [part.values.tolist() for part in parts]
        values = numpy.empty(self.rows, dtype=object)
        values[:] = [
            "-".join(str(column[row]) for column in columns) if valid[row] else None for row in range(self.rows)
        ]
        return Cells(values, numpy.where(valid, VALUE, NONE).astype(numpy.int8))

    def computed_geometry(self, longitude: Cells, latitude: Cells, height: Cells) -> Cells:
        valid = (longitude.state == VALUE) & (latitude.state == VALUE)
        heights = numpy.where(height.state == VALUE, height.values, 0.0).astype(float).tolist()
        lon, lat = longitude.values.tolist(), latitude.values.tolist()
        values = numpy.empty(self.rows, dtype=object)
        values[:] = [[lon[row], lat[row], heights[row]] if valid[row] else None for row in range(self.rows)]
        return Cells(values, numpy.where(valid, VALUE, NONE).astype(numpy.int8))

    def computed_CRS(self, system: Cells) -> Cells:
        codes = numpy.where(system.state == VALUE, system.values, 0).tolist()
        names = [CRS_NAMES.get(int(code)) for code in codes]
        values = numpy.empty(self.rows, dtype=object)
        values[:] = names
        return Cells(values, numpy.array([NONE if name is None else VALUE for name in names], dtype=numpy.int8))

    # ---- the rows ----

    def matches(self, key: Key, condition: Condition) -> numpy.ndarray[Any, Any]:
        if key.every and not key.computed:
            result = numpy.zeros(self.rows, dtype=bool)
            for rank in self.ranks(key.name):
                result |= self.test(self.data_cells(f"#{rank}#{key.name}"), condition)
            return result
        return self.test(self.cells(key), condition)

    @staticmethod
    def test(cells: Cells, condition: Condition) -> numpy.ndarray[Any, Any]:
        valid = cells.state == VALUE
        if cells.values.dtype.kind in "iuf" and condition.numeric():
            return numpy.asarray(valid & condition.test_numbers(cells.values), dtype=bool)
        values = cells.values.tolist()  # datetime64[us] gives datetimes
        return numpy.array([bool(ok) and condition.test(value) for value, ok in zip(values, valid.tolist())], dtype=bool)

    def has(self, key: Key) -> numpy.ndarray[Any, Any]:
        if key.computed:
            return numpy.ones(self.rows, dtype=bool)
        if key.every:
            return self.present([f"#{rank}#{key.name}" for rank in self.ranks(key.name)], every=False)
        return numpy.asarray(self.cells(key).state != ABSENT, dtype=bool)

    def read(self, query: Query) -> pandas.DataFrame:
        chosen = numpy.ones(self.rows, dtype=bool)
        if query.per_message and self.rows:
            chosen &= self.subset == 1
        for key in query.required:
            chosen &= self.has(key)
        for key, condition in query.filters:
            if not chosen.any():
                break
            chosen &= self.matches(key, condition)
        rows = numpy.flatnonzero(chosen)
        if not len(rows):
            return pandas.DataFrame()
        if query.blocks is not None:
            return self.blocks(query.blocks, rows)
        return self.keys(query, rows)

    def keys(self, query: Query, rows: numpy.ndarray[Any, Any]) -> pandas.DataFrame:
        named = [key for key in query.columns if not key.every]
        texts = {key.text for key in named}
        named += [key for key, _ in query.filters if not key.every and key.text not in texts]
        # (cells, whether a cell the subset lacks is None rather than NaN)
        columns: dict[str, tuple[Cells, bool]] = {key.text: (self.cells(key).take(rows), True) for key in named}
        for key in query.columns:
            if not key.every:
                continue
            for rank in self.ranks(key.name):
                name = f"#{rank}#{key.name}"
                if name not in columns:
                    cells = self.data_cells(name).take(rows)
                    if (cells.state != ABSENT).any():
                        columns[name] = (cells, False)
        # A row without any value is no row.
        kept = numpy.logical_or.reduce([cells.state == VALUE for cells, _ in columns.values()])
        if not kept.any():
            return pandas.DataFrame()
        if not kept.all():
            columns = {name: (cells.take(kept), absent) for name, (cells, absent) in columns.items()}
        return pandas.DataFrame({name: cells.series(absent_is_none=absent) for name, (cells, absent) in columns.items()})

    def blocks(self, blocks: tuple[str, ...], rows: numpy.ndarray[Any, Any]) -> pandas.DataFrame:
        # Rows of one header shape and layout share their keys: the frame's columns
        # are their union in order of first appearance, as records would make them.
        header_names = {}
        compressed = {}
        messages = self.message[rows].tolist()
        for message in dict.fromkeys(messages):
            header = self.headers[message]
            if "header" in blocks:
                header_names[message] = tuple(self.header_keys(message))
            compressed[message] = bool(header is not None and header.compressed_data)
        order: list[str] = []
        seen: set[str] = set()
        first_row_columns = 0
        signatures: set[tuple[Any, ...]] = set()
        for row, message in zip(rows.tolist(), messages):
            layout = int(self.row_layout[row])
            signature = (header_names.get(message), compressed[message], layout)
            if signature in signatures:
                continue
            signatures.add(signature)
            names: list[str] = list(header_names.get(message, ()))
            if "data" in blocks:
                if not compressed[message]:
                    names.append("subsetNumber")
                names += self.layout_data(layout)
            for name in names:
                if name not in seen:
                    seen.add(name)
                    order.append(name)
            if not first_row_columns:
                first_row_columns = len(order)
        if len(order) > first_row_columns:
            warnings.warn(
                "not all BUFR messages/subsets have the same structure in the input: the columns from "
                f"column[{first_row_columns}] = {order[first_row_columns]!r} on were added at the end, after "
                "the columns of the first row, altering their order for the rows that have them",
                UserWarning,
                stacklevel=CALLER_LEVEL + 1,  # one frame deeper than decode_sources
            )
        data = {name: self.cells(Key(name)).take(rows).series(absent_is_none=False) for name in order}
        return pandas.DataFrame(data)


def datetime_cells(parts: tuple[Cells, ...], required: int) -> Cells:
    """datetime64[us] cells of year, month, day, hour, minute, second: the first
    `required` parts must be there, the others count 0 when they are not."""
    rows = len(parts[0].state)
    valid = numpy.logical_and.reduce([part.state == VALUE for part in parts[:required]])
    numbers = [numpy.where(part.state == VALUE, part.values, 0) for part in parts]
    values = numpy.full(rows, numpy.datetime64("NaT"), dtype="datetime64[us]")
    for row in numpy.flatnonzero(valid).tolist():
        year, month, day, hour, minute, second = (number[row] for number in numbers)
        try:
            stamp = datetime.datetime(int(year), int(month), int(day), int(hour), int(minute), int(second))
        except ValueError:
            valid[row] = False
            continue
        microseconds = int(float(second) * 1e6) - int(second) * 1000000
        values[row] = numpy.datetime64(stamp + datetime.timedelta(microseconds=microseconds), "us")
    return Cells(values, numpy.where(valid, VALUE, NONE).astype(numpy.int8))
