"""_engine.read_observations: the rows of the generic observation reader, made
natively. Expected rows on corpus files are those pdbufr 0.16.0's generic
reader gives for the same query (worked out once, kept here); the record's
rules themselves are tested on value sequences in tests/cpp/observations_test.cpp."""

from __future__ import annotations

from array import array

import pytest
from bufr_builder import BitWriter, build_message
from conftest import CORPUS
from table_files import ELEMENT_HEADER, write_table_dir

from quorva import _engine

ABSENT = "absent"
LAT_LON_T = ["latitude", "longitude", "airTemperature"]


def read(inputs, keys, filters=(), needs_value=(), required=None, workers=1, tables=None, definitions=True):
    """read_observations with every key required unless told otherwise."""
    inputs = [str(CORPUS / item) if isinstance(item, str) and "/" not in item else item for item in inputs]
    required = range(len(keys)) if required is None else required
    return _engine.read_observations(
        inputs, str(tables) if tables else "/usr/share/eccodes/definitions", definitions, keys, list(filters),
        list(needs_value), list(required), workers
    )


def values(rows, key):
    """The values of a key, row by row: ABSENT, None (missing), int, float or str."""
    states, integers, reals, texts = rows.column(key)
    numbers = array("q", integers), array("d", reals)
    out = []
    for row, state in enumerate(states):
        out.append([ABSENT, None, numbers[0][row] if state == 2 else None, numbers[1][row] if state == 3 else None,
                    texts[row] if state == 4 else None][state])
    return out


def per_row(data: bytes, code: str) -> list[int]:
    return array(code, data).tolist()


@pytest.fixture(scope="module")
def definitions(definitions_root):
    return definitions_root


# ---- rows of corpus files, as pdbufr gives them ------------------------------------


@pytest.mark.parametrize("workers", [1, 2])
def test_rows_of_a_synop_file(definitions, workers):
    rows = read(["bssh_170.bufr"], LAT_LON_T, workers=workers)
    assert rows.num_rows == 42
    assert rows.order == [0, 1, 2]
    assert values(rows, 0)[:4] == pytest.approx([59.06778, 59.65, 59.3825, 59.87417])
    assert values(rows, 1)[:4] == pytest.approx([18.10889, 17.11667, 16.45217, 13.12139])
    assert values(rows, 2)[:4] == pytest.approx([271.15, 268.35, 270.55, 271.15])
    assert per_row(rows.input, "i") == [0] * 42
    assert per_row(rows.count, "q") == list(range(1, 43))
    assert rows.failures == []


def test_a_later_missing_value_overwrites_the_real_one(definitions):
    # bssh_178: the air temperature of the sensor block is replaced by the
    # missing one of the statistics block that follows it.
    rows = read(["bssh_178.bufr"], ["stationNumber", "airTemperature"])
    assert rows.num_rows == 44
    assert values(rows, 0)[:4] == [662, 823, 875, 626]
    assert set(values(rows, 1)) == {None}


@pytest.mark.parametrize(
    "file, keys, filters, needs_value, num_rows, heads",
    [
        pytest.param("bssh_170.bufr", ["stationNumber", "airTemperature"], [(0, "in", (489,))], [0], 1,
                     [[489], [271.15]], id="in"),
        pytest.param("bssh_170.bufr", ["stationNumber", "airTemperature"], [(0, "in", (489.0, "489"))], [0], 1,
                     [[489], [271.15]], id="in, a float equal to the integer"),
        pytest.param("bssh_170.bufr", ["airTemperature"], [(0, "range", (270, 273.15))], [0], 18,
                     [[271.15, 270.55, 271.15, 271.95]], id="range"),
        pytest.param("syno_4.bufr", ["typicalTime"], [(0, "in", ("000000",))], [0], 50, [["000000"] * 4],
                     id="a text header key"),
        pytest.param("syno_4.bufr", ["typicalTime"], [(0, "in", (0,))], [0], 0, [[]],
                     id="a number never equals a text"),
        pytest.param("ISND02_LLBD.bufr", ["wigosLocalIdentifierCharacter", "latitude"], [], [], 2,
                     [["608", "661"], [33.0806, 31.6644]], id="a text data key"),
    ],
)
def test_filters(definitions, file, keys, filters, needs_value, num_rows, heads):
    rows = read([file], keys, filters, needs_value)
    assert rows.num_rows == num_rows
    for key, head in enumerate(heads):
        assert values(rows, key)[: len(head)] == pytest.approx(head)


@pytest.mark.parametrize(
    "file, keys, filters, needs_value, rows_expected",
    [
        # Only header keys tracked: an uncompressed message is one unit, a
        # compressed one a unit per subset.
        pytest.param("ISND02_LLBD.bufr", ["edition"], [], [], [[4]], id="uncompressed, header only"),
        pytest.param("ISND02_LLBD.bufr", ["numberOfSubsets"], [], [], [[2]], id="uncompressed, subsets"),
        pytest.param("ISND02_LLBD.bufr", ["edition", "latitude"], [(1, "range", (None, None))], [1],
                     [[4, 4], pytest.approx([33.0806, 31.6644])], id="a data key tracked"),
        pytest.param("ISMD01_OKPR.bufr", ["count"], [], [], [[1] * 7 + [2] * 7 + [3] * 7 + [4] * 7],
                     id="compressed, header only"),
    ],
)
def test_units(definitions, file, keys, filters, needs_value, rows_expected):
    rows = read([file], keys, filters, needs_value, required=[0])
    for key, wanted in enumerate(rows_expected):
        assert values(rows, key) == wanted


def test_scaled_numbers_are_reals_as_ecCodes_gives_them(definitions):
    # Pressure is a "long" of scale -1: ecCodes and pdbufr give floats.
    rows = read(["temp_101.bufr"], ["stationNumber", "pressure", "airTemperature"])
    assert rows.num_rows == 331
    assert values(rows, 0)[:2] == [219, 219]
    assert values(rows, 1)[:4] == [102000.0, 101800.0, 100000.0, 98500.0]
    assert all(isinstance(value, float) for value in values(rows, 1))


def test_compressed_subsets_give_rows_in_subset_order(definitions):
    rows = read(["amsa_55.bufr"], ["latitude", "longitude", "brightnessTemperature"])
    assert rows.num_rows == 12540
    counts = per_row(rows.count, "q")
    assert counts == sorted(counts)


# ---- inputs and failures --------------------------------------------------------------


def test_failing_messages_are_reported_and_the_others_read(definitions):
    rows = read(["multi_invalid_messages.bufr"], ["stationNumber"])
    assert [(index, count) for index, count, _ in rows.failures] == [(0, 1), (0, 3)]
    assert all(text for _, _, text in rows.failures)
    assert values(rows, 0) == [461, 888]
    assert per_row(rows.count, "q") == [2, 2]


def test_a_header_filter_skips_messages_before_decoding(definitions):
    # Messages 1 and 3 do not decode; a filter on the message number keeps them out.
    rows = read(["multi_invalid_messages.bufr"], ["stationNumber", "count"], [(1, "in", (2,))], [1], required=[0])
    assert rows.failures == []
    assert values(rows, 0) == [461, 888]
    assert rows.order == [1, 0]  # count enters the record first


def test_inputs_are_paths_or_bytes_and_rows_say_which(definitions, tmp_path):
    data = (CORPUS / "ISND02_LLBD.bufr").read_bytes()
    missing = str(tmp_path / "nothing.bufr")
    rows = read(["ISND02_LLBD.bufr", missing, data, bytearray(data), memoryview(data), b"no message here"],
                ["latitude"])
    assert per_row(rows.input, "i") == [0, 0, 2, 2, 3, 3, 4, 4]
    assert per_row(rows.count, "q") == [1] * 8
    assert rows.failures == [(1, 0, f"{missing}: No such file or directory")]


@pytest.mark.parametrize("workers", [1, 2])
def test_workers_give_the_same_rows(definitions, workers):
    files = ["bssh_170.bufr", "ISMD01_OKPR.bufr", "syno_4.bufr", "multi_invalid_messages.bufr"]
    one = read(files, LAT_LON_T, required=[])
    rows = read(files, LAT_LON_T, required=[], workers=workers)
    assert rows.num_rows == one.num_rows
    assert rows.order == one.order
    assert [rows.column(i) for i in range(3)] == [one.column(i) for i in range(3)]
    assert (rows.input, rows.count, rows.failures) == (one.input, one.count, one.failures)


# ---- a table directory and hand-made messages ------------------------------------------

ELEMENTS = ELEMENT_HEADER + "".join(
    row + "\n"
    for row in [
        "001002|stationNumber|long|WMO STATION NUMBER|Numeric|0|0|10",
        "001015|stationOrSiteName|string|STATION OR SITE NAME|CCITT IA5|0|0|64",
        "012101|airTemperature|double|AIR TEMPERATURE|K|2|0|16",
    ]
)


def two_stations() -> bytes:
    data = BitWriter()
    data.uint(5, 10).raw_bytes(b"AB  \0\0\0\0").uint(27315, 16)
    data.uint(6, 10).ones(64).ones(16)
    return build_message([1002, 1015, 12101], data, subsets=2)


def test_texts_missing_values_and_a_table_directory(tmp_path):
    tables = write_table_dir(tmp_path / "tables", ELEMENTS, "")
    broken = two_stations()[:-20] + b"7777"
    rows = read([two_stations() + broken], ["stationNumber", "stationOrSiteName", "airTemperature"], required=[0],
                tables=tables, definitions=False)
    assert values(rows, 0) == [5, 6]
    assert values(rows, 1) == ["AB", None]
    assert values(rows, 2) == [273.15, None]
    assert rows.column(0)[3] is None  # no text in the column
    assert [(index, count) for index, count, _ in rows.failures] == [(0, 2)]


def test_a_message_failing_part_way_leaves_nothing_behind(tmp_path):
    # The first subset of `short` makes a row before the second runs out of bits.
    tables = write_table_dir(tmp_path / "tables", ELEMENTS, "")
    data = BitWriter()
    data.uint(5, 10).raw_bytes(b"AB  \0\0\0\0").uint(27315, 16)
    data.uint(6, 10)
    short = build_message([1002, 1015, 12101], data, subsets=2)
    keys = ["stationNumber", "airTemperature"]
    alone = read([short], keys, required=[0], tables=tables, definitions=False)
    assert (alone.num_rows, alone.order, [count for _, count, _ in alone.failures]) == (0, [], [1])
    rows = read([short + two_stations()], keys, required=[0], tables=tables, definitions=False)
    assert values(rows, 0) == [5, 6]
    assert per_row(rows.count, "q") == [2, 2]


@pytest.mark.parametrize(
    "file, keys, required, expected",
    [
        # every row an integer: int64, not floats
        ("bssh_170.bufr", ["stationNumber", "latitude"], [0, 1], [None, "floats"]),
        # NaN where a row's value is missing
        ("ISMD01_OKPR.bufr", ["latitude", "totalSnowDepth"], [], ["floats", "floats with NaN"]),
        # texts are objects
        ("ISMD01_OKPR.bufr", ["stationOrSiteName", "airTemperature"], [0], [None, "floats"]),
    ],
)
def test_float_columns_are_what_pandas_makes_of_the_rows(definitions, file, keys, required, expected):
    rows = read([file], keys, required=required)
    for key, kind in enumerate(expected):
        column = rows.float_column(key)
        if kind is None:
            assert column is None
            continue
        numbers = array("d", column)
        wanted = [float("nan") if value in (ABSENT, None) else float(value) for value in values(rows, key)]
        assert numbers.tolist() == pytest.approx(wanted, nan_ok=True)
        assert (kind == "floats with NaN") == any(value != value for value in numbers)
    with pytest.raises(IndexError, match="float_column"):
        rows.float_column(len(keys))


# ---- arguments ----------------------------------------------------------------------------

GOOD = dict(inputs=[b""], tables="/usr/share/eccodes/definitions", definitions=True, keys=["a", "b"],
            filters=[], needs_value=[], required=[], workers=1)


@pytest.mark.parametrize(
    "change, error, text",
    [
        (dict(inputs="a.bufr"), TypeError, "argument 'inputs' must be a sequence of str or bytes-like, not str"),
        (dict(inputs=[1]), TypeError, "argument 'inputs' item 0 must be str or bytes-like, not int"),
        (dict(inputs=["a\0b"]), ValueError, "argument 'inputs' item 0 contains an embedded null character"),
        (dict(definitions=1), TypeError, "argument 'definitions' must be bool, not int"),
        (dict(keys=["a", 1]), TypeError, "argument 'keys' item 1 must be str, not int"),
        (dict(keys=["a", "a"]), ValueError, "argument 'keys' names 'a' twice"),
        (dict(filters=[(0, "in")]), TypeError, "filters' item 0: must be a tuple"),
        (dict(filters=[(2, "in", ())]), ValueError, "filters' item 0: the key index is not that of a key"),
        (dict(filters=[(0, "like", ())]), ValueError, "the kind must be 'in', 'range' or 'call', not 'like'"),
        (dict(filters=[(0, "in", (None,))]), TypeError, "an 'in' value must be int, float or str, not NoneType"),
        (dict(filters=[(0, "range", (1,))]), ValueError, "a 'range' takes a tuple (low, high)"),
        (dict(filters=[(0, "range", ("a", None))]), TypeError, "a 'range' bound must be int, float or None"),
        (dict(needs_value=[2]), ValueError, "argument 'needs_value' holds 2, which is not the index of a key"),
        (dict(required=[-1]), OverflowError, ""),
        (dict(workers=0), ValueError, "argument 'workers' must be at least 1"),
        (dict(tables="/no/such/root"), ValueError, "definitions root /no/such/root: no such directory"),
        (dict(tables="/no/such/dir", definitions=False), ValueError, "table directory /no/such/dir: no such directory"),
    ],
)
def test_bad_arguments(change, error, text):
    with pytest.raises(error) as raised:
        _engine.read_observations(**{**GOOD, **change})
    assert text in str(raised.value)


def test_an_integer_beyond_64_bits_matches_only_what_equals_it(definitions):
    # 2**70 is exactly a float; 2**70 + 1 equals no value of the data.
    rows = read(["bssh_170.bufr"], ["stationNumber"], [(0, "in", (2**70 + 1, 489))], [0])
    assert values(rows, 0) == [489]
    rows = read(["bssh_170.bufr"], ["stationNumber"], [(0, "range", (-(2**70), 2**70))], [0])
    assert rows.num_rows == 42
