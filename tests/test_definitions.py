"""Choosing the tables of a message under an ecCodes definitions root."""

from pathlib import Path

import pytest

import _quorva
from _quorva import TableSet
from bufr_builder import build_message
from conftest import corpus_files
from table_files import ELEMENT_HEADER, element_codes, sequence_codes, write, write_table_dir

PREFIX = "csv/table parse error: "


def message(**header):
    return _quorva.parse_bytes(build_message(**header))


def elements(name: str, code: int = 1001) -> str:
    return ELEMENT_HEADER + f"{code:06d}|x|long|{name}|Numeric|0|0|7\n"


def tables_for(root: Path, **header) -> TableSet:
    return TableSet.from_definitions(str(root), message(**header))


def error_for(root: Path, **header) -> str:
    with pytest.raises(ValueError) as raised:
        tables_for(root, **header)
    return str(raised.value)


@pytest.fixture
def root(tmp_path):
    """Versions 37 (a directory) and 38 (an alias of 37), and local tables of centre 98."""
    wmo = tmp_path / "bufr" / "tables" / "0" / "wmo"
    write_table_dir(wmo / "37", elements("WMO 37"), codetables={"20003.table": "0 0 WMO ZERO\n1 1 WMO ONE\n"})
    write(wmo / "38", "37\n")
    return tmp_path


def name_of(tables: TableSet, code: int = 1001):
    element = tables.get_element(code)
    return element and element.name


def test_master_version_picks_the_wmo_directory(root):
    assert name_of(tables_for(root, master_version=37)) == "WMO 37"
    assert name_of(tables_for(str(root) + "/", master_version=37)) == "WMO 37"


def test_alias_files_are_followed(root):
    wmo = root / "bufr" / "tables" / "0" / "wmo"
    write(wmo / "39", "  38 \n")  # a chain: 39 -> 38 -> 37
    assert name_of(tables_for(root, master_version=38)) == "WMO 37"
    assert name_of(tables_for(root, master_version=39)) == "WMO 37"


@pytest.mark.parametrize(
    "content, alias",
    [(" \n\t", '""'), ("../37", '"../37"'), ("a\\b", '"a\\\\b"'), (b"\xff", None)],
)
def test_invalid_aliases(root, content, alias):
    wmo = root / "bufr" / "tables" / "0" / "wmo"
    write(wmo / "40", content)
    text = error_for(root, master_version=40)
    if alias is None:
        assert text.startswith("io error: ")
    else:
        assert text == PREFIX + f"invalid ecCodes table alias {wmo / '40'} -> {alias}"


def test_missing_directories_are_named(root):
    wmo = root / "bufr" / "tables" / "0" / "wmo"
    assert error_for(root, master_version=12) == PREFIX + f"ecCodes table directory does not exist: {wmo / '12'}"
    write(wmo / "41", "7")
    assert error_for(root, master_version=41) == PREFIX + f"ecCodes table directory does not exist: {wmo / '7'}"
    assert error_for(root, master_table=1, master_version=37) == (
        PREFIX + f"ecCodes table directory does not exist: {root / 'bufr/tables/1/wmo/37'}")


@pytest.mark.parametrize("aliases", [{"50": "50"}, {"50": "51", "51": "50"}])
def test_alias_cycles_end_with_an_error(root, aliases):
    wmo = root / "bufr" / "tables" / "0" / "wmo"
    for name, target in aliases.items():
        write(wmo / name, target)
    text = error_for(root, master_version=50)
    assert text.startswith(PREFIX + "ecCodes table alias chain is longer than 40 steps at ")
    assert text.rsplit("/", 1)[1] in aliases


def local(root: Path, version: str, centre: int = 98, subcentre: int = 0) -> Path:
    return root / "bufr" / "tables" / "0" / "local" / version / str(centre) / str(subcentre)


def test_local_tables_are_laid_over_the_wmo_tables(root):
    directory = local(root, "1")
    directory.mkdir(parents=True)
    write(directory / "element.table", elements("LOCAL", 1001) + "001002|y|long|NEW|Numeric|0|0|7\n")
    tables = tables_for(root, master_version=37, local_version=1)
    assert (name_of(tables), name_of(tables, 1002)) == ("LOCAL", "NEW")
    assert tables.get_sequence(301001).members == [1001, 1002]  # sequences stay as the WMO directory gave them
    assert tables.get_meaning(20003, 1) == "WMO ONE"
    # Local version 0 means no local tables, even when a directory matches.
    assert name_of(tables_for(root, master_version=37, local_version=0)) == "WMO 37"
    # Another centre or subcentre has no local directory: WMO tables only.
    assert name_of(tables_for(root, master_version=37, local_version=1, subcentre=3)) == "WMO 37"


def test_local_code_table_replaces_the_wmo_one_whole(root):
    directory = local(root, "1")
    write_table_dir(directory, element=None, sequence='"301001" = [1002]\n', codetables={"020003.table": "0 0 LOCAL\n"})
    tables = tables_for(root, master_version=37, local_version=1)
    assert tables.get_sequence(301001).members == [1002]
    assert (tables.get_meaning(20003, 0), tables.get_meaning(20003, 1)) == ("LOCAL", None)


@pytest.mark.parametrize("master, name", [(19, "19-1"), (18, "1"), (20, "1")])
def test_local_version_name(root, master, name):
    wmo = root / "bufr" / "tables" / "0" / "wmo"
    write(wmo / str(master), "37")
    write_table_dir(local(root, name), elements("LOCAL"), sequence=None)
    assert name_of(tables_for(root, master_version=master, local_version=1)) == "LOCAL"


def test_a_file_at_the_local_path_adds_nothing(root):
    local(root, "1").parent.mkdir(parents=True)
    write(local(root, "1"), "not a directory")
    assert name_of(tables_for(root, master_version=37, local_version=1)) == "WMO 37"


def test_malformed_local_file_fails_the_build(root):
    write_table_dir(local(root, "1"), element=None, sequence='"301001" = 1001]\n')
    assert error_for(root, master_version=37, local_version=1) == PREFIX + '"301001" = 1001]'


# ---- the real definitions and corpus ----------------------------------------


def corpus_messages():
    for path in corpus_files():
        try:
            parsed = _quorva.parse_all_file(str(path))
        except ValueError:
            continue  # files that do not frame are other tests' business
        for index, m in enumerate(parsed):
            if m.edition == 4:
                yield pytest.param(m, id=f"{path.name}#{index}")


def expected_codes(root: Path, m) -> tuple[set[int], set[int]]:
    """What the header's WMO directory (links followed) and local directory hold, read in plain Python."""
    wmo = root / "bufr" / "tables" / str(m.master_table_number) / "wmo" / str(m.master_tables_version_number)
    element, sequence = element_codes(wmo / "element.table"), sequence_codes(wmo / "sequence.def")
    version = str(m.local_tables_version_number)
    if m.master_tables_version_number == 19:
        version = "19-" + version
    directory = (root / "bufr" / "tables" / str(m.master_table_number) / "local" / version
                 / str(m.originating_centre) / str(m.originating_subcentre))
    if m.local_tables_version_number and directory.is_dir():
        if (directory / "element.table").exists():
            element |= element_codes(directory / "element.table")
        if (directory / "sequence.def").exists():
            sequence |= sequence_codes(directory / "sequence.def")
    return element, sequence


@pytest.mark.parametrize("m", list(corpus_messages()))
def test_every_corpus_message_finds_its_tables(definitions_root, m):
    tables = TableSet.from_definitions(str(definitions_root), m)
    element, sequence = expected_codes(definitions_root, m)
    assert (tables.element_count, tables.sequence_count) == (len(element), len(sequence))


def test_local_tables_of_centre_98_are_used(definitions_root):
    wmo13 = TableSet.from_eccodes(str(definitions_root / "bufr/tables/0/wmo/13"))
    tables = tables_for(definitions_root, master_version=13, local_version=101, centre=98, subcentre=0)
    local_file = definitions_root / "bufr/tables/0/local/101/98/0/element.table"
    added = sorted(element_codes(local_file) - element_codes(definitions_root / "bufr/tables/0/wmo/13/element.table"))
    assert added and wmo13.get_element(added[0]) is None and tables.get_element(added[0]) is not None
    tables = tables_for(definitions_root, master_version=13, local_version=1, centre=98, subcentre=0)
    assert tables.element_count > wmo13.element_count


@pytest.mark.parametrize(
    "master, local_version, centre, line",
    [(19, 1, 254, 5), (38, 4, 98, 3)],  # local/19-1/254/0 and local/4/98/0
)
def test_shipped_local_tables_with_uneven_rows_are_refused(definitions_root, master, local_version, centre, line):
    # These element.table files start with rows of 11 fields and later hold a row
    # of 8, which the strict field count of the element.table reader refuses.
    text = error_for(definitions_root, master_version=master, local_version=local_version, centre=centre, subcentre=0)
    assert text == PREFIX + f"CSV error at line {line}: found record with 8 fields, but the previous record has 11 fields"
