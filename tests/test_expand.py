"""Descriptor expansion, through TableSet.expand and expand_descriptors."""

import pytest

import _quorva
from _quorva import TableSet
from table_files import write_table_dir

PREFIX = "csv/table parse error: "


def chain(length: int) -> str:
    """Sequences 340001 .. 340000+length, each holding the next; the last holds 1001."""
    lines = [f'"{340000 + i}" = [{340001 + i}]' for i in range(1, length)]
    lines.append(f'"{340000 + length}" = [001001]')
    return "\n".join(lines) + "\n"


@pytest.fixture(scope="module")
def table_dir(tmp_path_factory):
    sequence = (
        '"301001" = [001001, 001002]\n'
        '"301002" = [204008, 001001]\n'
        '"301003" = [301003]\n'
        '"301004" = [101000, 031001]\n'
        + chain(65)
    )
    return write_table_dir(tmp_path_factory.mktemp("expand"), sequence=sequence)


@pytest.fixture(scope="module")
def tables(table_dir):
    return TableSet.from_eccodes(str(table_dir))


@pytest.mark.parametrize(
    "codes, expanded",
    [
        ([], []),
        ([301001], [1001, 1002]),
        ([101002, 301001], [1001, 1002, 1001, 1002]),
        ([101000, 31001, 1001], [31001, 1001]),
        ([102003, 1001, 1002, 5001], [1001, 1002, 1001, 1002, 1001, 1002, 5001]),
        ([204008, 1001, 31021, 204000, 1002], [999999, 1001, 31021, 1002]),
        ([201130, 202129, 206016, 207001, 208032, 1001], [1001]),
        ([222000, 203014, 205010, 209000, 1001], [222000, 203014, 205010, 209000, 1001]),
        ([301002, 1002], [999999, 1001, 999999, 1002]),  # the field outlives the sequence
        ([204008, 101000, 31002, 1001], [31002, 999999, 1001]),
        ([340001 + 1], [1001]),  # a chain of 64 nested sequences
        ([25600000 + 1001], [25600000 + 1001]),  # F is taken modulo 256: 256 -> 0
    ],
)
def test_expansion(tables, table_dir, codes, expanded):
    assert tables.expand(codes) == expanded
    assert _quorva.expand_descriptors(str(table_dir), tuple(codes)) == expanded


@pytest.mark.parametrize(
    "codes, message",
    [
        ([301003], PREFIX + "sequence expansion exceeded recursion depth"),
        ([340001], PREFIX + "sequence expansion exceeded recursion depth"),  # 65 nested
        ([400000], PREFIX + "invalid descriptor 400000"),
        ([25500000], PREFIX + "invalid descriptor 25500000"),
        ([101000, 31001], "delayed replication descriptor 101000 is missing its replication factor or replicated descriptors"),
        ([102000, 31001], "unsupported replication descriptor 102000"),
        ([100000, 1001], "unsupported replication descriptor 100000"),
        ([101002], "unsupported replication descriptor 101002"),
        # A replication never reaches past its own list into the codes after the sequence.
        ([301004, 1001], "delayed replication descriptor 101000 is missing its replication factor or replicated descriptors"),
        ([399999], "descriptor 399999 was not found in Table D"),
        # Nested fixed replications would ask for 255**5 codes, or loop as long over operators.
        ([105255, 104255, 103255, 102255, 101255, 1001], PREFIX + "sequence expansion exceeded 1048576 descriptors"),
        ([105255, 104255, 103255, 102255, 101255, 201130], PREFIX + "sequence expansion exceeded 1048576 descriptors"),
    ],
)
def test_expansion_failures(tables, codes, message):
    with pytest.raises(ValueError) as raised:
        tables.expand(codes)
    assert str(raised.value) == message


def test_missing_sequence_in_an_empty_table_set():
    with pytest.raises(ValueError, match="^descriptor 301001 was not found in Table D$"):
        TableSet().expand([301001])


def test_expand_descriptors_checks_arguments_before_loading(tmp_path):
    with pytest.raises(TypeError):
        _quorva.expand_descriptors(str(tmp_path / "absent"), "301001")
    with pytest.raises(OverflowError):
        _quorva.expand_descriptors(str(tmp_path / "absent"), [-1])
    with pytest.raises(ValueError, match="No such file or directory"):
        _quorva.expand_descriptors(str(tmp_path / "absent"), [])
    assert _quorva.expand_descriptors(str(write_table_dir(tmp_path / "t")), []) == []


def test_real_sequence_expands(definitions_root):
    tables = TableSet.from_eccodes(str(definitions_root / "bufr/tables/0/wmo/38"))
    assert tables.expand([301004]) == [1001, 1002, 1015, 2001]
    assert tables.expand([301011, 301012]) == [4001, 4002, 4003, 4004, 4005]
