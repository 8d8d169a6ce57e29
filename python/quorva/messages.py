"""Finding the messages of a file or buffer, one at a time, with their own bytes.

The module's framing (`parse_all_bytes`) fails as a whole when any part of the input
is malformed, and its decoding functions take only the first message of their input.
This iterator frames each message itself, so that one bad message is reported on its
own and does not hide the others, and hands every message its own bytes.
"""

from __future__ import annotations

import os
import warnings
import _quorva

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Callable, Iterator, Union

    from _quorva import BufrMessage

    Source = Union[str, os.PathLike[str], bytes, bytearray, memoryview]

MARKER = b"BUFR"
ODD_DESCRIPTOR_AREA = "section 3 descriptor area has odd byte count"


class PadByteWarning(UserWarning):
    """A message was read with the pad byte after its section 3 descriptors removed."""


class Message:
    """One message found in a file or buffer.

    `index` counts the messages found from 0, `offset` is the position of its "BUFR"
    marker in the input, and `data` its own bytes (after the pad-byte repair, when
    `pad_byte_removed` is true). `message` is the parsed header, or None when the
    message could not be parsed; `error` then holds the reason.
    """

    __slots__ = ("source", "index", "offset", "data", "message", "error", "pad_byte_removed")

    def __init__(
        self,
        source: str,
        index: int,
        offset: int,
        data: bytes,
        message: BufrMessage | None,
        error: str | None,
        pad_byte_removed: bool = False,
    ) -> None:
        self.source = source
        self.index = index
        self.offset = offset
        self.data = data
        self.message = message
        self.error = error
        self.pad_byte_removed = pad_byte_removed

    @property
    def ok(self) -> bool:
        return self.message is not None

    @property
    def where(self) -> str:
        """The place of this message, for error and warning texts."""
        return f"{self.source}: message {self.index} at offset {self.offset}"

    def __repr__(self) -> str:
        state = "ok" if self.ok else f"error={self.error!r}"
        return f"Message(source={self.source!r}, index={self.index}, offset={self.offset}, {state})"


def read_source(source: Source) -> tuple[str, bytes]:
    """The name to show for `source` and its bytes."""
    if isinstance(source, bytes):
        return "<bytes>", source
    if isinstance(source, (bytearray, memoryview)):
        return "<bytes>", bytes(source)
    path = os.fspath(source)
    with open(path, "rb") as stream:
        return path, stream.read()


def iter_messages(source: Source, *, repair: bool = True) -> Iterator[Message]:
    """Every message of a file (path) or buffer (bytes), in order.

    A message that cannot be parsed is yielded with its `error` and no `message`; the
    scan goes on after it. With `repair`, a message whose section 3 ends in one zero
    pad byte after the descriptors is read with that byte removed, with a
    `PadByteWarning`.
    """
    name, buffer = read_source(source)
    return scan_buffer(name, buffer, repair=repair)


def scan_buffer(
    name: str, buffer: bytes, *, repair: bool = True, report: Callable[[str], None] | None = None
) -> Iterator[Message]:
    """As `iter_messages`, over a buffer shown as `name`. A repair is told to `report`
    when given, else issued as a `PadByteWarning`."""
    size = len(buffer)
    position = 0
    index = 0
    while True:
        start = buffer.find(MARKER, position)
        if start < 0:
            return
        declared = int.from_bytes(buffer[start + 4 : start + 7], "big") if start + 8 <= size else 0
        fits = 8 <= declared <= size - start
        # A declared length that runs past the end (or is too small to be one) gives
        # the module the rest of the input, so that its own text names the fault.
        data = buffer[start : start + declared] if fits else buffer[start:]
        message = parse_one(name, index, start, data, repair, report)
        yield message
        index += 1
        end = start + declared
        # The declared length is trusted when the message parsed, or when it leads
        # exactly to the end or to the next marker; otherwise scanning resumes right
        # after this marker so that a corrupt length hides no later message.
        if fits and (message.ok or end == size or buffer.startswith(MARKER, end)):
            position = end
            if message.message is not None:
                position = swallowed_marker(buffer, start, message, end)
        else:
            position = start + 1


def swallowed_marker(buffer: bytes, start: int, message: Message, end: int) -> int:
    """Where scanning goes on after a parsed message: its declared end, or a marker
    that stands in the unread bytes after its "7777" (a declared length too long
    would otherwise swallow the start of the next message)."""
    header = message.message
    assert header is not None
    after_terminator = start + header.section4_data_offset - 4 + header.section4_length + 4
    if after_terminator >= end:
        return end
    found = buffer.find(MARKER, after_terminator, end + len(MARKER) - 1)
    return found if 0 <= found < end else end


def parse_one(
    name: str, index: int, offset: int, data: bytes, repair: bool, report: Callable[[str], None] | None
) -> Message:
    try:
        return Message(name, index, offset, data, _quorva.parse_bytes(data), None)
    except ValueError as error:
        text = str(error)
    if repair and text == ODD_DESCRIPTOR_AREA:
        repaired = without_section3_pad_byte(data)
        if repaired is not None:
            try:
                parsed = _quorva.parse_bytes(repaired)
            except ValueError as retry_error:
                text = f"{text}; without its pad byte: {retry_error}"
            else:
                result = Message(name, index, offset, repaired, parsed, None, pad_byte_removed=True)
                if report is None:
                    warnings.warn(pad_byte_text(result), PadByteWarning, stacklevel=3)
                else:
                    report(pad_byte_text(result))
                return result
    return Message(name, index, offset, data, None, text)


def pad_byte_text(message: Message) -> str:
    return (
        f"{message.where}: section 3 has a pad byte after its descriptors; "
        "read with the pad byte removed"
    )


def without_section3_pad_byte(data: bytes) -> bytes | None:
    """The message with the last byte of section 3 removed, and the section 3 and
    total lengths lowered by one; None when that byte is not a zero pad byte or the
    sections cannot be found."""
    if len(data) < 30:
        return None
    section1_length = int.from_bytes(data[8:11], "big")
    section3 = 8 + section1_length
    if data[17]:
        if section3 + 3 > len(data):
            return None
        section3 += int.from_bytes(data[section3 : section3 + 3], "big")
    if section3 + 3 > len(data):
        return None
    length = int.from_bytes(data[section3 : section3 + 3], "big")
    pad = section3 + length - 1
    if length < 8 or pad >= len(data) or data[pad] != 0:
        return None
    total = len(data) - 1
    return b"".join(
        (
            data[:4],
            total.to_bytes(3, "big"),
            data[7:section3],
            (length - 1).to_bytes(3, "big"),
            data[section3 + 3 : pad],
            data[pad + 1 :],
        )
    )
