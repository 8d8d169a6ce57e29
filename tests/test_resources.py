"""Resources: decoding real messages over and over keeps the process's memory
flat, and every failing call releases what it built before raising."""

from __future__ import annotations

import gc
import os
import sys
import tracemalloc

import pytest

import _quorva
from bufr_builder import BitWriter, build_message
from conftest import CORPUS, ECCODES_DEFINITIONS, corpus_files

if not hasattr(_quorva, "decode_values_with_tables"):
    pytest.skip("this build of _quorva cannot decode data yet", allow_module_level=True)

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


TABLE_DIR = str(ECCODES_DEFINITIONS / "bufr" / "tables" / "0" / "wmo" / "38")
DEFINITIONS = str(ECCODES_DEFINITIONS)

# Failing calls, each after a different amount of work: nothing framed, tables
# not found, a descriptor not in the tables, data running out after some values,
# a real message that fails after tens of thousands of values, and the work
# limit of a hostile message.
FAILING_CALLS = {
    "no message": lambda tables: _quorva.decode_values_with_tables(b"no message here", tables),
    "framing": lambda tables: _quorva.decode_values_with_tables(b"BUFR\x00\x00\x09\x04" + bytes(1), tables),
    "unknown element": lambda tables: _quorva.decode_values_with_tables(
        build_message([63254], BitWriter().uint(0, 8)), tables),
    "data runs out": lambda tables: _quorva.decode_values_with_tables(data_shortfall(), tables),
    "missing table directory": lambda tables: _quorva.decode_values(data_shortfall(), "/nonexistent/tables"),
    "missing definitions root": lambda tables: _quorva.decode_values_with_definitions(
        data_shortfall(), "/nonexistent/definitions"),
    "real message cut short": lambda tables: _quorva.decode_values_with_tables(
        corpus_message("jason2.bufr", 0), tables),
    "work limit": lambda tables: _quorva.decode_values_with_tables(
        build_message([102000, 31002, 101255, 201130], BitWriter().uint(65535, 16)), tables),
}


@pytest.fixture(scope="module")
def wmo_tables(definitions_root):
    return _quorva.TableSet.from_eccodes(TABLE_DIR)


@pytest.mark.parametrize("call", FAILING_CALLS.values(), ids=FAILING_CALLS.keys())
def test_failing_calls_release_what_they_built(wmo_tables, call):
    for _ in range(20):
        with pytest.raises(ValueError):
            call(wmo_tables)
    references = sys.getrefcount(wmo_tables)
    before_resident = resident_bytes()
    tracemalloc.start()
    try:
        before_traced = tracemalloc.get_traced_memory()[0]
        for _ in range(300):
            with pytest.raises(ValueError):
                call(wmo_tables)
        gc.collect()
        traced_growth = tracemalloc.get_traced_memory()[0] - before_traced
    finally:
        tracemalloc.stop()
    resident_growth = resident_bytes() - before_resident
    # Python objects leaked per call would add at least 300 objects.
    assert traced_growth < 16 * 1024, f"{traced_growth} bytes of Python objects survive 300 failing calls"
    assert resident_growth < 4 * MB, f"resident memory grew by {resident_growth / MB:.1f} MB"
    assert sys.getrefcount(wmo_tables) == references
