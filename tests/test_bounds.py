"""Bounds of one call: how many values a decoding may yield, Ctrl-C in long
calls, and delayed replication factors that have no number."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from _quorva import TableSet, decode_values_with_tables
from bufr_builder import BitWriter
from conftest import ROOT, subprocess_environment
from decode_fixtures import message, write_decoding_tables
from heavy_messages import interrupted_by_timer, zero_width_message

LIMIT = "csv/table parse error: decoding exceeds the work limit for this message"
KB = 1024
MB = 1024 * KB


@pytest.fixture(scope="module")
def tables(tmp_path_factory) -> TableSet:
    return TableSet.from_eccodes(str(write_decoding_tables(tmp_path_factory.mktemp("tables"))))


# ---- the value ceiling --------------------------------------------------------


@pytest.mark.parametrize(
    ("columns", "subsets", "compressed"),
    [(153, 65535, True), (750, 13334, False)],
    ids=["compressed", "uncompressed"],
)
def test_a_message_of_over_ten_million_values_is_refused(tables, columns, subsets, compressed):
    # Under 1 MB, and its length allows the work; only the values are too many.
    # Made into Python objects they took 80 bytes each: 390 KB of this kind
    # stood for 49 million values and 2.6 GB.
    data = zero_width_message(columns, subsets, compressed=compressed, size=1000 * KB)
    assert len(data) <= 1000 * KB and columns * subsets > 10_000_000
    with pytest.raises(ValueError) as caught:
        decode_values_with_tables(data, tables)
    assert str(caught.value) == LIMIT


# ---- delayed replication factors ----------------------------------------------


@pytest.mark.parametrize("compressed", [False, True], ids=["uncompressed", "compressed"])
def test_a_text_replication_factor_is_refused_in_both_encodings(tables, compressed):
    # 001016 is a 16-bit text holding "2 ", followed by the 7-bit 001001 it
    # would replicate. Uncompressed it counted 0, compressed its ordinal 1002.
    if compressed:
        data = BitWriter().text("2", 16).uint(0, 6).uint(5, 7).uint(0, 6)
    else:
        data = BitWriter().text("2", 16).uint(5, 7)
    with pytest.raises(ValueError) as caught:
        decode_values_with_tables(message([101000, 1016, 1001], data, 1, compressed), tables)
    assert str(caught.value) == "csv/table parse error: delayed replication factor 001016 is not numeric"


# ---- Ctrl-C -------------------------------------------------------------------


@pytest.mark.parametrize("compressed", [False, True], ids=["uncompressed", "compressed"])
def test_a_signal_handler_stops_a_long_decoding_which_releases_its_values(tables, compressed):
    # A timer signal every millisecond whose handler raises at its third run: a
    # call that checks for signals as it goes stops within a few milliseconds;
    # one that does not runs the handler once, at its end. Uncompressed, the
    # core is stopped while it decodes; compressed, while the values become
    # objects, whose memory tracemalloc sees.
    data = zero_width_message(30, 65535, compressed=compressed, size=200 * KB)
    assert interrupted_by_timer(lambda: decode_values_with_tables(data, tables)) < 64 * KB


CHILD = textwrap.dedent(
    """
    import pathlib, resource, sys
    # Should the call ignore the signal, it fails here instead of taking the
    # machine's memory.
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
    import _quorva
    from heavy_messages import interrupted_by_timer, zero_width_message
    from decode_fixtures import write_decoding_tables

    def resident():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * resource.getpagesize()

    call = sys.argv[1]
    if call == "decode":
        tables = _quorva.TableSet.from_eccodes(str(write_decoding_tables(pathlib.Path(sys.argv[2]))))
        data = zero_width_message(152, 65535, compressed=False, size=1000 * 1024)
        run = lambda: _quorva.decode_values_with_tables(data, tables)
    else:
        run = lambda: getattr(_quorva, call)("/dev/zero")
    before = resident()
    print("started", flush=True)
    try:
        run()
        print("finished")
    except KeyboardInterrupt:
        print("interrupted", resident() - before)
    """
)


@pytest.mark.parametrize("call", ["parse_file", "parse_all_file", "decode"])
def test_ctrl_c_interrupts_a_long_call_and_releases_what_it_built(tmp_path, call):
    environment = subprocess_environment()
    environment["PYTHONPATH"] += os.pathsep + str(ROOT / "tests")
    child = subprocess.Popen([sys.executable, "-c", CHILD, call, str(tmp_path)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=environment)
    try:
        assert child.stdout.readline() == "started\n"
        # The call is under way; then Ctrl-C.
        time.sleep(0.05)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
        child.wait()
    outcome, _, growth = out.strip().partition(" ")
    assert (outcome, err) == ("interrupted", "")
    # /dev/zero is read at hundreds of MB a second: a buffer kept would show.
    # (The C library may keep a decoding's freed memory; the test above
    # follows its values.)
    if call != "decode":
        assert int(growth) < 32 * MB
