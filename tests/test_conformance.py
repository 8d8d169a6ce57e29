"""Conformance with ecCodes: every edition 4 message of the corpus decodes to
the same values as ecCodes gives with the same (Debian) definitions, subset by
subset and descriptor by descriptor, except where one of the named RULES below
says how and why the two differ.

ecCodes runs as a black box in its own process (tests/eccodes_values.py): its
Python bindings pointed at the Debian definitions with ECCODES_DEFINITION_PATH.
The bindings' own library is newer than Debian's, but it reads the Debian
definition files first, and it gives every number with full double precision
(bufr_dump prints six significant digits only). Checked once by hand: on every
corpus message the two agree with Debian's bufr_dump 2.28 to the digits it prints.

    python3 -m pytest -m conformance tests
"""

from __future__ import annotations

import json
import math
import os
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

from _quorva import TableSet, decode_values_with_definitions, parse_bytes
from conftest import CORPUS, ECCODES_DEFINITIONS, corpus_files, message_ranges

pytestmark = pytest.mark.conformance

RELATIVE_TOLERANCE = 1e-9
ECCODES_SCRIPT = Path(__file__).resolve().parent / "eccodes_values.py"


@dataclass(frozen=True)
class Rule:
    name: str
    reason: str


# Every way in which our values may differ from ecCodes' values, and why.
# Nothing else may differ.
RULES = {
    rule.name: rule
    for rule in [
        Rule(
            "operator values",
            "Operators 222000, 224000, 236000, 237000 ... give a value of their own here "
            "(descriptor = operator code, name 'operator'); ecCodes' key iterator has no "
            "key for an operator. Skipped on our side.",
        ),
        Rule(
            "bitmapped values have no code in ecCodes",
            "A value read by a marker operator (223255, 224255, 225255, 232255) carries "
            "the descriptor of the element it is bound to here; ecCodes keys it by that "
            "element's name but gives it no '->code'. Matched by the element's "
            "abbreviation instead of its code.",
        ),
        Rule(
            "ecCodes attribute keys",
            "ecCodes also lists each bitmapped value as an attribute of the element it "
            "is bound to ('x->firstOrderStatisticalValue'), a second copy of a value we "
            "give once. Keys with '->' are skipped on ecCodes' side.",
        ),
        Rule(
            "205YYY reads nothing here",
            "Operator 205YYY has no effect here: no bits read, no value. ecCodes reads YYY "
            "characters as a key 'text' without a code. Skipped on ecCodes' side; where "
            "the operator is not the last thing read, the values after it differ and the "
            "message fails the comparison.",
        ),
        Rule(
            "texts compared by text",
            "The raw_value of a text element is our text number (ordinal * 1000 + bytes); "
            "ecCodes has no such number. Text values are compared by raw_text.",
        ),
        Rule(
            "code and flag tables compared by number",
            "ecCodes gives the code figure (or the flag bits as one integer) as the value; "
            "we give the same number as raw_value and add raw_meaning, the meaning of the "
            "whole integer (flag tables not split into bits), which ecCodes' values lack. "
            "Compared by raw_value.",
        ),
        Rule(
            "text padding",
            "We trim trailing white space from texts and keep NULs; ecCodes keeps trailing "
            "spaces and drops NULs. Texts are compared without trailing white space and NULs.",
        ),
    ]
}

# Messages that do not decode, with the reason; (file, message index) -> reason.
EXPECTED_FAILURES = {
    **{
        (name, index): "ours only: section 3 holds an odd number of descriptor bytes, refused by framing"
        for name, indexes in [("ISMD01_OKPR.bufr", range(4)), ("ncep.352.bufr", [0]), ("uegabe.bufr", [0])]
        for index in indexes
    },
    ("ISND02_LLBD.bufr", 0): "ours only: 203YYY has no effect here, so the new reference values are read as "
    "data and the walk runs past the end of section 4",
    ("jason2.bufr", 0): "both: section 4 is shorter than the descriptors need",
    ("multi_invalid_messages.bufr", 2): "both: a deliberately broken message, section 4 too short",
}


def edition4_messages() -> list[tuple[str, int, int, int]]:
    return [
        (path.name, index, offset, length)
        for path in corpus_files()
        for index, (offset, length, edition) in enumerate(message_ranges(path.read_bytes()))
        if edition == 4
    ]


MESSAGES = edition4_messages()


@pytest.fixture(scope="session")
def eccodes_results(definitions_root, tmp_path_factory) -> dict:
    """ecCodes' values of every message, keyed like EXPECTED_FAILURES."""
    work = tmp_path_factory.mktemp("eccodes")
    listing = work / "messages.json"
    listing.write_text(json.dumps([[str(CORPUS / name), offset, length] for name, _, offset, length in MESSAGES]))
    environment = dict(os.environ, ECCODES_DEFINITION_PATH=str(definitions_root))
    completed = subprocess.run(
        [sys.executable, str(ECCODES_SCRIPT), str(listing)], env=environment, capture_output=True, text=True
    )
    # Its standard error says why, e.g. that the eccodes package is missing (pip install ".[test]").
    assert completed.returncode == 0, completed.stderr
    results = json.loads(completed.stdout)
    return {(name, index): result for (name, index, _, _), result in zip(MESSAGES, results)}


# ---- the comparison ------------------------------------------------------------


def our_entries(values, tables: TableSet) -> list[tuple]:
    """(code, abbreviation, value) of our values, with the rules for our side applied."""
    entries = []
    for value in values:
        if value.name == "operator":  # rule: operator values
            continue
        element = tables.get_element(value.descriptor)
        abbreviation = element.abbreviation if element is not None else None
        # rules: texts compared by text; code and flag tables compared by number
        entries.append((value.descriptor, abbreviation, value.raw_text if value.raw is None else value.raw_value))
    return entries


def their_entries(entries: list) -> list[tuple]:
    """(code, key, value) of ecCodes' values, with the rules for its side applied."""
    kept = []
    for key, code, value in entries:
        if "->" in key:  # rule: ecCodes attribute keys
            continue
        if key == "text" and code is None:  # rule: 205YYY reads nothing here
            continue
        kept.append((code, key, value))
    return kept


def padded_text(text: str) -> str:
    return text.rstrip(" \t\n\v\f\r\0")  # rule: text padding


def same_value(ours, theirs) -> bool:
    if ours is None or theirs is None:
        return ours is None and theirs is None
    if isinstance(ours, str) or isinstance(theirs, str):
        return isinstance(ours, str) and isinstance(theirs, str) and padded_text(ours) == padded_text(theirs)
    return math.isclose(ours, theirs, rel_tol=RELATIVE_TOLERANCE, abs_tol=0.0)


def differences(ours: list[tuple], theirs: list[tuple]) -> list[str]:
    """The first few places where the two sequences disagree."""
    found = []
    if len(ours) != len(theirs):
        found.append(f"{len(ours)} values here, {len(theirs)} in ecCodes")
    for position, ((code, abbreviation, value), (their_code, key, their_value)) in enumerate(zip(ours, theirs)):
        # rule: bitmapped values have no code in ecCodes
        same_element = code == their_code if their_code is not None else abbreviation == key
        if not same_element or not same_value(value, their_value):
            found.append(f"value {position}: ours {code:06} {value!r}, ecCodes {their_code} {key} {their_value!r}")
        if len(found) >= 5:
            break
    return found


@dataclass
class Tally:
    compared: int = 0
    agreeing: int = 0
    values: int = 0
    failing: list = None


TALLY = Tally(failing=[])


@pytest.mark.parametrize(
    ("name", "index", "offset", "length"), MESSAGES, ids=[f"{name}#{index}" for name, index, _, _ in MESSAGES]
)
def test_values_agree_with_eccodes(eccodes_results, definitions_root, name, index, offset, length):
    message = (CORPUS / name).read_bytes()[offset : offset + length]
    theirs = eccodes_results[(name, index)]
    expected_failure = EXPECTED_FAILURES.get((name, index))
    try:
        values = decode_values_with_definitions(message, str(definitions_root))
    except ValueError as error:
        TALLY.failing.append(f"{name}#{index}: {error} ({expected_failure or 'NOT EXPECTED'})")
        assert expected_failure is not None, f"ours fails: {error}"
        assert expected_failure.startswith("ours only") == ("error" not in theirs), theirs
        return
    assert expected_failure is None, f"decodes, but listed as failing: {expected_failure}"
    assert "error" not in theirs, f"ecCodes fails: {theirs['error']}"
    assert Path(theirs["definitions"].split(":")[0]) == ECCODES_DEFINITIONS
    tables = TableSet.from_definitions(str(definitions_root), parse_bytes(message))
    ours = our_entries(values, tables)
    TALLY.compared += 1
    found = differences(ours, their_entries(theirs["entries"]))
    assert not found, found
    TALLY.agreeing += 1
    TALLY.values += len(ours)


def pytest_terminal_summary_lines() -> list[str]:
    """The summary printed at the end of the session (see conftest.py)."""
    if not TALLY.compared and not TALLY.failing:
        return []
    lines = [
        f"conformance with ecCodes: {TALLY.compared} messages compared, {TALLY.agreeing} fully agreeing, "
        f"{TALLY.values} values compared; {len(TALLY.failing)} messages that do not decode:"
    ]
    lines += [f"  {line}" for line in TALLY.failing]
    lines += ["rules:"] + [f"  {rule.name}: {rule.reason}" for rule in RULES.values()]
    return lines
