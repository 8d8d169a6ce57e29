"""Loading one WMO table version directory, against merely reading its files.

Prints the ratio of the median load time of TableSet.from_eccodes to the median
time of reading the same files' bytes with Path.read_bytes.

    QUORVA_BUILD_DIR=build/dev python bench/table_load.py [table_dir] [repeats]
"""

import os
import statistics
import sys
import time
from pathlib import Path

if os.environ.get("QUORVA_BUILD_DIR"):
    sys.path.insert(0, os.environ["QUORVA_BUILD_DIR"])

from _quorva import TableSet  # noqa: E402

DEFAULT_DIR = Path("/usr/share/eccodes/definitions/bufr/tables/0/wmo/38")


def read_all(files):
    for path in files:
        path.read_bytes()


def median_seconds(action, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def load_and_read_seconds(table_dir: Path, repeats: int) -> dict:
    """Median seconds to load the directory and to merely read its files."""
    files = [table_dir / "element.table", table_dir / "sequence.def"]
    files += sorted((table_dir / "codetables").glob("*.table"))
    # Warm the page cache and both code paths first.
    read_all(files)
    tables = TableSet.from_eccodes(str(table_dir))
    return {
        "files": len(files),
        "bytes": sum(p.stat().st_size for p in files),
        "tables": tables,
        "read": median_seconds(lambda: read_all(files), repeats),
        "load": median_seconds(lambda: TableSet.from_eccodes(str(table_dir)), repeats),
    }


def main():
    table_dir = Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_DIR
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 51
    result = load_and_read_seconds(table_dir, repeats)
    read, load = result["read"], result["load"]
    print(f"{table_dir}: {result['files']} files, {result['bytes']} bytes, {result['tables']!r}")
    print(f"read bytes: {read * 1e3:.2f} ms   from_eccodes: {load * 1e3:.2f} ms   (medians of {repeats})")
    print(f"ratio load/read: {load / read:.2f}")


if __name__ == "__main__":
    main()
