"""Time and peak memory of decoding hostile messages of at most 1 KB.

Each message runs in a fresh interpreter so that its peak resident memory is
its own. Every one must fail with a ValueError, within a second and well under
256 MB.

    QUORVA_BUILD_DIR=build/dev python bench/hostile_messages.py
"""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

from bufr_builder import BitWriter, build_message  # noqa: E402

DEFINITIONS = "/usr/share/eccodes/definitions"


def factor(count: int, width: int = 16) -> BitWriter:
    return BitWriter().uint(count, width)


def shared_texts(columns: int) -> BitWriter:
    data = BitWriter().uint(65535, 16).uint(0, 6)
    for _ in range(columns):
        data.text("ABCDEFGHIJ", 80).uint(0, 6)
    return data


HOSTILE = {
    "delayed x fixed replication of an operator": build_message([102000, 31002, 101255, 201130], factor(65535)),
    "fixed replications nested four deep": build_message([104255, 103255, 102255, 101255, 201130]),
    "fixed replications nested 60 deep": build_message([100000 + k * 1000 + 255 for k in range(60, 0, -1)] + [201130]),
    "delayed x fixed replication of an operator value": build_message([102000, 31002, 101255, 222000], factor(65535)),
    "a 38-bit factor of all ones over an operator value": build_message(
        [201150, 101000, 31002, 222000], BitWriter().ones(38)),
    "65535 subsets of descriptors that read nothing": build_message([101255, 201130], subsets=65535),
    "compressed, 65535 subsets, operator values": build_message(
        [101000, 31002, 222000], factor(65535).uint(0, 6), subsets=65535, compressed=True),
    "compressed, 65535 subsets, NBINC 0 elements": build_message(
        [101000, 31002, 1001], BitWriter().uint(65535, 16).uint(0, 6).raw_bytes(bytes(900)), subsets=65535,
        compressed=True),
    "compressed, 65535 subsets, 80-bit shared texts": build_message(
        [208010, 101000, 31002, 1015], shared_texts(80),
        subsets=65535, compressed=True),
}

CHILD = """
import resource, sys, time
sys.path.insert(0, sys.argv[1])
import _quorva
data = open(sys.argv[2], "rb").read()
start = time.perf_counter()
try:
    _quorva.decode_values_with_definitions(data, sys.argv[3])
    outcome = "decoded"
except ValueError as error:
    outcome = "ValueError: " + str(error)
elapsed = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(f"{elapsed * 1000:.1f}|{peak:.1f}|{outcome}")
"""


def main() -> int:
    build_dir = os.environ.get("QUORVA_BUILD_DIR", str(ROOT / "build" / "dev"))
    scratch = Path(os.environ.get("TMPDIR", "/tmp")) / "quorva-hostile"
    scratch.mkdir(exist_ok=True)
    baseline = subprocess.run([sys.executable, "-c", "import resource; print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)"],
                              capture_output=True, text=True).stdout.strip()
    print(f"peak memory of a bare interpreter: {float(baseline):.1f} MB")
    failures = 0
    for name, message in HOSTILE.items():
        assert len(message) <= 1024, (name, len(message))
        path = scratch / "message.bufr"
        path.write_bytes(message)
        result = subprocess.run([sys.executable, "-c", CHILD, build_dir, str(path), DEFINITIONS],
                                capture_output=True, text=True)
        elapsed, peak, outcome = result.stdout.strip().split("|", 2)
        ok = outcome.startswith("ValueError") and float(elapsed) < 1000 and float(peak) < 256
        failures += not ok
        print(f"{'ok ' if ok else 'BAD'} {len(message):5d} B  {float(elapsed):8.1f} ms  {float(peak):7.1f} MB  {name}: {outcome}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
