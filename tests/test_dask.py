"""quorva.dask.read_bufr: many files as a Dask DataFrame, equal to quorva.read_bufr
over them, on a cluster of worker processes; failures per file, partitions,
globs, fsspec URLs, the columns of every partition, and bad arguments."""

from __future__ import annotations

import subprocess
import sys
import warnings

import pandas
import pandas.testing
import pytest

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
import dask.dataframe  # noqa: E402

from conftest import CORPUS, ROOT, corpus_files, subprocess_environment  # noqa: E402
from readme_examples import assert_example_prints, readme_examples  # noqa: E402
import quorva  # noqa: E402
import quorva.dask  # noqa: E402
from quorva import DecodeWarning  # noqa: E402

SYNOP_FILES = [CORPUS / f"bssh_{number}.bufr" for number in (170, 176, 178)]
STATIONS = ["latitude", "longitude", "airTemperature"]
QUERIES = {
    "positions": dict(columns=["latitude", "longitude"], required_columns=False),
    "air temperatures": dict(columns=STATIONS),
}


def read_quietly(*args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return quorva.read_bufr(*args, **kwargs)


def computed(frame):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DecodeWarning)
        return frame.compute(scheduler="sync").reset_index(drop=True)


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    ) as cluster, distributed.Client(cluster, set_as_default=False) as client:
        yield client


@pytest.fixture
def broken_file(tmp_path):
    """A copy of a file of four messages cut in its second message."""
    data = (CORPUS / "temp_101.bufr").read_bytes()
    path = tmp_path / "cut.bufr"
    path.write_bytes(data[: len(data) // 2])
    return path


@pytest.mark.parametrize("query", QUERIES.values(), ids=QUERIES.keys())
def test_the_corpus_on_a_cluster_of_processes_is_read_bufr_over_its_files(client, query):
    files = [str(path) for path in corpus_files()]
    expected = read_quietly(files, **query)
    assert expected["latitude"].notna().sum() > 80_000
    frame = quorva.dask.read_bufr(files, **query, files_per_partition=10)
    assert frame.npartitions == -(-len(files) // 10)
    got = client.compute(frame, sync=True)
    pandas.testing.assert_frame_equal(got.reset_index(drop=True), expected)


def test_a_broken_file_and_a_missing_one_are_failures_of_their_own(client, broken_file, tmp_path):
    missing = tmp_path / "missing.bufr"
    files = [str(SYNOP_FILES[0]), str(broken_file), str(missing), str(SYNOP_FILES[1])]
    # Two partitions: the first read in one call, the second file by file.
    frame, failures = quorva.dask.read_bufr(files, STATIONS, failures=True, files_per_partition=2)
    got, failed = client.compute([frame, failures], sync=True)
    good = read_quietly([str(SYNOP_FILES[0]), str(broken_file), str(SYNOP_FILES[1])], STATIONS)
    pandas.testing.assert_frame_equal(got.reset_index(drop=True), good)
    assert list(failed.columns) == ["file", "message", "error"]
    rows = sorted(failed.itertuples(index=False))
    assert [(file, message) for file, message, _ in rows] == [(str(broken_file), 2), (str(missing), 0)]
    assert "declared length" in rows[0].error and rows[1].error == "No such file or directory"


def test_threads_of_one_process_each_keep_their_own_failures(tmp_path):
    # Failures go to a sink of each thread's own: partitions read side by side
    # in one process neither lose nor swap them, and no warning leaks out.
    data = (CORPUS / "temp_101.bufr").read_bytes()
    broken = []
    for number in range(6):
        path = tmp_path / f"cut{number}.bufr"
        path.write_bytes(data[: len(data) // 2])
        broken.append(str(path))
    files = [file for pair in zip(broken, [str(path) for path in SYNOP_FILES] * 2) for file in pair]
    frame, failures = quorva.dask.read_bufr(files, STATIONS, failures=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error", DecodeWarning)
        got, failed = dask.compute(frame, failures, scheduler="threads", num_workers=4)
    pandas.testing.assert_frame_equal(got.reset_index(drop=True), read_quietly(files, STATIONS))
    assert sorted(zip(failed["file"], failed["message"])) == [(file, 2) for file in broken]


@pytest.mark.parametrize("files_per_partition", [1, 2])
def test_failures_and_rows_come_from_one_read_of_each_file(monkeypatch, broken_file, files_per_partition):
    reads = []
    read = quorva.observations.read_bufr

    def counted(source, *args, **kwargs):
        reads.extend(source)
        return read(source, *args, **kwargs)

    frame, failures = quorva.dask.read_bufr([str(SYNOP_FILES[0]), str(broken_file)], STATIONS, failures=True,
                                            files_per_partition=files_per_partition)
    monkeypatch.setattr(quorva.observations, "read_bufr", counted)
    got, failed = dask.compute(frame, failures, scheduler="sync")
    assert sorted(reads) == sorted([str(SYNOP_FILES[0]), str(broken_file)])
    assert len(got) == 42 + len(read_quietly(broken_file, STATIONS)) and len(failed) == 1


def test_without_the_failures_frame_they_are_warnings_where_the_partition_is_computed(broken_file, tmp_path):
    frame = quorva.dask.read_bufr([str(broken_file), str(tmp_path / "missing.bufr")], STATIONS)
    with pytest.warns(DecodeWarning) as caught:
        frame.compute(scheduler="sync")
    texts = sorted(str(warning.message) for warning in caught if warning.category is DecodeWarning)
    assert texts[0].startswith(f"{broken_file}: message 2: declared length")
    assert texts[1] == f"{tmp_path / 'missing.bufr'}: No such file or directory"


@pytest.mark.parametrize(
    ("paths", "files_per_partition", "partitions"),
    [
        pytest.param(lambda: [str(path) for path in SYNOP_FILES], 1, 3, id="paths"),
        pytest.param(lambda: [str(path) for path in SYNOP_FILES], 2, 2, id="two files a partition"),
        pytest.param(lambda: str(CORPUS / "bssh_17[068].bufr"), 1, 3, id="a glob"),
        pytest.param(lambda: [str(CORPUS / "bssh_17[06].bufr"), SYNOP_FILES[2]], 5, 1, id="a glob and a Path"),
        pytest.param(lambda: f"file://{CORPUS}/bssh_17[068].bufr", 1, 3, id="a file URL"),
    ],
)
def test_partitions_hold_the_files_in_order(paths, files_per_partition, partitions):
    frame = quorva.dask.read_bufr(paths(), STATIONS, files_per_partition=files_per_partition)
    assert frame.npartitions == partitions
    pandas.testing.assert_frame_equal(computed(frame), read_quietly([str(path) for path in SYNOP_FILES], STATIONS))
    assert all(
        isinstance(part.index, pandas.RangeIndex) and part.index.start == 0
        for part in dask.compute(*frame.to_delayed(), scheduler="sync")
    )


def test_fsspec_urls_are_read_as_bytes():
    fsspec = pytest.importorskip("fsspec")
    memory = fsspec.filesystem("memory")
    for path in SYNOP_FILES:
        memory.pipe(f"/quorva-test/{path.name}", path.read_bytes())
    try:
        frame, failures = quorva.dask.read_bufr(
            ["memory://quorva-test/bssh_17*.bufr", "memory://quorva-test/nothing.bufr"], STATIONS, failures=True
        )
        got, failed = dask.compute(frame, failures, scheduler="sync")
    finally:
        memory.rm("/quorva-test", recursive=True)
    pandas.testing.assert_frame_equal(got.reset_index(drop=True), read_quietly([str(p) for p in SYNOP_FILES], STATIONS))
    assert list(failed["file"]) == ["memory://quorva-test/nothing.bufr"]


def test_every_partition_has_the_columns_of_the_first_file_and_the_requested_keys_it_lacks():
    # The first file has positions and no air temperature; the next has both.
    files = [str(CORPUS / "amsa_55.bufr"), str(SYNOP_FILES[0])]
    frame = quorva.dask.read_bufr(files, STATIONS, required_columns=False)
    assert list(frame.columns) == STATIONS and frame.dtypes["airTemperature"] == "float64"
    first, second = dask.compute(*frame.to_delayed(), scheduler="sync")
    assert list(first.columns) == STATIONS and first["airTemperature"].isna().all()
    pandas.testing.assert_frame_equal(computed(frame), read_quietly(files, STATIONS, required_columns=False))


def test_a_column_the_metadata_lacks_is_an_error_unless_meta_names_it():
    # The flat reader's header columns differ between these files.
    files = [str(CORPUS / "207003.bufr"), str(CORPUS / "ISMD01_OKPR.bufr")]
    frame = quorva.dask.read_bufr(files, "header", reader="flat")
    with pytest.raises(ValueError, match=r"ISMD01_OKPR.bufr: column '.*' is not among the columns of the first file; pass meta="):
        frame.compute(scheduler="sync")
    expected = read_quietly(files, "header", reader="flat")
    frame = quorva.dask.read_bufr(files, "header", reader="flat", meta=expected.iloc[:0])
    assert computed(frame).shape == expected.shape


@pytest.mark.parametrize(
    ("arguments", "error", "text"),
    [
        (dict(reader="fast"), ValueError, "reader must be one of generic, flat, not 'fast'"),
        (dict(columns=[1]), TypeError, "columns must be key names (str), not 1"),
        (dict(files_per_partition=0), ValueError, "files_per_partition must be at least 1, not 0"),
        (dict(files_per_partition="2"), TypeError, "files_per_partition must be an int, not str"),
        (dict(storage_options=["anon"]), TypeError, "storage_options must be a dict, not list"),
        (dict(failures="yes"), TypeError, "failures must be True or False, not 'yes'"),
        (dict(tables="/usr/share/eccodes"), TypeError, "tables must be a quorva.Tables, not str"),
        (dict(paths_or_glob=5), TypeError, "paths_or_glob must be a path, a glob or a list of them, not int"),
        (dict(paths_or_glob=[b"a.bufr"]), TypeError, "a path or glob must be a str or os.PathLike, not bytes"),
        (dict(paths_or_glob="nowhere/*.bufr"), FileNotFoundError, "no file matches 'nowhere/*.bufr'"),
        (dict(paths_or_glob=[]), FileNotFoundError, "no file to read: paths_or_glob is empty"),
    ],
)
def test_bad_arguments_are_refused_before_any_task(arguments, error, text):
    arguments = {"paths_or_glob": str(SYNOP_FILES[0]), "columns": STATIONS, **arguments}
    with pytest.raises(error) as raised:
        quorva.dask.read_bufr(**arguments)
    assert str(raised.value) == text
    query = {key: arguments[key] for key in ("columns", "reader", "tables") if key in arguments}
    if query != {"columns": STATIONS}:  # a check of read_bufr's own: its very text
        with pytest.raises(error) as direct:
            quorva.read_bufr(str(SYNOP_FILES[0]), **query)
        assert str(direct.value) == text


def test_a_list_reads_as_its_files_one_after_the_other():
    # A file whose rows hold none of the keys gives no row, alone or in a list.
    files = [str(CORPUS / "avhr_58.bufr"), str(CORPUS / "b002_95.bufr")]
    query = dict(columns=["stationNumber", "stationOrSiteName"], required_columns=False)
    assert read_quietly(files[0], **query).shape == (0, 0)
    pandas.testing.assert_frame_equal(read_quietly(files, **query), read_quietly(files[1], **query))


def test_importing_quorva_imports_neither_dask_nor_pyarrow():
    code = "import sys, quorva; print(sorted({'dask', 'pyarrow'} & set(sys.modules)))"
    completed = subprocess.run([sys.executable, "-c", code], cwd=ROOT, env=subprocess_environment(),
                               capture_output=True, text=True, check=True)
    assert completed.stdout == "[]\n"


@pytest.mark.parametrize(("code", "output"), readme_examples("Dask and Parquet"))
def test_readme_examples_run_as_written(code, output):
    assert_example_prints(code, output)
