"""Decoded values as columns (quorva.read_columns, Message.array): every value of
the corpus in both shapes against the per-value path, the column types, the
sources read, failures kept per message, threads, the interpreter lock, and the
README's examples of them."""

from __future__ import annotations

import collections
import re
import subprocess
import sys
import threading
import time
import warnings

import numpy
import pyarrow
import pytest

from bufr_builder import BitWriter, build_message
from conftest import ROOT, corpus_files, message_ranges, subprocess_environment
from decode_fixtures import write_decoding_tables
from heavy_messages import zero_width_message
from readme_examples import readme_examples
import quorva
from quorva import Columns, DecodeWarning, Tables, iter_decoded, iter_messages, read_columns

LONG_COLUMNS = ["message", "subset", "descriptor", "key", "rank", "value", "code", "text"]
OPERATOR_KEY = "operator"


@pytest.fixture(scope="module")
def corpus_tables(definitions_root):
    return Tables(definitions_root=str(definitions_root))


@pytest.fixture(scope="module")
def fixture_tables(tmp_path_factory):
    return Tables(table_dir=str(write_decoding_tables(tmp_path_factory.mktemp("tables"))))


def is_text(arrow_type) -> bool:
    return pyarrow.types.is_string(arrow_type) or pyarrow.types.is_large_string(arrow_type)


# ---- every value of the corpus, both shapes ----------------------------------------


def per_value_path(path, tables):
    """What the per-value path (_engine.decode(...).values(), grouped by subset) gives
    for each message of `path`: the decoded messages and the failures."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        decoded = list(iter_decoded(path, tables))
    failures = [(item.message.index, item.error) for item in decoded if not item.ok]
    return [item for item in decoded if item.ok], failures


def ranked(decoded):
    """(message, subset, rank, value) of every value, the rank counting the value's key
    within its subset from 1."""
    for item in decoded:
        for number, subset in enumerate(item.subsets, 1):
            ranks = collections.Counter()
            for value in subset:
                ranks[value.key] += 1
                yield item.message.index, number, ranks[value.key], value


def expected_long(decoded) -> dict[str, list]:
    rows = {name: [] for name in LONG_COLUMNS}
    for message, subset, rank, value in ranked(decoded):
        number = value.value
        is_number = isinstance(number, (int, float))
        for name, cell in zip(
            LONG_COLUMNS,
            (message, subset, value.descriptor, value.key, rank, float(number) if is_number else None,
             number if isinstance(number, int) else None, number if isinstance(number, str) else None),
        ):
            rows[name].append(cell)
    return rows


def expected_wide(decoded) -> tuple[list[int], list[int], dict[str, dict[int, object]]]:
    """The message and subset of each row, and for each "#rank#key" (in order of first
    appearance) its values by row."""
    messages, subsets, cells = [], [], {}
    row = -1
    for message, subset, rank, value in ranked(decoded):
        if not messages or (messages[-1], subsets[-1]) != (message, subset):
            messages.append(message)
            subsets.append(subset)
            row += 1
        if value.key != OPERATOR_KEY:
            cells.setdefault(f"#{rank}#{value.key}", {})[row] = value.value
    # A subset without any value still has its row.
    every = [(item.message.index, number) for item in decoded for number in range(1, item.result.number_of_subsets + 1)]
    assert every == list(zip(messages, subsets)), "every subset of the per-value path has values"
    return messages, subsets, cells


def wide_type(values) -> str:
    """The type of a wide column holding `values`: texts make a text column, a real
    value a float64 one, integers alone an int64 one."""
    kinds = {type(value) for value in values if value is not None}
    assert not (str in kinds and len(kinds) > 1), f"texts and numbers in one column: {kinds}"
    return "text" if str in kinds else "float64" if float in kinds else "int64" if kinds else "null"


def check_wide(table, decoded) -> None:
    messages, subsets, cells = expected_wide(decoded)
    assert table.column_names == ["message", "subset", *cells]
    assert table.schema.field("message").type == pyarrow.int64()
    assert table.schema.field("subset").type == pyarrow.int32()
    assert table.column("message").to_pylist() == messages
    assert table.column("subset").to_pylist() == subsets
    for name, by_row in cells.items():
        arrow_type = table.schema.field(name).type
        expected = [by_row.get(row) for row in range(len(messages))]
        kind = wide_type(by_row.values())
        if kind == "null":  # every value missing: the element's type, not checked here
            assert is_text(arrow_type) or arrow_type in (pyarrow.int64(), pyarrow.float64()), name
        elif kind == "text":
            assert is_text(arrow_type), (name, arrow_type)
        else:
            assert arrow_type == getattr(pyarrow, kind)(), (name, arrow_type)
        assert table.column(name).to_pylist() == expected, name


def check_long(table, decoded) -> None:
    expected = expected_long(decoded)
    assert table.column_names == LONG_COLUMNS
    schema = table.schema
    assert [schema.field(name).type for name in ("message", "subset", "descriptor", "rank", "value", "code")] == [
        pyarrow.int64(), pyarrow.int32(), pyarrow.int32(), pyarrow.int32(), pyarrow.float64(), pyarrow.int64()]
    key_type = schema.field("key").type
    assert pyarrow.types.is_dictionary(key_type) and key_type.index_type == pyarrow.int32()
    assert is_text(key_type.value_type) and is_text(schema.field("text").type)
    for name in LONG_COLUMNS:
        assert table.column(name).to_pylist() == expected.pop(name), name


@pytest.mark.parametrize("path", corpus_files(), ids=lambda path: path.name)
def test_corpus_columns_hold_every_value_of_the_per_value_path(path, corpus_tables):
    decoded, failures = per_value_path(path, corpus_tables)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        wide, long = read_columns(path, shape="both", workers=1, tables=corpus_tables)
    assert wide.failures == long.failures == failures
    check_long(pyarrow.table(long), decoded)
    check_wide(pyarrow.table(wide), decoded)


# ---- column types ------------------------------------------------------------------


def write_element(data: BitWriter, raws: list[int], width: int, *, compressed: bool, text: bool = False) -> BitWriter:
    """Appends one element's values in each subset. Compressed: a reference of 0, then
    each subset's value as its increment (all ones stays missing); a text, its bytes."""
    if compressed:
        data.uint(0, width).uint(width // 8 if text else width, 6)
    for raw in raws:
        data.uint(raw, width)
    return data


# (descriptor, its width, its raw bits in two subsets, the wide column's type, the values)
TYPED_ELEMENTS = [
    pytest.param(1002, 10, [5, 1023], pyarrow.int64(), [5, None], id="long, one missing"),
    pytest.param(12101, 16, [27315, 27000], pyarrow.float64(), [273.15, 270.0], id="double"),
    pytest.param(7002, 4, [3, 15], pyarrow.int64(), [300, None], id="long with a negative scale"),
    pytest.param(20003, 9, [2, 511], pyarrow.int64(), [2, None], id="code table"),
    pytest.param(1002, 10, [1023, 1023], pyarrow.int64(), [None, None], id="long, all missing"),
    pytest.param(12101, 16, [65535, 65535], pyarrow.float64(), [None, None], id="double, all missing"),
    pytest.param(1016, 16, [0x4142, 0xFFFF], pyarrow.large_string(), ["AB", None], id="text"),
]


@pytest.mark.parametrize(("descriptor", "width", "raws", "arrow_type", "values"), TYPED_ELEMENTS)
@pytest.mark.parametrize("compressed", [False, True], ids=["uncompressed", "compressed"])
def test_a_wide_column_has_its_elements_type(descriptor, width, raws, arrow_type, values, compressed, fixture_tables):
    data = write_element(BitWriter(), raws, width, compressed=compressed, text=arrow_type == pyarrow.large_string())
    message = build_message([descriptor], data, subsets=2, compressed=compressed)
    table = pyarrow.table(read_columns(message, tables=fixture_tables, workers=1))
    name = table.column_names[2]
    assert (table.column_names, table.schema.field(name).type) == (["message", "subset", name], arrow_type)
    assert table.column(name).to_pylist() == values


# ---- sources, shapes and failures ----------------------------------------------------


def test_every_kind_of_source_gives_the_same_table(corpus_tables):
    path = corpus_files()[0]
    data = path.read_bytes()
    expected = pyarrow.table(read_columns(path, tables=corpus_tables))
    for source in (str(path), data, bytearray(data), memoryview(data), [path], list(iter_messages(path)),
                   iter_messages(data)):
        columns = read_columns(source, tables=corpus_tables)
        assert pyarrow.table(columns).equals(expected), type(source)
        assert columns.places[-1][0] in (str(path), "<bytes>")


def test_several_inputs_are_numbered_on_from_one_to_the_next(corpus_tables):
    first, second = corpus_files()[:2]
    columns = read_columns([first, second.read_bytes()], shape="long", tables=corpus_tables)
    messages = [*iter_messages(first), *iter_messages(second.read_bytes())]
    assert columns.places == [(message.source, message.index, message.offset) for message in messages]
    numbers = set(pyarrow.table(columns).column("message").to_pylist())
    assert numbers == set(range(len(messages))) - {number for number, _ in columns.failures}


def failing_inputs() -> list[tuple[bytes, str]]:
    """Messages one after the other, each failing in its own way but the first and last."""
    good = build_message([1002, 12101], BitWriter().uint(5, 10).uint(27315, 16))
    return [
        (good, ""),
        (build_message([12101], BitWriter().uint(27315, 16), master_table=10), "tables"),
        (build_message([12101], BitWriter().uint(27315, 16), edition=9), "framing"),
        (build_message([12101, 12101, 12101], BitWriter().uint(27315, 16)), "data"),
        (good, ""),
    ]


@pytest.mark.parametrize("workers", [1, 2])
def test_a_message_that_fails_is_a_failure_and_the_others_are_decoded(workers, corpus_tables):
    data = b"".join(message for message, _ in failing_inputs())
    columns = read_columns(data, workers=workers, tables=corpus_tables)
    expected = [(item.message.index, item.error) for item in iter_decoded(data, corpus_tables) if not item.ok]
    assert [number for number, _ in expected] == [1, 2, 3]
    assert columns.failures == expected
    assert "tables/10/wmo" in expected[0][1] and "edition 9" in expected[1][1]
    table = pyarrow.table(columns)
    assert table.to_pydict() == {"message": [0, 4], "subset": [1, 1], "#1#stationNumber": [5, 5],
                                 "#1#airTemperature": [273.15, 273.15]}


@pytest.mark.parametrize(("shape", "names"), [("wide", ["message", "subset"]), ("long", LONG_COLUMNS)])
def test_columns_without_rows_keep_their_leading_columns(shape, names, corpus_tables):
    columns = read_columns(failing_inputs()[1][0], shape=shape, tables=corpus_tables)
    table = pyarrow.table(columns)
    assert (table.num_rows, table.column_names[: len(names)], len(columns.failures)) == (0, names, 1)
    assert table.schema.field("message").type == pyarrow.int64()


def test_table_fallbacks_are_warnings_naming_the_message(corpus_tables):
    message = build_message([12101], BitWriter().uint(27315, 16), local_version=7, centre=250)
    with pytest.warns(DecodeWarning, match=r"<bytes>: message 1 at offset \d+: local table .* does not exist"):
        columns = read_columns(message + message, tables=corpus_tables)
    assert columns.num_rows == 2


@pytest.mark.parametrize(
    ("arguments", "error", "text"),
    [
        ({"source": b"BUFR", "shape": "tall"}, ValueError, "shape must be one of 'wide', 'long', 'both', not 'tall'"),
        ({"source": 3}, TypeError, "not int"),
        ({"source": [b"BUFR", 3.5]}, TypeError, "an input must be a path, a bytes-like buffer or a Message, not float"),
        ({"source": b"no message"}, ValueError, "no BUFR message found"),
        ({"source": b"BUFR", "workers": 0}, ValueError, "workers must be at least 1, not 0"),
        ({"source": b"BUFR", "workers": 2.0}, TypeError, "workers must be an int, not float"),
    ],
)
def test_bad_arguments_are_refused_plainly(arguments, error, text, fixture_tables):
    with pytest.raises(error, match=re.escape(text)):
        read_columns(tables=fixture_tables, **arguments)


def test_a_missing_file_is_an_error_not_a_failure(tmp_path, fixture_tables):
    with pytest.raises(FileNotFoundError):
        read_columns(tmp_path / "absent.bufr", tables=fixture_tables)


def test_columns_show_their_shape_and_hand_over_to_arrow(fixture_tables):
    message = build_message([1002, 12101], BitWriter().uint(5, 10).uint(27315, 16))
    wide, long = read_columns(message, shape="both", tables=fixture_tables)
    assert isinstance(wide, Columns) and repr(wide) == "Columns(shape='wide', rows=1, columns=4, failures=0)"
    assert (long.shape, long.num_rows, long.column_names) == ("long", 2, LONG_COLUMNS)
    assert wide.to_arrow().equals(pyarrow.table(wide))
    schema, array = wide.__arrow_c_array__()
    assert pyarrow.RecordBatch._import_from_c_capsule(schema, array).num_rows == 1
    assert pyarrow.schema(wide) == pyarrow.table(wide).schema
    assert wide.to_pandas().to_dict("list") == {"message": [0], "subset": [1], "#1#stationNumber": [5],
                                                "#1#airTemperature": [273.15]}


@pytest.mark.parametrize(("module", "call"), [("pyarrow", Columns.to_arrow), ("pandas", Columns.to_pandas)])
def test_a_missing_optional_module_is_named_with_its_remedy(module, call, fixture_tables, monkeypatch):
    columns = read_columns(build_message([1002], BitWriter().uint(5, 10)), tables=fixture_tables)
    monkeypatch.setitem(sys.modules, module, None)
    with pytest.raises(ImportError, match=f"needs {module}, which is not installed: pip install {module}"):
        call(columns)


# ---- threads and the interpreter lock -------------------------------------------


def heavy_message() -> bytes:
    # 152 values in each of 65,535 subsets: about 10 million values.
    return zero_width_message(152, 65535, compressed=False, size=1000 * 1024)


def test_another_thread_runs_while_the_engine_decodes(fixture_tables):
    """The calling thread never gives up the lock of its own accord here (a switch
    interval far longer than the decoding), so the counter advances while the call
    runs only if the engine releases the lock."""
    data = heavy_message()
    started, state = threading.Event(), {"count": 0, "returned": False}

    def count() -> None:
        started.wait()
        while not state["returned"]:
            state["count"] += 1
            time.sleep(0.001)  # gives the lock up

    counter = threading.Thread(target=count)
    counter.start()
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        started.set()
        columns = read_columns(data, workers=1, tables=fixture_tables)
        state["returned"] = True
        during = state["count"]
    finally:
        state["returned"] = True
        sys.setswitchinterval(interval)
        counter.join()
    assert columns.num_rows == 65535 and not columns.failures
    assert during > 0


def test_two_workers_give_the_same_columns_as_one(corpus_tables):
    paths = corpus_files()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        one = read_columns(paths, shape="long", workers=1, tables=corpus_tables)
        two = read_columns(paths, shape="long", workers=2, tables=corpus_tables)
    assert one.failures == two.failures and one.failures
    assert pyarrow.table(one).equals(pyarrow.table(two))


@pytest.mark.parametrize("path", [path for path in corpus_files() if len(message_ranges(path.read_bytes())) > 20][:4],
                         ids=lambda path: path.name)
def test_two_workers_give_the_same_wide_table_as_one(path, corpus_tables):
    one = read_columns(path, workers=1, tables=corpus_tables)
    two = read_columns(path, workers=2, tables=corpus_tables)
    assert one.failures == two.failures
    assert pyarrow.table(one).equals(pyarrow.table(two))


# ---- Message.array -----------------------------------------------------------------


def first_message(data: bytes) -> quorva.Message:
    return next(iter_messages(data))


# Three subsets of stationNumber (10 bits) and two airTemperatures (16 bits); all
# ones is missing.
STATIONS = [(5, 27315, 27316), (1023, 27000, 65535), (7, 26000, 26001)]


def stations_message(compressed: bool) -> quorva.Message:
    widths = (10, 16, 16)
    data = BitWriter()
    if compressed:
        for column, width in enumerate(widths):
            write_element(data, [subset[column] for subset in STATIONS], width, compressed=True)
    else:
        for subset in STATIONS:
            for raw, width in zip(subset, widths):
                data.uint(raw, width)
    return first_message(build_message([1002, 12101, 12101], data, subsets=3, compressed=compressed))


NAN = float("nan")


@pytest.mark.parametrize("compressed", [False, True], ids=["uncompressed", "compressed"])
@pytest.mark.parametrize(
    ("key", "values", "mask"),
    [
        ("#2#airTemperature", [273.16, NAN, 260.01], None),
        ("airTemperature", [[273.15, 273.16], [270.0, NAN], [260.0, 260.01]], None),
        ("#1#stationNumber", [5, 0, 7], [False, True, False]),
        ("stationNumber", [[5], [0], [7]], [[False], [True], [False]]),
    ],
)
def test_message_array_gives_every_subset(key, values, mask, compressed, fixture_tables):
    array = stations_message(compressed).array(key, tables=fixture_tables)
    expected = numpy.array(values)
    assert array.shape == expected.shape and array.dtype == expected.dtype
    if mask is None:
        assert not isinstance(array, numpy.ma.MaskedArray)
        numpy.testing.assert_array_equal(array, expected)
    else:
        assert isinstance(array, numpy.ma.MaskedArray)
        assert array.mask.tolist() == mask
        assert array.filled(0).tolist() == expected.tolist()
    array[...] = 0  # an array of its own


def test_message_array_keeps_one_value_per_subset_when_all_agree(fixture_tables):
    """A compressed element that every subset shares is written once; the array
    still has it in every subset."""
    data = BitWriter().uint(5, 10).uint(0, 6).uint(27315, 16).uint(0, 6)
    message = first_message(build_message([1002, 12101], data, subsets=4, compressed=True))
    assert message.array("#1#stationNumber", tables=fixture_tables).tolist() == [5, 5, 5, 5]
    assert not isinstance(message.array("#1#stationNumber", tables=fixture_tables), numpy.ma.MaskedArray)
    assert message.array("airTemperature", tables=fixture_tables).tolist() == [[273.15]] * 4


def test_message_array_pads_subsets_with_fewer_ranks(fixture_tables):
    # A delayed replication of airTemperature: once in the first subset, three times in the second.
    data = BitWriter().uint(1, 8).uint(27315, 16).uint(3, 8).uint(27000, 16).uint(27100, 16).uint(27200, 16)
    message = first_message(build_message([101000, 31001, 12101], data, subsets=2))
    array = message.array("airTemperature", tables=fixture_tables)
    numpy.testing.assert_array_equal(array, [[273.15, NAN, NAN], [270.0, 271.0, 272.0]])


def test_message_array_gives_texts_as_objects(fixture_tables):
    data = write_element(BitWriter(), [0x4142, 0xFFFF, 0x4344], 16, compressed=False)
    message = first_message(build_message([1016], data, subsets=3))
    array = message.array("#1#shortText", tables=fixture_tables)
    assert (array.dtype, array.tolist()) == (numpy.dtype(object), ["AB", None, "CD"])
    assert message.array("shortText", tables=fixture_tables).shape == (3, 1)


@pytest.mark.parametrize(
    ("message", "error", "text"),
    [
        (first_message(build_message([1002], BitWriter().uint(5, 10))), KeyError, "airTemperature"),
        (first_message(build_message([12101, 12101], BitWriter().uint(5, 10))), ValueError, "not enough bits"),
        (first_message(build_message([1002], BitWriter().uint(5, 10), edition=9)), ValueError, "edition 9"),
    ],
    ids=["unknown key", "data too short", "not framed"],
)
def test_message_array_refuses_what_it_cannot_give(message, error, text, fixture_tables):
    with pytest.raises(error, match=text):
        message.array("airTemperature", tables=fixture_tables)


def test_message_array_names_numpy_when_it_is_missing(fixture_tables, monkeypatch):
    monkeypatch.setitem(sys.modules, "numpy", None)
    with pytest.raises(ImportError, match="Message.array needs numpy, which is not installed: pip install numpy"):
        stations_message(False).array("stationNumber", tables=fixture_tables)


# ---- the README's examples ---------------------------------------------------------


@pytest.mark.parametrize(("code", "output"), readme_examples("Columns"))
def test_readme_columns_examples_run_as_written(code, output):
    completed = subprocess.run([sys.executable, "-c", code], cwd=ROOT, env=subprocess_environment(),
                               capture_output=True, text=True)
    assert completed.returncode == 0, completed.stderr
    if output is not None:
        assert completed.stdout == output
