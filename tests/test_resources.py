"""Resources: decoding real messages over and over keeps the process's memory
flat, and every failing call releases what it built before raising."""

from __future__ import annotations

import gc
import os
import sys
import tracemalloc
from types import SimpleNamespace

import pytest

import _quorva
from bufr_builder import BitWriter, build_message
from conftest import CORPUS, ECCODES_DEFINITIONS, corpus_files
from table_files import write_table_dir

PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
MB = 1024 * 1024


def resident_bytes() -> int:
    gc.collect()
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE_SIZE


def edition4_messages(data: bytes):
    start = 0
    while (offset := data.find(b"BUFR", start)) >= 0 and offset + 8 <= len(data):
        length = int.from_bytes(data[offset + 4 : offset + 7], "big")
        if data[offset + 7] == 4 and offset + length <= len(data):
            yield data[offset : offset + length]
        start = offset + max(length, 4)


@pytest.fixture(scope="module")
def corpus_with_tables(definitions_root):
    """Every edition 4 corpus message that frames, with the table set of its header."""
    pairs = []
    for path in corpus_files():
        for message in edition4_messages(path.read_bytes()):
            try:
                record = _quorva.parse_bytes(message)
            except ValueError:
                continue
            pairs.append((message, _quorva.TableSet.from_definitions(str(definitions_root), record)))
    assert len(pairs) > 50
    return pairs


def decode_all(pairs) -> int:
    decoded = 0
    for message, tables in pairs:
        try:
            decoded += len(_quorva.decode_values_with_tables(message, tables))
        except ValueError:
            pass  # the corpus holds a few messages that fail; their paths count too
    return decoded


def test_decoding_the_corpus_again_and_again_keeps_memory_flat(corpus_with_tables):
    # Warm-up: the allocators reach the size the largest message needs.
    for _ in range(3):
        values_per_pass = decode_all(corpus_with_tables)
    before = resident_bytes()
    references = [sys.getrefcount(tables) for _, tables in corpus_with_tables]
    for _ in range(60):
        assert decode_all(corpus_with_tables) == values_per_pass
    growth = resident_bytes() - before
    # 60 passes decode about 60 million values: losing even one byte per
    # value, or one buffer per call, would show many times over.
    assert growth < 2 * MB, f"resident memory grew by {growth / MB:.1f} MB"
    assert [sys.getrefcount(tables) for _, tables in corpus_with_tables] == references


def data_shortfall():
    # 0-01-001 needs 7 bits; the second subset finds only padding.
    return build_message([1001, 1002], BitWriter().uint(5, 7).uint(6, 10), subsets=2)


def corpus_message(name: str, index: int) -> bytes:
    return list(edition4_messages((CORPUS / name).read_bytes()))[index]


TABLE_DIR = ECCODES_DEFINITIONS / "bufr" / "tables" / "0" / "wmo" / "38"


@pytest.fixture(scope="module")
def context(definitions_root, tmp_path_factory):
    """The WMO tables, and a copy of their directory whose sequence.def breaks
    after the whole element.table has been loaded."""
    broken = write_table_dir(
        tmp_path_factory.mktemp("broken"),
        element=(TABLE_DIR / "element.table").read_bytes(),
        sequence='"301001" = [ 001001, 001002 ]\n"30100x" = [ 001001 ]\n',
    )
    return SimpleNamespace(tables=_quorva.TableSet.from_eccodes(str(TABLE_DIR)), broken_dir=str(broken))


# Failing calls, each after a different amount of work: nothing framed, tables
# not found or failing half-way, a descriptor not in the tables, data running
# out after some values, a real message that fails after many values, and the
# work limit of a hostile message.
FAILING_CALLS = {
    "no message": lambda c: _quorva.decode_values_with_tables(b"no message here", c.tables),
    "framing": lambda c: _quorva.decode_values_with_tables(b"BUFR\x00\x00\x09\x04" + bytes(1), c.tables),
    "parse_all_bytes": lambda c: _quorva.parse_all_bytes(corpus_message("aaen_55.bufr", 0)[:-1]),
    "parse_file": lambda c: _quorva.parse_file("/nonexistent/message.bufr"),
    "unknown element": lambda c: _quorva.decode_values_with_tables(
        build_message([63254], BitWriter().uint(0, 8)), c.tables),
    "data runs out": lambda c: _quorva.decode_values_with_tables(data_shortfall(), c.tables),
    "missing table directory": lambda c: _quorva.decode_values(data_shortfall(), "/nonexistent/tables"),
    "table directory failing half-way": lambda c: _quorva.decode_values(data_shortfall(), c.broken_dir),
    "table set failing half-way": lambda c: _quorva.TableSet.from_eccodes(c.broken_dir),
    "missing definitions root": lambda c: _quorva.decode_values_with_definitions(
        data_shortfall(), "/nonexistent/definitions"),
    "real message cut short": lambda c: _quorva.decode_values_with_tables(
        corpus_message("jason2.bufr", 0), c.tables),
    "work limit": lambda c: _quorva.decode_values_with_tables(
        build_message([102000, 31002, 101255, 201130], BitWriter().uint(65535, 16)), c.tables),
}


@pytest.mark.parametrize("call", FAILING_CALLS.values(), ids=FAILING_CALLS.keys())
def test_failing_calls_release_what_they_built(context, call):
    for _ in range(20):
        with pytest.raises((ValueError, OSError)):
            call(context)
    references = sys.getrefcount(context.tables)
    before_resident = resident_bytes()
    tracemalloc.start()
    try:
        before_traced = tracemalloc.get_traced_memory()[0]
        for _ in range(300):
            with pytest.raises((ValueError, OSError)):
                call(context)
        gc.collect()
        traced_growth = tracemalloc.get_traced_memory()[0] - before_traced
    finally:
        tracemalloc.stop()
    resident_growth = resident_bytes() - before_resident
    # Python objects leaked per call would add at least 300 objects.
    assert traced_growth < 16 * 1024, f"{traced_growth} bytes of Python objects survive 300 failing calls"
    assert resident_growth < 4 * MB, f"resident memory grew by {resident_growth / MB:.1f} MB"
    # Counted outside the assert, whose rewriting would hold a reference of its own.
    references_after = sys.getrefcount(context.tables)
    assert references_after == references
