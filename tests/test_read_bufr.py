"""quorva.read_bufr beyond pdbufr's behaviour (tests/test_read_bufr_conformance.py has
that): the sources it reads, messages that fail, threads, Arrow output, bad arguments,
the `quorva read` command and the README's examples of them."""

from __future__ import annotations

import json
import subprocess
import sys
import warnings

import pandas
import pandas.testing
import pytest

from conftest import CORPUS, ROOT, subprocess_environment
from readme_examples import assert_example_prints, readme_examples
import quorva
from quorva import DecodeWarning, iter_messages, read_bufr

STATIONS = ["stationNumber", "latitude", "longitude", "airTemperature"]
TEMP = CORPUS / "temp_101.bufr"
SYNOP = CORPUS / "bssh_170.bufr"


def read_quietly(*args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return read_bufr(*args, **kwargs)


@pytest.mark.parametrize(
    "source",
    [
        pytest.param(lambda path: str(path), id="str path"),
        pytest.param(lambda path: path, id="Path"),
        pytest.param(lambda path: path.read_bytes(), id="bytes"),
        pytest.param(lambda path: bytearray(path.read_bytes()), id="bytearray"),
        pytest.param(lambda path: list(iter_messages(str(path))), id="Messages"),
        pytest.param(lambda path: [str(path)], id="list of one path"),
    ],
)
def test_every_kind_of_source_gives_the_table_of_the_file(source):
    expected = read_quietly(str(SYNOP), STATIONS + ["count"])
    assert len(expected) == 42
    pandas.testing.assert_frame_equal(read_quietly(source(SYNOP), STATIONS + ["count"]), expected)


def test_a_list_of_files_is_their_tables_one_after_the_other_with_count_per_file():
    first = read_quietly(str(TEMP), ["count", "stationNumber", "latitude"])
    second = read_quietly(str(SYNOP), ["count", "stationNumber", "latitude"])
    both = read_quietly([str(TEMP), str(SYNOP)], ["count", "stationNumber", "latitude"])
    pandas.testing.assert_frame_equal(both, pandas.concat([first, second], ignore_index=True))
    assert both["count"].iloc[0] == 1 and both["count"].iloc[len(first)] == 1


def test_workers_do_not_change_the_table():
    files = [str(path) for path in sorted(CORPUS.glob("*.bufr"))[:40]]
    one = read_quietly(files, ["latitude", "longitude", "airTemperature"], required_columns=False, workers=1)
    two = read_quietly(files, ["latitude", "longitude", "airTemperature"], required_columns=False, workers=2)
    assert len(one) > 1000
    pandas.testing.assert_frame_equal(one, two)


def test_a_message_that_fails_is_left_out_with_a_warning_and_the_others_are_read():
    # Messages 1 and 3 of this file use descriptors no table defines.
    with pytest.warns(DecodeWarning) as caught:
        frame = read_bufr(str(CORPUS / "multi_invalid_messages.bufr"), ["count", "stationNumber"])
    texts = [str(warning.message) for warning in caught if warning.category is DecodeWarning]
    assert [text.split(": ")[1] for text in texts] == ["message 1", "message 3"]
    assert list(frame["count"]) == [2, 2] and list(frame["stationNumber"]) == [461, 888]


def test_a_header_filter_spares_the_messages_it_rejects_from_decoding():
    with warnings.catch_warnings():
        warnings.simplefilter("error", DecodeWarning)
        frame = read_bufr(str(CORPUS / "multi_invalid_messages.bufr"), ["stationNumber"], filters={"count": 2})
    assert list(frame["stationNumber"]) == [461, 888]


@pytest.mark.parametrize(
    ("call", "error", "text"),
    [
        (lambda: read_bufr(str(SYNOP), ["latitude"], reader="nope"), ValueError, "reader"),
        (lambda: read_bufr(str(SYNOP), ["latitude"], output="polars"), ValueError, "output"),
        (lambda: read_bufr(str(SYNOP), ["latitude"], workers=0), ValueError, "workers"),
        (lambda: read_bufr(str(SYNOP), [1]), TypeError, "columns"),
        (lambda: read_bufr(str(SYNOP), ["latitude"], filters={"WIGOS_station_id": "0-1"}), ValueError, "WIGOS"),
        (lambda: read_bufr(str(CORPUS / "no_such_file.bufr"), ["latitude"]), FileNotFoundError, "no_such_file"),
        (lambda: read_bufr(42, ["latitude"]), TypeError, "int"),
    ],
    ids=["reader", "output", "workers", "column not a str", "WIGOS id", "missing file", "not a source"],
)
def test_bad_arguments_are_clear_errors(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_an_exception_of_a_callable_filter_reaches_the_caller():
    class Refused(Exception):
        pass

    def refuse(value):
        raise Refused(value)

    for workers in (1, 2):
        with pytest.raises(Refused):
            read_quietly(str(TEMP), ["pressure"], filters={"airTemperature": refuse}, workers=workers)


def test_a_value_that_fails_a_filter_leaves_the_record_as_it_was():
    # bssh_178: a real air temperature, then a missing one later in each subset. Without a
    # filter the later one wins (as pdbufr has it); a filter keeps the later one out.
    plain = read_quietly(str(CORPUS / "bssh_178.bufr"), ["stationNumber", "airTemperature"])
    assert plain["airTemperature"].isna().all()
    filtered = read_quietly(str(CORPUS / "bssh_178.bufr"), ["stationNumber", "airTemperature"],
                            filters={"airTemperature": lambda t: t > 273.15})
    assert len(filtered) == 44 and (filtered["airTemperature"] > 273.15).all()


def test_input_without_messages_gives_an_empty_table(tmp_path):
    empty = tmp_path / "empty.bufr"
    empty.write_bytes(b"")
    assert read_bufr(str(empty), ["latitude"]).shape == (0, 0)
    assert read_bufr(b"nothing to read", ["latitude"]).shape == (0, 0)


def test_arrow_output_is_the_same_table():
    pyarrow = pytest.importorskip("pyarrow")
    frame = read_quietly(str(TEMP), ["stationNumber", "pressure", "airTemperature"])
    table = read_quietly(str(TEMP), ["stationNumber", "pressure", "airTemperature"], output="arrow")
    assert isinstance(table, pyarrow.Table)
    pandas.testing.assert_frame_equal(table.to_pandas(), frame)


def test_invalid_dates_are_missing_rather_than_an_error():
    frame = read_quietly(str(TEMP), ["stationNumber", "data_datetime"])
    assert frame["data_datetime"].dtype == "datetime64[us]"
    assert frame["data_datetime"].notna().all()


# ---- the command line ----------------------------------------------------------------


def run_command(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "quorva", "read", *args], capture_output=True, text=True,
                          env=subprocess_environment(), cwd=ROOT)


def test_command_writes_the_table_as_csv_and_json():
    frame = read_quietly(str(TEMP), ["stationNumber", "pressure", "airTemperature"],
                         filters={"pressure": slice(50000, 85000)})
    csv = run_command("-p", "stationNumber,pressure,airTemperature", "-w", "pressure=50000:85000", str(TEMP))
    assert csv.returncode == 0, csv.stderr
    assert csv.stdout == frame.to_csv(index=False)
    as_json = run_command("-p", "stationNumber,pressure,airTemperature", "-w", "pressure=50000:85000",
                          "--format", "json", str(TEMP))
    assert as_json.returncode == 0, as_json.stderr
    assert json.loads(as_json.stdout) == json.loads(frame.to_json(orient="records"))


@pytest.mark.parametrize(
    ("condition", "expected"),
    [
        ("stationNumber=26", {"stationNumber": 26}),
        ("stationNumber=26,273", {"stationNumber": [26, 273]}),
        ("pressure=:85000", {"pressure": slice(None, 85000)}),
        ("typicalTime=120000", {"typicalTime": 120000}),
    ],
)
def test_command_conditions_are_read_bufr_filters(condition, expected):
    frame = read_quietly(str(TEMP), ["stationNumber", "pressure"], filters=expected)
    completed = run_command("-p", "stationNumber,pressure", "-w", condition, str(TEMP))
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout == (frame.to_csv(index=False) if len(frame.columns) else "\n")


@pytest.mark.parametrize(
    ("args", "status", "text"),
    [
        (["-p", "latitude", "-w", "latitude", str(SYNOP)], 2, "bad condition"),
        (["-p", "latitude", "-w", "latitude=a:b", str(SYNOP)], 2, "must be numbers"),
        (["-p", ",", str(SYNOP)], 2, "names no key"),
        (["-p", "stationNumber", str(CORPUS / "no_such_file.bufr"), str(SYNOP)], 1, "no such file"),
        (["-p", "stationNumber", str(CORPUS / "multi_invalid_messages.bufr")], 1, "message 1"),
    ],
    ids=["no value", "text range", "no key", "missing file", "failing message"],
)
def test_command_errors(args, status, text):
    completed = run_command(*args)
    assert completed.returncode == status
    assert text in completed.stderr
    assert all(line.startswith("quorva: error: ") for line in completed.stderr.splitlines())


# ---- the README's examples -----------------------------------------------------------


@pytest.mark.parametrize(("code", "output"), readme_examples("Tables of observations"))
def test_readme_examples_run_as_written(code, output):
    assert_example_prints(code, output)
