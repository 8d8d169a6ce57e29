"""Time and peak memory of decoding messages of under 1 MB that stand for
tens of millions of values, and of the largest decodings the bound allows.

Each message is decoded by decode_values_with_tables in a fresh interpreter
under /usr/bin/time -v, so that the peak resident memory is that call's own.
A message under 1 MB must decode or be refused within about 1 GB and 2 s.

    python3 bench/decode_bound.py            # the _quorva on sys.path
    QUORVA_BUILD_DIR=build/dev python3 bench/decode_bound.py
"""

from __future__ import annotations

import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

from heavy_messages import zero_width_message  # noqa: E402

WMO_TABLES = "/usr/share/eccodes/definitions/bufr/tables/0/wmo/38"
KB = 1024

CASES = {
    "390 KB compressed, 65535 subsets x 750 columns": zero_width_message(750, 65535, compressed=True, size=390 * KB),
    "390 KB uncompressed, 33000 subsets x 750 columns": zero_width_message(750, 33000, compressed=False,
                                                                           size=390 * KB),
    "1 MB compressed, 65535 subsets x 765 columns": zero_width_message(765, 65535, compressed=True, size=1000 * KB),
    "1 MB uncompressed, 65535 subsets x 400 columns": zero_width_message(400, 65535, compressed=False,
                                                                         size=1000 * KB),
    "at the bound, compressed, 65535 subsets x 152 columns": zero_width_message(152, 65535, compressed=True,
                                                                              size=1000 * KB),
    "at the bound, uncompressed, 13333 subsets x 750 columns": zero_width_message(750, 13333, compressed=False,
                                                                                size=1000 * KB),
    "satellite shape, compressed, 28000 subsets x 200 columns": zero_width_message(200, 28000, compressed=True,
                                                                                   size=1000 * KB),
    "satellite shape, uncompressed, 28000 subsets x 200 columns": zero_width_message(200, 28000, compressed=False,
                                                                                     size=1000 * KB),
}

CHILD = """
import sys, time
if sys.argv[1]:
    sys.path.insert(0, sys.argv[1])
import _quorva
tables = _quorva.TableSet.from_eccodes(sys.argv[3])
data = open(sys.argv[2], "rb").read()
start = time.perf_counter()
try:
    outcome = f"{len(_quorva.decode_values_with_tables(data, tables))} values"
except ValueError as error:
    outcome = "ValueError: " + str(error)
print(f"{time.perf_counter() - start:.3f}|{outcome}")
"""


def main() -> int:
    build_dir = os.path.abspath(os.environ["QUORVA_BUILD_DIR"]) if os.environ.get("QUORVA_BUILD_DIR") else ""
    print(f"{'call s':>7} {'peak MB':>8}  message: outcome")
    with tempfile.TemporaryDirectory() as scratch:
        path = Path(scratch) / "message.bufr"
        for name, message in CASES.items():
            path.write_bytes(message)
            run = subprocess.run(["/usr/bin/time", "-v", sys.executable, "-c", CHILD, build_dir, str(path),
                                  WMO_TABLES], capture_output=True, text=True)
            peak_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))
            elapsed, _, outcome = run.stdout.strip().partition("|")
            print(f"{elapsed:>7} {peak_kb / KB:8.0f}  {name} ({len(message) // KB} KB): {outcome or run.stderr[-200:]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
