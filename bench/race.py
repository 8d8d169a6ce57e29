"""The race: our decoder against ecCodes, pybufrkit and the object floor.

    QUORVA_BUILD_DIR=build/release python3 bench/race.py [rounds]

(without QUORVA_BUILD_DIR it races the installed module). pybufrkit 0.2.25 needs
bitstring < 5 (bitstring 5 dropped BitStream): pip install "bitstring<5".

All take the same messages: every edition 4 message of ../shared/corpus that all
three decoders accept, each passed as its own bytes.

- quorva: decode_values_with_tables(message, tables), the TableSet of each
  message built once beforehand with TableSet.from_definitions (Debian's
  ecCodes definitions). One DecodedValue object per value.
- quorva engine: the engine module's path, parse(message) then
  decode(message, header, tables).values(), its TableSet built beforehand the
  same way. One typed Value object per value. Shown beside quorva: it must not
  be slower.
- ecCodes (PyPI bindings): codes_new_from_message, codes_set(h, "unpack", 1),
  then every key of codes_bufr_keys_iterator_new read with codes_get_array
  (numbers come back as one numpy array per key, texts as str): every named
  value a user can reach, header keys included. Also shown, not raced: the
  cheapest route to the numbers alone, codes_get_double_array(h, "numericValues")
  (no names, no texts).
- pybufrkit: one Decoder, Decoder.process(message) (its tables cached by the
  decoder after the first round, as ours are built beforehand).
- floor: a C function, compiled here from bench/floor/floor.c with the system
  compiler, that makes a list of n bare objects of a trivial type, called once
  per message with n = the number of values we return for it. Shown too, not
  raced: the same with zeroed objects as big as a DecodedValue ("floor, our
  object size"), the part of our cost that the size of our objects alone sets.

Every round times one pass of each over all messages, the four interleaved so
that noise from other work on the machine hits them alike, in reverse order every
other round so that no pass always follows the same one; the figures are the
medians of the rounds. Values per second count our values (the same messages for
everyone). The table-loading ratio of bench/table_load.py comes last.
"""

from __future__ import annotations

import gc
import importlib.util
import logging
import os
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
CORPUS = ROOT.parent / "shared" / "corpus"
DEFINITIONS = "/usr/share/eccodes/definitions"

# numpy (loaded by the ecCodes bindings) would otherwise keep BLAS threads
# spinning on the shared cores.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

if os.environ.get("QUORVA_BUILD_DIR"):
    sys.path.insert(0, os.environ["QUORVA_BUILD_DIR"])
sys.path.insert(0, str(HERE))

import eccodes  # noqa: E402
from pybufrkit.decoder import Decoder  # noqa: E402

from _quorva import DecodedValue, TableSet, decode_values_with_tables, parse_bytes  # noqa: E402
from quorva import _engine  # noqa: E402
from table_load import DEFAULT_DIR, load_and_read_seconds  # noqa: E402

TARGETS = {"ecCodes": 2.5, "pybufrkit": 25.0}
FLOOR_TARGET = 2.0


def edition4_messages() -> list[tuple[str, bytes]]:
    found = []
    for path in sorted(CORPUS.glob("*.bufr")):
        data = path.read_bytes()
        start = index = 0
        while (offset := data.find(b"BUFR", start)) >= 0 and offset + 8 <= len(data):
            length = int.from_bytes(data[offset + 4 : offset + 7], "big")
            if data[offset + 7] == 4:
                found.append((f"{path.name}#{index}", data[offset : offset + length]))
            start = offset + max(length, 4)
            index += 1
    return found


def build_floor():
    """Compiles bench/floor/floor.c into a temporary directory and imports it."""
    build = Path(tempfile.mkdtemp(prefix="race-floor-"))
    target = build / ("floor" + sysconfig.get_config_var("EXT_SUFFIX"))
    compiler = os.environ.get("CC", "cc")
    command = [compiler, "-O2", "-shared", "-fPIC", "-I", sysconfig.get_paths()["include"],
               f"-DSIZED_BYTES={DecodedValue.__basicsize__}", str(HERE / "floor" / "floor.c"), "-o", str(target)]
    subprocess.run(command, check=True)
    floor_module = importlib.util.spec_from_file_location("floor", target)
    module = importlib.util.module_from_spec(floor_module)
    floor_module.loader.exec_module(module)
    return module


# ---- one pass of each decoder over the messages ------------------------------------


def quorva_pass(messages, tables):
    for message, table_set in zip(messages, tables):
        decode_values_with_tables(message, table_set)


def engine_pass(messages, engine_tables):
    for message, table_set in zip(messages, engine_tables):
        _engine.decode(message, _engine.parse(message), table_set).values()


def eccodes_read_all(message: bytes) -> None:
    handle = eccodes.codes_new_from_message(message)
    try:
        eccodes.codes_set(handle, "unpack", 1)
        iterator = eccodes.codes_bufr_keys_iterator_new(handle)
        while eccodes.codes_bufr_keys_iterator_next(iterator):
            eccodes.codes_get_array(handle, eccodes.codes_bufr_keys_iterator_get_name(iterator))
        eccodes.codes_bufr_keys_iterator_delete(iterator)
    finally:
        eccodes.codes_release(handle)


def eccodes_numbers_only(message: bytes) -> None:
    handle = eccodes.codes_new_from_message(message)
    try:
        eccodes.codes_set(handle, "unpack", 1)
        eccodes.codes_get_double_array(handle, "numericValues")
    finally:
        eccodes.codes_release(handle)


def eccodes_pass(messages):
    for message in messages:
        eccodes_read_all(message)


def eccodes_numbers_pass(messages):
    for message in messages:
        eccodes_numbers_only(message)


def pybufrkit_pass(messages, decoder):
    for message in messages:
        decoder.process(message)


def floor_pass(counts, floor):
    for count in counts:
        floor.make_objects(count)


def sized_floor_pass(counts, floor):
    for count in counts:
        floor.make_sized_objects(count)


def accepted_by_all(candidates, decoder):
    """Our table sets (of both modules) and value counts of the messages every decoder accepts, and the refusals."""
    kept, refused = [], []
    for label, message in candidates:
        try:
            table_set = TableSet.from_definitions(DEFINITIONS, parse_bytes(message))
            count = len(decode_values_with_tables(message, table_set))
            engine_tables = _engine.TableSet.from_definitions(DEFINITIONS, _engine.parse(message))
            # The engine may give more values (205YYY texts), which it makes too.
            _engine.decode(message, _engine.parse(message), engine_tables)
        except ValueError as error:
            refused.append(f"{label}: quorva: {error}")
            continue
        try:
            eccodes_read_all(message)
        except eccodes.GribInternalError as error:
            refused.append(f"{label}: ecCodes: {error}")
            continue
        try:
            decoder.process(message)
        except AttributeError as error:
            if "BitStream" in str(error):
                sys.exit('pybufrkit cannot run with bitstring 5 or newer: pip install "bitstring<5"')
            raise
        except Exception as error:  # pybufrkit has no error type of its own
            refused.append(f"{label}: pybufrkit: {type(error).__name__}: {error}")
            continue
        kept.append((label, message, table_set, count, engine_tables))
    return kept, refused


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    # pybufrkit logs a warning on every message whose local sub-centre it lacks.
    logging.disable(logging.WARNING)
    floor = build_floor()
    decoder = Decoder()
    kept, refused = accepted_by_all(edition4_messages(), decoder)
    messages = [message for _, message, _, _, _ in kept]
    tables = [table_set for _, _, table_set, _, _ in kept]
    counts = [count for _, _, _, count, _ in kept]
    engine_tables = [table_set for _, _, _, _, table_set in kept]
    values = sum(counts)
    print(f"{len(messages)} messages, {values} values, {sum(map(len, messages))} bytes; "
          f"{len(refused)} messages left out (a decoder refuses them):")
    for line in refused:
        print(f"  {line}")

    contenders = {
        "quorva": lambda: quorva_pass(messages, tables),
        "quorva engine": lambda: engine_pass(messages, engine_tables),
        "ecCodes": lambda: eccodes_pass(messages),
        "ecCodes numericValues": lambda: eccodes_numbers_pass(messages),
        "pybufrkit": lambda: pybufrkit_pass(messages, decoder),
        "floor": lambda: floor_pass(counts, floor),
        "floor, our object size": lambda: sized_floor_pass(counts, floor),
    }
    times = {name: [] for name in contenders}
    cpu_times = {name: [] for name in contenders}
    order = list(contenders.items())
    for round_number in range(rounds):
        # A pass runs slower right after one that freed as much memory (about 5%
        # here), so every other round runs them in reverse order.
        for name, run in order if round_number % 2 == 0 else reversed(order):
            gc.collect()
            start, cpu_start = time.perf_counter(), time.process_time()
            run()
            times[name].append(time.perf_counter() - start)
            cpu_times[name].append(time.process_time() - cpu_start)

    median = {name: statistics.median(seconds) for name, seconds in times.items()}
    cpu = {name: statistics.median(seconds) for name, seconds in cpu_times.items()}
    print(f"\nmedians of {rounds} rounds (spread = (max - min) / median of the wall times; the CPU time")
    print("of the process is less disturbed by other work on the machine):")
    print(f"{'':24}{'ms/pass':>10}{'msgs/s':>10}{'Mvalues/s':>11}{'ns/value':>10}{'spread':>8}{'cpu ms':>8}")
    for name, seconds in median.items():
        spread = (max(times[name]) - min(times[name])) / seconds
        print(f"{name:24}{seconds * 1e3:10.1f}{len(messages) / seconds:10.0f}{values / seconds / 1e6:11.2f}"
              f"{seconds / values * 1e9:10.1f}{spread:8.0%}{cpu[name] * 1e3:8.1f}")

    ours = median["quorva"]
    print()
    for peer, target in TARGETS.items():
        ratio = median[peer] / ours
        print(f"quorva vs {peer}: {ratio:.1f}x faster (target {target}x) {'met' if ratio >= target else 'NOT MET'}"
              f"; by CPU time {cpu[peer] / cpu['quorva']:.1f}x")
    engine = median["quorva engine"]
    print(f"quorva engine vs decode_values_with_tables: {engine / ours:.2f}x its time "
          f"{'(not slower)' if engine <= ours else '(SLOWER)'}; by CPU time {cpu['quorva engine'] / cpu['quorva']:.2f}x")
    print(f"quorva vs ecCodes numericValues (numbers only, no names): {median['ecCodes numericValues'] / ours:.1f}x")
    to_floor = ours / median["floor"]
    print(f"quorva per value vs floor: {to_floor:.2f}x the floor's cost "
          f"(target within {FLOOR_TARGET}x) {'met' if to_floor <= FLOOR_TARGET else 'NOT MET'}"
          f"; by CPU time {cpu['quorva'] / cpu['floor']:.2f}x")
    print(f"  objects of our size ({floor.SIZED_BYTES} bytes, DecodedValue: {DecodedValue.__basicsize__}) "
          f"cost {median['floor, our object size'] / median['floor']:.2f}x the floor; "
          f"quorva is {ours / median['floor, our object size']:.2f}x that")

    load = load_and_read_seconds(DEFAULT_DIR, 51)
    print(f"\ntable loading ({DEFAULT_DIR}, {load['files']} files): from_eccodes {load['load'] * 1e3:.2f} ms, "
          f"reading the bytes {load['read'] * 1e3:.2f} ms, ratio load/read {load['load'] / load['read']:.2f}")


if __name__ == "__main__":
    main()
