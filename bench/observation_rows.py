"""Time of quorva._engine.read_observations (the installed package) on a few
generic-reader queries, best of N calls, with 1 and 2 workers.

    python3 bench/observation_rows.py [REPEATS]

The SYNOP query reads /tmp/pdstudy_cat0.bufr, every decodable category-0
message of the corpus in one file; it is made here when missing. Tables are
loaded by the first call and kept by the process, as the package keeps them:
the first call is left out of the times.
"""

from __future__ import annotations

import sys
import time
from pathlib import Path

from quorva import _engine

CORPUS = Path(__file__).resolve().parents[2] / "shared" / "corpus"
DEFINITIONS = "/usr/share/eccodes/definitions"
SYNOP = Path("/tmp/pdstudy_cat0.bufr")


def synop_file() -> Path:
    """Every category-0 message of the corpus that decodes, one after the other."""
    if SYNOP.exists():
        return SYNOP
    parts = []
    for path in sorted(CORPUS.glob("*.bufr")):
        data = path.read_bytes()
        start = 0
        while (offset := data.find(b"BUFR", start)) >= 0 and offset + 8 <= len(data):
            length = int.from_bytes(data[offset + 4 : offset + 7], "big")
            message = data[offset : offset + length]
            start = offset + max(length, 4)
            rows = _engine.read_observations([message], DEFINITIONS, True, ["dataCategory"], [], [], [0], 1)
            if rows.num_rows and not rows.failures and rows.column(0)[1][:8] == (0).to_bytes(8, sys.byteorder):
                parts.append(message)
    SYNOP.write_bytes(b"".join(parts))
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
