"""The columns race: decoding to columns against ecCodes' fastest route, against two
workers, against the floor of writing the arrays, and its peak memory.

    QUORVA_BUILD_DIR=build/release python3 bench/columns_race.py [rounds]

(without QUORVA_BUILD_DIR it races the installed module). Needs what bench/race.py
needs (ecCodes' bindings, pybufrkit with bitstring < 5) to choose the same messages.

- quorva columns: _engine.decode_columns(messages, wide=True, workers=1), every
  message's header parsed and TableSet built beforehand (as race.py builds them):
  the wide columns in the engine's memory, a row per subset. The long shape is
  shown too, not raced, and so is the engine's decoding alone
  (_engine.decode(message, header, tables): the values in the core's memory,
  neither columns nor Python objects made), the part of the time that is not
  the columns'.
- ecCodes numericValues: codes_new_from_message, codes_set(h, "unpack", 1),
  codes_get_double_array(h, "numericValues"): its cheapest route to the numbers
  alone (no names, no texts, no subsets).
- floor: a C function compiled here from bench/floor/arrays.c that allocates and
  writes, per message, n 8-byte values and n validity bits (n = the number of
  values the engine decodes from it), keeps them all until the last message is
  written, as one call's columns are kept, then frees them.

Races, each a median of interleaved rounds (in reverse order every other round):
1. the race messages of bench/race.py (every edition 4 message of the corpus that
   _quorva, the engine, ecCodes and pybufrkit all accept);
2. the compressed satellite messages of the corpus, every edition (data categories
   3, 5, 12 and 21) that the engine and ecCodes accept;
3. workers=2 against workers=1 over every message of the corpus that the engine
   accepts, repeated to make a larger input.
Then the peak memory of decoding the largest corpus file to columns, in a fresh
process (bench/columns_memory.py). Every figure is printed with its target.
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
sys.path.insert(0, str(HERE))

import eccodes  # noqa: E402
from pybufrkit.decoder import Decoder  # noqa: E402

from race import CORPUS, DEFINITIONS, accepted_by_all, edition4_messages, eccodes_numbers_only  # noqa: E402  (sets up the path)
from quorva import _engine  # noqa: E402

ECCODES_TARGET = 20.0
WORKERS_TARGET = 1.8
FLOOR_TARGET = 5.0
SATELLITE_CATEGORIES = (3, 5, 12, 21)
# How many times the corpus is repeated for the workers' race.
REPEATS = 4


def build_arrays_floor():
    """Compiles bench/floor/arrays.c into a temporary directory and imports it."""
    target = Path(tempfile.mkdtemp(prefix="columns-floor-")) / ("arrays" + sysconfig.get_config_var("EXT_SUFFIX"))
    command = [os.environ.get("CC", "cc"), "-O2", "-shared", "-fPIC", "-I", sysconfig.get_paths()["include"],
               str(HERE / "floor" / "arrays.c"), "-o", str(target)]
    subprocess.run(command, check=True)
    arrays_module = importlib.util.spec_from_file_location("arrays", target)
    module = importlib.util.module_from_spec(arrays_module)
    arrays_module.loader.exec_module(module)
    return module


def corpus_messages() -> list[bytes]:
    """Every message of the corpus, all editions, in file order."""
    found = []
    for path in sorted(CORPUS.glob("*.bufr")):
        data = path.read_bytes()
        start = 0
        while (offset := data.find(b"BUFR", start)) >= 0 and offset + 8 <= len(data):
            length = int.from_bytes(data[offset + 4 : offset + 7], "big")
            found.append(data[offset : offset + length])
            start = offset + max(length, 4)
    return found


def engine_inputs(messages: list[bytes]) -> tuple[list[tuple], list[int]]:
    """decode_columns' inputs for the messages the engine decodes (each table set loaded
    once per header), and the number of values of each."""
    inputs, counts, loaded = [], [], {}
    for message in messages:
        try:
            header = _engine.parse(message)
            key = (header.master_table_number, header.master_tables_version_number, header.local_tables_version_number,
                   header.originating_centre, header.originating_subcentre)
            if key not in loaded:
                loaded[key] = _engine.TableSet.from_definitions(DEFINITIONS, header)
            count = len(_engine.decode(message, header, loaded[key]))
        except ValueError:
            continue
        inputs.append((message, header, loaded[key], len(inputs)))
        counts.append(count)
    return inputs, counts


def eccodes_accepts(message: bytes) -> bool:
    try:
        eccodes_numbers_only(message)
    except eccodes.GribInternalError:
        return False
    return True


def columns(inputs, workers: int = 1, long: bool = False) -> None:
    result = _engine.decode_columns(inputs, wide=not long, long=long, workers=workers)
    assert not result.failures, result.failures[:3]


def race(contenders: dict, rounds: int) -> dict[str, float]:
    """The median wall time of each contender's pass, the passes interleaved."""
    times = {name: [] for name in contenders}
    order = list(contenders.items())
    for round_number in range(rounds):
        for name, run in order if round_number % 2 == 0 else reversed(order):
            gc.collect()
            start = time.perf_counter()
            run()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(seconds) for name, seconds in times.items()}


def verdict(met: bool) -> str:
    return "met" if met else "NOT MET"


def columns_against_eccodes(title: str, inputs, counts, floor, rounds: int) -> None:
    messages = [message for message, *_ in inputs]
    values = sum(counts)
    median = race(
        {
            "quorva columns": lambda: columns(inputs),
            "quorva columns, long": lambda: columns(inputs, long=True),
            "engine decoding alone": lambda: [_engine.decode(*item[:3]) for item in inputs],
            "ecCodes numericValues": lambda: [eccodes_numbers_only(message) for message in messages],
            "floor": lambda: floor.fill(counts),
        },
        rounds,
    )
    print(f"\n{title}: {len(messages)} messages, {values} values, {sum(map(len, messages))} bytes "
          f"(medians of {rounds} rounds)")
    for name, seconds in median.items():
        print(f"  {name:24}{seconds * 1e3:10.2f} ms{seconds / values * 1e9:10.2f} ns/value")
    ours = median["quorva columns"]
    ratio = median["ecCodes numericValues"] / ours
    print(f"  quorva columns vs ecCodes numericValues: {ratio:.1f}x faster "
          f"(target >= {ECCODES_TARGET:g}x) {verdict(ratio >= ECCODES_TARGET)}")
    to_floor = ours / median["floor"]
    print(f"  quorva columns vs the floor: {to_floor:.2f}x its time (target <= {FLOOR_TARGET:g}x) "
          f"{verdict(to_floor <= FLOOR_TARGET)}")


def workers_race(inputs, rounds: int) -> None:
    repeated = [(message, header, tables, number) for number, (message, header, tables, _) in
                enumerate(inputs * REPEATS)]
    median = race({"1 worker": lambda: columns(repeated, 1), "2 workers": lambda: columns(repeated, 2)}, rounds)
    ratio = median["1 worker"] / median["2 workers"]
    print(f"\nworkers: the corpus {REPEATS} times, {len(repeated)} messages, "
          f"{sum(len(message) for message, *_ in repeated)} bytes (medians of {rounds} rounds; "
          f"{os.cpu_count()} cores, shared with whatever else runs)")
    for name, seconds in median.items():
        print(f"  {name:24}{seconds * 1e3:10.1f} ms")
    print(f"  2 workers vs 1: {ratio:.2f}x faster (target >= {WORKERS_TARGET:g}x) {verdict(ratio >= WORKERS_TARGET)}")


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    logging.disable(logging.WARNING)  # pybufrkit's warnings on local sub-centres
    floor = build_arrays_floor()

    kept, _ = accepted_by_all(edition4_messages(), Decoder())
    race_inputs, race_counts = engine_inputs([message for _, message, *_ in kept])
    columns_against_eccodes("the race messages of bench/race.py", race_inputs, race_counts, floor, rounds)

    everything, counts = engine_inputs(corpus_messages())
    satellite = [(item, count) for item, count in zip(everything, counts)
                 if item[1].compressed_data and item[1].data_category in SATELLITE_CATEGORIES
                 and eccodes_accepts(item[0])]
    columns_against_eccodes(f"compressed satellite messages (categories {SATELLITE_CATEGORIES})",
                            [item for item, _ in satellite], [count for _, count in satellite], floor, rounds)

    workers_race(everything, max(3, rounds // 3))

    print()
    subprocess.run([sys.executable, str(HERE / "columns_memory.py")], check=True)


if __name__ == "__main__":
    main()
