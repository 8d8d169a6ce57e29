"""Finding messages in a buffer and parsing their sections 0 to 5."""

import errno
import os

import pytest

import _quorva
from bufr_builder import BitWriter, Header, build_message, section_offsets
from conftest import CORPUS, corpus_files, message_ranges
from system_texts import is_framing_error

MESSAGE = build_message([307080, 1001], BitWriter().uint(5, 8))


def replaced(message: bytes, offset: int, new: bytes) -> bytes:
    return message[:offset] + new + message[offset + len(new) :]


def error_of(call, *args) -> str:
    with pytest.raises(ValueError) as raised:
        call(*args)
    return str(raised.value)


def test_header_fields_come_from_their_offsets():
    header = Header(
        master_table=0, centre=0x1234, subcentre=0xABCD, update_sequence=7, data_category=2,
        international_subcategory=4, local_subcategory=9, master_version=37, local_version=101,
        year=2023, month=12, day=31, hour=23, minute=59, second=58, section2=b"local",
        observed=True,
    )
    message = build_message([307080, 1001], b"\x01\x02\x03", subsets=3, compressed=True, header=header)
    m = _quorva.parse_bytes(message)
    off = section_offsets(message)
    assert {
        "total_length": m.total_length, "edition": m.edition, "section1_length": m.section1_length,
        "master_table_number": m.master_table_number, "originating_centre": m.originating_centre,
        "originating_subcentre": m.originating_subcentre, "update_sequence_number": m.update_sequence_number,
        "local_section_present": m.local_section_present, "data_category": m.data_category,
        "international_data_subcategory": m.international_data_subcategory,
        "local_data_subcategory": m.local_data_subcategory,
        "master_tables_version_number": m.master_tables_version_number,
        "local_tables_version_number": m.local_tables_version_number, "typical_year": m.typical_year,
        "typical_month": m.typical_month, "typical_day": m.typical_day, "typical_hour": m.typical_hour,
        "typical_minute": m.typical_minute, "typical_second": m.typical_second,
        "section2_length": m.section2_length, "section3_length": m.section3_length,
        "number_of_subsets": m.number_of_subsets, "observed_data": m.observed_data,
        "compressed_data": m.compressed_data, "unexpanded_descriptors": m.unexpanded_descriptors,
        "section4_length": m.section4_length, "section4_data_offset": m.section4_data_offset,
        "section4_data_length": m.section4_data_length,
    } == {
        "total_length": len(message), "edition": 4, "section1_length": 22, "master_table_number": 0,
        "originating_centre": 0x1234, "originating_subcentre": 0xABCD, "update_sequence_number": 7,
        "local_section_present": True, "data_category": 2, "international_data_subcategory": 4,
        "local_data_subcategory": 9, "master_tables_version_number": 37, "local_tables_version_number": 101,
        "typical_year": 2023, "typical_month": 12, "typical_day": 31, "typical_hour": 23, "typical_minute": 59,
        "typical_second": 58, "section2_length": 9, "section3_length": 11, "number_of_subsets": 3,
        "observed_data": True, "compressed_data": True, "unexpanded_descriptors": [307080, 1001],
        "section4_length": 7, "section4_data_offset": off["s4"] + 4, "section4_data_length": 3,
    }
    assert type(m.local_section_present) is bool and type(m.compressed_data) is bool


def test_message_object_is_read_only_with_fresh_lists_and_identity_equality():
    m = _quorva.parse_bytes(MESSAGE)
    descriptors = m.unexpanded_descriptors
    descriptors.append(1)
    assert m.unexpanded_descriptors == [307080, 1001]
    assert m.unexpanded_descriptors is not m.unexpanded_descriptors
    with pytest.raises(AttributeError):
        m.edition = 3
    with pytest.raises(TypeError):
        _quorva.BufrMessage()
    assert _quorva.parse_bytes(MESSAGE) != _quorva.parse_bytes(MESSAGE)
    assert repr(m) == f"BufrMessage(edition=4, length={len(MESSAGE)}, subsets=1, descriptors=[307080, 1001])"
    assert repr(_quorva.parse_bytes(build_message([]))).endswith("descriptors=[])")


def test_section_flags_are_whole_byte_and_bit_tests():
    off = section_offsets(MESSAGE)
    flagged = replaced(MESSAGE, 17, b"\x01")  # any non-zero flag byte means section 2 is present
    assert error_of(_quorva.parse_bytes, flagged).startswith("section ")
    for flags, observed, compressed in [(0xC0, True, True), (0x3F, False, False), (0x40, False, True)]:
        m = _quorva.parse_bytes(replaced(MESSAGE, off["s3"] + 6, bytes([flags])))
        assert (m.observed_data, m.compressed_data) == (observed, compressed)


def with_section3_length(length: int) -> bytes:
    """A message whose section 3 is exactly `length` bytes long (at least 7)."""
    base = build_message([])
    off = section_offsets(base)
    sec3 = length.to_bytes(3, "big") + b"\0\0\1\x80" + b"\0" * (length - 7)
    body = base[8 : off["s3"]] + sec3 + base[off["s4"] :]
    return b"BUFR" + (len(body) + 8).to_bytes(3, "big") + b"\4" + body


@pytest.mark.parametrize(
    ("message", "text"),
    [
        (b"", "message is too short to be BUFR"),
        (b"BUFR\0\0\x07", "message is too short to be BUFR"),
        (b"BUFR\0\0\x08\x04", "section 1 at offset 8 is truncated"),
        (b"\0" + MESSAGE, "missing BUFR marker"),
        (replaced(MESSAGE, 7, b"\3"), "unsupported BUFR edition 3; only edition 4 is implemented"),
        (replaced(replaced(MESSAGE, 7, b"\3"), 4, b"\0\0\1"), "unsupported BUFR edition 3; only edition 4 is implemented"),
        (MESSAGE + MESSAGE, f"declared length {len(MESSAGE)} does not match buffer length {2 * len(MESSAGE)}"),
        (with_section3_length(8), "section 3 descriptor area has odd byte count"),
        (replaced(MESSAGE, len(MESSAGE) - 1, b"8"), "section 5 terminator is not 7777"),
    ],
    ids=["empty", "seven-bytes", "eight-bytes", "leading-zero", "edition-3", "edition-before-length",
         "two-messages", "odd-descriptor-area", "bad-terminator"],
)
def test_parse_bytes_failures(message, text):
    assert error_of(_quorva.parse_bytes, message) == text


def test_section3_lengths_seven_and_six():
    assert _quorva.parse_bytes(with_section3_length(7)).unexpanded_descriptors == []
    short = with_section3_length(7)
    off = section_offsets(short)
    short = replaced(short, off["s3"], (6).to_bytes(3, "big"))
    assert error_of(_quorva.parse_bytes, short) == f"section 3 at offset {off['s3']} is truncated"


def test_short_section4_and_bytes_after_terminator():
    message = build_message([1001], b"", header=Header(extra_after_terminator=b"\0\0junk"))
    m = _quorva.parse_bytes(message)
    off = section_offsets(message)
    assert (m.section4_length, m.section4_data_length, m.section4_data_offset) == (4, 0, off["s4"] + 4)
    # L4 of 3: the data length is 0 and the offset still points past the header.
    tiny = replaced(message, off["s4"], (3).to_bytes(3, "big"))
    tiny = tiny[: off["s4"] + 3] + b"7777" + b"\0" * 7
    tiny = replaced(tiny, 4, len(tiny).to_bytes(3, "big"))
    m = _quorva.parse_bytes(tiny)
    assert (m.section4_length, m.section4_data_length, m.section4_data_offset) == (3, 0, off["s4"] + 4)


def test_truncated_ranges_of_every_length_fail_cleanly():
    # Declared lengths that pass the framing checks but leave no room for the
    # fixed section 1 fields must fail inside the range.
    for n in range(8, 30):
        message = bytearray(n)
        message[0:4] = b"BUFR"
        message[4:7] = n.to_bytes(3, "big")
        message[7] = 4
        assert is_framing_error(error_of(_quorva.parse_bytes, bytes(message)))


# Splitting a buffer into messages ------------------------------------------------


@pytest.mark.parametrize("data", [b"", b"BUF", b"no marker anywhere in these bytes"])
def test_parse_all_bytes_without_messages_is_empty(data):
    assert _quorva.parse_all_bytes(data) == []


def test_parse_all_bytes_skips_junk_around_messages():
    other = build_message([1002], BitWriter().uint(1, 8))
    found = _quorva.parse_all_bytes(b"junk" + MESSAGE + b"\0\0BUF" + other + b"xyz")
    assert [m.unexpanded_descriptors for m in found] == [[307080, 1001], [1002]]
    assert len(_quorva.parse_all_bytes(b"\0" + MESSAGE)) == 1
    assert len(_quorva.parse_all_bytes(MESSAGE + b"abc")) == 1


@pytest.mark.parametrize(
    ("data", "text"),
    [
        (MESSAGE + MESSAGE[:8], f"section 0 at offset {len(MESSAGE)} is truncated"),
        (MESSAGE + MESSAGE[:-1], f"section 0 at offset {len(MESSAGE)} is truncated"),
        (MESSAGE + b"BUFR\0\0", "message is too short to be BUFR"),
        (MESSAGE + replaced(MESSAGE, 7, b"\3"), "unsupported BUFR edition 3; only edition 4 is implemented"),
        (MESSAGE + b"BUFR\0\0\x05\x04", "message is too short to be BUFR"),
    ],
    ids=["truncated-second", "second-one-short", "marker-at-end", "second-edition-3", "declared-length-5"],
)
def test_parse_all_bytes_fails_whole_without_partial_list(data, text):
    assert error_of(_quorva.parse_all_bytes, data) == text


def test_zero_declared_length_does_not_stall_the_scan():
    data = MESSAGE + b"BUFR\0\0\0\4" + MESSAGE
    assert error_of(_quorva.parse_all_bytes, data) == "message is too short to be BUFR"
    assert error_of(_quorva.parse_all_bytes, b"BUFR\0\0\0\4" * 1000) == "message is too short to be BUFR"


# Files ---------------------------------------------------------------------------


@pytest.mark.parametrize("call", [_quorva.parse_file, _quorva.parse_all_file])
def test_unreadable_files_raise_os_error_with_system_text(call, tmp_path):
    for path, number in [(tmp_path / "missing.bufr", errno.ENOENT), (tmp_path, errno.EISDIR)]:
        with pytest.raises(OSError) as raised:
            call(str(path))
        assert type(raised.value) is OSError
        assert str(raised.value) == f"{os.strerror(number)} (os error {number})"


def test_files_parse_like_their_bytes(tmp_path):
    path = tmp_path / "two.bufr"
    path.write_bytes(b"head" + MESSAGE + MESSAGE)
    assert len(_quorva.parse_all_file(str(path))) == 2
    with pytest.raises(ValueError, match="missing BUFR marker"):
        _quorva.parse_file(str(path))
    path.write_bytes(MESSAGE)
    assert _quorva.parse_file(str(path)).total_length == len(MESSAGE)


# Real messages ---------------------------------------------------------------------


def corpus_messages(data: bytes):
    """(offset, bytes) of each message, found the way the framing finds them."""
    return [(offset, data[offset : offset + length]) for offset, length, _ in message_ranges(data)]


def expected_header(message: bytes) -> dict:
    off = section_offsets(message)
    return {
        "total_length": len(message),
        "originating_centre": int.from_bytes(message[12:14], "big"),
        "originating_subcentre": int.from_bytes(message[14:16], "big"),
        "master_tables_version_number": message[21],
        "local_tables_version_number": message[22],
        "typical_year": int.from_bytes(message[23:25], "big"),
        "typical_second": message[29],
        "number_of_subsets": int.from_bytes(message[off["s3"] + 4 : off["s3"] + 6], "big"),
        "compressed_data": bool(message[off["s3"] + 6] & 0x40),
        "section4_data_offset": off["s4"] + 4,
    }


ODD_DESCRIPTOR_AREA = {"ISMD01_OKPR.bufr", "ncep.352.bufr", "uegabe.bufr"}


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: p.name)
def test_corpus_files(path):
    data = path.read_bytes()
    editions = {message[7] for _, message in corpus_messages(data)}
    if editions != {4}:
        with pytest.raises(ValueError, match=r"unsupported BUFR edition \d+; only edition 4 is implemented"):
            _quorva.parse_all_file(str(path))
        return
    if path.name in ODD_DESCRIPTOR_AREA:
        assert error_of(_quorva.parse_all_file, str(path)) == "section 3 descriptor area has odd byte count"
        return
    parsed = _quorva.parse_all_file(str(path))
    messages = [message for _, message in corpus_messages(data)]
    assert len(parsed) == len(messages)
    for record, message in zip(parsed, messages):
        assert {name: getattr(record, name) for name in expected_header(message)} == expected_header(message)


def edition4_messages():
    for path in corpus_files():
        for offset, message in corpus_messages(path.read_bytes()):
            if len(message) > 7 and message[7] == 4:
                yield pytest.param(message, id=f"{path.name}@{offset}")


@pytest.mark.parametrize("message", list(edition4_messages()))
def test_every_prefix_and_header_byte_change_fails_cleanly_or_parses(message):
    def check(data: bytes) -> None:
        for call in (_quorva.parse_bytes, _quorva.parse_all_bytes):
            try:
                call(data)
            except ValueError as error:
                assert is_framing_error(str(error)), (str(error), len(data))

    for end in range(len(message)):
        check(message[:end])
    try:
        end_of_section3 = section_offsets(message)["s4"]
    except IndexError:
        end_of_section3 = len(message)
    for position in range(min(end_of_section3, len(message))):
        for new in {message[position] ^ 0xFF, 0, 0xFF, (message[position] + 1) & 0xFF}:
            check(message[:position] + bytes([new]) + message[position + 1 :])
