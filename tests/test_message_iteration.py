"""quorva.iter_messages: robust framing of whole files of editions 2 to 4, and the section 3 pad-byte repair."""

import tracemalloc
import warnings

import _quorva
import pytest
from bufr_builder import BitWriter, Header, build_message, section_offsets
from conftest import CORPUS

import quorva
from quorva.messages import ODD_DESCRIPTOR_AREA, _engine

PADDED_FILES = ["uegabe.bufr", "ISMD01_OKPR.bufr", "ncep.352.bufr"]


def small_message(value: int = 1234, **header: object) -> bytes:
    return build_message([12101], BitWriter().uint(value, 16), **header)


def with_section3_byte(message: bytes, byte: int) -> bytes:
    """The message with one byte appended to section 3, lengths raised to match."""
    s3, s4 = section_offsets(message)["s3"], section_offsets(message)["s4"]
    length = int.from_bytes(message[s3 : s3 + 3], "big") + 1
    body = message[:s3] + length.to_bytes(3, "big") + message[s3 + 3 : s4] + bytes([byte]) + message[s4:]
    return body[:4] + len(body).to_bytes(3, "big") + body[7:]


def scan(data: bytes) -> list[quorva.Message]:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", quorva.PadByteWarning)
        return list(quorva.iter_messages(data))


@pytest.mark.parametrize("name", ["ISND02_LLBD.bufr", "aaen_55.bufr", "itrg_208.bufr", "IUSK73_AMMC_040000.bufr"])
def test_clean_files_frame_as_the_module_does(name):
    path = str(CORPUS / name)
    expected = _quorva.parse_all_file(path)
    found = list(quorva.iter_messages(path))
    assert [m.index for m in found] == list(range(len(expected)))
    assert all(m.ok and m.error is None and not m.pad_byte_removed for m in found)
    assert [len(m.data) for m in found] == [m.total_length for m in expected]
    content = (CORPUS / name).read_bytes()
    assert [content[m.offset : m.offset + len(m.data)] for m in found] == [m.data for m in found]
    assert [m.message.unexpanded_descriptors for m in found] == [m.unexpanded_descriptors for m in expected]


def test_bytes_and_path_give_the_same_messages():
    path = CORPUS / "aben_55.bufr"
    from_path = list(quorva.iter_messages(path))
    from_bytes = list(quorva.iter_messages(path.read_bytes()))
    assert [(m.offset, m.data) for m in from_path] == [(m.offset, m.data) for m in from_bytes]
    assert from_path[0].source == str(path) and from_bytes[0].source == "<bytes>"


@pytest.mark.parametrize("name", PADDED_FILES)
def test_padded_section3_is_read_past_the_pad_byte(name):
    path = CORPUS / name
    original = path.read_bytes()
    with pytest.warns(quorva.PadByteWarning) as caught:
        found = list(quorva.iter_messages(str(path)))
    assert found and all(m.ok and m.pad_byte_removed for m in found)
    assert len(caught) == len(found)
    assert caught[0].filename == __file__  # points at the caller's loop
    assert f"{path}: message 0 at offset {found[0].offset}: section 3 has a pad byte" in str(caught[0].message)
    for message in found:
        # The message is read as it stands: the strict module refuses those bytes.
        assert message.data == original[message.offset : message.offset + len(message.data)]
        assert message.message.total_length == len(message.data)
        with pytest.raises(ValueError, match=f"^{ODD_DESCRIPTOR_AREA}$"):
            _quorva.parse_bytes(message.data)


def test_without_repair_the_module_error_stands():
    found = list(quorva.iter_messages(CORPUS / "uegabe.bufr", repair=False))
    assert [(m.ok, m.error) for m in found] == [(False, ODD_DESCRIPTOR_AREA)]


@pytest.mark.parametrize(
    "pad, repaired",
    [(0, True), (1, False)],
    ids=["zero byte skipped", "non-zero byte refused"],
)
def test_only_a_zero_pad_byte_is_skipped(pad, repaired):
    message = with_section3_byte(small_message(), pad)
    (found,) = scan(message)
    assert (found.ok, found.pad_byte_removed, found.data) == (repaired, repaired, message)
    if repaired:
        assert found.message.unexpanded_descriptors == [12101]
    else:
        assert found.error == ODD_DESCRIPTOR_AREA


def truncated(message: bytes) -> bytes:
    return message[:-5]


def bad_terminator(message: bytes) -> bytes:
    return message[:-4] + b"7778"


def bad_length(message: bytes) -> bytes:
    """A declared length 2 bytes too long, so that it points inside the next message;
    the module accepts such a message (bytes after "7777" are not read)."""
    return message[:4] + (len(message) + 2).to_bytes(3, "big") + message[7:]


A = small_message(1)
B = small_message(2, centre=7)
EDITION5 = build_message([12101], BitWriter().uint(3, 16), header=Header(edition=5))
# A real edition 3 SYNOP, the first message of its file.
SYNOP3 = (CORPUS / "syno_1.bufr").read_bytes()
SYNOP3 = SYNOP3[: int.from_bytes(SYNOP3[4:7], "big")]


@pytest.mark.parametrize(
    "data, expected",
    [
        (b"junk" + A + b"\0\0junk" + B + b"xx", [(4, None), (4 + len(A) + 6, None)]),
        (A + truncated(B), [(0, None), (len(A), "declared length")]),
        (A + EDITION5 + B, [(0, None), (len(A), "unsupported BUFR edition 5"), (len(A) + len(EDITION5), None)]),
        (A + SYNOP3 + B, [(0, None), (len(A), None), (len(A) + len(SYNOP3), None)]),
        (bad_terminator(A) + B, [(0, "section 5 terminator is not 7777"), (len(A), None)]),
        (bad_length(A) + B, [(0, None), (len(A), None)]),
        (A + b"BUFR\0\0", [(0, None), (len(A), "message is too short to be BUFR")]),
    ],
    ids=["junk around", "truncated last", "edition 5 between", "edition 3 between", "bad terminator", "bad length", "short marker"],
)
def test_one_bad_message_hides_no_other(data, expected):
    found = scan(data)
    assert [(m.offset, m.error and m.error[: len(e or "")]) for m, (_, e) in zip(found, expected)] == expected
    assert [m.index for m in found] == list(range(len(expected)))
    good = [m for m in found if m.ok]
    assert all(m.data[7 : len(A)] in (A[7:], B[7:]) or m.data == SYNOP3 for m in good)


def test_an_unreadable_file_raises_oserror(tmp_path):
    with pytest.raises(FileNotFoundError):
        list(quorva.iter_messages(tmp_path / "missing.bufr"))


def edition_text(edition: int) -> str:
    return f"unsupported BUFR edition {edition}; only editions 2, 3 and 4 are implemented"


SHORT_LENGTH = b"BUFR\0\0\x03\x04"  # declares 3 bytes, fewer than its own header
FALSE_EDITION5 = b"BUFR\0\0\x0a\x05"  # edition 5, declaring 2 bytes more than it has


@pytest.mark.parametrize(
    "data, expected",
    [
        (b"BUFR" * 3, [(0, edition_text(82), b"BUFR"), (4, edition_text(82), b"BUFR"), (8, "message is too short to be BUFR", b"BUFR")]),
        (SHORT_LENGTH + A, [(0, f"declared length 3 does not match buffer length {8 + len(A)}", SHORT_LENGTH), (8, None, A)]),
        (A + B[:-5], [(0, None, A), (len(A), f"declared length {len(B)} does not match buffer length {len(B) - 5}", B[:-5])]),
        (b"BUFR\0\0\x09\x05xBUFR", [(0, edition_text(5), b"BUFR\0\0\x09\x05x"), (9, "message is too short to be BUFR", b"BUFR")]),
        (FALSE_EDITION5 * 3, [(0, edition_text(5), FALSE_EDITION5), (8, edition_text(5), FALSE_EDITION5), (16, edition_text(5), FALSE_EDITION5)]),
        (EDITION5 + A, [(0, edition_text(5), EDITION5), (len(EDITION5), None, A)]),
        (b"BUFR\0\0\x09\x01xBUFR", [(0, edition_text(1), b"BUFR\0\0\x09\x01x"), (9, "message is too short to be BUFR", b"BUFR")]),
    ],
    ids=["run of markers", "length below 8", "length past the end", "edition 5 past the end", "edition 5 run", "edition 5", "edition 1"],
)
def test_a_message_refused_from_its_first_bytes_keeps_the_module_text(data, expected):
    """The text is the engine's for the bytes it would be given; `data` is the
    declared bytes where scanning goes on after them, else it runs to the next
    marker or the end."""
    assert [(m.offset, m.error, m.data) for m in scan(data)] == expected


def test_a_run_of_markers_is_not_copied_for_each_marker(monkeypatch):
    """Handing the engine the rest of the input, or the bytes of a false length, at
    every marker made the scan cost the square of the input's length."""
    handed = []
    parse = _engine.parse

    def counting_parse(data):
        handed.append(len(data))
        return parse(data)

    monkeypatch.setattr(_engine, "parse", counting_parse)
    data = b"BUFR" * 1000 + SHORT_LENGTH * 1000 + b"BUFR\0\1\3\5" * 1000 + A
    found = scan(data)
    assert len(found) == 3001 and found[-1].ok
    assert sum(handed) <= len(data)


@pytest.mark.parametrize(
    "source",
    [b"/some/path", bytearray(b"junk"), memoryview(b""), b"BUF"],
    ids=["bytes path", "bytearray", "empty memoryview", "cut marker"],
)
def test_a_buffer_without_a_marker_raises_at_once(source):
    with pytest.raises(ValueError, match=r"^no BUFR message found in the buffer \(bytes are read as data"):
        quorva.iter_messages(source)


def test_a_file_without_a_marker_yields_nothing(tmp_path):
    path = tmp_path / "empty.bufr"
    path.write_bytes(b"no message here")
    assert list(quorva.iter_messages(path)) == []


MIXED = b"".join(
    [b"junk", A, b"BUFR" * 5, B, SHORT_LENGTH, EDITION5, bad_length(A), SYNOP3, B, bad_terminator(A), A, b"\0" * 40, truncated(B)]
)


@pytest.mark.parametrize("window", [1, 7, 64, len(MIXED)])
def test_a_file_read_in_windows_gives_what_its_bytes_give(tmp_path, monkeypatch, window):
    path = tmp_path / "mixed.bufr"
    path.write_bytes(MIXED)
    monkeypatch.setattr(quorva.messages, "WINDOW", window)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", quorva.PadByteWarning)
        from_file = list(quorva.iter_messages(path))
    expected = scan(MIXED)
    assert [(m.offset, m.data, m.error, m.ok) for m in from_file] == [(m.offset, m.data, m.error, m.ok) for m in expected]
    assert len(expected) == 15 and sum(m.ok for m in expected) == 6


def test_a_large_file_is_not_held_in_memory(tmp_path):
    path = tmp_path / "large.bufr"
    size = 64 * 2**20
    with open(path, "wb") as stream:
        stream.write(A)
        stream.truncate(size - len(B))  # a hole of zero bytes
        stream.seek(size - len(B))
        stream.write(B)
    tracemalloc.start()
    try:
        found = list(quorva.iter_messages(path))
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert [(m.offset, m.ok) for m in found] == [(0, True), (size - len(B), True)]
    assert peak < size // 4
