"""Whole-process times of `quorva dump --format json FILE` against ecCodes'
`bufr_dump -jf FILE` on the same files, each in a fresh process; prints the ratio
bufr_dump / quorva per file (above 1: quorva is faster).

    python bench/cli_vs_bufr_dump.py [--runs N] [--quorva "COMMAND"] [--all] [FILE...]

--all times every corpus file whose messages are all of edition 4.

The quorva command defaults to the installed `quorva` script, else `python -m quorva`.
Uses hyperfine when it is installed, else repeated runs timed here.
"""

from __future__ import annotations

import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CORPUS = ROOT.parent / "shared" / "corpus"
# Small and large edition 4 files, compressed and not, that both programs decode.
DEFAULT_FILES = [
    ROOT / "examples" / "synop_example.bufr",
    CORPUS / "uegabe.bufr",
    CORPUS / "IUSK73_AMMC_182300.bufr",
    CORPUS / "ISMD01_OKPR.bufr",
    CORPUS / "gsd1_208.bufr",
    CORPUS / "itrg_208.bufr",
    CORPUS / "sentinel1.bufr",
    CORPUS / "aben_55.bufr",
    CORPUS / "mhen_55.bufr",
    CORPUS / "IUSK73_AMMC_040000.bufr",
]


def edition4_corpus_files() -> list[Path]:
    files = []
    for path in sorted(CORPUS.glob("*.bufr")):
        content = path.read_bytes()
        editions = {content[i + 7] for i in range(len(content) - 8) if content.startswith(b"BUFR", i)}
        if editions == {4}:
            files.append(path)
    return files


def quorva_command() -> str:
    script = shutil.which("quorva")
    return shlex.quote(script) if script else f"{shlex.quote(sys.executable)} -m quorva"


def hyperfine_means(commands: list[str], runs: int) -> list[float]:
    with tempfile.TemporaryDirectory() as scratch:
        report = os.path.join(scratch, "report.json")
        subprocess.run(
            ["hyperfine", "--style", "none", "--warmup", "2", "--runs", str(runs), "-N",
             "--export-json", report, *commands],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        with open(report) as stream:
            return [result["mean"] for result in json.load(stream)["results"]]


def repeated_means(commands: list[str], runs: int) -> list[float]:
    means = []
    for command in commands:
        argv = shlex.split(command)
        times = []
        for _ in range(runs + 2):
            start = time.perf_counter()
            subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            times.append(time.perf_counter() - start)
        means.append(statistics.mean(times[2:]))
    return means


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="*", type=Path)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--quorva", default=quorva_command(), help="the quorva command to time")
    parser.add_argument("--all", action="store_true", help="every edition 4 corpus file")
    args = parser.parse_args()
    files = args.files or (edition4_corpus_files() if args.all else DEFAULT_FILES)
    measure = hyperfine_means if shutil.which("hyperfine") else repeated_means
    print(f"quorva: {args.quorva}; timer: {'hyperfine' if measure is hyperfine_means else 'repeated runs'}")
    print(f"{'file':<28} {'bytes':>9} {'quorva ms':>10} {'bufr_dump ms':>13} {'ratio':>7}")
    ratios = []
    for path in files:
        target = shlex.quote(str(path))
        # Both must succeed on the file, or the comparison says nothing.
        for command in (f"{args.quorva} dump --format json {target}", f"bufr_dump -jf {target}"):
            done = subprocess.run(shlex.split(command), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                print(f"{path.name}: skipped, `{command}` failed: {done.stderr.strip()[:200]}")
                break
        else:
            ours, theirs = measure(
                [f"{args.quorva} dump --format json {target}", f"bufr_dump -jf {target}"], args.runs
            )
            ratios.append(theirs / ours)
            print(f"{path.name:<28} {path.stat().st_size:>9} {ours * 1000:>10.1f} {theirs * 1000:>13.1f} {theirs / ours:>7.2f}")
    if ratios:
        print(f"geometric mean ratio (bufr_dump / quorva): {statistics.geometric_mean(ratios):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
