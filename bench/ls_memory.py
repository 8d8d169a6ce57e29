"""Peak memory and run time of `quorva ls` on a large sparse file.

Makes a sparse file (5 GB by default) holding a real message at a few offsets,
runs `python -m quorva ls` on it under /usr/bin/time -v with the package in
python/ of this tree, prints its peak resident memory and elapsed time, and
deletes the file. The command reads files in windows, so its peak should stay
near one window plus one message whatever the file's size.

    python3 bench/ls_memory.py [--size-gb 5] [--dir /tmp]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
EXAMPLE = ROOT / "examples" / "synop_example.bufr"


def sparse_file(path: Path, size: int, message: bytes, count: int = 4) -> list[int]:
    """A file of `size` zero bytes (a hole) with `message` written at `count` offsets."""
    offsets = [size * k // count for k in range(count)]
    with open(path, "wb") as stream:
        stream.truncate(size)
        for offset in offsets:
            stream.seek(offset)
            stream.write(message)
    return offsets


def measure(path: Path) -> tuple[int, float, float, str]:
    """Peak resident kB, elapsed and CPU seconds, and standard output of `quorva ls path`."""
    environment = {**os.environ, "PYTHONPATH": str(ROOT / "python")}
    result = subprocess.run(
        ["/usr/bin/time", "-v", sys.executable, "-m", "quorva", "ls", str(path)],
        capture_output=True,
        text=True,
        env=environment,
    )
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))
    clock = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", result.stderr)
    hours, minutes, seconds = clock.groups()
    elapsed = int(hours or 0) * 3600 + int(minutes) * 60 + float(seconds)
    cpu = sum(float(re.search(rf"{kind} time \(seconds\): ([\d.]+)", result.stderr).group(1)) for kind in ("User", "System"))
    return peak, elapsed, cpu, result.stdout


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-gb", type=float, default=5.0)
    parser.add_argument("--dir", default=tempfile.gettempdir())
    args = parser.parse_args()
    size = int(args.size_gb * 2**30)
    path = Path(args.dir) / f"quorva-ls-{os.getpid()}.bufr"
    try:
        offsets = sparse_file(path, size, EXAMPLE.read_bytes())
        peak, elapsed, cpu, out = measure(path)
    finally:
        path.unlink(missing_ok=True)
    rows = out.splitlines()[1:]
    print(f"file: {size / 2**30:.1f} GiB, messages written at {offsets}")
    print(f"messages listed: {len(rows)}")
    print(f"peak RSS: {peak / 1024:.1f} MiB; elapsed: {elapsed:.1f} s; CPU (user + system): {cpu:.1f} s")


if __name__ == "__main__":
    main()
