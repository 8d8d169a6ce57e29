"""The header keys quorva reads against those ecCodes reports, for every message.

    python3 bench/header_keys.py [FILE ...]     (default: every file of ../shared/corpus)

Every message found by scanning for "BUFR" and its declared length is given, as
its own bytes, to quorva._engine.parse (the installed package) and to ecCodes'
codes_new_from_message (black box: header keys only, no unpacking). For every
key either side reports, the values must be equal, and a key ecCodes does not
have for a message (internationalDataSubCategory before edition 4, typicalDate
in edition 2) must be absent from quorva's too. Prints each difference, then a
count per edition; exits 1 when anything differs.
"""

from __future__ import annotations

import collections
import sys
from pathlib import Path
from typing import Callable, Iterable, Iterator, TextIO

CORPUS = Path(__file__).resolve().parents[2] / "shared" / "corpus"

# The header keys ecCodes gives every message it opens, where the edition has them.
KEYS = (
    "edition", "masterTableNumber", "bufrHeaderCentre", "bufrHeaderSubCentre", "updateSequenceNumber",
    "dataCategory", "internationalDataSubCategory", "dataSubCategory", "masterTablesVersionNumber",
    "localTablesVersionNumber", "typicalYear", "typicalMonth", "typicalDay", "typicalHour", "typicalMinute",
    "typicalSecond", "typicalDate", "typicalTime", "numberOfSubsets", "observedData", "compressedData",
    "unexpandedDescriptors",
)  # fmt: skip

Keys = dict[str, object]


def messages(data: bytes) -> Iterator[tuple[int, bytes]]:
    """(offset, bytes) of each message whose declared length fits in `data`."""
    start = 0
    while (at := data.find(b"BUFR", start)) >= 0 and at + 8 <= len(data):
        length = int.from_bytes(data[at + 4 : at + 7], "big")
        if length >= 8 and at + length <= len(data):
            yield at, data[at : at + length]
            start = at + length
        else:
            start = at + 4


def eccodes_keys(message: bytes, names: Iterable[str]) -> Keys | str:
    """The keys ecCodes reports for `message` among `names`; a key it does not
    have, or cannot read, is left out. The error text when it cannot open it."""
    import eccodes

    try:
        handle = eccodes.codes_new_from_message(message)
    except eccodes.CodesInternalError as error:
        return f"ecCodes: {error}"
    try:
        found: Keys = {}
        for name in names:
            try:
                if name == "unexpandedDescriptors":
                    found[name] = [int(code) for code in eccodes.codes_get_array(handle, name)]
                else:
                    found[name] = eccodes.codes_get(handle, name)
            except eccodes.CodesInternalError:
                pass
        return found
    finally:
        eccodes.codes_release(handle)


def differences(ours: Keys, theirs: Keys) -> list[str]:
    """One text per key whose value differs or that only one side has."""
    texts = []
    for name in sorted(set(ours) | set(theirs)):
        mine, other = ours.get(name, "(absent)"), theirs.get(name, "(absent)")
        if mine != other:
            texts.append(f"{name}: quorva {mine!r}, ecCodes {other!r}")
    return texts


def compare(files: Iterable[Path], header_keys: Callable[[bytes], Keys], out: TextIO = sys.stdout) -> int:
    """Prints the differences of every message of `files`; the count of them."""
    counts: collections.Counter[str] = collections.Counter()
    total = 0
    for path in files:
        for index, (offset, message) in enumerate(messages(path.read_bytes())):
            where = f"{path.name}: message {index} at offset {offset} (edition {message[7]})"
            counts[f"edition {message[7]} messages"] += 1
            try:
                ours = header_keys(message)
            except ValueError as error:
                print(f"{where}: quorva refuses it: {error}", file=out)
                counts[f"edition {message[7]} refused by quorva"] += 1
                total += 1
                continue
            theirs = eccodes_keys(message, set(KEYS) | set(ours))
            if isinstance(theirs, str):
                print(f"{where}: {theirs}", file=out)
                counts[f"edition {message[7]} refused by ecCodes"] += 1
                total += 1
                continue
            for text in differences(ours, theirs):
                print(f"{where}: {text}", file=out)
                counts[f"edition {message[7]} differences"] += 1
                total += 1
    for name, count in sorted(counts.items()):
        print(f"{name}: {count}", file=out)
    return total


def engine_keys(message: bytes) -> Keys:
    from quorva import _engine

    return dict(_engine.parse(message).keys())


def main(arguments: list[str]) -> int:
    files = [Path(argument) for argument in arguments] or sorted(CORPUS.glob("*.bufr"))
    return 1 if compare(files, engine_keys) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
