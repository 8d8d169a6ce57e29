"""`quorva dump --format json|csv`, written by the engine: the same text the values'
Python objects give, compressed messages with what every subset shares once, and
the engine's writer on several threads."""

import csv
import io
import json

import pytest
from bufr_builder import BitWriter, build_message
from table_files import ELEMENT_HEADER, write_table_dir

import quorva
from quorva import _engine, cli
from quorva.render import Columns, value_text

ELEMENTS = ELEMENT_HEADER + "".join(
    row + "\n"
    for row in [
        "001002|stationNumber|long|WMO STATION NUMBER|Numeric|0|0|10",
        "001015|stationOrSiteName|string|STATION OR SITE NAME|CCITT IA5|0|0|64",
        "012101|airTemperature|double|AIR TEMPERATURE|K|2|0|16",
        "013010|tiny|double|TINY|kg|5|0|8",
        "013011|huge|double|HUGE|kg|-20|0|8",
        "013012|large|double|LARGE|kg|-14|0|8",
        "013013|signed|double|SIGNED, \"QUOTED\"|kg|3|-1000|12",
        "020003|presentWeather|table|PRESENT WEATHER|CODE TABLE|0|0|9",
    ]
)
CODE_TABLES = {"20003.table": '2 2 Clouds, "generally" dissolving\n511 511 Missing value\n'}

UNCOMPRESSED = [1015, 12101, 13010, 13011, 13012, 13013, 20003, 1002]
COMPRESSED = [12101, 20003, 1002, 1002, 1015]


def uncompressed_message() -> bytes:
    data = BitWriter()
    # Texts with what JSON and CSV quote, trailing blanks, UTF-8 and a byte that is not.
    data.raw_bytes(b'A"b\\c,d ').uint(27315, 16).uint(1, 8).uint(3, 8).uint(10, 8).uint(1, 12).uint(2, 9).uint(5, 10)
    data.raw_bytes(b"\xc3\xa9\t\x01\n\xff  ").ones(16).uint(37, 8).ones(8).uint(70, 8).uint(1000, 12).ones(9).ones(10)
    return build_message(UNCOMPRESSED, data, subsets=2)


def compressed_message() -> bytes:
    data = BitWriter()
    data.uint(27315, 16).uint(0, 6)  # stored once for every subset
    data.uint(2, 9).uint(2, 6).uint(0, 2).uint(1, 2).uint(0, 2)  # 2, 3 and 2: two meanings
    data.uint(5, 10).uint(3, 6).uint(0, 3).uint(1, 3).ones(3)  # 5, 6 and missing
    data.uint(7, 10).uint(2, 6).uint(0, 2).uint(0, 2).uint(0, 2)  # stored for each, all alike
    data.raw_bytes(bytes(8)).uint(8, 6).text("AAAAAAAA", 64).text("B", 64).text("AAAAAAAA", 64)
    return build_message(COMPRESSED, data, subsets=3, compressed=True)


@pytest.fixture
def dump_file(tmp_path):
    """A file of an uncompressed and a compressed message, its tables and the
    values the engine gives their subsets."""
    tables = write_table_dir(tmp_path / "tables", ELEMENTS, "", CODE_TABLES)
    path = tmp_path / "values.bufr"
    path.write_bytes(uncompressed_message() + compressed_message())
    table_set = _engine.TableSet.from_eccodes(str(tables))
    subsets = [
        _engine.decode(message.data, message.message, table_set).subsets() for message in quorva.iter_messages(str(path))
    ]
    return path, tables, subsets


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    status = cli.main([str(arg) for arg in argv], out=out, err=err)
    return status, out.getvalue(), err.getvalue()


def shared_columns(subsets):
    """The "columns" object of a compressed message: a value, or a meaning, that
    every subset has once; other values as the list of the subsets', other
    meanings as the meaning of each value."""
    first = Columns(subsets[0])
    columns = {name: getattr(first, name) for name in ("descriptors", "keys", "names", "units")}
    each = [Columns(subset) for subset in subsets]
    columns["values"], columns["meanings"] = [], []
    for i in range(len(first.values)):
        values = [c.values[i] for c in each]
        meanings = [c.meanings[i] for c in each]
        same = all(repr(value) == repr(values[0]) for value in values)
        columns["values"].append(values[0] if same else values)
        if all(meaning == meanings[0] for meaning in meanings):
            columns["meanings"].append(meanings[0])
        else:
            columns["meanings"].append({json.dumps(value): meaning for value, meaning in zip(values, meanings)})
    return columns


def test_json_is_the_text_of_the_python_values(dump_file):
    path, tables, (plain, packed) = dump_file
    status, out, err = run("dump", "--format", "json", "--tables", tables, path)
    assert (status, err) == (0, "")
    lines = out.splitlines()
    assert (lines[0], lines[-1]) == ("[", "]")
    records = [line.rstrip(",") for line in lines[1:-1]]
    encode = json.JSONEncoder(ensure_ascii=False).encode
    subsets = [{name: getattr(c, name) for name in Columns.__slots__} for c in map(Columns, plain)]
    heads = [json.loads(record) for record in records]
    expected = [
        {**{k: heads[0][k] for k in list(heads[0])[:-1]}, "subsets": subsets},
        {**{k: heads[1][k] for k in list(heads[1])[:-1]}, "columns": shared_columns(packed)},
    ]
    assert records == [encode(record) for record in expected]
    # What the fixture holds, read back.
    first, second = subsets
    assert first["values"] == ['A"b\\c,d', 273.15, 1e-05, 3e20, 1e15, -0.999, 2, 5]
    assert second["values"] == ["é\t\x01\n\ufffd", None, 0.00037, None, 7e15, 0.0, None, None]
    assert (first["meanings"][6], second["meanings"][6]) == ('Clouds, "generally" dissolving', "Missing value")
    columns = expected[1]["columns"]
    assert columns["values"] == [273.15, [2, 3, 2], [5, 6, None], 7, ["AAAAAAAA", "B", "AAAAAAAA"]]
    assert columns["meanings"] == [None, {"2": 'Clouds, "generally" dissolving', "3": None}, None, None, None]


def test_csv_is_the_text_of_the_python_values(dump_file):
    path, tables, (plain, packed) = dump_file
    status, out, err = run("dump", "--format", "csv", "--tables", tables, path)
    assert (status, err) == (0, "")
    expected = io.StringIO()
    writer = csv.writer(expected, lineterminator="\n")
    writer.writerow(("file", "message", "subset", "descriptor", "name", "value", "unit", "meaning", "key"))

    def rows(index, number, values):
        for value in values:
            shown = "" if value.value is None else value.value if isinstance(value.value, str) else value_text(value.value)
            writer.writerow((path, index, number, f"{value.descriptor:06}", value.name, shown, value.unit,
                             value.meaning or "", value.key))

    for number, subset in enumerate(plain, 1):
        rows(0, number, subset)
    rows(1, "", [packed[0][0], packed[0][3]])  # alike in every subset
    for number, subset in enumerate(packed, 1):
        rows(1, number, subset[1:3] + subset[4:])
    assert out == expected.getvalue()
    assert [row["value"] for row in csv.DictReader(io.StringIO(out))][3:5] == ["3e+20", "1000000000000000"]


def write_dump(items, format, workers):
    pieces = []
    failures = _engine.write_dump(items, format, pieces.append, workers)
    return b"".join(pieces), failures


@pytest.fixture
def many_items(dump_file):
    """Many messages, some that fail to decode and some not decoded at all."""
    path, tables, _ = dump_file
    table_set = _engine.TableSet.from_eccodes(str(tables))
    good = list(quorva.iter_messages(str(path)))
    broken = next(quorva.iter_messages(build_message([1002, 1002], BitWriter().uint(5, 10))))
    items = []
    for i in range(60):
        message = (good + [broken])[i % 3]
        items.append((message.data, message.message, table_set, None))
        if i % 7 == 0:
            items.append((None, None, None, "refused"))
    heads = [f"{',' if n else ''}\n{{\"n\": {n}" for n in range(len(items))]
    return [(head, head, *item) for head, item in zip(heads, items)]


@pytest.mark.parametrize("format", ["json", "csv"])
def test_several_workers_write_what_one_writes(many_items, format):
    text, failures = write_dump(many_items, format, 1)
    broken = [i for i, item in enumerate(many_items) if item[3] is not None and item[3].number_of_subsets == 1 and
              len(item[3].unexpanded_descriptors) == 2]
    assert [i for i, _ in failures] == broken and broken
    for workers in (2, 5):
        assert write_dump(many_items, format, workers) == (text, failures)
    if format == "json":
        records = json.loads("[" + text.decode() + "]")
        assert len(records) == len(many_items)
        assert {record["error"] for record in records} >= {"refused", failures[0][1]}


@pytest.mark.parametrize("workers", [1, 3])
def test_a_failed_write_stops_the_dump(many_items, workers):
    calls = []

    def write(piece):
        calls.append(len(piece))
        raise OSError(28, "No space left on device")

    with pytest.raises(OSError, match="No space left"):
        _engine.write_dump(many_items * 200, "json", write, workers)
    assert len(calls) == 1


@pytest.mark.parametrize(
    "items, format, error",
    [
        ([("head",)], "json", TypeError),
        ([("h", "h", None, None, None, None)], "json", TypeError),  # neither decoded nor refused
        ([], "xml", ValueError),
    ],
)
def test_write_dump_refuses_bad_arguments(items, format, error):
    with pytest.raises(error):
        _engine.write_dump(items, format, print, 1)


@pytest.mark.parametrize("scale", [-20, -9, -2, 0, 1, 3, 5, 9, 17])
def test_numbers_are_written_as_python_writes_them(tmp_path, scale):
    """Numbers of every size, to the last digit: JSON as repr, CSV as value_text."""
    tables = write_table_dir(tmp_path / "tables", ELEMENT_HEADER + f"013020|number|double|NUMBER|kg|{scale}|-7|32\n", "")
    raws = [0, 1, 7, 10, 99, 12345, 2**31, 2**32 - 2] + [(i * 2654435761) % (2**32 - 1) for i in range(200)]
    data = BitWriter().uint(0, 32).uint(32, 6)
    for raw in raws:
        data.uint(raw, 32)
    path = tmp_path / "numbers.bufr"
    path.write_bytes(build_message([13020], data, subsets=len(raws), compressed=True))
    message = next(quorva.iter_messages(str(path)))
    values = [subset[0].value for subset in _engine.decode(message.data, message.message,
                                                            _engine.TableSet.from_eccodes(str(tables))).subsets()]
    assert all(isinstance(value, float) for value in values)
    status, out, _ = run("dump", "--format", "json", "--tables", tables, path)
    assert status == 0
    assert f'"values": [[{", ".join(map(repr, values))}]]' in out
    status, out, _ = run("dump", "--format", "csv", "--tables", tables, path)
    assert [row["value"] for row in csv.DictReader(io.StringIO(out))] == [value_text(value) for value in values]
