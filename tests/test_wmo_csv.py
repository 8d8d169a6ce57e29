"""Loading the WMO BUFR4 CSV tables."""

import pytest

from _quorva import TableSet
from conftest import WMO_CSV
from table_files import write

PREFIX = "csv/table parse error: "
B_HEADER = "ClassNo,ClassName_en,FXY,ElementName_en,BUFR_Unit,BUFR_Scale,BUFR_ReferenceValue,BUFR_DataWidth_Bits\n"
D_HEADER = "Category,CategoryOfSequences_en,FXY1,Title_en,SubTitle_en,FXY2\n"


def table_b_row(code="001001", name="WMO block number", unit="Numeric", scale="0", reference="0", width="7"):
    return f'01,Identification,{code},"{name}",{unit},{scale},{reference},{width}\n'


def load(directory):
    return TableSet.from_bufr4_45(str(directory))


def load_error(directory) -> str:
    with pytest.raises(ValueError) as raised:
        load(directory)
    return str(raised.value)


def test_shipped_wmo_files_load():
    tables = load(WMO_CSV)
    assert (tables.element_count, tables.sequence_count) == (1874, 665)
    e = tables.get_element(1001)
    assert (e.name, e.unit, e.element_type, e.abbreviation, e.width) == ("WMO block number", "Numeric", "long", "", 7)
    assert tables.get_element(1003).element_type == "code"
    assert tables.get_element(2).element_type == "string"
    assert tables.get_sequence(301011).members == [4001, 4002, 4003]
    assert tables.get_meaning(1003, 1) is None


def test_table_b_columns_and_element_types(tmp_path):
    rows = (
        table_b_row("001001", "a, quoted \"\"name\"\"", "Code table", "-2", "-1000", "12")
        + table_b_row(' "001002" ', "b", "Flag table")
        + table_b_row("001003", "c", "CCITT IA5")
        + table_b_row("001004", "d", "code table")
        + table_b_row("001005", "e", '"Code table "')
        + table_b_row("001006", "f", "K")
    )
    write(tmp_path / "BUFRCREX_TableB_en_01.csv", B_HEADER + rows)
    tables = load(tmp_path)
    e = tables.get_element(1001)
    assert (e.name, e.unit, e.element_type, e.scale, e.reference, e.width) == (
        'a, quoted "name"', "Code table", "code", -2, -1000, 12)
    types = [tables.get_element(code).element_type for code in range(1002, 1007)]
    assert types == ["flags", "string", "long", "long", "long"]
    assert tables.get_element(1005).unit == "Code table "


def test_rows_too_short_for_the_columns_are_skipped(tmp_path):
    write(tmp_path / "BUFRCREX_TableB_en_01.csv", "a,b,c,d,e,f,g\n0,x,001001,n,u,0,0\n")
    write(tmp_path / "BUFR_TableD_en_01.csv", "a,b,c,d,e\n0,x,301001,t,s\n")
    tables = load(tmp_path)
    assert (tables.element_count, tables.sequence_count) == (0, 0)


def test_files_are_read_in_name_order(tmp_path):
    write(tmp_path / "BUFRCREX_TableB_en_10.csv", B_HEADER + table_b_row(name="LAST"))
    write(tmp_path / "BUFRCREX_TableB_en_02.csv", B_HEADER + table_b_row(name="FIRST"))
    write(tmp_path / "BUFRCREX_TableB_en_11.csv.bak", B_HEADER + table_b_row(name="IGNORED"))
    write(tmp_path / "bufrcrex_TableB_en_12.csv", B_HEADER + table_b_row(name="IGNORED"))
    tables = load(tmp_path)
    assert tables.get_element(1001).name == "LAST" and tables.element_count == 1


def test_table_d_rows_gather_per_file(tmp_path):
    rows = "01,x,301001,,,001001\n01,x,301002,,,001002\n01,x,301001,,,101000\n01,x,301001,,,301002\n"
    write(tmp_path / "BUFR_TableD_en_01.csv", D_HEADER + rows)
    write(tmp_path / "BUFR_TableD_en_02.csv", D_HEADER + "02,y,301002,,,005001\n")
    tables = load(tmp_path)
    assert tables.get_sequence(301001).members == [1001, 101000, 301002]
    assert tables.get_sequence(301002).members == [5001]  # replaced by the later file, not extended


def test_empty_directory_and_not_a_directory(tmp_path):
    tables = load(tmp_path)
    assert (tables.element_count, tables.sequence_count) == (0, 0)
    write(tmp_path / "file", "")
    assert load_error(tmp_path / "file") == "io error: Not a directory (os error 20)"


@pytest.mark.parametrize(
    "file, content, message",
    [
        ("BUFRCREX_TableB_en_01.csv", B_HEADER + table_b_row(scale=" 0"), 'bad i32 " 0": invalid digit found in string'),
        ("BUFRCREX_TableB_en_01.csv", B_HEADER + table_b_row(reference=""),
         'bad i64 "": cannot parse integer from empty string'),
        ("BUFRCREX_TableB_en_01.csv", B_HEADER + table_b_row(width="70000"),
         'bad u16 "70000": number too large to fit in target type'),
        ("BUFRCREX_TableB_en_01.csv", B_HEADER + table_b_row(code="0-01-001"),
         'bad descriptor code "0-01-001": invalid digit found in string'),
        ("BUFRCREX_TableB_en_01.csv", B_HEADER + "01,short\n",
         "CSV error at line 2: found record with 2 fields, but the previous record has 8 fields"),
        ("BUFR_TableD_en_01.csv", D_HEADER + "01,x,301001,,,\n", 'bad descriptor code "": cannot parse integer from empty string'),
        ("BUFR_TableD_en_01.csv", (D_HEADER + "01,x,301001,,,1001\n").encode() + b"\xff,x,301001,,,1\n",
         "CSV error at line 3: invalid UTF-8"),
    ],
)
def test_refusals(tmp_path, file, content, message):
    write(tmp_path / file, content)
    assert load_error(tmp_path) == PREFIX + message


def test_matching_directory_is_a_read_failure(tmp_path):
    (tmp_path / "BUFR_TableD_en_01.csv").mkdir()
    assert load_error(tmp_path) == PREFIX + "Is a directory (os error 21)"
