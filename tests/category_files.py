"""One file holding every message of a data category of the corpus (every SYNOP,
every TEMP, ...), for comparing and racing readers over a whole category.

Only messages that ecCodes unpacks are kept: pdbufr gives up on a whole file at
its first undecodable message, so a single broken one would leave nothing to
compare. Used by tests/test_read_bufr_conformance.py and bench/read_bufr_race.py.
"""

from __future__ import annotations

from pathlib import Path

SYNOP, TEMP, AIRCRAFT = 0, 2, 4


def category_file(corpus: Path, category: int, out: Path) -> int:
    """Writes every unpackable message of `category` in `corpus` (files in name
    order, messages in file order) to `out`; returns how many."""
    return unpackable_messages(sorted(Path(corpus).glob("*.bufr")), out, category)


def unpackable_messages(paths: list[Path], out: Path, category: int | None = None) -> int:
    """Writes every message of `paths` that ecCodes unpacks (of `category` only,
    unless None) to `out`, in order; returns how many."""
    import eccodes

    written = 0
    with open(out, "wb") as target:
        for path in paths:
            with open(path, "rb") as source:
                while True:
                    try:
                        handle = eccodes.codes_bufr_new_from_file(source)
                    except eccodes.CodesInternalError:
                        break  # the rest of the file cannot be framed
                    if handle is None:
                        break
                    try:
                        if category is None or eccodes.codes_get(handle, "dataCategory") == category:
                            eccodes.codes_set(handle, "unpack", 1)
                            target.write(eccodes.codes_get_message(handle))
                            written += 1
                    except eccodes.CodesInternalError:
                        pass  # undecodable: left out
                    finally:
                        eccodes.codes_release(handle)
    return written
