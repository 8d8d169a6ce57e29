"""The quorva command, run through its entry point on real files."""

import csv
import io
import json
import os
import signal
import subprocess
import sys

import pytest
from bufr_builder import BitWriter, Header, build_message
from conftest import CORPUS, ECCODES_DEFINITIONS, ROOT, subprocess_environment
from decode_fixtures import bitmap_data, bitmap_descriptors, write_bitmap_tables
from table_files import ELEMENTS, write_table_dir

import quorva
import quorva.tables
from quorva import arguments, cli, progress

EXAMPLE = ROOT / "examples" / "synop_example.bufr"
WMO_TABLES_33 = ECCODES_DEFINITIONS / "bufr" / "tables" / "0" / "wmo" / "33"


@pytest.fixture(autouse=True)
def installed_definitions_only(monkeypatch, definitions_root):
    """Tables come from the Debian definitions unless a test says otherwise."""
    monkeypatch.delenv("ECCODES_DEFINITION_PATH", raising=False)
    monkeypatch.setattr(quorva.tables, "installed_candidates", lambda: [str(definitions_root)])


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    status = cli.main([str(arg) for arg in argv], out=out, err=err)
    return status, out.getvalue(), err.getvalue()


def run_module(*argv, stdin=b"", **environment):
    """`python -m quorva` with `stdin` as its standard input; its output as text."""
    result = subprocess.run(
        [sys.executable, "-m", "quorva", *map(str, argv)],
        input=stdin,
        capture_output=True,
        env={**subprocess_environment(), **environment},
    )
    return subprocess.CompletedProcess(result.args, result.returncode, result.stdout.decode(), result.stderr.decode())


def test_ls_columns_of_a_known_file():
    status, out, err = run("ls", CORPUS / "ISND02_LLBD.bufr")
    assert (status, err) == (0, "")
    header, row = out.splitlines()
    assert header.split() == [
        "file", "index", "ed", "centre", "sub", "cat", "master", "local",
        "typical", "date/time", "subsets", "compr", "descr",
    ]
    fields = row.split()
    assert fields[0] == str(CORPUS / "ISND02_LLBD.bufr")
    # index, edition, centre, sub-centre, category, master, local
    assert fields[1:8] == ["0", "4", "234", "0", "0", "28", "0"]
    assert fields[9:11] == ["2", "no"]


def test_ls_goes_on_after_a_bad_message_and_fails(tmp_path):
    good = build_message([12101], BitWriter().uint(1, 16))
    bad = good[:-4] + b"7778"
    path = tmp_path / "mixed.bufr"
    path.write_bytes(good + bad + good)
    status, out, err = run("ls", path)
    assert status == 1
    assert [line.split()[1] for line in out.splitlines()[1:]] == ["0", "2"]
    assert err == f"quorva: error: {path}: message 1 at offset {len(good)}: section 5 terminator is not 7777\n"


def test_dump_json_of_corpus_files_parses_back():
    result = run_module("dump", "--format", "json", CORPUS / "uegabe.bufr", CORPUS / "ISMD01_OKPR.bufr")
    assert result.returncode == 0, result.stderr
    messages = json.loads(result.stdout)
    assert [(m["file"].rsplit("/", 1)[-1], m["index"]) for m in messages] == [("uegabe.bufr", 0)] + [
        ("ISMD01_OKPR.bufr", i) for i in range(4)
    ]
    uegabe = messages[0]
    assert uegabe["pad_byte_removed"] is True
    assert "section 3 has a pad byte" in uegabe["warnings"][0]
    assert "uegabe.bufr: message 0" in result.stderr and "pad byte" in result.stderr
    (subset,) = uegabe["subsets"]
    values = dict(zip(subset["descriptors"], subset["values"]))
    assert (values["001001"], values["001002"]) == (10, 618)
    assert values["001011"] is None  # a missing text
    # A compressed message: one object for its subsets, what they all have once.
    compressed = messages[1]
    assert compressed["header"]["compressed_data"] is True and "subsets" not in compressed
    columns = compressed["columns"]
    names = ("descriptors", "keys", "names", "units", "values", "meanings")
    assert set(columns) == set(names) and len({len(columns[name]) for name in names}) == 1
    lists = [entry for name in ("values", "meanings") for entry in columns[name] if isinstance(entry, list)]
    assert lists and {len(entry) for entry in lists} == {compressed["header"]["number_of_subsets"]} == {7}


def test_dump_json_values_of_the_example():
    status, out, err = run("dump", "--format", "json", EXAMPLE)
    assert (status, err) == (0, "")
    (message,) = json.loads(out)
    assert message["header"]["master_tables_version_number"] == 33
    first = message["subsets"][0]
    rows = [dict(zip(subset["keys"], subset["values"])) for subset in message["subsets"]]
    assert [row["stationOrSiteName"] for row in rows] == ["BERLIN-TEMPELHOF", "DE BILT", "LONDON/HEATHROW"]
    assert [row["airTemperature"] for row in rows] == [285.35, 283.95, 287.15]
    assert rows[2]["nonCoordinatePressure"] is None and rows[2]["stationOrSiteName"] == "LONDON/HEATHROW"
    assert [type(rows[0][key]) for key in ("blockNumber", "latitude", "presentWeather")] == [int, float, int]
    position = first["descriptors"].index("012101")
    assert (first["keys"][position], first["units"][position]) == ("airTemperature", "K")
    meanings = dict(zip(first["descriptors"], first["meanings"]))
    assert meanings["020003"] == "RAIN, NOT FREEZING, CONTINUOUS" and meanings["012101"] is None


def test_dump_csv_parses_back():
    status, out, err = run("dump", "--format", "csv", EXAMPLE)
    assert (status, err) == (0, "")
    rows = list(csv.DictReader(io.StringIO(out)))
    assert len(rows) == 3 * 20
    temperature = [r for r in rows if r["descriptor"] == "012101"]
    assert [(r["subset"], r["value"], r["unit"]) for r in temperature] == [
        ("1", "285.35", "K"), ("2", "283.95", "K"), ("3", "287.15", "K"),
    ]
    weather = [r for r in rows if r["descriptor"] == "020003"][0]
    assert (weather["value"], weather["meaning"], weather["key"]) == ("61", "RAIN, NOT FREEZING, CONTINUOUS", "presentWeather")
    pressure = [r for r in rows if r["descriptor"] == "010004"]
    assert [r["value"] for r in pressure] == ["100720", "101100", ""]


def test_dump_text_groups_by_subset():
    status, out, _ = run("dump", EXAMPLE)
    assert status == 0
    lines = out.splitlines()
    assert [line for line in lines if line.startswith("--- ")] == [f"--- subset {n}" for n in (1, 2, 3)]
    assert any(line.startswith("012101  TEMPERATURE/AIR TEMPERATURE") and line.endswith("285.35 K") for line in lines)
    assert any(line.endswith('"DE BILT"') for line in lines)


def test_dump_message_option_picks_one_message():
    status, out, _ = run("dump", "--format", "json", "--message", 2, CORPUS / "ISMD01_OKPR.bufr")
    assert status == 0
    assert [m["index"] for m in json.loads(out)] == [2]
    status, _, err = run("dump", "--message", 9, CORPUS / "ISMD01_OKPR.bufr")
    assert status == 1 and "no message 9" in err


def test_dump_errors_name_file_index_and_text(tmp_path):
    edition5 = build_message([12101], BitWriter().uint(1, 16), header=Header(edition=5))
    path = tmp_path / "mixed.bufr"
    path.write_bytes(EXAMPLE.read_bytes() + edition5 + EXAMPLE.read_bytes())
    missing = tmp_path / "missing.bufr"
    result = run_module("dump", "--format", "json", path, missing)
    assert result.returncode == 1
    messages = json.loads(result.stdout)
    assert [(m["index"], m["error"] is None) for m in messages] == [(0, True), (1, False), (2, True)]
    offset = len(EXAMPLE.read_bytes())
    text = messages[1]["error"]
    assert text.startswith("unsupported BUFR edition 5")
    assert f"quorva: error: {path}: message 1 at offset {offset}: {text}" in result.stderr.splitlines()
    assert f"quorva: error: {missing}: No such file or directory" in result.stderr.splitlines()


def test_dump_with_a_table_directory():
    status, out, err = run("dump", "--format", "json", "--tables", WMO_TABLES_33, EXAMPLE)
    assert (status, err) == (0, "")
    assert json.loads(out)[0]["subsets"][0]["values"][0] == 10


def replicated_file(tmp_path):
    # Delayed replication of a temperature: 3 values in subset 1, 1 in subset 2, so
    # the six values split evenly into parts that are not the subsets.
    data = BitWriter()
    data.uint(3, 8).uint(27315, 16).uint(27316, 16).uint(27317, 16)
    data.uint(1, 8).uint(28000, 16)
    return build_message([101000, 31001, 12101], data, subsets=2, master_version=33), []


def bitmapped_file(tmp_path):
    # Two temperatures read again where the bitmap marks them present: 8 values in
    # subset 1, 6 in subset 2.
    tables = write_bitmap_tables(tmp_path / "tables")
    data = bitmap_data([[True, True], [False, False]])
    return build_message(bitmap_descriptors(23), data, subsets=2), ["--tables", tables]


@pytest.mark.parametrize(
    "make, subsets",
    [
        (replicated_file, [[3, 273.15, 273.16, 273.17], [1, 280.0]]),
        (bitmapped_file, [[273.15, 273.16, None, None, 0, 0, 0.05, 0.05], [273.15, 273.16, None, None, 1, 1]]),
    ],
    ids=["replications", "bitmaps"],
)
def test_dump_groups_subsets_that_differ_in_size(tmp_path, make, subsets):
    message, options = make(tmp_path)
    path = tmp_path / "differing.bufr"
    path.write_bytes(message)
    status, out, _ = run("dump", "--format", "json", *options, path)
    assert status == 0
    (message,) = json.loads(out)
    assert [subset["values"] for subset in message["subsets"]] == subsets
    status, out, _ = run("dump", *options, path)
    assert [line for line in out.splitlines() if line.startswith("--- ")] == ["--- subset 1", "--- subset 2"]
    status, out, _ = run("dump", "--format", "csv", *options, path)
    assert [row["subset"] for row in csv.DictReader(io.StringIO(out))] == [
        str(number) for number, subset in enumerate(subsets, 1) for _ in subset
    ]


@pytest.mark.parametrize(
    "argv, expected",
    [
        (["table", "element", "012101"], ["012101  TEMPERATURE/AIR TEMPERATURE", "  unit: K", "  scale: 2"]),
        (["table", "element", "0-01-001"], ["001001  WMO BLOCK NUMBER"]),
        (["table", "sequence", "301011"], ["301011", "  004001  YEAR", "  004002  MONTH", "  004003  DAY"]),
        (["table", "code", "020003", "61"], ["RAIN, NOT FREEZING, CONTINUOUS"]),
        (["table", "code", "020003"], ["  0  CLOUD DEVELOPMENT NOT OBSERVED OR NOT OBSERVABLE",
                                       "  1  CLOUDS GENERALLY DISSOLVING OR BECOMING LESS DEVELOPED"]),
        (["table", "code", "002002"], ["1  CERTIFIED INSTRUMENTS", "2  ORIGINALLY MEASURED IN KNOTS",
                                       "3  ORIGINALLY MEASURED IN KM H-1"]),
        (["table", "--master-version", "13", "element", "012101"], ["012101  TEMPERATURE/DRY-BULB TEMPERATURE"]),
        (["table", "--tables", WMO_TABLES_33, "code", "020003", "10"], ["MIST"]),
        (["expand", "301011", "301021"], ["004001  YEAR [a]", "004002  MONTH [mon]", "004003  DAY [d]",
                                          "005001  LATITUDE (HIGH ACCURACY) [deg]",
                                          "006001  LONGITUDE (HIGH ACCURACY) [deg]"]),
    ],
)
def test_table_lookups(argv, expected):
    status, out, err = run(*argv)
    assert (status, err) == (0, "")
    assert out.splitlines()[: len(expected)] == expected


def test_expand_the_messages_of_a_file():
    status, out, err = run("expand", EXAMPLE)
    assert (status, err) == (0, "")
    lines = out.splitlines()
    assert lines[0] == f"# {EXAMPLE}: message 0 at offset 0"
    assert [line.split()[0] for line in lines[1:]][:5] == ["001001", "001002", "001015", "004001", "004002"]
    assert len(lines) == 1 + 20


@pytest.mark.parametrize(
    "argv, status, text",
    [
        (["table", "element", "063255"], 1, "element 063255 is not in Table B"),
        (["table", "code", "020003", "9999"], 1, "no meaning for 9999 in code table 020003"),
        (["table", "code", "012101"], 1, "element 012101 has no code table (its unit is K)"),
        (["table", "element", "12x"], 2, "not a descriptor: '12x'"),
        (["table", "element", "012101", "5"], 2, "a code figure VALUE is only for 'code'"),
    ],
)
def test_table_lookup_failures(argv, status, text):
    code, out, err = run(*argv)
    assert (code, out) == (status, "")
    assert err.startswith("quorva: error: ") and text in err


def test_a_master_version_newer_than_installed_falls_back_with_a_warning():
    status, out, err = run("table", "--master-version", "250", "element", "012101")
    assert status == 0 and out.startswith("012101  TEMPERATURE/AIR TEMPERATURE")
    (line,) = err.splitlines()
    assert line.startswith("quorva: warning: ") and "250" in line


@pytest.mark.parametrize(
    "codetables, code, status, out, err",
    [
        ({"20003.table": "1 1 ONE\n12 12 TWELVE\n"}, "020003", 0, " 1  ONE\n12  TWELVE\n", ""),
        ({}, "020003", 1, "", "no code table 020003 in the tables"),
        ({}, "040243", 2, "", "code table 040243 has 31-bit figures, too many to list; give a figure VALUE"),
    ],
)
def test_whole_code_table(tmp_path, codetables, code, status, out, err):
    elements = ELEMENTS + "040243|wideCode|table|A WIDE CODE|CODE TABLE|0|0|31\n"
    directory = write_table_dir(tmp_path, element=elements, codetables=codetables)
    result = run("table", "--tables", directory, "code", code)
    assert result[:2] == (status, out)
    assert err in result[2]


def test_missing_definitions_say_where_they_were_looked_for(tmp_path, monkeypatch):
    empty = tmp_path / "empty"
    empty.mkdir()
    monkeypatch.setenv("ECCODES_DEFINITION_PATH", str(empty))
    monkeypatch.setattr(quorva.tables, "installed_candidates", lambda: ["/nowhere/definitions"])
    status, out, err = run("dump", EXAMPLE)
    assert (status, out) == (2, "")
    assert f"{empty} (from ECCODES_DEFINITION_PATH)" in err
    assert "/nowhere/definitions" in err
    assert "libeccodes-data" in err and "--definitions ROOT" in err


def test_usage_errors_exit_with_2():
    result = run_module("dump", "--format", "yaml", EXAMPLE)
    assert result.returncode == 2 and "invalid choice" in result.stderr


class Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize(
    "mode, files, size, err_tty, out_tty, expected",
    [
        ("auto", 1, 1000, True, False, False),
        ("auto", 30, 1000, True, False, True),
        ("auto", 1, 64 * 2**20, True, False, True),
        ("auto", 30, 1000, False, False, False),
        ("auto", 30, 1000, True, True, False),
        ("never", 30, 64 * 2**20, True, False, False),
        ("always", 1, 10, False, False, True),
    ],
)
def test_progress_bar_only_for_long_work_on_a_terminal(mode, files, size, err_tty, out_tty, expected):
    err = Terminal() if err_tty else io.StringIO()
    out = Terminal() if out_tty else io.StringIO()
    assert progress.wants_progress(mode, [size] * files, err, out) is expected


def test_progress_bar_is_drawn_on_stderr():
    err = io.StringIO()
    status = cli.main(["ls", "--progress", "always", str(EXAMPLE), str(CORPUS / "aben_55.bufr")], out=io.StringIO(), err=err)
    assert status == 0
    assert "B/s" in err.getvalue() or "it/s" in err.getvalue() or "%" in err.getvalue()


@pytest.mark.parametrize(
    "text, code",
    [
        ("012101", 12101),
        ("12101", 12101),
        ("0-12-101", 12101),
        ("3-01-011", 301011),
        ("000000", 0),
        ("363255", 363255),
    ],
)
def test_descriptor_forms(text, code):
    assert arguments.parse_descriptor(text) == code


@pytest.mark.parametrize(
    "text, reason",
    [
        ("101300", "Y is 300; at most 255"),
        ("1-01-300", "Y is 300; at most 255"),
        ("399999", "X is 99; at most 63"),
        ("0-64-000", "X is 64; at most 63"),
        ("999999", "F is 9; at most 3"),
        ("4-00-000", "F is 4; at most 3"),
        ("²", "expected FXXYYY or F-XX-YYY"),
        ("\u0663\u0660\u0661\u0660\u0661\u0661", "expected FXXYYY or F-XX-YYY"),  # digits of another script
        ("0-1-1000", "expected FXXYYY or F-XX-YYY"),
        ("1234567", "expected FXXYYY or F-XX-YYY"),
        ("", "expected FXXYYY or F-XX-YYY"),
    ],
)
def test_descriptors_out_of_range_or_shape_are_refused(text, reason):
    with pytest.raises(arguments.UsageError, match="not a descriptor: .*" + reason.replace("(", r"\(")):
        arguments.parse_descriptor(text)


@pytest.fixture(scope="module")
def no_tables_root(tmp_path_factory):
    """A definitions root without bufr/tables."""
    return tmp_path_factory.mktemp("not-definitions")


NOWHERE = "/no/such/dir"


@pytest.mark.parametrize(
    "argv, stdin, status, text",
    [
        (["expand", "101300", "001001"], b"", 2, "not a descriptor: '101300' (Y is 300; at most 255)"),
        (["expand", "399999"], b"", 2, "not a descriptor: '399999' (X is 99; at most 63)"),
        (["expand", "999999"], b"", 2, "not a descriptor: '999999' (F is 9; at most 3)"),
        (["expand", "363255"], b"", 1, "descriptor 363255 was not found in Table D"),
        (["expand", "101000"], b"", 1, "unsupported replication descriptor 101000"),
        (["table", "code", "020003", "99999999999999999999999"], b"", 1, "no meaning for 99999999999999999999999"),
        (["table", "element", "²"], b"", 2, "not a descriptor: '²'"),
        # Checked once, before any of the four messages is read.
        (["dump", "--tables", NOWHERE, CORPUS / "ISMD01_OKPR.bufr"], b"", 2, f"table directory {NOWHERE}: no such"),
        (["expand", "--tables", NOWHERE, "001001"], b"", 2, f"table directory {NOWHERE}: no such directory"),
        (["expand", "--tables", NOWHERE, EXAMPLE], b"", 2, f"table directory {NOWHERE}: no such directory"),
        (["table", "--tables", NOWHERE, "element", "001001"], b"", 2, f"table directory {NOWHERE}: no such directory"),
        (["dump", "--definitions", NOWHERE, CORPUS / "ISMD01_OKPR.bufr"], b"", 2, f"definitions root {NOWHERE}: no such"),
        (["expand", "--definitions", NOWHERE, "001001"], b"", 2, f"definitions root {NOWHERE}: no such directory"),
        (["expand", "--definitions", "NO_TABLES", EXAMPLE], b"", 2, "no bufr/tables directory in it"),
        (["table", "--definitions", "NO_TABLES", "element", "001001"], b"", 2, "no bufr/tables directory in it"),
        (["dump", "-"], b"no message here", 1, "<stdin>: no BUFR message found"),
        (["ls", "-"], b"", 1, "<stdin>: no BUFR message found"),
        (["dump", "--message", "3", "-"], b"", 1, "<stdin>: no message 3"),
    ],
)
def test_user_errors_are_one_line_with_their_status(argv, stdin, status, text, no_tables_root):
    argv = [no_tables_root if arg == "NO_TABLES" else arg for arg in argv]
    result = run_module(*argv, stdin=stdin)
    assert "Traceback" not in result.stderr
    (line,) = result.stderr.splitlines()
    assert line.startswith("quorva: error: ") and text in line
    assert result.returncode == status


def test_text_the_output_cannot_encode_is_escaped():
    result = run_module("table", "code", "001101", "112", PYTHONIOENCODING="ascii")
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == "C\\xf4TE D'IVOIRE\n"


@pytest.mark.parametrize("format", ["text", "json", "csv"])
def test_dump_text_the_output_cannot_encode_is_escaped(tmp_path, format):
    path = tmp_path / "state.bufr"
    path.write_bytes(build_message([1101], BitWriter().uint(112, 10), master_version=33))
    result = run_module("dump", "--format", format, path, PYTHONIOENCODING="ascii")
    assert (result.returncode, result.stderr) == (0, "")
    assert "C\\xf4TE D'IVOIRE" in result.stdout


def run_with_stdout(argv, stdout):
    return subprocess.run(
        [sys.executable, "-m", "quorva", *map(str, argv)],
        stdout=stdout,
        stderr=subprocess.PIPE,
        text=True,
        env=subprocess_environment(),
    )


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full")
@pytest.mark.parametrize("format", ["text", "json", "csv"])
def test_output_to_a_full_disk_is_one_error_line(format):
    with open("/dev/full", "w") as full:
        result = run_with_stdout(["dump", "--format", format, EXAMPLE], full)
    assert result.stderr.splitlines() == ["quorva: error: cannot write the output: No space left on device"]
    assert result.returncode == 1


def test_output_to_a_closed_stdout_is_one_error_line():
    result = subprocess.run(
        ["sh", "-c", 'exec "$0" -m quorva ls "$1" >&-', sys.executable, str(EXAMPLE)],
        stderr=subprocess.PIPE,
        text=True,
        env=subprocess_environment(),
    )
    assert result.stderr.splitlines() == ["quorva: error: cannot write the output: standard output is closed"]
    assert result.returncode == 1


@pytest.mark.parametrize("format", ["text", "json", "csv"])
def test_a_reader_that_went_away_ends_the_command_quietly(format):
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        result = run_with_stdout(["dump", "--format", format, EXAMPLE], write_end)
    finally:
        os.close(write_end)
    assert (result.returncode, result.stderr) == (1, "")


def test_ctrl_c_exits_130_without_a_word():
    # ls writes its column header before reading standard input, which is a pipe that
    # stays open: once the header is read, the command waits for input.
    read_end, write_end = os.pipe()
    command = subprocess.Popen(
        [sys.executable, "-m", "quorva", "ls", "-"],
        stdin=read_end,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env={**subprocess_environment(), "PYTHONUNBUFFERED": "1"},
    )
    os.close(read_end)
    try:
        assert command.stdout.readline().startswith(b"file ")
        command.send_signal(signal.SIGINT)
        _, err = command.communicate()
    finally:
        os.close(write_end)
    assert (command.returncode, err) == (130, b"")


def test_dash_reads_standard_input(monkeypatch):
    data = EXAMPLE.read_bytes()
    monkeypatch.setattr(sys, "stdin", io.TextIOWrapper(io.BytesIO(data)))
    status, out, err = run("dump", "--format", "json", "-", EXAMPLE)
    assert (status, err) == (0, "")
    from_stdin, from_file = json.loads(out)
    assert (from_stdin["file"], from_file["file"]) == ("<stdin>", str(EXAMPLE))
    assert {**from_stdin, "file": None} == {**from_file, "file": None}


@pytest.mark.parametrize("command", ["ls", "dump", "expand", "table"])
def test_help_of_each_command(command):
    parser = arguments.build_parser(command)
    undocumented = [action.dest for action in parser._actions if not action.help]
    assert undocumented == []
    text = parser.format_help()
    assert "Exit status: 0 when all went well" in text and "130 when interrupted" in text
    if command == "table":
        assert "FILE" not in text
    if command == "ls":
        assert "--tables" not in text and "--definitions" not in text and "--master" not in text
    else:
        assert "--tables DIR" in text


def test_version():
    result = run_module("--version")
    assert (result.returncode, result.stdout) == (0, f"quorva {quorva.__version__}\n")
    assert quorva.__version__[0].isdigit()
