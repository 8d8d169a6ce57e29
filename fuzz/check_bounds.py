#!/usr/bin/env python3
"""Time and peak memory of the fuzzers' decoding inputs of at most 1 KB, in the
release build of the Python module: every input is decoded once against the
WMO tables, then the slowest ones again, each in a fresh interpreter so that
its peak resident memory is its own. Fails when one takes a second or more, or
256 MB or more.

    QUORVA_BUILD_DIR=build/dev fuzz/check_bounds.py build/fuzz/corpus/decode ...
"""
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = os.environ.get("QUORVA_BUILD_DIR", str(ROOT / "build" / "dev"))
TABLES = "/usr/share/eccodes/definitions/bufr/tables/0/wmo/38"
LIMIT_BYTES = 1024
SLOWEST = 10

# Peak resident memory of this process image (VmHWM); ru_maxrss would carry
# the parent's peak across fork and exec.
CHILD = """
import sys, time

def peak_mb():
    with open("/proc/self/status") as status:
        line = next(line for line in status if line.startswith("VmHWM:"))
    return int(line.split()[1]) / 1024

sys.path.insert(0, sys.argv[1])
import _quorva
tables = _quorva.TableSet.from_eccodes(sys.argv[2])
data = open(sys.argv[3], "rb").read()
before = peak_mb()
start = time.perf_counter()
try:
    outcome = f"{len(_quorva.decode_values_with_tables(data, tables))} values"
except ValueError as error:
    outcome = str(error)
elapsed = time.perf_counter() - start
peak = peak_mb()
print(f"{elapsed:.4f}|{peak:.1f}|{before:.1f}|{outcome}")
"""


def main(directories):
    sys.path.insert(0, BUILD)
    import _quorva

    tables = _quorva.TableSet.from_eccodes(TABLES)
    timings = []
    for directory in directories:
        for path in pathlib.Path(directory).iterdir():
            data = path.read_bytes()
            if len(data) > LIMIT_BYTES:
                continue
            start = time.perf_counter()
            try:
                _quorva.decode_values_with_tables(data, tables)
            except ValueError:
                pass
            timings.append((time.perf_counter() - start, path))
    timings.sort(reverse=True)
    print(f"{len(timings)} inputs of at most {LIMIT_BYTES} bytes")
    failures = 0
    for _, path in timings[:SLOWEST]:
        result = subprocess.run([sys.executable, "-c", CHILD, BUILD, TABLES, str(path)],
                                capture_output=True, text=True, check=True)
        elapsed, peak, before, outcome = result.stdout.strip().split("|", 3)
        bad = float(elapsed) >= 1.0 or float(peak) >= 256
        failures += bad
        print(f"{'BAD' if bad else 'ok '} {float(elapsed) * 1000:8.1f} ms {float(peak):7.1f} MB peak"
              f" ({float(before):.1f} MB with the tables loaded)  {path.name}: {outcome[:70]}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
