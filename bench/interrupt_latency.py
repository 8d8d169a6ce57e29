"""How soon a long call raises KeyboardInterrupt after Ctrl-C (SIGINT).

A fresh interpreter starts the call; after a delay the parent sends SIGINT and
notes the time; the child notes when its SIGINT handler runs (the call saw the
signal) and when KeyboardInterrupt reaches the caller (the call has also
released what it built). Both clocks are CLOCK_MONOTONIC, shared by the
processes. The decodings are the largest the
value ceiling allows (about 10 million values), interrupted while the core
decodes and while the values become Python objects.

    python3 bench/interrupt_latency.py
    QUORVA_BUILD_DIR=build/dev python3 bench/interrupt_latency.py
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
WMO_TABLES = "/usr/share/eccodes/definitions/bufr/tables/0/wmo/38"

CHILD = """
import signal, sys, time
sys.path[:0] = [p for p in (sys.argv[1], sys.argv[2]) if p]
import _quorva
from heavy_messages import zero_width_message
call = sys.argv[3]
if call.startswith("decode"):
    compressed = call.endswith("compressed") and not call.endswith("uncompressed")
    tables = _quorva.TableSet.from_eccodes(sys.argv[4])
    data = zero_width_message(152 if compressed else 750, 65535 if compressed else 13333, compressed=compressed,
                              size=1000 * 1024)
    run = lambda: _quorva.decode_values_with_tables(data, tables)
else:
    run = lambda: getattr(_quorva, call)("/dev/zero")
seen = []
def on_sigint(*_):
    seen.append(time.monotonic())
    raise KeyboardInterrupt
signal.signal(signal.SIGINT, on_sigint)
print("started", flush=True)
start = time.monotonic()
try:
    run()
    print(f"finished after {time.monotonic() - start:.3f} s")
except KeyboardInterrupt:
    print(f"interrupted {seen[0]:.6f} {time.monotonic():.6f}")
"""

CASES = [
    ("parse_file", 0.5),
    ("parse_all_file", 0.5),
    ("parse_all_file", 2.0),
    ("decode uncompressed", 0.1),
    ("decode uncompressed", 0.4),
    ("decode compressed", 0.05),
    ("decode compressed", 0.3),
]


def main() -> int:
    build_dir = os.path.abspath(os.environ["QUORVA_BUILD_DIR"]) if os.environ.get("QUORVA_BUILD_DIR") else ""
    print("ms to the handler / to KeyboardInterrupt in the caller, 5 runs: call (SIGINT after)")
    for call, delay in CASES:
        latencies = []
        for _ in range(5):
            child = subprocess.Popen([sys.executable, "-c", CHILD, build_dir, str(ROOT / "tests"), call, WMO_TABLES],
                                     stdout=subprocess.PIPE, text=True)
            assert child.stdout.readline() == "started\n"
            time.sleep(delay)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            out, _ = child.communicate(timeout=120)
            outcome, *stamps = out.split()
            latencies.append("/".join(f"{(float(t) - sent) * 1000:.0f}" for t in stamps)
                             if outcome == "interrupted" else out.strip())
        print(f"{', '.join(latencies)}  {call} ({delay} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
