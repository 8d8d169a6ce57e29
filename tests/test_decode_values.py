"""Decoding of section 4 through decode_values_with_tables, on fixture messages
whose bits the tests spell out."""

from __future__ import annotations

import gc

import pytest

from _quorva import DecodedValue, TableSet, decode_values_with_tables
from bufr_builder import BitWriter
from decode_fixtures import fields, message, write_decoding_tables

PREFIX = "csv/table parse error: "
OPERATOR = (0.0, 0, None, None)


@pytest.fixture(scope="module")
def tables(tmp_path_factory) -> TableSet:
    return TableSet.from_eccodes(str(write_decoding_tables(tmp_path_factory.mktemp("tables"))))


@pytest.fixture()
def decode(tables):
    def run(descriptors, data, subsets=1, compressed=False):
        return decode_values_with_tables(message(descriptors, data, subsets, compressed), tables)

    return run


@pytest.fixture()
def decode_error(decode):
    def run(descriptors, data, subsets=1, compressed=False):
        with pytest.raises(ValueError) as caught:
            decode(descriptors, data, subsets, compressed)
        return str(caught.value)

    return run


def bits() -> BitWriter:
    return BitWriter()


# ---- the DecodedValue class ---------------------------------------------------


def test_decoded_value_is_read_only_untracked_and_not_constructible(decode):
    value = decode([12001], bits().uint(1234, 12))[0]
    assert type(value) is DecodedValue
    assert value.name == "TEMPERATURE"
    with pytest.raises(TypeError):
        DecodedValue()
    for attribute in ("descriptor", "name", "raw_value", "raw", "raw_text", "raw_meaning", "data"):
        with pytest.raises(AttributeError):
            setattr(value, attribute, 1)
    with pytest.raises(AttributeError):
        value.other = 1
    assert not gc.is_tracked(value)


def test_values_of_one_element_share_one_name_object(decode):
    values = decode([101003, 1001], bits().uint(1, 7).uint(2, 7).uint(3, 7))
    assert values[0].name is values[2].name


@pytest.mark.parametrize(
    ("descriptors", "data", "expected"),
    [
        ([12001], bits().uint(1234, 12), "DecodedValue(012001, Some(119.4))"),
        ([12101], bits().ones(16), "DecodedValue(012101, None)"),
        ([1015], bits().text("BERLIN", 32), 'DecodedValue(001015, "BERL")'),
        ([1016], bits().raw_bytes(b'"\\'), 'DecodedValue(001016, "\\"\\\\")'),
        ([20003], bits().uint(2, 9), 'DecodedValue(020003, "Clouds generally dissolving")'),
        ([204003, 12001], bits().uint(5, 3).uint(0, 12), "DecodedValue(999999, Some(5.0))"),
        ([222000], bits(), "DecodedValue(222000, Some(0.0))"),
        ([25199], bits().uint(1 << 63, 64), "DecodedValue(025199, Some(9.223372036854776e18))"),
        ([7002], bits().uint(3, 4), "DecodedValue(007002, Some(300.0))"),
        ([202140, 12001], bits().uint(1, 12), "DecodedValue(012001, Some(-3.9e-12))"),
    ],
)
def test_repr_shows_text_meaning_or_number(decode, descriptors, data, expected):
    assert repr(decode(descriptors, data)[0]) == expected


# ---- reading one element ------------------------------------------------------


@pytest.mark.parametrize(
    ("descriptors", "data", "expected", "data_value"),
    [
        # scale 1, reference -40, bits 1234
        ([12001], bits().uint(1234, 12), (12001, 119.4, 1234, None, None), 119.4),
        # scale -2 multiplies
        ([7002], bits().uint(3, 4), (7002, 300.0, 3, None, None), 300.0),
        # all ones is missing outside class 31 ...
        ([1001], bits().ones(7), (1001, None, 127, None, None), None),
        # ... but a replication factor is never missing
        ([31001], bits().ones(8), (31001, 255.0, 255, None, None), 255.0),
        # a meaning is looked up for missing values too, and wins in data
        ([20003], bits().ones(9), (20003, None, 511, None, "Missing value"), "Missing value"),
        ([20003], bits().uint(2, 9), (20003, 2.0, 2, None, "Clouds generally dissolving"), "Clouds generally dissolving"),
        # 64 bits are never missing
        ([25199], bits().ones(64), (25199, float(2**64 - 1), 2**64 - 1, None, None), float(2**64 - 1)),
        # 206000: zero bits, missing
        ([206000, 12101], bits(), (12101, None, 0, None, None), None),
        # text number: ordinal 1, 4 bytes
        ([1015], bits().text("AB", 32), (1015, 1004.0, None, "AB", None), "AB"),
        ([1015], bits().ones(32), (1015, 1004.0, None, None, None), 1004.0),
        ([1015], bits().text("", 32), (1015, 1004.0, None, "", None), ""),
        ([1016], bits().raw_bytes(b"A\xe9"), (1016, 1002.0, None, "A?", None), "A?"),
        ([1016], bits().raw_bytes(b"A\x00"), (1016, 1002.0, None, "A\x00", None), "A\x00"),
        ([1016], bits().raw_bytes(b" \t"), (1016, 1002.0, None, "", None), ""),
    ],
)
def test_element_values(decode, descriptors, data, expected, data_value):
    (value,) = decode(descriptors, data)
    assert fields(value) == expected
    assert value.data == data_value


# ---- operators ----------------------------------------------------------------


@pytest.mark.parametrize(
    ("descriptors", "data", "expected"),
    [
        # 201130 widens by 2; 201000 restores
        ([201130, 11001, 201000, 11001], bits().uint(4094, 12).uint(1, 10), [(11001, 4094.0, 4094), (11001, 1.0, 1)]),
        # 202126 lowers the scale by 2
        ([202126, 12001, 202000, 12001], bits().uint(440, 12).uint(440, 12), [(12001, 4000.0, 440), (12001, 40.0, 440)]),
        # 207003: width +10, scale +3, reference x1000; 207000 undoes it
        ([207003, 12001, 207000, 12001], bits().uint(40001, 22).uint(401, 12), [(12001, 0.0001, 40001), (12001, 36.1, 401)]),
        # 207001 on width 12, scale 1, reference -500 -> width 16, scale 2, reference -5000
        ([207001, 12003], bits().uint(5001, 16), [(12003, 0.01, 5001)]),
        # 201 after 207 replaces only the width change
        ([207001, 201129, 12001], bits().uint(401, 13), [(12001, 0.01, 401)]),
        # 207000 also undoes 201 and 202
        ([201130, 202129, 207000, 12001], bits().uint(401, 12), [(12001, 36.1, 401)]),
        # 206010 for the next element only
        ([206010, 12101, 12101], bits().uint(100, 10).uint(100, 16), [(12101, 1.0, 100), (12101, 1.0, 100)]),
        # 203, 205 and 221 read nothing and emit nothing; 222001 neither
        ([203014, 205060, 221001, 222001, 1001], bits().uint(9, 7), [(1001, 9.0, 9)]),
    ],
)
def test_numeric_operators(decode, descriptors, data, expected):
    assert [fields(v)[:3] for v in decode(descriptors, data)] == expected


def test_text_width_operators(decode):
    data = bits().text("ABCDEFGHIJ", 80).text("XY", 16).text("WXYZ", 32)
    values = decode([208010, 1015, 208000, 1016, 206008, 1015], data)
    assert [(v.raw_text, v.raw_value) for v in values] == [("ABCDEFGHIJ", 1010.0), ("XY", 2002.0), ("WXYZ", 3004.0)]


def test_206_before_a_text_element_is_used_up_by_it(decode):
    values = decode([206008, 1016, 12101], bits().text("AB", 16).uint(7, 16))
    assert [fields(v)[2:4] for v in values] == [(None, "AB"), (7, None)]


def test_associated_fields(decode):
    # 204004: none before the class 31 significance or delayed factor, 4 bits
    # before every other element, until 204000.
    data = bits().uint(21, 6).uint(1, 8).uint(5, 4).uint(9, 7).uint(3, 7)
    values = decode([204004, 31021, 101000, 31001, 1001, 204000, 1001], data)
    assert [fields(v)[:3] for v in values] == [
        (31021, 21.0, 21),
        (31001, 1.0, 1),
        (999999, 5.0, 5),
        (1001, 9.0, 9),
        (1001, 3.0, 3),
    ]
    assert values[2].name == "associatedField"


def test_associated_field_is_read_before_the_element_is_looked_up(decode_error):
    assert decode_error([204004, 1199], bits()) == (
        PREFIX + "not enough bits while reading section 4 at bit 0 for width 4 (0 bits available)"
    )


@pytest.mark.parametrize(
    "code",
    [222000, 223000, 224000, 225000, 232000, 226000, 227001, 229000, 230000, 231000, 233000, 234000, 235000, 235001,
     236000, 237000, 237001, 238000, 239000, 240000, 241000, 242000, 262000],
)
def test_operator_values(decode, code):
    (value,) = decode([code], bits())
    assert fields(value) == (code, *OPERATOR)
    assert value.name == "operator"


# ---- bitmaps ------------------------------------------------------------------

ELEMENTS_1_TO_5 = [13001, 13002, 13003, 13004, 13005]


def five_elements() -> BitWriter:
    data = bits()
    for k in range(1, 6):
        data.uint(k, 4)
    return data


def test_bitmap_binds_markers_to_earlier_elements(decode):
    # Indicators 0 1 0 stand for e3 e4 e5: markers read e3, e5, then nothing;
    # after 237000 the bitmap is walked again; after 235000 it is gone.
    descriptors = ELEMENTS_1_TO_5 + [236000, 101003, 31031, 223000, 223255, 223255, 223255,
                                     237000, 223255, 235000, 223255]
    data = five_elements().uint(0, 1).uint(1, 1).uint(0, 1).uint(8, 4).uint(9, 4).uint(10, 4)
    values = decode(descriptors, data)
    assert [fields(v)[:3] for v in values[5:]] == [
        (236000, 0.0, 0),
        (31031, 0.0, 0),
        (31031, 1.0, 1),
        (31031, 0.0, 0),
        (223000, 0.0, 0),
        (13003, 8.0, 8),
        (13005, 9.0, 9),
        (237000, 0.0, 0),
        (13003, 10.0, 10),
        (235000, 0.0, 0),
    ]


def test_225255_reads_a_signed_difference(decode):
    values = decode([12001, 236000, 31031, 225255], bits().uint(0, 12).uint(0, 1).uint(4095, 13))
    assert fields(values[-1])[:3] == (12001, (4095 - 4096 - 40 * 0) / 10.0, 4095)


def test_bitmap_beyond_the_history_fails(decode_error):
    data = bits().uint(1, 4).uint(0, 1).uint(0, 1).uint(2, 4)
    assert decode_error([13001, 236000, 31031, 31031, 223255, 223255], data) == (
        PREFIX + "bitmap reference is outside descriptor history"
    )


def test_indicators_recorded_before_236000_are_history(decode):
    # Without 236000 a 031031 is an ordinary element and no marker finds anything.
    values = decode([13001, 31031, 223255], bits().uint(1, 4).uint(0, 1))
    assert [v.descriptor for v in values] == [13001, 31031]


# ---- replication and structure -----------------------------------------------


@pytest.mark.parametrize(
    ("descriptors", "data", "expected"),
    [
        ([101002, 12101], bits().uint(1, 16).uint(2, 16), [12101, 12101]),
        ([101000, 31001, 12101], bits().uint(3, 8).uint(1, 16).uint(2, 16).uint(3, 16),
         [31001, 12101, 12101, 12101]),
        ([101000, 31001, 12101], bits().uint(0, 8), [31001]),
        ([301001], bits().uint(1, 7).uint(1, 12), [1001, 12001]),
        # a missing factor counts 0 (possible only outside class 31)
        ([101000, 1001, 12101], bits().ones(7), [1001]),
    ],
)
def test_replications_and_sequences(decode, descriptors, data, expected):
    assert [v.descriptor for v in decode(descriptors, data)] == expected


@pytest.mark.parametrize(
    ("descriptors", "message_text"),
    [
        ([103001, 12101], "unsupported replication descriptor 103001"),
        ([100005, 12101], "unsupported replication descriptor 100005"),
        ([101000, 31001], "delayed replication descriptor 101000 is missing its replication factor or replicated descriptors"),
        ([1199], "descriptor 001199 was not found in Table B"),
        ([101000, 31199, 1001], "descriptor 031199 was not found in Table B"),
        ([309199], "descriptor 309199 was not found in Table D"),
        ([301002], PREFIX + "descriptor decode exceeded recursion depth"),
        ([301003], PREFIX + "invalid descriptor 400000"),
        ([12101], PREFIX + "not enough bits while reading section 4 at bit 0 for width 16 (8 bits available)"),
        ([201255, 25199], PREFIX + "cannot read 191 bits into u64"),
    ],
)
def test_structure_errors(decode_error, descriptors, message_text):
    assert decode_error(descriptors, b"\x00") == message_text


def test_failure_in_a_later_subset_returns_nothing(decode_error):
    # Subset 1 decodes; subset 2 runs out of bits.
    assert decode_error([12101], bits().uint(1, 16), subsets=2).startswith(PREFIX + "not enough bits")


# ---- subsets ------------------------------------------------------------------


def test_subsets_follow_each_other_and_operators_end_with_their_subset(decode):
    values = decode([11001, 201130], bits().uint(1, 10).uint(2, 10).uint(3, 10), subsets=3)
    assert [v.raw for v in values] == [1, 2, 3]


def test_text_ordinals_run_on_across_subsets(decode):
    values = decode([1015], bits().text("A", 32).text("B", 32), subsets=2)
    assert [v.raw_value for v in values] == [1004.0, 2004.0]


def test_zero_subsets_read_nothing(decode):
    assert decode([12101], b"", subsets=0) == []


def test_surplus_bits_are_ignored(decode):
    assert [v.raw for v in decode([1001], b"\x02" + b"\xff" * 50)] == [1]


# ---- compressed data ----------------------------------------------------------


def compressed_column(r0: int, width: int, increments: list[int], nbinc: int) -> BitWriter:
    data = bits().uint(r0, width).uint(nbinc, 6)
    for increment in increments:
        data.uint(increment, nbinc)
    return data


@pytest.mark.parametrize(
    ("code", "data", "expected"),
    [
        # width 12, scale 1, reference -40: R0 500, increments 0 5 15 (15 is missing)
        (12001, compressed_column(500, 12, [0, 5, 15], 4), [(46.0, 500), (46.5, 505), (None, 500)]),
        # NBINC 0 with R0 all ones: all missing ...
        (1001, compressed_column(127, 7, [], 0), [(None, 127)] * 3),
        # ... but class 31 stays present
        (31001, compressed_column(255, 8, [], 0), [(255.0, 255)] * 3),
        # a missing R0 makes every subset missing
        (1001, compressed_column(127, 7, [0, 1, 2], 2), [(None, 127)] * 3),
    ],
)
def test_compressed_numeric_columns(decode, code, data, expected):
    values = decode([code], data, subsets=3, compressed=True)
    assert [(v.raw_value, v.raw) for v in values] == expected


def test_compressed_associated_fields_are_never_missing(decode):
    data = compressed_column(15, 4, [0, 0, 0], 0).uint(0, 7).uint(0, 6)
    values = decode([204004, 1001], data, subsets=3, compressed=True)
    assert [fields(v)[:3] for v in values[0::2]] == [(999999, 15.0, 15)] * 3


def test_compressed_text_columns_and_their_numbers(decode):
    data = bits().text("ABCD", 32).uint(0, 6)  # shared by every subset
    data.text("", 32).uint(2, 6).text("XY", 16).text("Z", 16).raw_bytes(b"\xff\xff")  # own texts of 2 bytes
    values = decode([1015, 1015], data, subsets=3, compressed=True)
    assert [(v.raw_text, v.raw_value) for v in values] == [
        ("ABCD", 1004.0), ("XY", 4004.0),
        ("ABCD", 2004.0), ("Z", 5004.0),
        ("ABCD", 3004.0), (None, 6004.0),
    ]


@pytest.mark.parametrize(
    ("factor", "column", "count"),
    [
        # factors 2, 2, 2
        (31001, compressed_column(2, 8, [], 0), 2),
        # a missing first factor gives 0 without looking at the others
        (1001, compressed_column(127, 7, [0, 1, 2], 2), 0),
    ],
)
def test_compressed_delayed_replication(decode, factor, column, count):
    for _ in range(count):
        column.uint(7, 7).uint(0, 6)
    values = decode([101000, factor, 1001], column, subsets=3, compressed=True)
    assert [v.descriptor for v in values] == ([factor] + [1001] * count) * 3


def test_compressed_varying_factors_fail(decode_error):
    data = compressed_column(2, 8, [0, 1, 0], 2)
    assert decode_error([101000, 31001, 1001], data, subsets=3, compressed=True) == (
        PREFIX + "compressed delayed replication with varying factors is not implemented"
    )


def test_compressed_factor_missing_in_a_later_subset_fails(decode_error):
    data = compressed_column(2, 8, [0, 3, 0], 2)
    assert decode_error([101000, 31001, 1001], data, subsets=3, compressed=True).endswith("is not implemented")


def test_compressed_bitmap_takes_the_first_subsets_indicator(decode):
    data = compressed_column(1, 4, [], 0).uint(0, 1).uint(1, 6).uint(0, 1).uint(1, 1)  # indicators 0 1
    data.uint(9, 4).uint(0, 6)
    values = decode([13001, 236000, 31031, 223255], data, subsets=2, compressed=True)
    assert [fields(v)[:3] for v in values] == [
        (13001, 1.0, 1), (236000, 0.0, 0), (31031, 0.0, 0), (13001, 9.0, 9),
        (13001, 1.0, 1), (236000, 0.0, 0), (31031, 1.0, 1), (13001, 9.0, 9),
    ]


def test_compressed_zero_subsets_still_read_every_reference_value(decode, decode_error):
    assert decode([12101, 101000, 31001, 12101], bits().uint(0, 22).uint(0, 14), subsets=0, compressed=True) == []
    assert decode_error([12101, 12101], bits().uint(0, 22), subsets=0, compressed=True).startswith(
        PREFIX + "not enough bits"
    )


def test_compressed_and_uncompressed_give_the_same_list(decode):
    plain = decode([1001, 12101], bits().uint(1, 7).uint(300, 16).uint(2, 7).uint(301, 16), subsets=2)
    data = compressed_column(1, 7, [0, 1], 2).uint(300, 16).uint(2, 6).uint(0, 2).uint(1, 2)
    packed = decode([1001, 12101], data, subsets=2, compressed=True)
    assert [fields(v) for v in packed] == [fields(v) for v in plain]


# ---- the work limit -----------------------------------------------------------

LIMIT = PREFIX + "decoding exceeds the work limit for this message"


@pytest.mark.parametrize(
    ("descriptors", "data", "subsets", "compressed"),
    [
        # a group that reads no bits, 65535 times over, nested
        ([102000, 31002, 101255, 201130], bits().uint(65535, 16), 1, False),
        # nested replications of sequences that read nothing
        ([101255, 301005], b"", 1, False),
        # 65535 subsets that share one reference value per element
        ([1001] * 200, bytes(200 * 2), 65535, True),
        # 65535 subsets of descriptors that read nothing
        ([201130] * 200, b"", 65535, False),
        # a replication count up to 2**64 - 1 over an operator value
        ([101000, 25199, 222000], bits().ones(64), 1, False),
    ],
)
def test_hostile_messages_stop_at_the_work_limit(decode_error, descriptors, data, subsets, compressed):
    assert decode_error(descriptors, data, subsets, compressed) == LIMIT
