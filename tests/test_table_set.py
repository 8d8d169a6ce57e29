"""The TableSet class and its entry classes, as a Python caller sees them."""

import inspect

import pytest

import _quorva
from _quorva import ElementDefinition, SequenceDefinition, TableSet
from table_files import ELEMENT_HEADER, write_table_dir


@pytest.fixture
def tables(tmp_path):
    element = (
        ELEMENT_HEADER
        + "001001|blockNumber|long|WMO BLOCK NUMBER|Numeric|0|0|7\n"
        + '4294967295|x|long|"say ""hi"" \u00e9t\u00e9"|K|-2|-1024|12\n'
        + "020003|presentWeather|table|PRESENT WEATHER|CODE TABLE|0|0|9\n"
    )
    sequence = '"301001" = [ 001001, 001002 ]\n"301002" = []\n'
    codetables = {"20003.table": "0 0 CLEAR\n5 5 FLAG FIVE\n"}
    return TableSet.from_eccodes(str(write_table_dir(tmp_path, element, sequence, codetables)))


def test_empty_table_set():
    empty = TableSet()
    assert (empty.element_count, empty.sequence_count) == (0, 0)
    assert repr(empty) == "TableSet(elements=0, sequences=0)"
    assert empty.get_element(1001) is None
    assert empty.get_sequence(301001) is None
    assert empty.get_meaning(20003, 0) is None
    assert empty.expand([]) == []


def test_lookups_and_printed_forms(tables):
    assert repr(tables) == "TableSet(elements=3, sequences=2)"
    element = tables.get_element(1001)
    assert (element.code, element.abbreviation, element.element_type, element.name, element.unit) == (
        1001, "blockNumber", "long", "WMO BLOCK NUMBER", "Numeric")
    assert (element.scale, element.reference, element.width) == (0, 0, 7)
    assert repr(element) == 'ElementDefinition(001001, name="WMO BLOCK NUMBER")'
    big = tables.get_element(4294967295)
    assert (big.scale, big.reference, big.width) == (-2, -1024, 12)
    assert repr(big) == 'ElementDefinition(4294967295, name="say \\"hi\\" \u00e9t\u00e9")'
    assert repr(tables.get_sequence(301001)) == "SequenceDefinition(301001, members=[1001, 1002])"
    assert repr(tables.get_sequence(301002)) == "SequenceDefinition(301002, members=[])"


def test_meanings_are_whole_value_lookups(tables):
    assert tables.get_meaning(20003, 0) == "CLEAR"
    assert tables.get_meaning(code=20003, raw=5) == "FLAG FIVE"
    assert tables.get_meaning(20003, 4) is None  # bits of 5 are not looked up one by one
    assert tables.get_meaning(20003, 1) is None
    assert tables.get_meaning(1001, 0) is None
    assert tables.get_meaning(20003, 18446744073709551615) is None


def test_entries_are_independent_copies(tables):
    first, second = tables.get_sequence(301001), tables.get_sequence(301001)
    assert first is not second and first.members == second.members
    members = first.members
    members.append(99)
    assert first.members == [1001, 1002] and first.members is not first.members
    assert tables.get_element(1001) is not tables.get_element(1001)


@pytest.mark.parametrize("attribute", ["code", "name", "scale", "width"])
def test_element_attributes_are_read_only(tables, attribute):
    with pytest.raises(AttributeError):
        setattr(tables.get_element(1001), attribute, 1)


@pytest.mark.parametrize("cls", [ElementDefinition, SequenceDefinition])
def test_entry_classes_cannot_be_constructed_and_have_no_doc(cls):
    with pytest.raises(TypeError):
        cls()
    assert cls.__doc__ is None


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda t: t.get_element(-1), OverflowError),
        (lambda t: t.get_element(4294967296), OverflowError),
        (lambda t: t.get_element("1001"), TypeError),
        (lambda t: t.get_meaning(20003, 18446744073709551616), OverflowError),
        (lambda t: t.get_meaning(20003), TypeError),
        (lambda t: t.expand("301001"), TypeError),
        (lambda t: t.expand([-1]), OverflowError),
        (lambda t: TableSet.from_eccodes(b"/tmp"), TypeError),
        (lambda t: TableSet.from_definitions("/tmp", 5), TypeError),
        (lambda t: TableSet(1), TypeError),
    ],
)
def test_binding_layer_refuses_wrong_arguments(tables, call, error):
    with pytest.raises(error):
        call(tables)


def test_signatures():
    signature = lambda f: str(inspect.signature(f))
    assert signature(TableSet) == "()"
    assert signature(TableSet.from_eccodes) == "(path)"
    assert signature(TableSet.from_bufr4_45) == "(path)"
    assert signature(TableSet.from_definitions) == "(path, message)"
    assert signature(TableSet.get_element) == "(self, /, code)"
    assert signature(TableSet.get_sequence) == "(self, /, code)"
    assert signature(TableSet.get_meaning) == "(self, /, code, raw)"
    assert signature(TableSet.expand) == "(self, /, descriptors)"
    assert signature(_quorva.expand_descriptors) == "(table_dir, descriptors)"
    assert not TableSet.__doc__ and not TableSet.get_meaning.__doc__


def test_counts_are_read_only_properties(tables):
    with pytest.raises(AttributeError):
        tables.element_count = 0


def test_subclass_holds_a_table_set():
    class Mine(TableSet):
        pass

    mine = Mine()
    mine.note = "subclass instances may carry attributes"
    assert mine.element_count == 0 and isinstance(mine, TableSet)
    assert mine.get_element(1001) is None


def test_module_registration_order():
    names = [n for n in vars(_quorva) if not n.startswith("_")]
    classes = [n for n in names if isinstance(getattr(_quorva, n), type)]
    assert classes.index("Descriptor") < classes.index("ElementDefinition") < classes.index(
        "SequenceDefinition") < classes.index("TableSet")
    assert names.index("parse_all_file") < names.index("expand_descriptors")
