"""Builds BUFR edition 4 messages for tests, so that a fixture shows its bits.

    data = BitWriter().uint(1234, 16).text("AB", 24)
    message = build_message([12101, 1015], data, subsets=1)
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Iterable


class BitWriter:
    """Section 4 data written most significant bit first."""

    def __init__(self) -> None:
        self._value = 0
        self._bits = 0

    def uint(self, value: int, width: int) -> "BitWriter":
        if width and not 0 <= value < (1 << width):
            raise ValueError(f"{value} does not fit in {width} bits")
        self._value = (self._value << width) | value
        self._bits += width
        return self

    def ones(self, width: int) -> "BitWriter":
        """All bits set: the missing value of a numeric element."""
        return self.uint((1 << width) - 1, width)

    def raw_bytes(self, data: bytes) -> "BitWriter":
        for byte in data:
            self.uint(byte, 8)
        return self

    def text(self, text: str, width: int) -> "BitWriter":
        """A CCITT IA5 field of `width` bits, padded with blanks."""
        size = width // 8
        return self.raw_bytes(text.encode("ascii").ljust(size, b" ")[:size])

    @property
    def bit_length(self) -> int:
        return self._bits

    def to_bytes(self) -> bytes:
        """The bits so far, zero-padded to a whole number of bytes."""
        pad = (-self._bits) % 8
        return ((self._value << pad)).to_bytes((self._bits + pad) // 8, "big")


def pack_descriptor(code: int) -> bytes:
    f, x, y = code // 100000, (code % 100000) // 1000, code % 1000
    return ((f << 14) | (x << 8) | y).to_bytes(2, "big")


@dataclass
class Header:
    """Section 1 of edition 4, and the flags of section 3."""

    master_table: int = 0
    centre: int = 98
    subcentre: int = 0
    update_sequence: int = 0
    data_category: int = 0
    international_subcategory: int = 0
    local_subcategory: int = 0
    master_version: int = 38
    local_version: int = 0
    year: int = 2024
    month: int = 5
    day: int = 17
    hour: int = 12
    minute: int = 30
    second: int = 45
    section2: bytes | None = None
    observed: bool = True
    section1_extra: bytes = b""
    edition: int = 4
    extra_after_terminator: bytes = field(default=b"")


def section1(h: Header) -> bytes:
    body = bytes([h.master_table])
    body += h.centre.to_bytes(2, "big") + h.subcentre.to_bytes(2, "big")
    body += bytes([h.update_sequence, 0x80 if h.section2 is not None else 0])
    body += bytes([h.data_category, h.international_subcategory, h.local_subcategory])
    body += bytes([h.master_version, h.local_version])
    body += h.year.to_bytes(2, "big") + bytes([h.month, h.day, h.hour, h.minute, h.second])
    body += h.section1_extra
    return (len(body) + 3).to_bytes(3, "big") + body


def build_message(
    descriptors: Iterable[int] = (),
    data: BitWriter | bytes = b"",
    *,
    subsets: int = 1,
    compressed: bool = False,
    header: Header | None = None,
    **header_fields: object,
) -> bytes:
    """A complete message: sections 0 to 5 around the given descriptors and data."""
    h = header or Header(**header_fields)  # type: ignore[arg-type]
    payload = data.to_bytes() if isinstance(data, BitWriter) else bytes(data)

    sec1 = section1(h)
    sec2 = b""
    if h.section2 is not None:
        sec2 = (len(h.section2) + 4).to_bytes(3, "big") + b"\0" + h.section2
    codes = b"".join(pack_descriptor(code) for code in descriptors)
    flags = (0x80 if h.observed else 0) | (0x40 if compressed else 0)
    sec3_body = b"\0" + subsets.to_bytes(2, "big") + bytes([flags]) + codes
    sec3 = (len(sec3_body) + 3).to_bytes(3, "big") + sec3_body
    sec4 = (len(payload) + 4).to_bytes(3, "big") + b"\0" + payload
    rest = sec1 + sec2 + sec3 + sec4 + b"7777" + h.extra_after_terminator
    total = 8 + len(rest)
    return b"BUFR" + total.to_bytes(3, "big") + bytes([h.edition]) + rest


def section_offsets(message: bytes) -> dict[str, int]:
    """Where sections 1 to 5 begin in a well-formed message."""
    s1 = 8
    l1 = int.from_bytes(message[s1 : s1 + 3], "big")
    s2 = s1 + l1
    l2 = int.from_bytes(message[s2 : s2 + 3], "big") if message[17] else 0
    s3 = s2 + l2
    s4 = s3 + int.from_bytes(message[s3 : s3 + 3], "big")
    s5 = s4 + int.from_bytes(message[s4 : s4 + 3], "big")
    return {"s1": s1, "s2": s2, "s3": s3, "s4": s4, "s5": s5}
