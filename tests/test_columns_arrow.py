"""Decoded columns leaving through the Arrow PyCapsule protocol: the engine's
decode_columns, ColumnSet and ArrowTable, read by pyarrow and polars.

Values are checked against the engine's per-value path (`_engine.decode`)
on real messages; small builder messages pin the union schema, nulls, the
key matrix and the errors. Each export's structs are released exactly once:
capsules dropped unread, capsules read by pyarrow and the column set freed
before the data it exported."""

from __future__ import annotations

import ctypes
import gc
import math
import sys

import pyarrow as pa
import polars as pl
import pytest

from bufr_builder import BitWriter
from conftest import CORPUS, message_ranges
from decode_fixtures import message, write_decoding_tables
from quorva import _engine

# Uncompressed, compressed (a chunk per message), with texts, with many keys.
CORPUS_FILES = ["syno_1.bufr", "amsa_55.bufr", "ship_9.bufr", "temp_101.bufr"]

LONG_SCHEMA = pa.schema(
    [
        ("message", pa.int64()),
        ("subset", pa.int32()),
        ("descriptor", pa.int32()),
        ("key", pa.dictionary(pa.int32(), pa.string())),
        ("rank", pa.int32()),
        ("value", pa.float64()),
        ("code", pa.int64()),
        ("text", pa.large_string()),
    ]
)


@pytest.fixture(scope="module")
def tables(tmp_path_factory):
    return _engine.TableSet.from_eccodes(str(write_decoding_tables(tmp_path_factory.mktemp("tables"))))


def corpus_inputs(name: str, definitions_root) -> list:
    data = (CORPUS / name).read_bytes()
    inputs = []
    for index, (offset, length, _) in enumerate(message_ranges(data)):
        data_of_message = data[offset : offset + length]
        header = _engine.parse(data_of_message)
        table_set = _engine.TableSet.from_definitions(str(definitions_root), header)
        inputs.append((data_of_message, header, table_set, index))
    return inputs


def builder_input(descriptors, bits: BitWriter, tables, index: int, subsets: int = 1, compressed: bool = False):
    data = message(descriptors, bits, subsets=subsets, compressed=compressed)
    return (data, _engine.parse(data), tables, index)


def is_operator(descriptor: int) -> bool:
    return descriptor // 100000 == 2


def expected_wide_rows(inputs) -> list[dict]:
    """One dict per subset from the per-value path: "#rank#key" -> value."""
    rows = []
    for data, header, tables, index in inputs:
        for number, subset in enumerate(_engine.decode(data, header, tables).subsets(), start=1):
            row, ranks = {"message": index, "subset": number}, {}
            for value in subset:
                if is_operator(value.descriptor):
                    continue
                ranks[value.key] = ranks.get(value.key, 0) + 1
                row[f"#{ranks[value.key]}#{value.key}"] = value.value
            rows.append(row)
    return rows


def same_value(got, expected) -> bool:
    if expected is None or got is None:
        return got is None and expected is None
    if isinstance(expected, float) or isinstance(got, float):
        return got == pytest.approx(expected, rel=1e-12, abs=0)
    return got == expected


# ---- real messages: both shapes in pyarrow and polars -------------------------


@pytest.mark.parametrize("name", CORPUS_FILES)
def test_the_wide_shape_holds_every_value_of_every_subset(name, definitions_root):
    inputs = corpus_inputs(name, definitions_root)
    columns = _engine.decode_columns(inputs)
    table = pa.table(columns.wide)
    table.validate(full=True)
    expected = expected_wide_rows(inputs)
    assert table.num_rows == columns.wide.num_rows == len(expected)
    assert table.column_names == columns.wide.column_names
    assert table.column_names[:2] == ["message", "subset"]
    assert (table.schema.field("message").type, table.schema.field("subset").type) == (pa.int64(), pa.int32())
    assert set(table.column_names) == {name for row in expected for name in row}
    got = table.to_pylist()
    for got_row, expected_row in zip(got, expected):
        for field, value in got_row.items():
            assert same_value(value, expected_row.get(field)), (name, field, value, expected_row.get(field))
    for field in table.schema:
        assert field.type in (pa.int64(), pa.int32(), pa.float64(), pa.large_string()), field
    assert pl.DataFrame(columns.wide).shape == (table.num_rows, table.num_columns)


@pytest.mark.parametrize("name", CORPUS_FILES)
def test_the_long_shape_is_the_per_value_path_row_by_row(name, definitions_root):
    inputs = corpus_inputs(name, definitions_root)
    columns = _engine.decode_columns(inputs, wide=False, long=True)
    table = pa.table(columns.long)
    table.validate(full=True)
    assert table.schema == LONG_SCHEMA
    rows = table.to_pylist()
    expected = [
        (index, subset, value)
        for data, header, tables, index in inputs
        for subset, values in enumerate(_engine.decode(data, header, tables).subsets(), start=1)
        for value in values
    ]
    assert len(rows) == len(expected)
    ranks: dict = {}
    for row, (index, subset, value) in zip(rows, expected):
        rank = ranks[index, subset, value.key] = ranks.get((index, subset, value.key), 0) + 1
        where = (row["message"], row["subset"], row["descriptor"], row["key"])
        assert where == (index, subset, value.descriptor, value.key)
        if not is_operator(value.descriptor):
            assert row["rank"] == rank
        number = value.value if isinstance(value.value, (int, float)) else None
        assert same_value(row["value"], None if number is None else float(number)), (row, value)
        assert row["code"] == (value.value if isinstance(value.value, int) else None), (row, value)
        assert row["text"] == (value.value if isinstance(value.value, str) else None), (row, value)
    frame = pl.DataFrame(columns.long)
    assert isinstance(frame.schema["key"], pl.Categorical)
    assert frame["key"].cast(pl.String).to_list() == [row["key"] for row in rows]


def test_a_stream_gives_one_record_batch_per_chunk_and_an_array_all_rows(definitions_root):
    """amsa_55 holds compressed messages: a wide chunk, so a record batch, each."""
    inputs = corpus_inputs("amsa_55.bufr", definitions_root)
    columns = _engine.decode_columns(inputs, long=True)
    assert len(list(pa.RecordBatchReader.from_stream(columns.wide))) == len(inputs)
    for shape in (columns.wide, columns.long):
        batches = list(pa.RecordBatchReader.from_stream(shape))
        assert len(batches) > 1
        whole = pa.array(shape)
        assert isinstance(whole, pa.StructArray)
        whole.validate(full=True)
        assert whole.equals(pa.Table.from_batches(batches).to_struct_array().combine_chunks())
        schema = pa.schema(pa.Schema._import_from_c_capsule(shape.__arrow_c_schema__()))
        assert schema == batches[0].schema


# ---- builder messages: the union schema, nulls and texts ----------------------


def mixed_inputs(tables) -> list:
    """Two layouts: the second lacks the first's temperatures and text and adds a station number."""
    first = BitWriter().uint(5, 7).uint(27315, 16).ones(16).text("ABCD", 32)
    second = BitWriter().uint(6, 7).uint(333, 10)
    third = BitWriter().uint(7, 7).uint(100, 16).uint(200, 16).text("EF  ", 32)
    return [
        builder_input([1001, 12101, 12101, 1015], first, tables, 0),
        builder_input([1001, 1002], second, tables, 1),
        builder_input([1001, 12101, 12101, 1015], third, tables, 2),
    ]


def test_subsets_of_other_layouts_are_null_in_the_union_of_columns(tables):
    columns = _engine.decode_columns(mixed_inputs(tables))
    table = pa.table(columns.wide)
    table.validate(full=True)
    assert table.schema == pa.schema(
        [
            ("message", pa.int64()),
            ("subset", pa.int32()),
            ("#1#blockNumber", pa.int64()),
            ("#1#airTemperature", pa.float64()),
            ("#2#airTemperature", pa.float64()),
            ("#1#stationOrSiteName", pa.large_string()),
            ("#1#stationNumber", pa.int64()),
        ]
    )
    assert table.to_pydict() == {
        "message": [0, 1, 2],
        "subset": [1, 1, 1],
        "#1#blockNumber": [5, 6, 7],
        "#1#airTemperature": [273.15, None, 1.0],
        "#2#airTemperature": [None, None, 2.0],
        "#1#stationOrSiteName": ["ABCD", None, "EF"],
        "#1#stationNumber": [None, 333, None],
    }
    assert pa.array(columns.wide).equals(table.to_struct_array().combine_chunks())
    assert pl.DataFrame(columns.wide)["#1#stationOrSiteName"].to_list() == ["ABCD", None, "EF"]


def test_chunks_without_a_column_give_null_columns_of_its_type(tables):
    """Compressed messages are chunks of their own: a column of the union absent from one is all null there."""
    # Two subsets: blockNumber 5 in both (no increments), airTemperature 273.15 then missing.
    first = BitWriter().uint(5, 7).uint(0, 6).uint(27315, 16).uint(2, 6).uint(0, 2).ones(2)
    second = BitWriter().uint(333, 10).uint(0, 6)
    text = BitWriter().uint(7, 7).uint(100, 16).uint(200, 16).text("EF  ", 32)
    inputs = [
        builder_input([1001, 12101], first, tables, 0, subsets=2, compressed=True),
        builder_input([1002], second, tables, 1, subsets=1, compressed=True),
        builder_input([1001, 12101, 12101, 1015], text, tables, 2),
    ]
    columns = _engine.decode_columns(inputs)
    assert len(list(pa.RecordBatchReader.from_stream(columns.wide))) == 3
    table = pa.table(columns.wide)
    table.validate(full=True)
    expected = {
        "message": [0, 0, 1, 2],
        "subset": [1, 2, 1, 1],
        "#1#blockNumber": [5, 5, None, 7],
        "#1#airTemperature": [273.15, None, None, 1.0],
        "#1#stationNumber": [None, None, 333, None],
        "#2#airTemperature": [None, None, None, 2.0],
        "#1#stationOrSiteName": [None, None, None, "EF"],
    }
    assert table.to_pydict() == expected
    assert table.schema.field("#1#stationOrSiteName").type == pa.large_string()
    whole = pa.array(columns.wide)
    whole.validate(full=True)
    assert whole.to_pylist() == table.to_pylist()
    assert pl.DataFrame(columns.wide).to_dict(as_series=False) == expected


def test_no_messages_give_empty_shapes():
    columns = _engine.decode_columns([], long=True)
    assert pa.table(columns.wide).column_names == ["message", "subset"]
    assert pa.table(columns.long).schema == LONG_SCHEMA
    for shape in (columns.wide, columns.long):
        assert shape.num_rows == 0
        array = pa.array(shape)
        array.validate(full=True)
        assert len(array) == 0
    assert columns.failures == []


def test_a_message_that_fails_is_listed_and_the_others_go_on(tables):
    good = mixed_inputs(tables)
    short = builder_input([1001, 12101], BitWriter().uint(5, 7), tables, 7)
    columns = _engine.decode_columns([good[0], short, good[1]], long=True)
    assert [index for index, _ in columns.failures] == [7]
    assert "bits" in columns.failures[0][1]
    assert pa.table(columns.wide)["message"].to_pylist() == [0, 1]
    assert set(pa.table(columns.long)["message"].to_pylist()) == {0, 1}


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview])
def test_data_may_be_any_bytes_like_object(tables, kind):
    data, header, table_set, index = mixed_inputs(tables)[0]
    columns = _engine.decode_columns([(kind(data), header, table_set, index)])
    assert pa.table(columns.wide)["#1#blockNumber"].to_pylist() == [5]


# ---- the key matrix ------------------------------------------------------------


def cells_of(dtype, data, mask) -> list:
    """The cells of an array() result, row by row, None where missing."""
    if dtype == "object":
        return list(data)
    cells = list(memoryview(data).cast("d" if dtype == "float64" else "q"))
    if dtype == "float64":
        return [None if math.isnan(cell) else cell for cell in cells]
    return [None if mask is not None and mask[i] else cell for i, cell in enumerate(cells)]



@pytest.mark.parametrize(
    ("key", "dtype", "shape", "values"),
    [
        ("#1#airTemperature", "float64", (3,), [273.15, None, 1.0]),
        ("airTemperature", "float64", (3, 2), [273.15, None, None, None, 1.0, 2.0]),
        ("blockNumber", "int64", (3, 1), [5, 6, 7]),
        ("#1#stationNumber", "int64", (3,), [None, 333, None]),
        ("message", "int64", (3,), [0, 1, 2]),
        ("subset", "int64", (3,), [1, 1, 1]),
        ("stationOrSiteName", "object", (3, 1), ["ABCD", None, "EF"]),
    ],
)
def test_array_gives_a_keys_values_as_rows_by_ranks(tables, key, dtype, shape, values):
    got_dtype, data, mask, got_shape = _engine.decode_columns(mixed_inputs(tables)).array(key)
    assert (got_dtype, got_shape) == (dtype, shape)
    if dtype == "float64":
        assert mask is None  # NaN marks a missing value
    cells = cells_of(got_dtype, data, mask)
    assert [round(cell, 9) if isinstance(cell, float) else cell for cell in cells] == values


@pytest.mark.parametrize(("name", "key"), [("amsa_55.bufr", "brightnessTemperature"), ("temp_101.bufr", "pressure")])
def test_array_of_a_key_stacks_its_ranked_wide_columns(name, key, definitions_root):
    """Compressed messages keep a value all subsets share once: it reaches every row."""
    columns = _engine.decode_columns(corpus_inputs(name, definitions_root))
    table = pa.table(columns.wide)
    ranked = [field for field in table.column_names if field.split("#")[2:] == [key]]
    dtype, data, mask, shape = columns.array(key)
    assert shape == (table.num_rows, len(ranked))
    expected = [value for row in zip(*(table[field].to_pylist() for field in ranked)) for value in row]
    assert cells_of(dtype, data, mask) == expected


def test_array_of_a_key_no_column_has_is_a_key_error(tables):
    columns = _engine.decode_columns(mixed_inputs(tables))
    for key in ["dewPoint", "#3#airTemperature", "", "#1#"]:
        with pytest.raises(KeyError, match=key or "''"):
            columns.array(key)


# ---- lifetimes: every struct released once -------------------------------------


def heap_in_use() -> int:
    """Bytes malloc has handed out and not had back (glibc)."""

    class MallInfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in
                    ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                     "keepcost")]

    mallinfo2 = ctypes.CDLL(None).mallinfo2
    mallinfo2.restype = MallInfo2
    info = mallinfo2()
    return info.uordblks + info.hblkhd


def export_every_way(columns) -> None:
    for shape in (columns.wide, columns.long):
        shape.__arrow_c_schema__()
        shape.__arrow_c_stream__()
        shape.__arrow_c_array__()
        pa.table(shape)
        pa.array(shape)
        reader = pa.RecordBatchReader.from_stream(shape)
        reader.read_next_batch()  # the rest unread when the reader goes


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads glibc's malloc statistics")
def test_exports_read_or_dropped_leave_no_memory_behind(tables):
    columns = _engine.decode_columns(mixed_inputs(tables) * 20, long=True)
    for _ in range(20):
        export_every_way(columns)
    gc.collect()
    before = heap_in_use()
    for _ in range(500):
        export_every_way(columns)
    gc.collect()
    # Every leaked export would hold several kilobytes: 500 rounds of them
    # would be megabytes.
    assert heap_in_use() - before < 256 * 1024


def test_exported_columns_outlive_the_column_set(tables):
    columns = _engine.decode_columns(mixed_inputs(tables), long=True)
    wide, long = columns.wide, columns.long
    schema, array = wide.__arrow_c_array__()
    stream = long.__arrow_c_stream__()
    table = pa.table(wide)
    del columns, wide, long
    gc.collect()
    assert table["#1#stationOrSiteName"].to_pylist() == ["ABCD", None, "EF"]
    assert pa.RecordBatchReader._import_from_c_capsule(stream).read_all().num_rows > 0
    assert pa.StructArray._import_from_c_capsule(schema, array).field("#1#blockNumber").to_pylist() == [5, 6, 7]


# ---- requested schemas and argument errors -------------------------------------


def test_a_requested_schema_must_be_the_tables_own(tables):
    shape = _engine.decode_columns(mixed_inputs(tables)).wide
    own = pa.schema(pa.Schema._import_from_c_capsule(shape.__arrow_c_schema__()))
    assert pa.RecordBatchReader._import_from_c_capsule(shape.__arrow_c_stream__(own.__arrow_c_schema__())).schema == own
    shape.__arrow_c_array__(requested_schema=own.__arrow_c_schema__())
    cast = pa.schema([field.with_type(pa.string()) if field.name == "message" else field for field in own])
    for method in (shape.__arrow_c_stream__, shape.__arrow_c_array__):
        with pytest.raises(ValueError, match="cannot give the requested schema"):
            method(cast.__arrow_c_schema__())
        with pytest.raises(TypeError, match="'arrow_schema' PyCapsule or None, not str"):
            method("message")
        with pytest.raises(TypeError):
            method(None, None)


# Each case makes the arguments from one good message (data, header, tables, index).
@pytest.mark.parametrize(
    ("arguments", "error", "text"),
    [
        (lambda m: {"messages": 5}, TypeError, "'messages' must be a sequence of .* not int"),
        (lambda m: {"messages": "abc"}, TypeError, "'messages' must be a sequence"),
        (lambda m: {"messages": [5]}, TypeError, r"'messages\[0\]' must be a tuple \(data, header, tables, index\)"),
        (lambda m: {"messages": [m, m[:3]]}, TypeError, r"'messages\[1\]' must be a tuple"),
        (lambda m: {"messages": [list(m)]}, TypeError, r"'messages\[0\]' must be a tuple .* not list"),
        (lambda m: {"messages": [("data", *m[1:])]}, TypeError, r"'messages\[0\] data' must be bytes-like, not str"),
        (lambda m: {"messages": [(m[0], m[2], m[2], 0)]}, TypeError, r"'messages\[0\] header' must be Header"),
        (lambda m: {"messages": [(m[0], m[1], m[1], 0)]}, TypeError, r"'messages\[0\] tables' must be TableSet"),
        (lambda m: {"messages": [(*m[:3], -1)]}, OverflowError, None),
        (lambda m: {"messages": [(*m[:3], 2**63)]}, OverflowError, r"'messages\[0\] index' is greater"),
        (lambda m: {"messages": [(*m[:3], "0")]}, TypeError, None),
        (lambda m: {"messages": [(m[0][:-1], *m[1:])]}, ValueError, r"'messages\[0\] data' is not the message of"),
        (lambda m: {"messages": [m], "wide": 1}, TypeError, "'wide' must be bool, not int"),
        (lambda m: {"messages": [m], "long": None}, TypeError, "'long' must be bool, not NoneType"),
        (lambda m: {"messages": [m], "wide": False}, ValueError, "builds no shape"),
        (lambda m: {"messages": [m], "workers": 0}, ValueError, "'workers' must be at least 1"),
        (lambda m: {"messages": [m], "workers": -1}, OverflowError, None),
        (lambda m: {"messages": [m], "workers": 1.5}, TypeError, None),
        (lambda m: {"messages": [m], "shape": "wide"}, TypeError, "keyword argument"),
        (lambda m: {}, TypeError, "messages"),
    ],
)
def test_bad_arguments_are_refused_with_clear_errors(tables, arguments, error, text):
    with pytest.raises(error, match=text):
        _engine.decode_columns(**arguments(mixed_inputs(tables)[0]))


def test_decode_columns_takes_messages_by_position_only_and_the_rest_by_keyword(tables):
    inputs = mixed_inputs(tables)
    assert _engine.decode_columns.__text_signature__ == "(messages, *, wide=True, long=False, workers=1)"
    with pytest.raises(TypeError):
        _engine.decode_columns(inputs, True)
    assert _engine.decode_columns(messages=inputs, workers=2).wide.num_rows == 3


def test_a_shape_not_built_cannot_be_read(tables):
    wide_only = _engine.decode_columns(mixed_inputs(tables))
    long_only = _engine.decode_columns(mixed_inputs(tables), wide=False, long=True)
    with pytest.raises(ValueError, match="the long shape was not built"):
        wide_only.long
    with pytest.raises(ValueError, match="the wide shape was not built"):
        long_only.wide
    with pytest.raises(ValueError, match="wide shape, which was not built"):
        long_only.array("blockNumber")


def test_the_classes_cannot_be_made_or_changed(tables):
    columns = _engine.decode_columns(mixed_inputs(tables))
    for cls in (_engine.ColumnSet, _engine.ArrowTable):
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            cls.extra = 1
    with pytest.raises(AttributeError):
        columns.failures = []
    assert repr(columns) == "ColumnSet(shapes=wide, failures=0)"
    assert repr(columns.wide) == "ArrowTable(rows=3, columns=7)"
    assert columns.wide is columns.wide
