"""Peak memory of decoding a file to columns, in this fresh process.

    QUORVA_BUILD_DIR=build/release python3 bench/columns_memory.py [file] [--workers N]

The file defaults to the largest of ../shared/corpus. After the imports and the
file's tables are loaded, the resident memory is read and its peak reset (Linux:
/proc/self/clear_refs); then quorva.read_columns(file) runs and the peak is read.
Its growth over the resident memory before is held
against the file's size plus 1.5 times the bytes of the output arrays (the
buffers of the Arrow table the columns give, each counted once). The peak after
handing the columns to pyarrow (which expands the values that compressed
subsets share) is shown too, not held to the target.
"""

from __future__ import annotations

import argparse
import os
import sys
import warnings
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
CORPUS = ROOT.parent / "shared" / "corpus"
DEFINITIONS = "/usr/share/eccodes/definitions"
TARGET = 1.5  # the output arrays' bytes that may be held beside the file's

if os.environ.get("QUORVA_BUILD_DIR"):
    sys.path.insert(0, os.environ["QUORVA_BUILD_DIR"])

import quorva  # noqa: E402


def status_bytes(field: str) -> int:
    """A memory figure of /proc/self/status (VmRSS, VmHWM), in bytes."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise LookupError(field)


def reset_peak() -> None:
    """The peak resident memory (VmHWM) starts again from the current one."""
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file", nargs="?", type=Path, default=max(CORPUS.glob("*.bufr"), key=lambda p: p.stat().st_size))
    parser.add_argument("--workers", type=int, default=1)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    tables = quorva.Tables(definitions_root=DEFINITIONS)
    for message in quorva.iter_messages(args.file):
        if message.message is not None:
            try:
                tables.for_message(message.message)
            except ValueError:
                pass
    before = status_bytes("VmRSS")
    reset_peak()
    columns = quorva.read_columns(args.file, workers=args.workers, tables=tables)
    grown = status_bytes("VmHWM") - before

    import pyarrow

    table = pyarrow.table(columns)
    exported = status_bytes("VmHWM") - before
    arrays = table.get_total_buffer_size()
    size = args.file.stat().st_size
    bound = size + TARGET * arrays
    mib = 2**20
    print(f"memory: {args.file.name}, {size / mib:.2f} MiB, {columns.num_rows} rows x {len(columns.column_names)} "
          f"columns, output arrays {arrays / mib:.2f} MiB, workers={args.workers}")
    print(f"  peak growth decoding to columns: {grown / mib:.2f} MiB; target <= file + {TARGET:g} x arrays = "
          f"{bound / mib:.2f} MiB {'met' if grown <= bound else 'NOT MET'}")
    print(f"  peak growth once handed to pyarrow: {exported / mib:.2f} MiB (shown, not held to the target)")


if __name__ == "__main__":
    main()
