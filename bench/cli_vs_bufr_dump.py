"""Whole-process times and output sizes of `quorva dump --format json|csv FILE`
against ecCodes' `bufr_dump -jf FILE`, each in a fresh process: per file the
median time of each and the ratio bufr_dump / quorva (above 1: quorva is
faster), and the size of each output with its ratio to bufr_dump's JSON (at
most 1.5 is the bound). Files that bufr_dump cannot dump are listed apart.

    python bench/cli_vs_bufr_dump.py [--runs N] [--quorva "COMMAND"] [FILE...]

Without files: every corpus file, then the largest compressed one again on its
own line. The quorva command defaults to the `quorva` command installed with
this interpreter (in its scripts directory: not a pyenv shim on PATH, whose own
start-up would be timed), else `python -m quorva`. Uses hyperfine when it is installed, else repeated runs
timed here.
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
import sysconfig
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CORPUS = ROOT.parent / "shared" / "corpus"
FORMATS = ("json", "csv")


def compressed_files() -> list[Path]:
    """The corpus files whose every message is compressed (section 3 flag)."""
    found = []
    for path in sorted(CORPUS.glob("*.bufr")):
        content = path.read_bytes()
        flags = []
        start = content.find(b"BUFR")
        while start >= 0 and start + 8 <= len(content):
            edition = content[start + 7]
            section1 = start + (8 if edition >= 2 else 4)
            length1 = int.from_bytes(content[section1 : section1 + 3], "big")
            has_section2 = content[section1 + (9 if edition == 4 else 7)] & 0x80 if section1 + 10 < len(content) else 0
            section3 = section1 + length1
            if has_section2:
                section3 += int.from_bytes(content[section3 : section3 + 3], "big")
            if section3 + 7 > len(content):
                break
            flags.append(bool(content[section3 + 6] & 0x40))
            total = int.from_bytes(content[start + 4 : start + 7], "big")
            start = content.find(b"BUFR", start + max(total, 4))
        if flags and all(flags):
            found.append(path)
    return found


def quorva_command() -> str:
    installed = Path(sysconfig.get_path("scripts")) / "quorva"
    return shlex.quote(str(installed)) if installed.is_file() else f"{shlex.quote(sys.executable)} -m quorva"


def hyperfine_medians(commands: list[str], runs: int) -> list[float]:
    with tempfile.TemporaryDirectory() as scratch:
        report = os.path.join(scratch, "report.json")
        subprocess.run(
            ["hyperfine", "--style", "none", "--warmup", "2", "--runs", str(runs), "-N",
             "--export-json", report, *commands],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        with open(report) as stream:
            return [result["median"] for result in json.load(stream)["results"]]


def repeated_medians(commands: list[str], runs: int) -> list[float]:
    """Each command run `runs` times after one warm-up, the commands taking turns
    so that a change in the machine's load falls on all of them alike."""
    argvs = [shlex.split(command) for command in commands]
    times: list[list[float]] = [[] for _ in commands]
    for round in range(runs + 1):
        for argv, spent in zip(argvs, times):
            start = time.perf_counter()
            subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if round:
                spent.append(time.perf_counter() - start)
    return [statistics.median(spent) for spent in times]


def output_size(command: str) -> int | None:
    """The bytes the command writes, or None when it fails."""
    done = subprocess.run(shlex.split(command), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return len(done.stdout) if done.returncode == 0 else None


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="*", type=Path)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--quorva", default=quorva_command(), help="the quorva command to time")
    args = parser.parse_args()
    files = args.files
    if not files:
        compressed = compressed_files()
        largest = max(compressed, key=lambda path: path.stat().st_size)
        files = sorted(CORPUS.glob("*.bufr")) + [largest]
        print(f"largest compressed file: {largest.name} (on the last line)")
    measure = hyperfine_medians if shutil.which("hyperfine") else repeated_medians
    print(f"quorva: {args.quorva}; timer: {'hyperfine' if measure is hyperfine_medians else 'repeated runs'}, "
          f"median of {args.runs}")
    print(f"{'file':<28} {'bytes':>8} {'ec ms':>7} {'json ms':>8} {'x':>5} {'csv ms':>7} {'x':>5}"
          f" {'ec size':>9} {'json':>6} {'csv':>6}")
    speed = {name: [] for name in FORMATS}
    sizes = {name: [] for name in FORMATS}
    failing = []
    for path in files:
        target = shlex.quote(str(path))
        commands = [f"bufr_dump -jf {target}"] + [f"{args.quorva} dump --format {name} {target}" for name in FORMATS]
        theirs_size = output_size(commands[0])
        if theirs_size is None:
            failing.append(path.name)
            continue
        ours_sizes = [subprocess.run(shlex.split(c), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
                      for c in commands[1:]]
        theirs, *ours = measure(commands, args.runs)
        cells = []
        for name, spent, output in zip(FORMATS, ours, ours_sizes):
            speed[name].append(theirs / spent)
            sizes[name].append(len(output) / theirs_size)
            cells.append(f"{spent * 1000:>8.1f} {theirs / spent:>5.2f}")
        print(f"{path.name:<28} {path.stat().st_size:>8} {theirs * 1000:>7.1f} {cells[0]} {cells[1][1:]}"
              f" {theirs_size:>9} {sizes['json'][-1]:>6.2f} {sizes['csv'][-1]:>6.2f}", flush=True)
    for name in FORMATS:
        if speed[name]:
            slower = sum(ratio < 1 for ratio in speed[name])
            larger = sum(ratio > 1.5 for ratio in sizes[name])
            print(f"{name}: time ratio bufr_dump/quorva geometric mean {statistics.geometric_mean(speed[name]):.2f},"
                  f" min {min(speed[name]):.2f}, slower on {slower} of {len(speed[name])};"
                  f" size ratio max {max(sizes[name]):.2f}, above 1.5 on {larger}")
    if failing:
        print(f"bufr_dump fails on: {', '.join(failing)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
