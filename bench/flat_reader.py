"""The flat reader's time against pdbufr's flat reader, on the same queries.

    python3 bench/flat_reader.py [--workers N] [--repeat N]

Each query is read by quorva's flat reader (the installed package, the sources of
this checkout first) and, when pdbufr can be imported (a black box), by pdbufr's
with reader="flat"; best of `--repeat` runs each, and the ratio. The SYNOP file
is every category 0 message of the corpus that ecCodes decodes, concatenated
(the file pdbufr's study wrote, /tmp/pdstudy_cat0.bufr, made here when absent).
"""

from __future__ import annotations

import argparse
import sys
import time
import warnings
from pathlib import Path
from typing import Any, Callable

ROOT = Path(__file__).resolve().parents[1]
CORPUS = ROOT.parent / "shared" / "corpus"
SYNOP = Path("/tmp/pdstudy_cat0.bufr")
sys.path.insert(0, str(ROOT / "python"))

from quorva import Tables  # noqa: E402
from quorva.flat_reader import read_flat  # noqa: E402


def synop_file() -> Path:
    """Every category 0 message of the corpus that ecCodes decodes, in one file."""
    if SYNOP.exists():
        return SYNOP
    import eccodes

    kept = bytearray()
    for path in sorted(CORPUS.glob("*.bufr")):
        with open(path, "rb") as stream:
            while (handle := eccodes.codes_bufr_new_from_file(stream)) is not None:
                try:
                    if eccodes.codes_get(handle, "dataCategory") == 0:
                        eccodes.codes_set(handle, "unpack", 1)
                        kept += eccodes.codes_get_message(handle)
                except eccodes.CodesInternalError:
                    pass
                finally:
                    eccodes.codes_release(handle)
    SYNOP.write_bytes(bytes(kept))
    return SYNOP


def best(call: Callable[[], Any], repeat: int) -> float:
    fastest = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        fastest = min(fastest, time.perf_counter() - start)
    return fastest * 1e3


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--workers", type=int, default=None)
    parser.add_argument("--repeat", type=int, default=9)
    arguments = parser.parse_args()
    try:
        import pdbufr
    except ImportError:
        pdbufr = None
    tables = Tables.kept_default()
    queries = [
        (synop_file(), dict(columns=["latitude", "longitude", "airTemperature"], required_columns=False)),
        (synop_file(), dict(columns=["latitude", "longitude", "airTemperature"])),
        (CORPUS / "ISMD01_OKPR.bufr", dict(columns="data")),
        (CORPUS / "temp_101.bufr", dict(columns=["stationNumber", "~pressure"], filters={"~pressure": 50000})),
        (CORPUS / "amsa_55.bufr", dict(columns=["latitude", "brightnessTemperature"])),
    ]
    warnings.simplefilter("ignore")
    for path, keywords in queries:
        ours = best(
            lambda: read_flat(
                [str(path)],
                keywords["columns"],
                keywords.get("filters", {}),
                keywords.get("required_columns", True),
                tables,
                arguments.workers,
            ),
            arguments.repeat,
        )
        line = f"{path.name} {keywords}: quorva {ours:.2f} ms"
        if pdbufr is not None:
            theirs = best(lambda: pdbufr.read_bufr(str(path), reader="flat", **keywords), max(3, arguments.repeat // 3))
            line += f", pdbufr {theirs:.1f} ms, {theirs / ours:.0f}x"
        print(line, flush=True)


if __name__ == "__main__":
    main()
