"""The engine module quorva._engine: its surface on builder messages and on
edition 4 messages of the corpus. Header keys, typed values, texts, meanings,
subsets, errors and the classes' immutability."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from bufr_builder import BitWriter, build_message
from conftest import CORPUS, message_ranges, subprocess_environment
from decode_fixtures import write_decoding_tables
from quorva import _engine


@pytest.fixture(scope="module")
def tables(tmp_path_factory):
    return _engine.TableSet.from_eccodes(str(write_decoding_tables(tmp_path_factory.mktemp("tables"))))


def decode(message: bytes, tables):
    return _engine.decode(message, _engine.parse(message), tables)


def values_of(descriptors, data, tables, **options):
    return [(v.descriptor, v.value) for v in decode(build_message(descriptors, data, **options), tables).values()]


# ---- the header ---------------------------------------------------------------


@pytest.mark.parametrize(("year", "date"), [(2024, "20240507"), (12, "20120507"), (100, "01000507")])
def test_header_keys_are_ecCodes_keys_with_their_types(year, date):
    message = build_message([1001], BitWriter().uint(3, 7), centre=98, subcentre=2, data_category=4,
                            international_subcategory=5, local_subcategory=6, year=year, month=5, day=7, hour=1,
                            minute=2, second=3)
    header = _engine.parse(message)
    assert header.keys() == {
        "edition": 4, "masterTableNumber": 0, "bufrHeaderCentre": 98, "bufrHeaderSubCentre": 2,
        "updateSequenceNumber": 0, "dataCategory": 4, "internationalDataSubCategory": 5, "dataSubCategory": 6,
        "masterTablesVersionNumber": 38, "localTablesVersionNumber": 0, "typicalYear": year, "typicalMonth": 5,
        "typicalDay": 7, "typicalHour": 1, "typicalMinute": 2, "typicalSecond": 3, "typicalDate": date,
        "typicalTime": "010203", "numberOfSubsets": 1, "observedData": 1, "compressedData": 0,
        "unexpandedDescriptors": [1001],
    }
    assert (header.edition, header.originating_centre, header.warnings) == (4, 98, ())
    assert repr(header) == f"Header(edition=4, length={len(message)}, subsets=1, descriptors=[1001])"


def corpus_messages() -> list[tuple[str, bytes]]:
    """The first message of every corpus file, and every edition 4 message."""
    return [
        (f"{path.name}#{index}", data[offset : offset + length])
        for path in sorted(CORPUS.glob("*.bufr"))
        for data in [path.read_bytes()]
        for index, (offset, length, edition) in enumerate(message_ranges(data))
        if index == 0 or edition == 4
    ]


@pytest.mark.parametrize(("label", "message"), corpus_messages(),
                         ids=lambda item: item if isinstance(item, str) else "")
def test_header_keys_agree_with_ecCodes(label, message):
    eccodes = pytest.importorskip("eccodes")
    keys = _engine.parse(message).keys()
    handle = eccodes.codes_new_from_message(message)
    try:
        theirs = {}
        for key in keys:
            try:
                theirs[key] = (eccodes.codes_get_array(handle, key).tolist() if key == "unexpandedDescriptors"
                               else eccodes.codes_get(handle, key))
            except eccodes.CodesInternalError:
                # ecCodes cannot read the descriptors of a message that has none; we give [].
                assert key == "unexpandedDescriptors" and keys[key] == []
                theirs[key] = []
        iterator = eccodes.codes_bufr_keys_iterator_new(handle)
        listed = []
        while eccodes.codes_bufr_keys_iterator_next(iterator):
            listed.append(eccodes.codes_bufr_keys_iterator_get_name(iterator))
        eccodes.codes_bufr_keys_iterator_delete(iterator)
    finally:
        eccodes.codes_release(handle)
    assert keys == theirs
    # The keys ecCodes lists for the header, in its order (the local section's aside).
    assert [key for key in listed if key in keys] == list(keys)


def test_edition_3_messages_agree_with_ecCodes(tmp_path, definitions_root):
    """Real edition 3 messages, uncompressed and compressed, value by value."""
    pytest.importorskip("eccodes")
    messages = {}
    for name in ("IUSD40_OKLI.bufr", "207003.bufr"):
        data = (CORPUS / name).read_bytes()
        offset, length, edition = message_ranges(data)[0]
        assert edition == 3
        messages[name] = (offset, length, data[offset : offset + length])
    listing = tmp_path / "messages.json"
    listing.write_text(json.dumps([[str(CORPUS / name), offset, length] for name, (offset, length, _) in
                                   messages.items()]))
    script = Path(__file__).resolve().parent / "eccodes_values.py"
    environment = {**os.environ, "ECCODES_DEFINITION_PATH": str(definitions_root)}
    results = json.loads(subprocess.run([sys.executable, str(script), str(listing)], env=environment,
                                        capture_output=True, check=True).stdout)
    for (name, (_, _, message)), result in zip(messages.items(), results):
        header = _engine.parse(message)
        decoded = _engine.decode(message, header, _engine.TableSet.from_definitions(str(definitions_root), header))
        # ecCodes has no key for an operator, and lists bitmapped values again as attributes ("->").
        ours = [(v.key, v.value) for v in decoded.values() if v.key != "operator"]
        theirs = [(key, value) for key, _, value in result["entries"] if "->" not in key]
        assert header.edition == 3 and len(ours) == len(theirs) > 100, name
        for (key, value), (their_key, their_value) in zip(ours, theirs):
            assert key == their_key, name
            if isinstance(value, str):
                assert value == their_value.rstrip(" \0"), (name, key)
            elif value is None or their_value is None:
                assert value is their_value, (name, key)
            else:
                assert value == pytest.approx(their_value, rel=1e-9), (name, key)


def test_the_framings_warnings_reach_the_decoded_values(definitions_root):
    data = (CORPUS / "ISMD01_OKPR.bufr").read_bytes()
    offset, length, _ = message_ranges(data)[0]
    message = data[offset : offset + length]
    header = _engine.parse(message)
    pad_byte = "section 3 has a pad byte after its descriptors; read with the pad byte removed"
    assert header.warnings == (pad_byte,)
    decoded = _engine.decode(message, header, _engine.TableSet.from_definitions(str(definitions_root), header))
    assert decoded.warnings[0] == pad_byte and len(decoded) > 0


# ---- tables ---------------------------------------------------------------------


def test_tables_fall_back_with_warnings_that_reach_the_decoded_values(definitions_root):
    # A master version newer than any installed, and a local table nobody has.
    message = build_message([1001], BitWriter().uint(3, 7), master_version=250, centre=98, local_version=250)
    header = _engine.parse(message)
    tables = _engine.TableSet.from_definitions(str(definitions_root), header)
    master, local = tables.warnings
    assert master.startswith("master table version 250 is not installed under ")
    assert local.startswith("local table ") and "does not exist" in local
    decoded = _engine.decode(message, header, tables)
    assert decoded.warnings == header.warnings + tables.warnings
    assert [(v.key, v.value) for v in decoded.values()] == [("blockNumber", 3)]


def test_a_local_descriptor_without_its_local_table_names_the_table(definitions_root):
    message = build_message([1192], BitWriter().uint(0, 8), centre=98, local_version=250)
    header = _engine.parse(message)
    tables = _engine.TableSet.from_definitions(str(definitions_root), header)
    looked_for = tables.warnings[0].split(" ")[2]
    with pytest.raises(ValueError, match="001192") as raised:
        _engine.decode(message, header, tables)
    assert looked_for in str(raised.value)


# ---- values ---------------------------------------------------------------------


@pytest.mark.parametrize(
    ("descriptors", "data", "expected"),
    [
        # long, scaled long (scale -2), double, code table, flag table: int or float by element type
        ([1001, 7002, 12101, 20003, 31031], BitWriter().uint(3, 7).uint(4, 4).uint(27315, 16).uint(2, 9).uint(1, 1),
         [(1001, 3), (7002, 400), (12101, 273.15), (20003, 2), (31031, 1)]),
        # a double element whose value is whole stays a float
        ([12101], BitWriter().uint(27300, 16), [(12101, 273.0)]),
        # all one-bits: missing numbers and a missing text
        ([1001, 12101, 1016], BitWriter().ones(7).ones(16).ones(16), [(1001, None), (12101, None), (1016, None)]),
        # texts lose trailing blanks and NULs, keep leading ones and inner NULs
        ([1015], BitWriter().raw_bytes(b" A\0B"), [(1015, " A\0B")]),
        ([1015], BitWriter().raw_bytes(b"AB\0 "), [(1015, "AB")]),
        ([1015], BitWriter().raw_bytes(b"A \0\0"), [(1015, "A")]),
        # an operator carries no data
        ([222000], BitWriter(), [(222000, None)]),
        # 205YYY: YYY characters as one text
        ([205003, 1001], BitWriter().raw_bytes(b"AB ").uint(3, 7), [(205003, "AB"), (1001, 3)]),
        # 221YYY: the next YYY data descriptors have no data, except classes 1 to 9 and 31
        ([221002, 12101, 1001, 12101], BitWriter().uint(3, 7).uint(27315, 16),
         [(12101, None), (1001, 3), (12101, 273.15)]),
    ],
    ids=["types", "whole-double", "missing", "inner-nul", "trailing-nul", "trailing-nuls", "operator",
         "operator-text", "absent-data"],
)
def test_values_are_typed_by_element(tables, descriptors, data, expected):
    values = values_of(descriptors, data, tables)
    assert values == expected
    assert [type(value) for _, value in values] == [type(value) for _, value in expected]


@pytest.mark.parametrize("compressed", [False, True], ids=["uncompressed", "compressed"])
@pytest.mark.parametrize(
    ("raw", "expected"),
    [
        ("é".encode() + b"\xff ", "é\ufffd"),  # bytes of 0x80 and above: UTF-8, invalid ones replaced
        (b"\0\0\0\0", None),  # only NULs: missing, as ecCodes reads it
        (b"    ", ""),  # only blanks: an empty text, as ecCodes reads it
        (b" \0\0\0", ""),
    ],
    ids=["utf8", "only-nuls", "only-blanks", "blank-and-nuls"],
)
def test_texts_as_ecCodes_reads_them(tables, compressed, raw, expected):
    data = BitWriter().raw_bytes(raw)
    if compressed:
        data.uint(0, 6)  # every subset has the reference text
    assert values_of([1015], data, tables, compressed=compressed) == [(1015, expected)]


def test_value_carries_key_name_unit_and_meaning(tables):
    (weather, temperature) = decode(build_message([20003, 12101], BitWriter().uint(2, 9).uint(27315, 16)),
                                    tables).values()
    assert (weather.descriptor, weather.key, weather.name, weather.unit, weather.value, weather.meaning) == (
        20003, "presentWeather", "PRESENT WEATHER", "CODE TABLE", 2, "Clouds generally dissolving")
    assert (temperature.key, temperature.unit, temperature.meaning) == ("airTemperature", "K", None)
    (text,) = decode(build_message([205002], BitWriter().raw_bytes(b"OK")), tables).values()
    assert (text.descriptor, text.key, text.unit, text.value) == (205002, "text", "CCITT IA5", "OK")
    assert repr(temperature) == "Value(012101 airTemperature=273.15)"


def test_decoded_keeps_its_tables_alive(tmp_path):
    tables = _engine.TableSet.from_eccodes(str(write_decoding_tables(tmp_path / "tables")))
    decoded = decode(build_message([1001], BitWriter().uint(3, 7)), tables)
    del tables
    assert [(v.name, v.value) for v in decoded.values()] == [("WMO BLOCK NUMBER", 3)]


# ---- subsets --------------------------------------------------------------------


def compressed_column(reference: int, width: int, increments: list[int], increment_width: int) -> BitWriter:
    data = BitWriter().uint(reference, width).uint(increment_width, 6)
    for increment in increments:
        data.uint(increment, increment_width)
    return data


@pytest.mark.parametrize("compressed", [False, True], ids=["uncompressed", "compressed"])
def test_subsets_each_on_their_own(tables, compressed):
    if compressed:
        data = compressed_column(3, 7, [0, 1, 2], 2).uint(2, 9).uint(0, 6)
    else:
        data = BitWriter()
        for block in (3, 4, 5):
            data.uint(block, 7).uint(2, 9)
    decoded = decode(build_message([1001, 20003], data, subsets=3, compressed=compressed), tables)
    expected = [[(1001, block), (20003, 2)] for block in (3, 4, 5)]
    assert decoded.number_of_subsets == 3 and len(decoded) == 6
    assert [[(v.descriptor, v.value) for v in subset] for subset in decoded.subsets()] == expected
    assert [[(v.descriptor, v.value) for v in decoded.subset(i)] for i in range(3)] == expected
    assert [(v.descriptor, v.value) for v in decoded.values()] == [pair for subset in expected for pair in subset]
    with pytest.raises(IndexError, match="subset 3 is out of range: the message has 3 subsets"):
        decoded.subset(3)


def test_subsets_of_differing_replications(tables):
    data = BitWriter().uint(1, 8).uint(3, 7).uint(3, 8).uint(4, 7).uint(5, 7).uint(6, 7)
    decoded = decode(build_message([101000, 31001, 1001], data, subsets=2), tables)
    assert [[v.value for v in subset] for subset in decoded.subsets()] == [[1, 3], [3, 4, 5, 6]]


# ---- Ctrl-C -------------------------------------------------------------------------


@pytest.mark.parametrize(("compressed", "stage"), [(False, "decode"), (True, "values"), (True, "subsets")])
def test_a_signal_handler_stops_a_long_call_which_releases_what_it_made(tables, compressed, stage):
    # The core is stopped while it decodes, or the making of the Value objects.
    from heavy_messages import interrupted_by_timer, zero_width_message

    data = zero_width_message(30, 65535, compressed=compressed, size=200 * 1024)
    header = _engine.parse(data)
    decoded = None if stage == "decode" else _engine.decode(data, header, tables)
    call = {
        "decode": lambda: _engine.decode(data, header, tables),
        "values": lambda: decoded.values(),
        "subsets": lambda: decoded.subsets(),
    }[stage]
    assert interrupted_by_timer(call) < 64 * 1024


# ---- errors -----------------------------------------------------------------------


@pytest.mark.parametrize(
    ("call", "text"),
    [
        (lambda tables: _engine.parse(b"BUFR"), "message"),
        (lambda tables: decode(build_message([1001], BitWriter()), tables), "1001|bits"),
        (lambda tables: decode(build_message([1099], BitWriter().uint(0, 8)), tables), "001099"),
        (lambda tables: _engine.decode(build_message([1001]) + b"\0", _engine.parse(build_message([1001])), tables),
         "not the message of the header"),
        (lambda tables: decode(build_message([209032, 1001], BitWriter().uint(3, 7)), tables),
         "operator 209032 is not supported"),
        # data behind no descriptors is refused, not dropped
        (lambda tables: decode(build_message([], BitWriter().uint(3, 8)), tables),
         "^section 3 has no data descriptors$"),
    ],
    ids=["framing", "short-data", "missing-element", "other-bytes", "unknown-operator", "no-descriptors"],
)
def test_failures_are_value_errors_with_their_text(tables, call, text):
    with pytest.raises(ValueError, match=text):
        call(tables)


def test_arguments_of_the_other_module_are_refused(tables):
    import _quorva

    message = build_message([1001], BitWriter().uint(3, 7))
    with pytest.raises(TypeError, match="must be Header"):
        _engine.decode(message, _quorva.parse_bytes(message), tables)
    with pytest.raises(TypeError, match="must be TableSet"):
        _engine.decode(message, _engine.parse(message), _quorva.TableSet())


CLASSES = [_engine.Header, _engine.TableSet, _engine.ElementDefinition, _engine.SequenceDefinition,
           _engine.Decoded, _engine.Value]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_classes_are_immutable(cls):
    assert cls.__module__ == "quorva._engine"
    with pytest.raises(TypeError):
        cls.extra = 1


def test_instances_are_read_only(tables):
    decoded = decode(build_message([1001], BitWriter().uint(3, 7)), tables)
    (value,) = decoded.values()
    for obj, name in [(value, "value"), (decoded, "number_of_subsets"), (tables, "warnings")]:
        with pytest.raises(AttributeError):
            setattr(obj, name, None)
    for cls in (_engine.Header, _engine.Decoded, _engine.Value):
        with pytest.raises(TypeError):
            cls()


def test_a_failed_allocation_is_a_memory_error():
    # In a fresh interpreter whose address space leaves no room for the codes.
    program = f"""
import importlib.util, resource
spec = importlib.util.spec_from_file_location("quorva._engine", {_engine.__file__!r})
engine = importlib.util.module_from_spec(spec)
spec.loader.exec_module(engine)
with open("/proc/self/status") as status:
    mapped = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (mapped + (1 << 30), resource.getrlimit(resource.RLIMIT_AS)[1]))
try:
    engine.TableSet().expand(range(10**12))
except MemoryError:
    print("MemoryError")
"""
    completed = subprocess.run([sys.executable, "-c", program], env=subprocess_environment(), capture_output=True,
                               text=True)
    assert completed.stdout.strip() == "MemoryError", completed.stderr


def test_stubs_match_the_built_module(tmp_path):
    """stubtest compares the engine's stubs with the module as built."""
    pytest.importorskip("mypy")
    import os

    from conftest import PYTHON_SOURCES

    # The package's sources with the built engine beside them.
    package = tmp_path / "search" / "quorva"
    package.mkdir(parents=True)
    for source in (PYTHON_SOURCES / "quorva").iterdir():
        (package / source.name).symlink_to(source)
    (package / os.path.basename(_engine.__file__)).symlink_to(_engine.__file__)
    allowlist = tmp_path / "allowlist"
    # Newer mypy asks for PEP 800's @disjoint_base, which older type checkers do not know.
    allowlist.write_text("quorva._engine.TableSet\n")
    environment = {**subprocess_environment(), "MYPYPATH": str(package.parent), "PYTHONPATH": str(package.parent)}
    command = [sys.executable, "-m", "mypy.stubtest", "quorva._engine", "--allowlist", str(allowlist),
               "--ignore-unused-allowlist", "--mypy-config-file", os.devnull]
    result = subprocess.run(command, cwd=tmp_path, env=environment, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
