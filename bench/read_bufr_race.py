"""The read_bufr race: quorva.read_bufr against pdbufr.read_bufr (0.16.0), same
queries, same arguments, over the real messages of ../shared/corpus.

    pip install ".[test]"          # quorva itself, pandas and pdbufr
    python bench/read_bufr_race.py [rounds]

(it races the installed quorva; default 7 rounds). The SYNOP, TEMP and aircraft
queries read one file holding every message of that data category of the corpus
that ecCodes unpacks (tests/category_files.py; pdbufr gives up on a whole file at
an undecodable message), made in a temporary directory first.

Every round times each query once with each reader, interleaved, in reverse
order every other round, so that noise from other work on the machine hits them
alike; quorva runs with its default workers (raced) and with one worker (shown).
The figures are the medians of the rounds. Before the race each query's two
frames are compared (pandas.testing.assert_frame_equal): a query whose frames
differ is marked, as its time means little, and one that quorva cannot run is
not raced. Each ratio (pdbufr's time / ours) is printed with its target: 100x on
the SYNOP query, 30x on every other one.
"""

from __future__ import annotations

import datetime
import os
import statistics
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

# numpy would otherwise keep BLAS threads spinning on the shared cores.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
CORPUS = ROOT.parent / "shared" / "corpus"
sys.path.insert(0, str(ROOT / "tests"))

import pandas as pd  # noqa: E402
import pdbufr  # noqa: E402

import quorva  # noqa: E402
from category_files import AIRCRAFT, SYNOP, TEMP, category_file  # noqa: E402

CATEGORIES = {"every SYNOP": SYNOP, "every TEMP": TEMP, "every aircraft": AIRCRAFT}
DEFAULT_ROUNDS = 7


@dataclass(frozen=True)
class Query:
    name: str
    source: str  # a key of CATEGORIES or a corpus file name
    columns: Any
    filters: dict = field(default_factory=dict)
    required_columns: Any = True
    reader: str = "generic"
    target: float = 30.0

    def run(self, read_bufr, sources: dict[str, str]) -> pd.DataFrame:
        return read_bufr(sources.get(self.source) or str(CORPUS / self.source), columns=self.columns,
                         filters=self.filters, required_columns=self.required_columns, reader=self.reader)


QUERIES = [
    Query("SYNOP lat/lon/T", "every SYNOP", ["latitude", "longitude", "airTemperature"], target=100.0),
    Query("TEMP profiles", "every TEMP", ["pressure", "airTemperature", "dewpointTemperature", "windSpeed"]),
    Query("aircraft height", "every aircraft", ["latitude", "longitude", "height", "airTemperature"]),
    Query("aircraft pressure", "b004_145.bufr", ["latitude", "longitude", "pressure", "airTemperature"]),
    Query("amsa_55 brightness", "amsa_55.bufr", ["latitude", "longitude", "brightnessTemperature"]),
    Query("iasi_241 channel 16", "iasi_241.bufr", ["latitude", "longitude", "channelNumber", "scaledIasiRadiance"],
          filters={"channelNumber": 16}),
    Query("ias1_240 channel 100", "ias1_240.bufr", ["latitude", "longitude", "channelNumber", "scaledIasiRadiance"],
          filters={"channelNumber": 100}),
    Query("cmwn_87 lat/lon/p", "cmwn_87.bufr", ["latitude", "longitude", "pressure"]),
    Query("SYNOP computed keys", "every SYNOP", ["WMO_station_id", "data_datetime", "airTemperature"],
          filters={"data_datetime": slice(datetime.datetime(2012, 1, 1), None)}),
    Query("SYNOP flat", "every SYNOP", ["latitude", "longitude", "airTemperature"], required_columns=False,
          reader="flat"),
]


def one_worker(*args, **kwargs) -> pd.DataFrame:
    return quorva.read_bufr(*args, workers=1, **kwargs)


def timed(query: Query, read_bufr, sources: dict[str, str]) -> float:
    start = time.perf_counter()
    query.run(read_bufr, sources)
    return time.perf_counter() - start


def agreement(query: Query, sources: dict[str, str]) -> tuple[int, str | None]:
    """The number of rows pdbufr gives, and "" if our frame is the same, else the
    first difference; None if ours raises (the query is not raced)."""
    expected = query.run(pdbufr.read_bufr, sources)
    try:
        got = query.run(quorva.read_bufr, sources)
    except Exception as error:  # shown, not raised: the other queries still race
        print(f"{query.name}: quorva raises {type(error).__name__}: {error}", file=sys.stderr)
        return len(expected), None
    try:
        pd.testing.assert_frame_equal(got, expected, rtol=1e-12)
    except AssertionError as error:
        return len(expected), " ".join(str(error).split())[:160]
    return len(expected), ""


def main(rounds: int) -> None:
    folder = Path(tempfile.mkdtemp(prefix="read-bufr-race-"))
    sources = {}
    for name, category in CATEGORIES.items():
        path = folder / f"category{category}.bufr"
        print(f"{name}: {category_file(CORPUS, category, path)} messages", flush=True)
        sources[name] = str(path)

    checks = {query.name: agreement(query, sources) for query in QUERIES}
    contenders = {"pdbufr": pdbufr.read_bufr, "quorva": quorva.read_bufr, "quorva 1 worker": one_worker}
    times: dict[tuple[str, str], list[float]] = {}
    raced = [query for query in QUERIES if checks[query.name][1] is not None]
    for round_number in range(rounds):
        for query in raced:
            order = list(contenders.items())
            for name, read_bufr in order if round_number % 2 == 0 else reversed(order):
                times.setdefault((query.name, name), []).append(timed(query, read_bufr, sources))
        print(f"round {round_number + 1}/{rounds}", file=sys.stderr, flush=True)

    print(f"\nmedians of {rounds} rounds")
    print(f"{'query':22} {'rows':>7} {'pdbufr ms':>10} {'quorva ms':>10} {'ratio':>8} {'target':>7}  {'1 worker ms':>11}")
    for query in QUERIES:
        rows, difference = checks[query.name]
        if difference is None:
            print(f"{query.name:22} {rows:7}  not raced: quorva raises")
            continue
        theirs = statistics.median(times[query.name, "pdbufr"])
        ours = statistics.median(times[query.name, "quorva"])
        alone = statistics.median(times[query.name, "quorva 1 worker"])
        ratio = theirs / ours
        verdict = "ok" if ratio >= query.target else "MISSED"
        print(f"{query.name:22} {rows:7} {theirs * 1e3:10.2f} {ours * 1e3:10.3f} {ratio:7.1f}x {query.target:6.0f}x  "
              f"{alone * 1e3:11.3f}  {verdict}{'  FRAMES DIFFER: ' + difference if difference else ''}")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_ROUNDS)
