"""Tables of observations of many files as a Dask DataFrame: `read_bufr`.

Each partition is one file, or a group of consecutive files, read by
`quorva.read_bufr` where the partition is computed. The columns (Dask's metadata)
come from the first file alone, read once here: reading every file to learn its
columns would cost as much as the work itself. Every partition is then conformed
to them, and one with a column they lack is an error, never dropped data.

Failures are found per file: a message that cannot be decoded, or a file that
cannot be read, is reported with its file and leaves the others whole.
"""

from __future__ import annotations

import glob
import os
import warnings

try:
    import dask.dataframe
    import pandas  # type: ignore[import-untyped, unused-ignore]
    from dask.dataframe.utils import make_meta  # type: ignore[attr-defined, unused-ignore]
    from dask.delayed import delayed
except ImportError as error:
    raise ImportError(f'quorva.dask needs dask[dataframe] ({error}): pip install "quorva[dask]"') from error

from . import observations
from .decoding import DecodeWarning
from .tables import Tables

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Iterable, Union

    Paths = Union[str, os.PathLike[str], Iterable[Union[str, os.PathLike[str]]]]
    # A failure: the file, the message's number in it (0 for the file itself), the reason.
    Failure = tuple[str, int, str]

FAILURE_COLUMNS = ("file", "message", "error")
# Each process loads a table set once for all the partitions it reads.
KEPT_TABLES: dict[tuple[str | None, str | None], Tables] = {}


def read_bufr(
    paths_or_glob: Paths,
    columns: str | Iterable[str] = (),
    filters: dict[str, Any] | None = None,
    required_columns: bool | Iterable[str] = True,
    reader: str = "generic",
    *,
    files_per_partition: int = 1,
    tables: Tables | None = None,
    meta: Any = None,
    storage_options: dict[str, Any] | None = None,
    failures: bool = False,
) -> Any:
    """A Dask DataFrame of the observations in many BUFR files, as `quorva.read_bufr`
    gives them: computed, its rows are those of `quorva.read_bufr` over the same files.

    `paths_or_glob` is a path, a glob (its matches sorted) or a list of paths and
    globs, in that order; local paths, or fsspec URLs (`s3://bucket/*.bufr`,
    `gs://...`) opened with `storage_options`. A local file is read by quorva itself,
    a remote one fetched whole as bytes. A glob that matches nothing raises
    `FileNotFoundError`. `columns`, `filters`, `required_columns`, `reader` and
    `tables` are those of `quorva.read_bufr`, checked here before any task runs.

    A partition holds `files_per_partition` consecutive files (one by default):
    group small files so that each task does enough work. Each partition has its
    own RangeIndex, from 0; the index of the whole frame is therefore not unique
    (`reset_index(drop=True)` after `compute()` numbers the rows once).

    The columns are those of the first file (read once, here) or `meta` (a pandas
    DataFrame, or what Dask takes as meta). With explicit `columns`, the generic
    reader's columns are the first file's followed by the requested keys it lacks.
    A partition without one of them gets it as missing values; a partition with a
    column they lack raises ValueError naming the file and the column (the flat
    reader's columns vary with the files: pass `meta=` or explicit `columns`).
    Dtypes are left as each partition reads them (a column without any value takes
    meta's dtype, and a key without any value in the first file is taken as
    numbers), so that `compute()` promotes them as `quorva.read_bufr` over all the
    files does; no value is cast.

    A message that cannot be decoded, or a file that cannot be read, leaves the
    other messages and files whole. By default each is a `DecodeWarning`, raised
    where its partition is computed ("FILE: message N: reason", "FILE: reason").
    With `failures=True` the result is `(frame, failures)`: `failures` is a second
    Dask DataFrame with a row per failure, `file`, `message` (its number in the
    file, from 1; 0 for the file itself) and `error`, made by the same tasks, so
    that `dask.compute(frame, failures)` reads each file once.

    The decoding runs without the GIL, but building each partition's pandas frame
    holds it: workers as processes with one thread each (`dask worker --nthreads 1
    --nworkers N`, `LocalCluster(threads_per_worker=1)`) scale best.
    """
    # read_bufr over no input checks the arguments exactly as it does for files.
    observations.read_bufr([], columns, filters, required_columns, reader, tables=tables)
    if isinstance(files_per_partition, bool) or not isinstance(files_per_partition, int):
        raise TypeError(f"files_per_partition must be an int, not {type(files_per_partition).__name__}")
    if files_per_partition < 1:
        raise ValueError(f"files_per_partition must be at least 1, not {files_per_partition}")
    if storage_options is not None and not isinstance(storage_options, dict):
        raise TypeError(f"storage_options must be a dict, not {type(storage_options).__name__}")
    if not isinstance(failures, bool):
        raise TypeError(f"failures must be True or False, not {failures!r}")
    options = storage_options or {}
    files = matching_files(paths_or_glob, options)
    query = Query(columns, filters, required_columns, reader, tables, options)
    if meta is None:
        meta = first_file_meta(files, query)
    else:
        meta = make_meta(meta)  # type: ignore[no-untyped-call, unused-ignore]
        if not isinstance(meta, pandas.DataFrame):
            raise TypeError(f"meta must describe a DataFrame, not a {type(meta).__name__}")
        meta = meta.iloc[:0]
    groups = [files[i : i + files_per_partition] for i in range(0, len(files), files_per_partition)]
    read = delayed(read_partition, pure=True, nout=2 if failures else None)
    parts = [read(group, query, meta, failures) for group in groups]
    if not failures:
        return dask.dataframe.from_delayed(parts, meta=meta, verify_meta=False)
    frame = dask.dataframe.from_delayed([part[0] for part in parts], meta=meta, verify_meta=False)
    failed = dask.dataframe.from_delayed([part[1] for part in parts], meta=failure_frame([]), verify_meta=False)
    return frame, failed


class Query:
    """The arguments of read_bufr that every task reads its files with."""

    def __init__(
        self,
        columns: Any,
        filters: dict[str, Any] | None,
        required_columns: Any,
        reader: str,
        tables: Tables | None,
        storage_options: dict[str, Any],
    ) -> None:
        self.columns = columns if isinstance(columns, str) else list(columns)
        self.filters = filters
        self.required_columns = required_columns
        self.reader = reader
        # Table sets do not travel between processes; where they are loaded from does.
        self.tables = None if tables is None else (tables.table_dir, tables.definitions_root)
        self.storage_options = storage_options

    def __dask_tokenize__(self) -> object:
        return (self.columns, self.filters, self.required_columns, self.reader, self.tables, self.storage_options)

    def read(self, files: list[str]) -> tuple[Any, list[Failure]]:
        """The table of `files` (several only when local) and their failures: a file
        that cannot be read (the table then None), or each message that cannot be
        decoded."""
        sink: list[tuple[str, int, str]] = []
        token = observations.failure_sink.set(sink)
        try:
            sources = [local_path(file) if is_local(file) else remote_bytes(file, self.storage_options) for file in files]
            frame = observations.read_bufr(
                sources, self.columns, self.filters, self.required_columns, self.reader,
                tables=self.kept_tables(), workers=1,
            )
        except OSError as error:
            return None, [(files[0], 0, error.strerror or str(error))]
        finally:
            observations.failure_sink.reset(token)
        # read_bufr names a path as given and a buffer "<bytes>" (a remote file, read alone).
        file_of = {source if isinstance(source, str) else "<bytes>": file for source, file in zip(sources, files)}
        return frame, [(file_of.get(name, files[0]), count, text) for name, count, text in sink]

    def kept_tables(self) -> Tables | None:
        if self.tables is None:
            return None
        table_dir, root = self.tables
        kept = KEPT_TABLES.get(self.tables)
        if kept is None:
            kept = KEPT_TABLES[self.tables] = Tables(table_dir=table_dir, definitions_root=root)
        return kept


def read_partition(files: list[str], query: Query, meta: Any, collect: bool) -> Any:
    """The task of one partition: its files' tables conformed to `meta`, and their
    failures as a frame when `collect`, else as DecodeWarnings.

    Local files are read by one call, which costs less than one per file; a file
    that cannot be read, or a column meta lacks, has them read one by one, to
    tell which file it is."""
    frame, failed = query.read(files) if len(files) > 1 and all(map(is_local, files)) else (None, [])
    if frame is not None and fits(frame, meta):
        frames = [frame]
    else:
        frames, failed = [], []
        for file in files:
            frame, found = query.read([file])
            failed += found
            if frame is None:
                continue
            if not fits(frame, meta):
                extra = next(column for column in frame.columns if column not in meta.columns)
                raise ValueError(
                    f"{file}: column {extra!r} is not among the columns of the first file; "
                    "pass meta= with every column, or explicit columns"
                )
            frames.append(frame)
    if not collect:
        for failure in failed:
            warnings.warn(failure_text(failure), DecodeWarning, stacklevel=2)
    table = conformed([frame for frame in frames if len(frame)], meta)
    return (table, failure_frame(failed)) if collect else table


def fits(frame: Any, meta: Any) -> bool:
    return all(column in meta.columns for column in frame.columns)


def conformed(frames: list[Any], meta: Any) -> Any:
    """The frames one after the other, each with meta's columns in its order."""
    if not frames:
        return meta.iloc[:0]
    frames = [conformed_frame(frame, meta) for frame in frames]
    return frames[0] if len(frames) == 1 else pandas.concat(frames, ignore_index=True)


def conformed_frame(frame: Any, meta: Any) -> Any:
    """One file's table with meta's columns: a column it lacks, or holds no value
    of (None, as a key missing in every row of the file), is missing values of
    meta's dtype when that is not of objects. Concatenating the partitions then
    promotes as read_bufr over all the files does; no value is cast."""
    frame = frame.reset_index(drop=True)
    for column, dtype in meta.dtypes.items():
        if column in frame.columns and not (frame[column].dtype == object and frame[column].isna().all()):
            continue
        if column in frame.columns and dtype == object:
            continue
        missing = pandas.NaT if pandas.api.types.is_datetime64_any_dtype(dtype) else float("nan")
        frame[column] = pandas.Series(missing, index=frame.index, dtype=dtype if missing is pandas.NaT else "float64")
    return frame[list(meta.columns)]


def first_file_meta(files: list[str], query: Query) -> Any:
    """The columns of the first file that can be read, and for the generic reader
    the requested keys it lacks."""
    frame = None
    for file in files:
        frame, _ = query.read([file])
        if frame is not None:
            break
    meta = pandas.DataFrame() if frame is None else frame.iloc[:0].reset_index(drop=True)
    if frame is not None:
        # A key without a value in the first file: numbers are the likelier.
        for column in frame.columns:
            if frame[column].dtype == object and frame[column].isna().all():
                meta[column] = meta[column].astype("float64")
    if query.reader != "generic" or not query.columns:
        return meta
    return pandas.concat([meta, observations.absent_columns(pandas, query.columns, meta.columns)], axis=1)


def failure_text(failure: Failure) -> str:
    file, message, error = failure
    return f"{file}: message {message}: {error}" if message else f"{file}: {error}"


def failure_frame(found: list[Failure]) -> Any:
    """The failures frame of a partition: texts as pandas keeps texts."""
    files, messages, errors = zip(*found) if found else ((), (), ())
    return pandas.DataFrame(
        {
            "file": pandas.Series(files, dtype=str),
            "message": pandas.Series(messages, dtype="int64"),
            "error": pandas.Series(errors, dtype=str),
        }
    )


def matching_files(paths_or_glob: Paths, storage_options: dict[str, Any]) -> list[str]:
    """Every file named: paths as given, and each glob's matches sorted."""
    items = [paths_or_glob] if isinstance(paths_or_glob, (str, os.PathLike)) else paths_or_glob
    try:
        items = list(items)
    except TypeError:
        raise TypeError(
            f"paths_or_glob must be a path, a glob or a list of them, not {type(paths_or_glob).__name__}"
        ) from None
    files: list[str] = []
    for item in items:
        if not isinstance(item, (str, os.PathLike)):
            raise TypeError(f"a path or glob must be a str or os.PathLike, not {type(item).__name__}")
        path = os.fspath(item)
        if not isinstance(path, str):
            raise TypeError(f"a path must be text, not {path!r}")
        if not glob.has_magic(path):
            files.append(path)
            continue
        if is_local(path):
            matches = sorted(glob.glob(local_path(path)))
        else:
            import fsspec  # type: ignore[import-untyped, unused-ignore]

            fs, pattern = fsspec.core.url_to_fs(path, **storage_options)
            matches = [fs.unstrip_protocol(match) for match in sorted(fs.glob(pattern))]
        if not matches:
            raise FileNotFoundError(f"no file matches {path!r}")
        files += matches
    if not files:
        raise FileNotFoundError("no file to read: paths_or_glob is empty")
    return files


def is_local(path: str) -> bool:
    return "://" not in path or path.startswith("file://")


def local_path(path: str) -> str:
    return path[len("file://") :] if path.startswith("file://") else path


def remote_bytes(url: str, storage_options: dict[str, Any]) -> bytes:
    import fsspec  # type: ignore[import-untyped, unused-ignore]

    with fsspec.open(url, "rb", **storage_options) as file:
        return file.read()  # type: ignore[no-any-return]
