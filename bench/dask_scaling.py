"""quorva.dask.read_bufr on a cluster of 1 and of 2 worker processes, against pdbufr
on a pool of 2 processes, over the corpus repeated to thousands of files.

    pip install ".[dask,test]"
    python bench/dask_scaling.py [copies] [files_per_partition]

The files of ../shared/corpus are linked `copies` times (default 14: 2,128 files)
into a temporary directory. Each cluster (LocalCluster, processes, one thread
each) is started and warmed (every worker reads the corpus once: modules
imported, tables loaded) before it is timed; its time is that of `compute()` of the whole
frame, the rows brought back to this process. pdbufr (run as a black box) reads
each file in a `ProcessPoolExecutor(2)`; a file it cannot read is counted, not
fatal, and its rows are missing from its count. Printed: times, rows, the ratio
of 2 workers to 1 (target: 1.7x or more) and pdbufr's time over quorva's.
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


def dask_time(files: list[str], workers: int, files_per_partition: int) -> tuple[float, int]:
    with distributed.LocalCluster(
        n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None
    ) as cluster, distributed.Client(cluster) as client:
        # Every worker imports quorva and loads the tables of the corpus first.
        client.run(warm, files[: len(files) // copies_of(files)])
        frame = quorva.dask.read_bufr(files, COLUMNS, files_per_partition=files_per_partition)
        start = time.perf_counter()
        rows = len(client.compute(frame, sync=True))
        return time.perf_counter() - start, rows


def copies_of(files: list[str]) -> int:
    return len({Path(file).name.split("_", 1)[0] for file in files})


def warm(files: list[str]) -> None:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        quorva.read_bufr(files, COLUMNS, workers=1)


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
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        list(pool.map(pdbufr_file, files[:2]))  # warm: pdbufr and ecCodes imported
        start = time.perf_counter()
        counts = list(pool.map(pdbufr_file, files, chunksize=8))
        elapsed = time.perf_counter() - start
    return elapsed, sum(count for count in counts if count is not None), sum(count is None for count in counts)


def main() -> None:
    copies = int(sys.argv[1]) if len(sys.argv) > 1 else 14
    files_per_partition = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    warnings.simplefilter("ignore")
    with tempfile.TemporaryDirectory() as directory:
        files = linked_corpus(Path(directory), copies)
        print(f"{len(files)} files ({copies} links to each of the corpus), columns {COLUMNS}, "
              f"{files_per_partition} files a partition")
        one, rows = dask_time(files, 1, files_per_partition)
        print(f"quorva.dask, 1 worker process:   {one:7.2f} s  {rows} rows")
        two, rows_two = dask_time(files, 2, files_per_partition)
        print(f"quorva.dask, 2 worker processes: {two:7.2f} s  {rows_two} rows")
        ratio = one / two
        print(f"2 workers / 1 worker: {ratio:.2f}x (target {TARGET}x: {'met' if ratio >= TARGET else 'MISSED'})")
        slow, pdbufr_rows, failed = pdbufr_time(files)
        print(f"pdbufr, ProcessPoolExecutor(2):  {slow:7.2f} s  {pdbufr_rows} rows; "
              f"{failed} files ({failed // copies} of the corpus) it cannot read")
        print(f"pdbufr / quorva.dask (2 workers each): {slow / two:.1f}x")


if __name__ == "__main__":
    main()
