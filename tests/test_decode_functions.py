"""The three decoding functions of the module: arguments, order of failures,
first message only, and tables from a directory, an object or a definitions
root."""

from __future__ import annotations

import inspect

import pytest

import _quorva
from _quorva import TableSet, decode_values, decode_values_with_definitions, decode_values_with_tables
from bufr_builder import BitWriter, build_message
from decode_fixtures import write_decoding_tables

# Block 10, station 384.
STATION = build_message([1001, 1002], BitWriter().uint(10, 7).uint(384, 10))
OTHER_STATION = build_message([1001, 1002], BitWriter().uint(6, 7).uint(260, 10))


@pytest.fixture()
def table_dir(tmp_path) -> str:
    return str(write_decoding_tables(tmp_path / "tables"))


def numbers(values) -> list:
    return [(v.descriptor, v.raw_value) for v in values]


def test_signatures_and_registration():
    for function, parameters in [
        (decode_values, "(data, table_dir)"),
        (decode_values_with_tables, "(data, tables)"),
        (decode_values_with_definitions, "(data, definitions_root)"),
    ]:
        assert str(inspect.signature(function)) == parameters
        assert not function.__doc__
    names = [n for n in vars(_quorva) if not n.startswith("_")]
    assert names.index("BufrMessage") < names.index("DecodedValue") < names.index("Descriptor")
    assert names[-4:] == ["expand_descriptors", "decode_values", "decode_values_with_tables",
                          "decode_values_with_definitions"]


def test_the_three_sources_of_tables_agree(table_dir, definitions_root):
    expected = [(1001, 10.0), (1002, 384.0)]
    assert numbers(decode_values(STATION, table_dir)) == expected
    assert numbers(decode_values(data=STATION, table_dir=table_dir)) == expected
    tables = TableSet.from_eccodes(table_dir)
    assert numbers(decode_values_with_tables(STATION, tables)) == expected
    # The same table set serves any number of calls, unchanged.
    assert numbers(decode_values_with_tables(OTHER_STATION, tables=tables)) == [(1001, 6.0), (1002, 260.0)]
    assert tables.element_count > 0
    values = decode_values_with_definitions(STATION, str(definitions_root))
    assert numbers(values) == expected
    assert values[0].name == "WMO BLOCK NUMBER"


def test_only_the_first_message_is_decoded(table_dir):
    assert numbers(decode_values(STATION + OTHER_STATION, table_dir)) == [(1001, 10.0), (1002, 384.0)]


@pytest.mark.parametrize(
    ("call", "error"),
    [
        (lambda d: decode_values("not bytes", d), TypeError),
        (lambda d: decode_values(bytearray(STATION), d), TypeError),
        (lambda d: decode_values(STATION, 5), TypeError),
        (lambda d: decode_values(STATION), TypeError),
        (lambda d: decode_values(STATION, d, d), TypeError),
        (lambda d: decode_values_with_tables(STATION, 5), TypeError),
        (lambda d: decode_values_with_tables(STATION, d), TypeError),
        (lambda d: decode_values_with_definitions(STATION, b"/"), TypeError),
        # data is converted first, even when the second argument is wrong too
        (lambda d: decode_values_with_tables(None, 5), TypeError),
    ],
)
def test_argument_conversion(table_dir, call, error):
    with pytest.raises(error):
        call(table_dir)


def test_data_is_converted_before_the_second_argument():
    with pytest.raises(TypeError, match="'data'"):
        decode_values_with_tables(None, 5)
    with pytest.raises(TypeError, match="'tables'"):
        decode_values_with_tables(STATION, 5)


def truncated_second_message() -> tuple[bytes, int]:
    return STATION + OTHER_STATION[:8], len(STATION)


@pytest.mark.parametrize("function", [decode_values, decode_values_with_definitions])
@pytest.mark.parametrize(
    ("data", "message_text"),
    [
        (b"", "missing BUFR marker"),
        (b"no marker here", "missing BUFR marker"),
        (build_message([1001], BitWriter().uint(1, 7), edition=3),
         "unsupported BUFR edition 3; only edition 4 is implemented"),
        (truncated_second_message()[0], f"section 0 at offset {truncated_second_message()[1]} is truncated"),
    ],
)
def test_message_failures_come_before_any_table_is_read(tmp_path, function, data, message_text):
    with pytest.raises(ValueError) as caught:
        function(data, str(tmp_path / "does-not-exist"))
    assert str(caught.value) == message_text


def test_tables_fail_after_the_message_has_parsed(tmp_path):
    with pytest.raises(ValueError, match="No such file or directory"):
        decode_values(STATION, str(tmp_path / "does-not-exist"))


def test_decoding_failure_after_tables_have_loaded(table_dir):
    with pytest.raises(ValueError, match="^descriptor 001199 was not found in Table B$"):
        decode_values(build_message([1199], b"\0"), table_dir)


def test_a_subclass_of_table_set_is_accepted(table_dir):
    class Mine(TableSet):
        pass

    empty = Mine()
    with pytest.raises(ValueError, match="^descriptor 001001 was not found in Table B$"):
        decode_values_with_tables(STATION, empty)
    assert decode_values_with_tables(build_message([], b""), empty) == []


def test_three_subsets_of_four_values_give_twelve(table_dir):
    data = BitWriter()
    for k in range(3):
        data.uint(k, 7).uint(k, 10).uint(1000 + k, 16).uint(k, 7)
    values = decode_values(build_message([1001, 1002, 12101, 1001], data, subsets=3), table_dir)
    assert len(values) == 12
    assert [v.raw for v in values[4:8]] == [1, 1, 1001, 1]
