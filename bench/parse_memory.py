"""Peak memory of parse_all_file on a large file, against the file's size.

Builds a file of about 300 MB from the edition 4 corpus messages repeated, then
runs parse_all_file on it in a fresh process under /usr/bin/time -v and prints
the ratio of peak resident memory to the file size (messages are parsed in
place, so it should stay close to 1).

    python3 bench/parse_memory.py [--size-mb 300]
"""

import argparse
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import _quorva

CORPUS = Path(__file__).resolve().parents[1].parent / "shared" / "corpus"


def parseable_messages() -> bytes:
    blobs = []
    for path in sorted(CORPUS.glob("*.bufr")):
        try:
            _quorva.parse_all_file(str(path))
        except ValueError:
            continue
        blobs.append(path.read_bytes())
    return b"".join(blobs)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=300)
    args = parser.parse_args()
    blob = parseable_messages()
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "large.bufr"
        with path.open("wb") as out:
            for _ in range(args.size_mb * 1_000_000 // len(blob)):
                out.write(blob)
        size = path.stat().st_size
        code = f"import _quorva; print(len(_quorva.parse_all_file({str(path)!r})))"
        run = subprocess.run(["/usr/bin/time", "-v", sys.executable, "-c", code], capture_output=True, text=True,
                             check=True)
        peak_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))
        print(f"file {size / 1e6:.1f} MB, {run.stdout.strip()} messages, peak RSS {peak_kb * 1024 / 1e6:.1f} MB, "
              f"ratio {peak_kb * 1024 / size:.3f}")


if __name__ == "__main__":
    main()
