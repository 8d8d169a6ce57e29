"""Loading ecCodes table directories: element.table, sequence.def, codetables."""

import os
from pathlib import Path

import pytest

from _quorva import TableSet
from conftest import ECCODES_DEFINITIONS
from table_files import ELEMENT_HEADER, ELEMENTS, element_codes, sequence_codes, write, write_table_dir

PREFIX = "csv/table parse error: "


def load(path: Path) -> TableSet:
    return TableSet.from_eccodes(str(path))


def load_error(path: Path) -> str:
    with pytest.raises(ValueError) as raised:
        load(path)
    return str(raised.value)


# ---- element.table ---------------------------------------------------------


def test_element_rows_are_read_by_column(tmp_path):
    element = ELEMENT_HEADER + ' "012101" |temp|double| Name |K|2|-99999|16\n'
    tables = load(write_table_dir(tmp_path, element))
    e = tables.get_element(12101)  # the code column is trimmed, the others are not
    assert (e.abbreviation, e.element_type, e.name, e.unit, e.scale, e.reference, e.width) == (
        "temp", "double", " Name ", "K", 2, -99999, 16)


def test_rows_shorter_than_eight_fields_are_skipped(tmp_path):
    tables = load(write_table_dir(tmp_path, "001001|a|b\n001002|c|d\n"))
    assert tables.element_count == 0


def test_later_row_replaces_earlier(tmp_path):
    element = ELEMENTS + "001001|again|long|SECOND|Numeric|1|2|3\n"
    tables = load(write_table_dir(tmp_path, element))
    assert tables.element_count == 3
    assert tables.get_element(1001).name == "SECOND"


@pytest.mark.parametrize(
    "row, message",
    [
        ("001001|a|t|N|U| 0|0|7", 'bad i32 " 0": invalid digit found in string'),
        ("001001|a|t|N|U|0|0 |7", 'bad i64 "0 ": invalid digit found in string'),
        ("001001|a|t|N|U|0|0|-7", 'bad u16 "-7": invalid digit found in string'),
        ("001001|a|t|N|U|0|0|65536", 'bad u16 "65536": number too large to fit in target type'),
        ("001001|a|t|N|U||0|7", 'bad i32 "": cannot parse integer from empty string'),
        ('""" 1001"""|a|t|N|U|0|0|7', 'bad descriptor code "\\" 1001\\"": invalid digit found in string'),
        ("4294967296|a|t|N|U|0|0|7", 'bad descriptor code "4294967296": number too large to fit in target type'),
        (" #001001|a|t|N|U|0|0|7", 'bad descriptor code " #001001": invalid digit found in string'),
        ("001001|a|t|N|U|0|0", "CSV error at line 3: found record with 7 fields, but the previous record has 8 fields"),
    ],
)
def test_element_table_refusals(tmp_path, row, message):
    element = "001002|a|t|N|U|0|0|7\n#comment\n" + row + "\n"
    assert load_error(write_table_dir(tmp_path, element)) == PREFIX + message


def test_invalid_utf8_in_element_table(tmp_path):
    element = b"001001|a|t|N\xff|U|0|0|7\n"
    assert load_error(write_table_dir(tmp_path, element)) == PREFIX + "CSV error at line 1: invalid UTF-8"


# ---- sequence.def ----------------------------------------------------------


def sequences_of(tmp_path, text):
    tables = load(write_table_dir(tmp_path, sequence=text))
    return {code: tables.get_sequence(code).members for code in (301001, 301002, 301003)
            if tables.get_sequence(code) is not None}


@pytest.mark.parametrize(
    "text, expected",
    [
        ('"301001" = [ 001001, 001002 ]', {301001: [1001, 1002]}),
        ('"301001" = [\n  001001,\n  001002 ]\n', {301001: [1001, 1002]}),
        ('"301001" = [ 001001, ]\n"301002" = [ ]', {301001: [1001], 301002: []}),
        ('" 301001 " = [1001]', {301001: [1001]}),
        ('# "301001" = [1]\n  # comment\n"301002" = [1] # not a comment', {301002: [1]}),
        ('no equals ]\n"301002" = [2]', {301002: [2]}),
        ('"301001" = [1] "301002" = [2]', {301001: [1]}),
        ('"301001" = [1]\r\n"301001" = [3]\r\n', {301001: [3]}),
        ('"301001" = [1]\n"301002" = [2, 3', {301001: [1]}),
        ('"301001" = [101000, 031001, 301002, 203014]', {301001: [101000, 31001, 301002, 203014]}),
    ],
)
def test_sequence_entries(tmp_path, text, expected):
    assert sequences_of(tmp_path, text) == expected


@pytest.mark.parametrize(
    "text, message",
    [
        ('"301001" = 001001, 001002 ]', '"301001" = 001001, 001002 ]'),
        ('"301001" =\n  001001,\n  001002 ]', '"301001" = 001001, 001002 ]'),
        # An entry runs to the first ']': both lines form one entry.
        ('"301001" = [1001\n"301002" = [1]', 'bad descriptor code "1001 \\"301002\\" = [1": invalid digit found in string'),
        # A ']' before the '[' is refused like a missing bracket.
        ('"301001" = ] 001001 [', '"301001" = ] 001001 ['),
        ('"301001" = [" 1001"]', 'bad descriptor code "\\" 1001\\"": invalid digit found in string'),
        ('"30100x" = [1]', 'bad descriptor code "30100x": invalid digit found in string'),
    ],
)
def test_sequence_refusals(tmp_path, text, message):
    assert load_error(write_table_dir(tmp_path, sequence=text)) == PREFIX + message


def test_sequence_def_that_is_not_utf8_is_an_io_error(tmp_path):
    message = load_error(write_table_dir(tmp_path, sequence=b'"301001" = [1] \xff\n'))
    assert message.startswith("io error: ")


# ---- codetables ------------------------------------------------------------


def meanings(tmp_path, files, code, figures):
    tables = load(write_table_dir(tmp_path, codetables=files))
    return [tables.get_meaning(code, f) for f in figures]


def test_code_table_lines(tmp_path):
    text = (
        "# comment 1 ignored\n"
        "0 0   CLEAR \t SKY  \r\n"
        "1 1\n"
        "x y\n"
        "lonely\n"
        "+2 # TWO # three\n"
        "3 3 A\n3 3 B\n"
        "\n"
    )
    assert meanings(tmp_path, {"020003.table": text}, 20003, [0, 1, 2, 3]) == [
        "CLEAR SKY", None, "TWO # three", "B"]


def test_code_table_files_replace_whole(tmp_path):
    files = {"20003.table": "0 0 LATER\n", "020003.table": "0 0 EARLIER\n1 1 ONLY EARLIER\n",
             "20003.table.bak": "rubbish", "notes.txt": "x y z"}
    assert meanings(tmp_path, files, 20003, [0, 1]) == ["LATER", None]


def test_empty_code_table_file_replaces(tmp_path):
    files = {"020003.table": "0 0 CLEAR\n", "20003.table": "# nothing\n"}
    assert meanings(tmp_path, files, 20003, [0]) == [None]


@pytest.mark.parametrize(
    "files, message",
    [
        ({"1.table": "a 1 meaning\n"}, PREFIX + 'bad code table key "a": invalid digit found in string'),
        ({"1.table": "-1 1 meaning\n"}, PREFIX + 'bad code table key "-1": invalid digit found in string'),
        ({"1.table": "18446744073709551616 1 m\n"},
         PREFIX + 'bad code table key "18446744073709551616": number too large to fit in target type'),
        ({"abc.table": "0 0 x\n"}, PREFIX + 'bad descriptor code "abc": invalid digit found in string'),
        ({".table": ""}, PREFIX + 'bad descriptor code ".table": invalid digit found in string'),
    ],
)
def test_code_table_refusals(tmp_path, files, message):
    assert load_error(write_table_dir(tmp_path, codetables=files)) == message


def test_code_table_io_failures(tmp_path):
    (write_table_dir(tmp_path / "a", codetables={}) / "codetables" / "1.table").mkdir()
    assert load_error(tmp_path / "a") == "io error: Is a directory (os error 21)"
    write_table_dir(tmp_path / "b", codetables={"1.table": b"0 0 \xff\n"})
    assert load_error(tmp_path / "b").startswith("io error: ")
    write(write_table_dir(tmp_path / "c") / "codetables", "a plain file")
    assert load_error(tmp_path / "c") == "io error: Not a directory (os error 20)"


# ---- the directory ---------------------------------------------------------


def test_directory_without_codetables_loads(tmp_path):
    tables = load(write_table_dir(tmp_path))
    assert (tables.element_count, tables.sequence_count) == (3, 1)
    assert tables.get_meaning(20003, 0) is None


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"element": None}, PREFIX + "No such file or directory (os error 2)"),
        ({"sequence": None}, "io error: No such file or directory (os error 2)"),
    ],
)
def test_missing_required_files(tmp_path, kwargs, message):
    assert load_error(write_table_dir(tmp_path, **kwargs)) == message


def test_missing_directory_and_directories_in_place_of_files(tmp_path):
    assert load_error(tmp_path / "absent") == PREFIX + "No such file or directory (os error 2)"
    (write_table_dir(tmp_path / "d", element=None) / "element.table").mkdir()
    assert load_error(tmp_path / "d") == PREFIX + "Is a directory (os error 21)"


@pytest.mark.skipif(not hasattr(os, "getuid") or os.getuid() == 0, reason="root reads every file")
def test_unreadable_element_table(tmp_path):
    path = write_table_dir(tmp_path) / "element.table"
    path.chmod(0)
    assert load_error(tmp_path) == PREFIX + "Permission denied (os error 13)"


def test_failed_loads_leave_no_file_open(tmp_path):
    fd_dir = Path("/proc/self/fd")
    if not fd_dir.is_dir():
        pytest.skip("no /proc")
    write_table_dir(tmp_path, codetables={"1.table": "0 0 ok\n", "2.table": "x y bad\n"})
    before = len(list(fd_dir.iterdir()))
    for _ in range(50):
        with pytest.raises(ValueError):
            load(tmp_path)
    assert len(list(fd_dir.iterdir())) == before


# ---- the real ecCodes definitions --------------------------------------------

WMO = ECCODES_DEFINITIONS / "bufr" / "tables" / "0" / "wmo"
VERSIONS = sorted((p.name for p in WMO.iterdir()), key=int)


def expected_counts(directory: Path) -> tuple[int, int]:
    return len(element_codes(directory / "element.table")), len(sequence_codes(directory / "sequence.def"))


@pytest.mark.parametrize("version", VERSIONS)
def test_every_wmo_version_loads(definitions_root, version):
    directory = WMO / version
    tables = load(directory)
    assert (tables.element_count, tables.sequence_count) == expected_counts(directory)


def test_spot_checks_against_the_files(definitions_root):
    tables = load(WMO / "38")
    for line in (WMO / "38" / "element.table").read_text().splitlines()[1::97]:
        code, abbreviation, kind, name, unit, scale, reference, width = line.split("|")[:8]
        e = tables.get_element(int(code))
        assert (e.abbreviation, e.element_type, e.name, e.unit, e.scale, e.reference, e.width) == (
            abbreviation, kind, name, unit, int(scale), int(reference), int(width))
    assert tables.get_sequence(301011).members == [4001, 4002, 4003]
    assert tables.get_sequence(301004).members == [1001, 1002, 1015, 2001]
    for path in sorted((WMO / "38" / "codetables").glob("*.table"))[::41]:
        code = int(path.stem)
        for line in path.read_text().splitlines():
            words = line.split()
            if len(words) >= 3 and not words[0].startswith("#"):
                assert tables.get_meaning(code, int(words[0])) is not None
        last = [l.split() for l in path.read_text().splitlines() if len(l.split()) >= 3][-1]
        assert tables.get_meaning(code, int(last[0])) == " ".join(last[2:])
