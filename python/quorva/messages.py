"""Finding the messages of a file or buffer, one at a time, with their own bytes.

The engine parses one message at a time. This iterator finds each message itself, so
that one bad message is reported on its own and does not hide the others, and hands
every message its own bytes.
"""

from __future__ import annotations

import os
import stat
import warnings

from . import _engine

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, BinaryIO, Callable, Iterator, Union

    import numpy

    from ._engine import Header
    from .tables import Tables

    Source = Union[str, os.PathLike[str], bytes, bytearray, memoryview]

MARKER = b"BUFR"
EDITIONS = (2, 3, 4)
ODD_DESCRIPTOR_AREA = "section 3 descriptor area has odd byte count"
# How the engine begins its warning for a section 3 pad byte it skipped.
PAD_BYTE = "section 3 has a pad byte"


class PadByteWarning(UserWarning):
    """A message was read leniently: a pad byte its edition does not provide for (after
    the section 3 descriptors, say) was skipped."""


class Message:
    """One message found in a file or buffer.

    `index` counts the messages found from 0, `offset` is the position of its "BUFR"
    marker in the input, and `data` its own bytes as they stand there. `message` is
    the parsed header, or None when the message could not be parsed; `error` then
    holds the reason, and `data` stops at the next marker when the message was
    refused on its first 8 bytes and its declared length does not lead to the end or
    to another marker. `warnings` are the engine's texts on how the message was read
    leniently; `pad_byte_removed` tells whether a section 3 pad byte was skipped.
    """

    __slots__ = ("source", "index", "offset", "data", "message", "error")

    def __init__(
        self,
        source: str,
        index: int,
        offset: int,
        data: bytes,
        message: Header | None,
        error: str | None,
    ) -> None:
        self.source = source
        self.index = index
        self.offset = offset
        self.data = data
        self.message = message
        self.error = error

    @property
    def ok(self) -> bool:
        return self.message is not None

    @property
    def warnings(self) -> tuple[str, ...]:
        return self.message.warnings if self.message is not None else ()

    @property
    def pad_byte_removed(self) -> bool:
        return any(text.startswith(PAD_BYTE) for text in self.warnings)

    @property
    def where(self) -> str:
        """The place of this message, for error and warning texts."""
        return f"{self.source}: message {self.index} at offset {self.offset}"

    def array(self, key: str, tables: Tables | None = None) -> numpy.ndarray[Any, Any]:
        """The values of `key` in every subset, as a NumPy array (needs numpy).

        "#3#brightnessTemperature" (a rank) gives one value per subset, shape
        (subsets,); "brightnessTemperature" gives every rank, shape (subsets, ranks).
        Real values come as float64 with NaN where missing; integer, code and flag
        values as int64, a `numpy.ma.MaskedArray` masking the missing ones when
        there are any. Raises KeyError when no value of the message has that key,
        ValueError when the message cannot be decoded. `tables` defaults as for
        `read_columns`."""
        from .columns import message_array

        return message_array(self, key, tables)

    def __repr__(self) -> str:
        state = "ok" if self.ok else f"error={self.error!r}"
        return f"Message(source={self.source!r}, index={self.index}, offset={self.offset}, {state})"


MAX_LENGTH = 2**24 - 1  # the longest a message can declare itself, in three bytes
WINDOW = 4 * 2**20  # how much of a file is read at a time
NO_MESSAGE = (
    "no BUFR message found in the buffer "
    "(bytes are read as data; pass a str or os.PathLike path to read a file)"
)


class Window:
    """The bytes of an input around the scan, addressed by their offset in it.

    A buffer is held whole. A file is read in pieces of at least `WINDOW` bytes, and
    only the bytes from the scan's current position on are kept: the scan never goes
    back before the marker it is at, and needs at most one message (and the marker
    after it) from there.
    """

    def __init__(self, data: bytes, size: int | None = None, stream: BinaryIO | None = None) -> None:
        self.data = data
        self.base = 0  # the offset of data[0]
        self.size = len(data) if size is None else size
        self.stream = stream

    def __enter__(self) -> Window:
        return self

    def __exit__(self, *exc_info: object) -> None:
        if self.stream is not None:
            self.stream.close()

    def load(self, start: int, stop: int) -> None:
        """Make the bytes from `start` to `stop` (or the end) available; when that needs
        a read, the bytes before `start` are let go."""
        stop = min(stop, self.size)
        loaded = self.base + len(self.data)
        if stop <= loaded or self.stream is None:
            return
        assert self.base <= start <= loaded, "the scan never goes back nor skips bytes"
        wanted = min(max(stop - loaded, WINDOW), self.size - loaded)
        piece = self.stream.read(wanted)
        if len(piece) < wanted:
            self.size = loaded + len(piece)  # the file was shortened while read
        self.data = self.data[start - self.base :] + piece
        self.base = start

    def find(self, start: int, stop: int | None = None, keep: int | None = None) -> int:
        """The offset of the first marker that lies wholly between `start` and `stop`
        (default: the end), or -1. The bytes from `keep` (default: where the search
        has got to) stay available."""
        while True:
            end = self.size if stop is None or stop > self.size else stop
            base = self.base
            loaded = min(base + len(self.data), end)
            found = self.data.find(MARKER, start - base, loaded - base)
            if found >= 0:
                return base + found
            if loaded >= end:
                return -1
            start = max(start, loaded - len(MARKER) + 1)
            self.load(start if keep is None else keep, loaded + 1)

    def take(self, start: int, stop: int) -> bytes:
        """The bytes from `start` to `stop` (or the end)."""
        if stop > self.base + len(self.data):
            self.load(start, stop)
        return self.data[start - self.base : stop - self.base]

    def has_marker_at(self, offset: int) -> bool:
        return self.take(offset, offset + len(MARKER)) == MARKER


def open_window(path: str) -> Window:
    """A window over a file. A regular file is read in pieces; anything else (a pipe,
    say) is read whole, as its length is known only at its end."""
    stream = open(path, "rb")
    try:
        info = os.fstat(stream.fileno())
        if stat.S_ISREG(info.st_mode) and info.st_size > 0:
            return Window(b"", info.st_size, stream)
        data = stream.read()
    except BaseException:
        stream.close()
        raise
    stream.close()
    return Window(data)


def iter_messages(source: Source, *, repair: bool = True) -> Iterator[Message]:
    """Every message of a file (path) or buffer, in order.

    A str or os.PathLike is a path; the file is read in pieces, so memory stays near
    that of one message whatever the file's size. bytes, bytearray and memoryview are
    always data, never a path: a buffer without any "BUFR" marker raises ValueError
    at once (a file without one yields nothing).

    Editions 2, 3 and 4 are read. A message that cannot be parsed is yielded with
    its `error` and no `message`; the scan goes on after it. With `repair`, a message
    with a pad byte its edition does not provide for (one zero byte after the section
    3 descriptors, as many encoders write) is read past it, with a `PadByteWarning`
    for each such repair; without, it is refused.
    """
    if isinstance(source, (bytes, bytearray, memoryview)):
        buffer = source if isinstance(source, bytes) else bytes(source)
        if MARKER not in buffer:
            raise ValueError(NO_MESSAGE)
        return scan_buffer("<bytes>", buffer, repair=repair)
    return scan_file(os.fspath(source), repair=repair)


def scan_buffer(
    name: str, buffer: bytes, *, repair: bool = True, report: Callable[[str], None] | None = None
) -> Iterator[Message]:
    """As `iter_messages`, over a buffer shown as `name`. A repair is told to `report`
    (its text with the message's place) when given, else issued as a `PadByteWarning`."""
    return scan(name, lambda: Window(buffer), repair, report)


def scan_file(
    path: str, *, repair: bool = True, report: Callable[[str], None] | None = None
) -> Iterator[Message]:
    """As `scan_buffer`, over a file read in pieces; the file is opened at the first
    message asked for and closed when the scan ends or is dropped."""
    return scan(path, lambda: open_window(path), repair, report)


def scan(
    name: str, open_input: Callable[[], Window], repair: bool, report: Callable[[str], None] | None
) -> Iterator[Message]:
    with open_input() as window:
        position = 0
        index = 0
        while True:
            start = window.find(position)
            if start < 0:
                return
            rest = window.size - start
            head = window.take(start, start + 8)
            declared = int.from_bytes(head[4:7], "big") if rest >= 8 else 0
            end = start + declared
            fits = 8 <= declared <= rest
            message = None
            if fits:
                # The message, and the marker that may follow it.
                window.load(start, end + len(MARKER))
                if head[7] in EDITIONS:
                    message = parse_one(name, index, start, window.take(start, end), repair, report)
            # The declared length is trusted when the message parsed, or when it leads
            # exactly to the end or to the next marker; otherwise scanning resumes right
            # after this marker so that a corrupt length hides no later message.
            trusted = fits and (
                (message is not None and message.ok) or end == window.size or window.has_marker_at(end)
            )
            if message is None:
                message = refused(name, index, start, head, declared, rest, trusted, window)
            yield message
            index += 1
            if trusted:
                position = end
                if message.message is not None:
                    position = swallowed_marker(window, start, message, end)
            else:
                position = start + 1


def refused(
    name: str, index: int, start: int, head: bytes, declared: int, rest: int, trusted: bool, window: Window
) -> Message:
    """A marker that the engine refuses from its first 8 bytes and the number of
    bytes after it alone: an edition it does not read, or a declared length below 8
    or past the end of the input.

    The engine is not handed the bytes (a copy of the rest of the input, or of a
    false length, for every marker made a run of markers cost the square of its
    length). The message's `data` is its declared bytes when scanning goes on after
    them, else the bytes up to the next marker, its declared end or the end of the
    input (at most `MAX_LENGTH`).
    """
    stop = start + declared if 8 <= declared <= rest else min(start + MAX_LENGTH, window.size)
    if not trusted:
        following = window.find(start + 1, stop + len(MARKER) - 1, keep=start)
        stop = following if following >= 0 else stop
    data = window.take(start, stop)
    if rest < 8:
        text = engine_error(head)
    elif head[7] not in EDITIONS:
        text = EDITION_ERRORS.get(head[7]) or EDITION_ERRORS.setdefault(head[7], engine_error(head))
    else:
        # Past its marker and edition checks the engine compares the declared length
        # with the length of what it was given: the rest of the input.
        text = f"declared length {declared} does not match buffer length {rest}"
    return Message(name, index, start, data, None, text)


# The engine's text for each unsupported edition byte, asked once: a failed parse
# costs microseconds, and a run of markers can be long.
EDITION_ERRORS: dict[int, str] = {}


def engine_error(data: bytes) -> str:
    """The engine's text for bytes that cannot be a message."""
    try:
        _engine.parse(data)
    except ValueError as error:
        return str(error)
    raise AssertionError("bytes without sections were parsed as a message")


def swallowed_marker(window: Window, start: int, message: Message, end: int) -> int:
    """Where scanning goes on after a parsed message: its declared end, or a marker
    that stands in the unread bytes after its "7777" (a declared length too long
    would otherwise swallow the start of the next message)."""
    header = message.message
    assert header is not None
    after_terminator = start + header.section4_data_offset - 4 + header.section4_length + 4
    if after_terminator >= end:
        return end
    found = window.find(after_terminator, end + len(MARKER) - 1)
    return found if 0 <= found < end else end


def parse_one(
    name: str, index: int, offset: int, data: bytes, repair: bool, report: Callable[[str], None] | None
) -> Message:
    try:
        header = _engine.parse(data)
    except ValueError as error:
        return Message(name, index, offset, data, None, str(error))
    message = Message(name, index, offset, data, header, None)
    if header.warnings and not repair:
        return Message(name, index, offset, data, None, unrepaired_error(header.warnings))
    for text in header.warnings:
        if report is None:
            warnings.warn(f"{message.where}: {text}", PadByteWarning, stacklevel=3)
        else:
            report(f"{message.where}: {text}")
    return message


def unrepaired_error(texts: tuple[str, ...]) -> str:
    """Why a message that needs a repair is refused when repairs are off: for the
    common section 3 pad byte, the text of strict framing."""
    return "; ".join(ODD_DESCRIPTOR_AREA if text.startswith(PAD_BYTE) else text for text in texts)
