"""Time of quorva.iter_messages over buffers dense with "BUFR" markers.

Every marker of such a buffer is a message that cannot be framed; the scan must
cost time in proportion to the buffer, not to the square of its markers. Prints
the seconds per buffer size (best of a few runs) for the package in python/ of
this tree.

    python3 bench/scan_markers.py [size_mb ...]
"""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))

import quorva  # noqa: E402


def seconds_to_scan(buffer: bytes, repeats: int = 3) -> tuple[float, int]:
    best, count = float("inf"), 0
    for _ in range(repeats):
        start = time.perf_counter()
        count = sum(1 for _ in quorva.iter_messages(buffer))
        best = min(best, time.perf_counter() - start)
    return best, count


def main() -> None:
    sizes = [float(arg) for arg in sys.argv[1:]] or [0.4, 2.0]
    for size in sizes:
        buffer = b"BUFR" * int(size * 1e6 / 4)
        seconds, count = seconds_to_scan(buffer, repeats=1 if size > 1 else 3)
        print(f"{size:5.1f} MB of markers: {count} messages in {seconds:.3f} s")


if __name__ == "__main__":
    main()
