"""Decoding every message of a file or buffer, and grouping values by subset.

The module returns one flat list per message: all values of subset 1, then subset 2,
and so on, without marks between them. Where the subsets provably have the same
number of values, the list is split into subsets here.
"""

from __future__ import annotations

import _quorva

from .messages import Message, iter_messages
from .tables import Tables

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Iterator, Sequence, TypeVar

    from _quorva import BufrMessage, DecodedValue, TableSet

    from .messages import Source

    T = TypeVar("T")

# Delayed replication factors: their values set how many values a subset has.
REPLICATION_FACTORS = frozenset((31000, 31001, 31002, 31011, 31012))
# Operators that read the value of the next element the bitmap marks as present,
# and read nothing once it has none left: the bitmap is data, so the number of
# values these give can differ from subset to subset.
BITMAPPED_VALUE_OPERATORS = frozenset((223255, 224255, 225255, 232255))
MAX_SEQUENCE_DEPTH = 64

# What can make the subsets of an uncompressed message differ in their number of
# values, ranked so that a descriptor list has the highest rank of its parts.
FIXED, REPLICATED, UNKNOWN = 0, 1, 2


class Decoded:
    """The decoded values of one message, or the reason it could not be decoded.

    `values` is the module's flat list. `subset_size` is the number of values of each
    subset when every subset is known to have the same number, else None (an error,
    or subsets that may differ in size); `subsets` then gives the values split by
    subset.
    """

    __slots__ = ("message", "tables", "values", "subset_size", "error")

    def __init__(
        self,
        message: Message,
        tables: TableSet | None,
        values: list[DecodedValue],
        subset_size: int | None,
        error: str | None,
    ) -> None:
        self.message = message
        self.tables = tables
        self.values = values
        self.subset_size = subset_size
        self.error = error

    @property
    def ok(self) -> bool:
        return self.error is None

    @property
    def subsets(self) -> list[list[DecodedValue]] | None:
        """The values of each subset, or None when the subsets cannot be told apart."""
        if self.subset_size is None or self.message.message is None:
            return None
        return slices(self.values, self.message.message.number_of_subsets, self.subset_size)

    def __repr__(self) -> str:
        state = f"{len(self.values)} values" if self.ok else f"error={self.error!r}"
        return f"Decoded(index={self.message.index}, {state})"


def slices(values: list[T], count: int, size: int) -> list[list[T]]:
    return [values[i * size : (i + 1) * size] for i in range(count)]


def decode_message(message: Message, tables: Tables) -> list[DecodedValue]:
    """The values of one parsed message, with the tables its header chooses. Raises
    ValueError (the module's text) when its tables or its data cannot be read."""
    if message.message is None:
        raise ValueError(message.error)
    table_set = tables.for_message(message.message)
    return _quorva.decode_values_with_tables(message.data, table_set)


def iter_decoded(source: Source, tables: Tables | None = None, *, repair: bool = True) -> Iterator[Decoded]:
    """Every message of a file (path) or buffer (bytes), decoded. Tables default to the
    definitions root that `find_definitions_root` finds; each table set is loaded
    once for all messages that need it. A message that fails is yielded with its
    `error`, and decoding goes on with the next one. Paths and buffers are told
    apart as by `iter_messages`."""
    chosen = tables if tables is not None else Tables.default()
    for message in iter_messages(source, repair=repair):
        yield decode(message, chosen)


def decode(message: Message, tables: Tables) -> Decoded:
    if message.message is None:
        return Decoded(message, None, [], None, message.error)
    try:
        table_set = tables.for_message(message.message)
        values = _quorva.decode_values_with_tables(message.data, table_set)
    except (ValueError, OSError) as error:
        return Decoded(message, None, [], None, str(error))
    return Decoded(message, table_set, values, subset_size(values, message.message, table_set), None)


def split_subsets(
    values: list[DecodedValue], message: BufrMessage, tables: TableSet
) -> list[list[DecodedValue]] | None:
    """The values split into the message's subsets, or None when that cannot be known."""
    size = subset_size(values, message, tables)
    return None if size is None else slices(values, message.number_of_subsets, size)


def subset_size(values: list[DecodedValue], message: BufrMessage, tables: TableSet) -> int | None:
    """The number of values of every subset, or None when subsets may differ in size.

    Every subset of a compressed message, and of a message without delayed
    replication or values read by bitmap, has the same number of values. With
    delayed replication, equal sizes are taken only when the list divides evenly and
    every part repeats the first one's descriptors and replication factors. Values
    read by bitmap (or descriptors that cannot be followed) leave the sizes unknown.
    """
    count = message.number_of_subsets
    if count == 0:
        return 0 if not values else None
    size, rest = divmod(len(values), count)
    if rest:
        return None
    if count == 1 or message.compressed_data:
        return size
    variation = size_variation(tables, message.unexpanded_descriptors, {})
    if variation == FIXED:
        return size
    if variation == UNKNOWN:
        return None
    first = structure(values[:size])
    if all(structure(values[i * size : (i + 1) * size]) == first for i in range(1, count)):
        return size
    return None


def structure(values: Sequence[DecodedValue]) -> list[tuple[int, int | None]]:
    return [
        (value.descriptor, value.raw if value.descriptor in REPLICATION_FACTORS else None)
        for value in values
    ]


def size_variation(tables: TableSet, descriptors: Sequence[int], sequences: dict[int, int], depth: int = 0) -> int:
    """What in the descriptors can make subsets differ in their number of values:
    FIXED (nothing), REPLICATED (delayed replication) or UNKNOWN (values read per
    bitmap entry, a sequence missing from the tables, or nesting too deep).
    `sequences` keeps the answer for each sequence already followed."""
    if depth > MAX_SEQUENCE_DEPTH:
        return UNKNOWN
    found = FIXED
    for code in descriptors:
        f = code // 100000
        if f == 1 and code % 1000 == 0:
            found = REPLICATED
        elif code in BITMAPPED_VALUE_OPERATORS:
            return UNKNOWN
        elif f == 3:
            if code not in sequences:
                sequences[code] = UNKNOWN  # a sequence inside itself cannot be decoded
                sequence = tables.get_sequence(code)
                if sequence is not None:
                    sequences[code] = size_variation(tables, sequence.members, sequences, depth + 1)
            if sequences[code] == UNKNOWN:
                return UNKNOWN
            found = max(found, sequences[code])
    return found
