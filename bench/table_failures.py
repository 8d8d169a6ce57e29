"""Memory kept by quorva.Tables after many messages whose tables fail to load.

Decodes 2,000 messages of about 10 KB each whose header asks for a master table
that the definitions root lacks, one message at a time, and prints the
memory still allocated afterwards (tracemalloc) against before. A failure is
remembered once per header; nothing of each message should stay alive.

    python3 bench/table_failures.py [--messages 2000] [--definitions /usr/share/eccodes/definitions]
"""

import argparse
import sys
import tracemalloc
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "tests"))

import quorva  # noqa: E402
from bufr_builder import build_message  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--messages", type=int, default=2000)
    parser.add_argument("--definitions", default="/usr/share/eccodes/definitions")
    args = parser.parse_args()
    tables = quorva.Tables(definitions_root=args.definitions)
    # A fresh copy of the message each time, as when read from a file. Master
    # table 7 is in no definitions root (a newer version of an installed master
    # table would be read with its newest version).
    message = build_message([12101], bytes(10_000), master_table=7)
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    errors = 0
    for _ in range(args.messages):
        for decoded in quorva.iter_decoded(bytearray(message), tables):
            errors += decoded.error is not None
    kept = tracemalloc.get_traced_memory()[0] - before
    print(f"{errors} of {args.messages} messages failed; memory kept: {kept / 2**20:.2f} MiB")


if __name__ == "__main__":
    main()
