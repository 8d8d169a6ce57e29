"""Time of quorva._engine.read_observations (the installed package) on a few
generic-reader queries, best of N calls, with 1 and 2 workers.

    python3 bench/observation_rows.py [REPEATS]

The SYNOP query reads /tmp/pdstudy_cat0.bufr, every category-0 message of
the corpus that ecCodes unpacks, in one file (tests/category_files.py, as the
read_bufr race makes it); it is made here when missing (needs eccodes). Tables are
loaded by the first call and kept by the process, as the package keeps them:
the first call is left out of the times.
"""

from __future__ import annotations

import sys
import time
from pathlib import Path

from quorva import _engine

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from category_files import SYNOP as SYNOP_CATEGORY, category_file  # noqa: E402

CORPUS = Path(__file__).resolve().parents[2] / "shared" / "corpus"
DEFINITIONS = "/usr/share/eccodes/definitions"
SYNOP = Path("/tmp/pdstudy_cat0.bufr")


def synop_file() -> Path:
    """Every category-0 message of the corpus that ecCodes unpacks, one after the other."""
    if not SYNOP.exists():
        category_file(CORPUS, SYNOP_CATEGORY, SYNOP)
    return SYNOP


QUERIES = [
    ("401 SYNOP messages: latitude, longitude, airTemperature", lambda: [str(synop_file())],
     ["latitude", "longitude", "airTemperature"], [], [], [0, 1, 2]),
    ("ias1_240: channelNumber in (100,)", lambda: [str(CORPUS / "ias1_240.bufr")],
     ["latitude", "longitude", "channelNumber", "scaledIasiRadiance"], [(2, "in", (100,))], [2], [0, 1, 2, 3]),
    ("cmwn_87: latitude, longitude, pressure", lambda: [str(CORPUS / "cmwn_87.bufr")],
     ["latitude", "longitude", "pressure"], [], [], [0, 1, 2]),
    ("amsa_55: latitude, longitude, brightnessTemperature", lambda: [str(CORPUS / "amsa_55.bufr")],
     ["latitude", "longitude", "brightnessTemperature"], [], [], [0, 1, 2]),
]  # fmt: skip


def main(repeats: int) -> None:
    for label, inputs, keys, filters, needs_value, required in QUERIES:
        files = inputs()
        for workers in (1, 2):
            rows = _engine.read_observations(files, DEFINITIONS, True, keys, filters, needs_value, required, workers)
            best = float("inf")
            for _ in range(repeats):
                start = time.perf_counter()
                _engine.read_observations(files, DEFINITIONS, True, keys, filters, needs_value, required, workers)
                best = min(best, time.perf_counter() - start)
            print(f"{label}, workers={workers}: {rows.num_rows} rows, best {best * 1e3:.2f} ms")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 20)
