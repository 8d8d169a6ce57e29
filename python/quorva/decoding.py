"""Decoding the messages of a file or buffer with the engine, each with its own tables,
its values grouped by subset exactly as the engine recorded where each subset begins.
"""

from __future__ import annotations

import warnings

from . import _engine
from .messages import Message, iter_messages
from .tables import Tables

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Iterator

    from ._engine import TableSet, Value
    from .messages import Source


class DecodeWarning(UserWarning):
    """A message was decoded leniently: with the newest installed master tables in
    place of a newer version, without the local tables it names, or from table
    files with short rows."""


class Decoded:
    """The decoded values of one message, or the reason it could not be decoded.

    `subsets` holds the values of each subset (every subset, whatever its
    replications or bitmaps), `values` all of them in order; both are empty after
    an error. `warnings` tells how the tables were chosen or read leniently. The
    values are made into Python objects only when asked for.
    """

    __slots__ = ("message", "tables", "result", "error", "_subsets")

    def __init__(
        self, message: Message, tables: TableSet | None, result: _engine.Decoded | None, error: str | None
    ) -> None:
        self.message = message
        self.tables = tables
        self.result = result
        self.error = error
        self._subsets: list[list[Value]] | None = None

    @property
    def ok(self) -> bool:
        return self.error is None

    @property
    def warnings(self) -> tuple[str, ...]:
        """The engine's texts on lenient table loading and decoding, without the
        message's place; those of its framing are the message's own (and reported
        while scanning)."""
        if self.result is None or self.tables is None:
            return ()
        framing = self.message.warnings
        texts = dict.fromkeys(self.tables.warnings + self.result.warnings)
        return tuple(text for text in texts if text not in framing)

    @property
    def subsets(self) -> list[list[Value]]:
        if self._subsets is None:
            self._subsets = self.result.subsets() if self.result is not None else []
        return self._subsets

    def iter_subsets(self) -> Iterator[list[Value]]:
        """The values of each subset, made one subset at a time: a message of many
        subsets is written without holding all its values as Python objects."""
        if self._subsets is not None or self.result is None:
            yield from self.subsets
            return
        for index in range(self.result.number_of_subsets):
            yield self.result.subset(index)

    @property
    def values(self) -> list[Value]:
        return [value for subset in self.subsets for value in subset]

    def __repr__(self) -> str:
        state = f"{len(self.result)} values" if self.result is not None else f"error={self.error!r}"
        return f"Decoded(index={self.message.index}, {state})"


def decode_message(message: Message, tables: Tables) -> list[Value]:
    """The values of one parsed message, with the tables its header chooses. Raises
    ValueError (the engine's text) when its tables or its data cannot be read."""
    if message.message is None:
        raise ValueError(message.error)
    table_set = tables.for_message(message.message)
    return _engine.decode(message.data, message.message, table_set).values()


def iter_decoded(source: Source, tables: Tables | None = None, *, repair: bool = True) -> Iterator[Decoded]:
    """Every message of a file (path) or buffer (bytes), decoded. Tables default to the
    definitions root that `find_definitions_root` finds; each table set is loaded
    once for all messages that need it. A message that fails is yielded with its
    `error`, and decoding goes on with the next one; a message decoded leniently
    comes with a `DecodeWarning` for each of its `warnings`. Paths and buffers are
    told apart as by `iter_messages`."""
    chosen = tables if tables is not None else Tables.default()
    for message in iter_messages(source, repair=repair):
        decoded = decode(message, chosen)
        for text in decoded.warnings:
            warnings.warn(f"{message.where}: {text}", DecodeWarning, stacklevel=2)
        yield decoded


def decode(message: Message, tables: Tables) -> Decoded:
    if message.message is None:
        return Decoded(message, None, None, message.error)
    try:
        table_set = tables.for_message(message.message)
        result = _engine.decode(message.data, message.message, table_set)
    except (ValueError, OSError) as error:
        return Decoded(message, None, None, str(error))
    return Decoded(message, table_set, result, None)
