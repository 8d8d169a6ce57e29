"""Splitting a flat value list of the frozen module `_quorva` by subset.

`_quorva` returns one flat list per message: all values of subset 1, then subset 2,
and so on, without marks between them. Where the subsets provably have the same
number of values, the list can be split here; the engine (`quorva.iter_decoded`)
records where each subset begins and needs none of this.
"""

from __future__ import annotations

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Sequence, TypeVar

    from _quorva import BufrMessage, DecodedValue, TableSet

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


def slices(values: list[T], count: int, size: int) -> list[list[T]]:
    return [values[i * size : (i + 1) * size] for i in range(count)]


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
