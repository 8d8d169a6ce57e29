"""quorva.dask.read_bufr on a cluster of 1 and of 2 worker processes, against pdbufr
on a pool of 2 processes, over the corpus repeated to thousands of files.

    pip install ".[dask,test]"
    python bench/dask_scaling.py [copies] [files_per_partition] [rounds]

The files of ../shared/corpus are linked `copies` times (default 14: 2,128 files)
into a temporary directory. Each cluster (LocalCluster, processes, one thread
each) is started and warmed (every worker reads the corpus once: modules
imported, tables loaded) before it is timed; its times are the best of `rounds`
(default 7; 100 files a partition by default) of
`compute()` of the whole frame (the rows brought back to this process: some
seconds of transfer that no number of workers shortens) and of the reading
alone (the length of each partition). pdbufr (run as a black box) reads
each file in a `ProcessPoolExecutor(2)`; a file it cannot read is counted, not
fatal, and its rows are missing from its count. Printed: times, rows, the ratio
of 2 workers to 1 (target: 1.7x or more for the reading; compute() is shown
too) and pdbufr's time over quorva's.
"""

from __future__ import annotations

import concurrent.futures
import os
import sys
import tempfile
import time
import warnings
from pathlib import Path

# numpy would otherwise keep BLAS threads spinning on the shared cores.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

ROOT = Path(__file__).resolve().parent.parent
CORPUS = ROOT.parent / "shared" / "corpus"

import distributed  # noqa: E402

import quorva  # noqa: E402
import quorva.dask  # noqa: E402

COLUMNS = ["latitude", "longitude", "airTemperature"]
TARGET = 1.7


def linked_corpus(directory: Path, copies: int) -> list[str]:
    files = []
    for copy in range(copies):
        for path in sorted(CORPUS.glob("*.bufr")):
            link = directory / f"{copy:03}_{path.name}"
            link.symlink_to(path)
            files.append(str(link))
    return files


def dask_times(files: list[str], copies: int, workers: int, files_per_partition: int, rounds: int) -> dict[str, float]:
    """The best of `rounds` times of compute() of the whole frame (its rows brought
    to this process), and of the reading alone (each partition's length)."""
    with distributed.LocalCluster(
        n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None
    ) as cluster, distributed.Client(cluster) as client:
        # Every worker imports quorva and loads the tables of the corpus first.
        client.run(warm, files[: len(files) // copies])
        frame = quorva.dask.read_bufr(files, COLUMNS, files_per_partition=files_per_partition)
        times: dict[str, float] = {}
        for _ in range(rounds):
            for name, collection in (("compute()", frame), ("reading alone", frame.map_partitions(len))):
                start = time.perf_counter()
                result = client.compute(collection, sync=True)
                elapsed = time.perf_counter() - start
                times[name] = min(times.get(name, elapsed), elapsed)
                times["rows"] = len(result) if name == "compute()" else times["rows"]
        return times


def warm(files: list[str]) -> None:
    # The corpus holds messages that cannot be decoded; each worker would print a
    # warning for every one of them in every round.
    warnings.simplefilter("ignore", quorva.DecodeWarning)
    quorva.read_bufr(files, COLUMNS, workers=1)


def quiet_stderr() -> None:
    """ecCodes prints an error line for each message it cannot decode."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 2)
    os.close(devnull)


def pdbufr_file(path: str) -> int | None:
    """The rows pdbufr reads from one file, or None when it cannot read it."""
    import pdbufr

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return len(pdbufr.read_bufr(path, columns=COLUMNS))
        except Exception:
            return None


def pdbufr_time(files: list[str]) -> tuple[float, int, int]:
    with concurrent.futures.ProcessPoolExecutor(2, initializer=quiet_stderr) as pool:
        list(pool.map(pdbufr_file, files[:2]))  # warm: pdbufr and ecCodes imported
        start = time.perf_counter()
        counts = list(pool.map(pdbufr_file, files, chunksize=8))
        elapsed = time.perf_counter() - start
    return elapsed, sum(count for count in counts if count is not None), sum(count is None for count in counts)


def main() -> None:
    copies = int(sys.argv[1]) if len(sys.argv) > 1 else 14
    files_per_partition = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    warnings.simplefilter("ignore")
    with tempfile.TemporaryDirectory() as directory:
        files = linked_corpus(Path(directory), copies)
        print(f"{len(files)} files ({copies} links to each of the corpus), columns {COLUMNS}, "
              f"{files_per_partition} files a partition, best of {rounds} rounds")
        times = {workers: dask_times(files, copies, workers, files_per_partition, rounds) for workers in (1, 2)}
        for workers, found in times.items():
            print(f"quorva.dask, {workers} worker process{'es' if workers > 1 else ''}: compute() {found['compute()']:6.2f} s "
                  f"({found['rows']:.0f} rows), reading alone {found['reading alone']:6.2f} s")
        # The target is the reading's. compute() adds what no number of workers
        # shortens: one worker gathers every partition, concatenates them and sends
        # the whole frame to this process.
        ratio = times[1]["reading alone"] / times[2]["reading alone"]
        print(f"2 workers / 1 worker, reading alone: {ratio:.2f}x (target {TARGET}x: {'met' if ratio >= TARGET else 'MISSED'})")
        print(f"2 workers / 1 worker, compute(): {times[1]['compute()'] / times[2]['compute()']:.2f}x")
        slow, pdbufr_rows, failed = pdbufr_time(files)
        print(f"pdbufr, ProcessPoolExecutor(2): {slow:6.2f} s ({pdbufr_rows} rows); "
              f"{failed} files ({failed // copies} of the corpus) it cannot read")
        print(f"pdbufr / quorva.dask compute(), 2 processes each: {slow / times[2]['compute()']:.1f}x")


if __name__ == "__main__":
    main()
