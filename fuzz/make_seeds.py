#!/usr/bin/env python3
"""Writes the starting inputs of every fuzz target into OUT/<target>/.

They are cut at run time from the team's real messages (../shared/corpus) and
from the real tables (Debian's libeccodes-data, ../shared/wmo-bufr4), so that
no copy of them lives in the project.

    fuzz/make_seeds.py OUT
"""
import hashlib
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT.parent / "shared" / "corpus"
WMO_CSV = ROOT.parent / "shared" / "wmo-bufr4"
ECCODES_WMO = pathlib.Path("/usr/share/eccodes/definitions/bufr/tables/0/wmo")
TABLE_DIR = ECCODES_WMO / "38"

# Decoding is slow on large inputs; the real messages above this add little
# that smaller ones do not already reach.
DECODE_MAX_BYTES = 16 * 1024
FRAMING_MAX_BYTES = 64 * 1024
# The size of the hostile messages that must fail fast.
HOSTILE_MAX_BYTES = 1024

sys.path.insert(0, str(ROOT / "tests"))
from bufr_builder import BitWriter, build_message  # noqa: E402


def operator_messages():
    """Small messages with the operators that only the full rules apply, few
    of which real files hold: a 203YYY reference, a 205YYY text, 221YYY absent
    data and a 206YYY width."""
    data = BitWriter().uint(512 | 500, 10).text("ABC", 24).uint(5, 10).uint(700, 16).uint(2900, 12)
    yield build_message(
        [203010, 12101, 203255, 205003, 221002, 12101, 1002, 12101, 206012, 12101], data, master_version=38
    )
    columns = BitWriter().uint(500, 10).uint(0, 16).uint(2, 6).text("AB", 16).text("CD", 16).uint(700, 16).uint(0, 6)
    yield build_message([203010, 12101, 203255, 205002, 12101], columns, subsets=2, compressed=True, master_version=38)


def messages(data):
    """(edition, bytes) of every message that a scan for "BUFR" and the
    declared length finds; truncated ones are left out."""
    start = 0
    while (at := data.find(b"BUFR", start)) >= 0 and at + 8 <= len(data):
        length = int.from_bytes(data[at + 4 : at + 7], "big")
        if length >= 8 and at + length <= len(data):
            yield data[at + 7], data[at : at + length]
            start = at + length
        else:
            start = at + 4


def edition4_section1(section1):
    """An edition 3 section 1 rewritten in the edition 4 layout."""
    s = section1
    year = 2000 + s[12] if s[12] < 70 else 1900 + s[12]
    body = bytes([s[3], 0, s[5], 0, s[4], s[6], s[7], s[8], 0, s[9], s[10], s[11]])
    body += year.to_bytes(2, "big") + bytes([s[13], s[14], s[15], s[16], 0])
    return (len(body) + 3).to_bytes(3, "big") + body


def as_edition4(edition, message):
    """The message in edition 4 with master tables version 38, or None."""
    if edition == 3:
        section1_length = int.from_bytes(message[8:11], "big")
        if section1_length < 17:
            return None
        rest = message[8 + section1_length :]
        if message[8 + 7] & 0x80:  # section 2 stays as it is
            section2_length = int.from_bytes(rest[:3], "big")
            section2, rest = rest[:section2_length], rest[section2_length:]
        else:
            section2 = b""
        # Edition 3 pads section 3 to an even length; edition 4 does not.
        section3_length = int.from_bytes(rest[:3], "big")
        if (section3_length - 7) % 2:
            section3 = (section3_length - 1).to_bytes(3, "big") + rest[3 : section3_length - 1]
            rest = section3 + rest[section3_length:]
        body = edition4_section1(message[8 : 8 + section1_length]) + section2 + rest
        message = b"BUFR" + (len(body) + 8).to_bytes(3, "big") + b"\x04" + body
    elif edition != 4:
        return None
    if len(message) < 8 + 22:
        return None
    stamped = bytearray(message)
    stamped[8 + 13] = 38
    return bytes(stamped)


def cut_to(message, limit):
    """An edition 4 message whose section 4 data is cut so that the whole
    message fits in `limit` bytes: real descriptors over too little data, the
    shape of most hostile inputs. None when sections 0 to 3 alone are too long."""
    at = 8 + int.from_bytes(message[8:11], "big")
    if message[8 + 9] & 0x80:
        at += int.from_bytes(message[at : at + 3], "big")
    at += int.from_bytes(message[at : at + 3], "big")
    data_room = limit - at - 4 - 4
    if data_room < 0 or at + 4 > len(message):
        return None
    data = message[at + 4 : at + 4 + data_room]
    section4 = (len(data) + 4).to_bytes(3, "big") + b"\x00" + data
    body = message[8:at] + section4 + b"7777"
    return b"BUFR" + (len(body) + 8).to_bytes(3, "big") + b"\x04" + body


def section3_descriptors(message):
    """The descriptor bytes of an edition 4 message's section 3."""
    at = 8 + int.from_bytes(message[8:11], "big")
    if message[8 + 9] & 0x80:
        at += int.from_bytes(message[at : at + 3], "big")
    length = int.from_bytes(message[at : at + 3], "big")
    return message[at + 7 : at + length]


def head_lines(path, count, skip=0):
    lines = path.read_bytes().splitlines(keepends=True)
    return b"".join(lines[:1] * (skip > 0) + lines[skip : skip + count])


def write(out, target, data):
    directory = out / target
    directory.mkdir(parents=True, exist_ok=True)
    (directory / hashlib.sha1(data).hexdigest()).write_bytes(data)


def main(out):
    for path in sorted(CORPUS.glob("*.bufr")):
        data = path.read_bytes()
        if len(data) <= FRAMING_MAX_BYTES:
            write(out, "framing", data)
        older = [message for edition, message in messages(data) if edition in (2, 3)]
        if older and len(older[0]) <= FRAMING_MAX_BYTES:
            # One edition 3 message of each file on its own, and as edition 2:
            # the same bytes read as that edition's layout (a two-byte centre).
            write(out, "framing", older[0])
            write(out, "framing", older[0][:7] + b"\x02" + older[0][8:])
        for edition, message in messages(data):
            # Edition 3 messages also go in as they are, for the framing of
            # editions 2 and 3 under the full rules.
            if edition == 3 and len(message) <= DECODE_MAX_BYTES:
                write(out, "decode", message)
            stamped = as_edition4(edition, message)
            if stamped is None:
                continue
            if len(stamped) <= DECODE_MAX_BYTES:
                write(out, "decode", stamped)
            if len(stamped) > HOSTILE_MAX_BYTES and (cut := cut_to(stamped, HOSTILE_MAX_BYTES)) is not None:
                write(out, "decode", cut)
            descriptors = section3_descriptors(stamped)
            if descriptors:
                write(out, "expand", descriptors)

    for message in operator_messages():
        write(out, "decode", message)

    element_table = TABLE_DIR / "element.table"
    for skip in (0, 200, 600, 1200):
        write(out, "element_table", head_lines(element_table, 12, skip))
    sequence_def = TABLE_DIR / "sequence.def"
    for skip in (0, 100, 400):
        write(out, "sequence_def", head_lines(sequence_def, 10, skip))
    for name in ("1003.table", "8001.table", "20003.table", "33003.table"):
        path = TABLE_DIR / "codetables" / name
        if path.exists():
            write(out, "code_table", head_lines(path, 20))
    for selector, pattern in ((b"\x00", "BUFRCREX_TableB_en_*.csv"), (b"\x01", "BUFR_TableD_en_*.csv")):
        for path in sorted(WMO_CSV.glob(pattern))[:3]:
            write(out, "wmo_csv", selector + head_lines(path, 8))
    for alias in (b"38\n", b"37", b"self", b"..", b" 38 \r\n", b"missing"):
        write(out, "alias", alias)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(pathlib.Path(sys.argv[1]))
