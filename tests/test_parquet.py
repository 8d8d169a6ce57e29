"""quorva.to_parquet and `quorva convert`: the table of read_bufr streamed to Parquet,
a row group per file, later files conformed to the first one's schema, and no file
left behind by a run that fails."""

from __future__ import annotations

import io
import warnings

import pytest

pyarrow = pytest.importorskip("pyarrow")
import pyarrow.parquet  # noqa: E402

from conftest import CORPUS  # noqa: E402
import quorva  # noqa: E402
from quorva import DecodeWarning  # noqa: E402
from quorva.cli import main  # noqa: E402

STATIONS = ["latitude", "longitude", "airTemperature"]
FILES = [str(CORPUS / name) for name in ("bssh_170.bufr", "temp_101.bufr", "bssh_176.bufr", "bssh_178.bufr")]
# No station number in the first file; a station number with no value in the second.
WITHOUT, NONE, NUMBERS = (str(CORPUS / name) for name in ("207003.bufr", "ISND02_LLBD.bufr", "syno_1.bufr"))


def read_arrow(files, columns, **query):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return quorva.read_bufr(files, columns, **query, output="arrow")


def convert_by_function(files, path, columns, **query):
    quorva.to_parquet(files, path, columns, **query)
    return 0


def convert_by_command(files, path, columns, required_columns=True):
    partial = [] if required_columns else ["--partial"]
    return main(["convert", *files, "--to", str(path), "-p", ",".join(columns), *partial], out=io.StringIO(), err=io.StringIO())


CONVERTERS = [pytest.param(convert_by_function, id="to_parquet"), pytest.param(convert_by_command, id="quorva convert")]


@pytest.mark.parametrize("convert", CONVERTERS)
def test_a_row_group_per_file_reads_back_as_the_table_of_read_bufr(convert, tmp_path):
    path = tmp_path / "stations.parquet"
    assert convert(FILES, path, STATIONS) == 0
    assert pyarrow.parquet.ParquetFile(path).num_row_groups == len(FILES)
    assert pyarrow.parquet.read_table(path).equals(read_arrow(FILES, STATIONS))
    assert [entry.name for entry in tmp_path.iterdir()] == ["stations.parquet"]


def test_groups_of_files_are_row_groups(tmp_path):
    path = tmp_path / "stations.parquet"
    assert quorva.to_parquet(FILES, path, STATIONS, row_group_files=3) == len(read_arrow(FILES, STATIONS))
    metadata = pyarrow.parquet.ParquetFile(path).metadata
    assert [metadata.row_group(i).num_rows for i in range(metadata.num_row_groups)] == [
        len(read_arrow(FILES[:3], STATIONS)), len(read_arrow(FILES[3:], STATIONS))]


@pytest.mark.parametrize(
    ("files", "station_type"),
    [
        pytest.param([WITHOUT, NUMBERS], "double", id="a requested key the first file lacks, then integers"),
        pytest.param([NONE, NUMBERS], "double", id="no value in the first file, then integers"),
        pytest.param([NUMBERS, WITHOUT], "int64", id="integers, then a file without the key"),
    ],
)
def test_later_files_are_conformed_to_the_first_schema(files, station_type, tmp_path):
    path = tmp_path / "stations.parquet"
    query = dict(columns=["latitude", "stationNumber"], required_columns=False)
    quorva.to_parquet(files, path, **query)
    written = pyarrow.parquet.read_table(path)
    assert str(written.schema.field("stationNumber").type) == station_type
    expected = read_arrow(files, **query)
    assert written.cast(expected.schema).equals(expected)


@pytest.mark.parametrize("convert", CONVERTERS)
def test_a_file_that_cannot_be_conformed_is_an_error_that_leaves_no_file(convert, tmp_path):
    path = tmp_path / "stations.parquet"
    path.write_bytes(b"an older file")
    columns = ["latitude", "stationNumber", "stationOrSiteName"]
    message = r"ISMD01_OKPR.bufr: column 'stationOrSiteName' is .*string, which cannot be written as the double"
    files = [WITHOUT, str(CORPUS / "ISMD01_OKPR.bufr")]
    if convert is convert_by_function:
        with pytest.raises(ValueError, match=message):
            convert(files, path, columns, required_columns=False)
    else:
        err = io.StringIO()
        status = main(["convert", *files, "--to", str(path), "-p", ",".join(columns), "--partial"], err=err)
        assert status == 1 and err.getvalue().startswith("quorva: error: ") and "ISMD01_OKPR.bufr: column" in err.getvalue()
    assert path.read_bytes() == b"an older file"
    assert [entry.name for entry in tmp_path.iterdir()] == ["stations.parquet"]


def test_failing_messages_are_warnings_and_the_rest_is_written(tmp_path):
    data = (CORPUS / "temp_101.bufr").read_bytes()
    cut = tmp_path / "cut.bufr"
    cut.write_bytes(data[: len(data) // 2])
    path = tmp_path / "stations.parquet"
    files = [FILES[0], str(cut), str(tmp_path / "missing.bufr")]
    err = io.StringIO()
    assert main(["convert", *files, "--to", str(path), "-p", ",".join(STATIONS)], out=io.StringIO(), err=err) == 1
    lines = err.getvalue().splitlines()
    assert lines[0] == f"quorva: error: {tmp_path / 'missing.bufr'}: cannot read: no such file"
    assert lines[1].startswith(f"quorva: error: {cut}: message 2: declared length")
    assert pyarrow.parquet.read_table(path).equals(read_arrow(files[:2], STATIONS))
    with pytest.warns(DecodeWarning, match="message 2: declared length"):
        quorva.to_parquet(files[:2], path, STATIONS)


@pytest.mark.parametrize(
    ("arguments", "error", "text"),
    [
        (dict(row_group_files=0), ValueError, "row_group_files must be at least 1, not 0"),
        (dict(row_group_files=1.5), TypeError, "row_group_files must be an int, not float"),
        (dict(reader="fast"), ValueError, "reader must be one of generic, flat, not 'fast'"),
    ],
)
def test_bad_arguments_write_nothing(arguments, error, text, tmp_path):
    with pytest.raises(error) as raised:
        quorva.to_parquet(FILES, tmp_path / "stations.parquet", STATIONS, **arguments)
    assert str(raised.value) == text
    assert list(tmp_path.iterdir()) == []
