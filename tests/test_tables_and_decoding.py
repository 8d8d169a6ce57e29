"""quorva's table choice (definitions root, per-header cache) and whole-file decoding,
and `split_subsets` on the frozen module's flat value lists."""

import warnings

import _quorva
import pytest
from bufr_builder import BitWriter, build_message
from conftest import CORPUS
from decode_fixtures import bitmap_data, bitmap_descriptors, write_bitmap_tables

import quorva
import quorva.tables


def definitions_tree(path):
    (path / "bufr" / "tables").mkdir(parents=True)
    return str(path)


@pytest.fixture
def no_installed_definitions(monkeypatch):
    monkeypatch.setattr(quorva.tables, "installed_candidates", lambda: [])


def test_environment_path_first_entry_with_bufr_tables_wins(tmp_path, monkeypatch, no_installed_definitions):
    (tmp_path / "empty").mkdir()
    first = definitions_tree(tmp_path / "first")
    second = definitions_tree(tmp_path / "second")
    monkeypatch.setenv("ECCODES_DEFINITION_PATH", f"{tmp_path / 'empty'}::{first}:{second}")
    assert quorva.find_definitions_root() == first


def test_installed_definitions_follow_the_environment(tmp_path, monkeypatch):
    installed = definitions_tree(tmp_path / "installed")
    monkeypatch.setenv("ECCODES_DEFINITION_PATH", str(tmp_path / "missing"))
    monkeypatch.setattr(quorva.tables, "installed_candidates", lambda: [str(tmp_path / "nothing"), installed])
    assert quorva.find_definitions_root() == installed


def test_nothing_found_names_every_place(tmp_path, monkeypatch, no_installed_definitions):
    monkeypatch.setenv("ECCODES_DEFINITION_PATH", str(tmp_path))
    with pytest.raises(quorva.DefinitionsNotFoundError) as caught:
        quorva.find_definitions_root()
    assert caught.value.looked_at == [f"{tmp_path} (from ECCODES_DEFINITION_PATH)"]
    assert "apt-get install libeccodes-data" in str(caught.value)


def test_a_package_shipping_definitions_is_found_without_importing_it(tmp_path, monkeypatch):
    package = tmp_path / "site" / "fake_eccodes_defs"
    definitions_tree(package / "definitions")
    (package / "__init__.py").write_text("raise RuntimeError('must not be imported')\n")
    monkeypatch.syspath_prepend(str(tmp_path / "site"))
    found = quorva.tables.package_candidates(["fake_eccodes_defs", "no_such_package_here"])
    assert str(package / "definitions") in found


def message_with(**header):
    return build_message([12101], BitWriter().uint(27315, 16), **header)


def test_table_sets_are_shared_by_messages_of_the_same_directories(definitions_root):
    tables = quorva.Tables(definitions_root=str(definitions_root))
    parse = quorva.messages._engine.parse
    first = tables.for_message(parse(message_with(master_version=33, centre=98)))
    # Without local tables the centre does not choose anything.
    assert tables.for_message(parse(message_with(master_version=33, centre=7))) is first
    assert tables.for_message(parse(message_with(master_version=13))) is not first


def traceback_depth(error):
    depth, frame = 0, error.__traceback__
    while frame is not None:
        depth, frame = depth + 1, frame.tb_next
    return depth


@pytest.mark.parametrize(
    "kind, text",
    [("definitions_root", "ecCodes table directory does not exist"), ("table_dir", "No such file or directory")],
)
def test_a_table_failure_is_raised_afresh_for_every_message_that_needs_it(tmp_path, kind, text):
    tables = quorva.Tables(**{kind: str(tmp_path / "missing")})
    message = quorva.messages._engine.parse(message_with(master_version=33))
    raised = []
    for _ in range(100):
        with pytest.raises(ValueError, match=text) as caught:
            tables.for_message(message)
        raised.append(caught.value)
    # One object raised again would gather the frames of every failure before it.
    assert len({id(error) for error in raised}) == len(raised)
    assert traceback_depth(raised[1]) == traceback_depth(raised[99]) == traceback_depth(raised[0])


def test_iter_decoded_decodes_every_message_with_its_tables(definitions_root):
    tables = quorva.Tables(definitions_root=str(definitions_root))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        decoded = list(quorva.iter_decoded(CORPUS / "ISMD01_OKPR.bufr", tables))
    assert len(caught) == 4 and all(issubclass(w.category, quorva.PadByteWarning) for w in caught)
    assert [d.ok for d in decoded] == [True] * 4
    for item in decoded:
        subsets = item.subsets
        assert len(subsets) == 7
        assert [v.descriptor for v in subsets[0]] == [v.descriptor for v in subsets[6]]
        # The strict module reads the same values once the pad byte is gone.
        data = item.message.data
        s3 = 8 + int.from_bytes(data[8:11], "big")
        end = s3 + int.from_bytes(data[s3 : s3 + 3], "big")
        unpadded = data[:4] + (len(data) - 1).to_bytes(3, "big") + data[7:s3] + (end - s3 - 1).to_bytes(3, "big")
        unpadded += data[s3 + 3 : end - 1] + data[end:]
        expected = _quorva.decode_values_with_definitions(unpadded, str(definitions_root))
        assert [v.value for v in item.values] == [v.raw_value if v.raw_text is None else v.raw_text for v in expected]


def split(tables, message):
    """`split_subsets` of the frozen module's values of a message, with its tables."""
    header = _quorva.parse_bytes(message)
    return quorva.split_subsets(_quorva.decode_values_with_tables(message, tables), header, tables)


@pytest.mark.parametrize(
    "factors, subset_size",
    [([2, 2], 3), ([3, 1], None), ([0, 0], 1)],
    ids=["equal replications", "unequal replications, even total", "no replication"],
)
def test_subsets_are_exact_and_split_subsets_splits_only_known_sizes(definitions_root, factors, subset_size):
    data = BitWriter()
    for factor in factors:
        data.uint(factor, 8)
        for i in range(factor):
            data.uint(27315 + i, 16)
    message = build_message([101000, 31001, 12101], data, subsets=2, master_version=33)
    (decoded,) = quorva.iter_decoded(message, quorva.Tables(definitions_root=str(definitions_root)))
    assert decoded.ok and [len(s) for s in decoded.subsets] == [1 + factor for factor in factors]
    frozen = _quorva.TableSet.from_definitions(str(definitions_root), _quorva.parse_bytes(message))
    subsets = split(frozen, message)
    if subset_size is None:
        assert subsets is None
    else:
        assert [len(s) for s in subsets] == [subset_size] * 2


@pytest.mark.parametrize(
    "descriptors, bitmaps, marker_width, sizes",
    [
        (bitmap_descriptors(23), [[True, True], [False, False]], 16, [8, 6]),
        (bitmap_descriptors(24), [[True, False], [False, False], [True, True]], 16, [7, 6, 8]),
        (bitmap_descriptors(25), [[True, True], [False, False]], 17, [8, 6]),
        (bitmap_descriptors(32), [[True, True], [False, False], [False, True]], 16, [8, 6, 7]),
        ([12101, 12101, 301100], [[True, True], [False, False]], 16, [8, 6]),
        (bitmap_descriptors(23), [[True, False], [True, False]], 16, [7, 7]),
    ],
    ids=["substituted", "statistics", "differences", "replaced", "in a sequence", "equal bitmaps"],
)
def test_values_read_by_bitmap_are_grouped_by_their_subsets(tmp_path, descriptors, bitmaps, marker_width, sizes):
    """A bitmap is data: subsets with the same descriptors can have different
    numbers of values. The engine's subsets are exact; an even split of the frozen
    module's flat list would mix them up, so `split_subsets` refuses it."""
    directory = str(write_bitmap_tables(tmp_path))
    data = bitmap_data(bitmaps, marker_width)
    message = build_message(descriptors, data, subsets=len(bitmaps))
    (decoded,) = quorva.iter_decoded(message, quorva.Tables(table_dir=directory))
    assert decoded.ok and [len(s) for s in decoded.subsets] == sizes
    assert split(_quorva.TableSet.from_eccodes(directory), message) is None


def test_a_bitmap_that_reads_no_values_allows_the_split(tmp_path):
    """Operators, a bitmap and its indicators are one value each in every subset."""
    directory = str(write_bitmap_tables(tmp_path))
    data = bitmap_data([[False, False], [False, False]])
    message = build_message([12101, 12101, 222000, 236000, 101002, 31031], data, subsets=2)
    expected = [[12101, 12101, 222000, 236000, 31031, 31031]] * 2
    subsets = split(_quorva.TableSet.from_eccodes(directory), message)
    assert [[v.descriptor for v in subset] for subset in subsets] == expected
    (decoded,) = quorva.iter_decoded(message, quorva.Tables(table_dir=directory))
    assert [[v.descriptor for v in subset] for subset in decoded.subsets] == expected


def test_a_message_that_fails_does_not_stop_the_others(definitions_root):
    good = message_with(master_version=33)
    unknown_element = build_message([63255], BitWriter().uint(1, 16), master_version=33)
    decoded = list(quorva.iter_decoded(good + unknown_element + good, quorva.Tables(definitions_root=str(definitions_root))))
    assert [d.ok for d in decoded] == [True, False, True]
    assert "063255" in decoded[1].error and decoded[1].values == decoded[1].subsets == []
    assert decoded[2].values[0].value == 273.15


def test_decode_message_raises_the_reason_of_a_failed_message(definitions_root):
    tables = quorva.Tables(definitions_root=str(definitions_root))
    good, bad = quorva.iter_messages(message_with(master_version=33) + b"BUFR\0\0")
    assert [v.value for v in quorva.decode_message(good, tables)] == [273.15]
    with pytest.raises(ValueError, match="^message is too short to be BUFR$"):
        quorva.decode_message(bad, tables)
