"""Inputs found by the fuzz targets (fuzz/), each kept as the smallest message
that shows it, decoded against the real WMO tables."""

from __future__ import annotations

import pytest

from _quorva import TableSet, decode_values_with_tables
from bufr_builder import BitWriter, build_message
from conftest import ECCODES_DEFINITIONS

LIMIT = "csv/table parse error: decoding exceeds the work limit for this message"


@pytest.fixture(scope="module")
def wmo_tables(definitions_root) -> TableSet:
    return TableSet.from_eccodes(str(ECCODES_DEFINITIONS / "bufr" / "tables" / "0" / "wmo" / "38"))


def bitmap_rescan(entries: int, passes: int) -> bytes:
    """A bitmap of `entries` "not present" indicators (031031 = 1), then
    `passes` times 237000 (use the bitmap again) and 223255 (the next bitmapped
    value): each pass searches the whole bitmap for a present entry and finds none."""
    data = BitWriter().uint(entries, 16).ones(entries)
    return build_message([236000, 101000, 31002, 31031, 102000 + passes, 237000, 223255], data)


@pytest.mark.parametrize(("entries", "passes"), [(10, 200), (7000, 1)])
def test_bitmap_search_within_the_budget_decodes(wmo_tables, entries, passes):
    values = decode_values_with_tables(bitmap_rescan(entries, passes), wmo_tables)
    operators = [v.descriptor for v in values if v.descriptor in (236000, 237000)]
    assert operators == [236000] + [237000] * passes


def test_searching_a_long_bitmap_again_and_again_is_work(wmo_tables):
    # 200 searches of 7000 entries read only 7000 bits but cost 1.4 million
    # steps; within a 1 KB message this grew to seconds of work.
    message = bitmap_rescan(7000, 200)
    assert len(message) < 1024
    with pytest.raises(ValueError) as caught:
        decode_values_with_tables(message, wmo_tables)
    assert str(caught.value) == LIMIT
