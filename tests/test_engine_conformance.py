"""Conformance of the engine (quorva._engine) with ecCodes: every message of the
corpus, of every edition, decodes to the same values as ecCodes gives with the
same (Debian) definitions, subset by subset and value by value, except where one
of the named rules of tests/test_conformance.py (and ATTRIBUTE_VALUES here) says how
and why the two differ. 205YYY texts are compared like any other text; quality values
and associated fields are compared with the attributes ecCodes gives them.

ecCodes runs as a black box in one process for the whole session
(tests/eccodes_values.py --subsets-into), which writes each message's values,
grouped by subset, into a temporary directory: its Python bindings pointed at
the Debian definitions, as in tests/test_conformance.py. They refuse the 15
messages of ECCODES_REFUSES. Debian's own bufr_dump 2.28 also refuses
sato_84.bufr #0 and #5 (a bitmap error) and crashes on prepbufr.bufr #1, which
the bindings' newer library reads: those three are compared with its values.
Where the bindings list values in the wrong subsets (ECCODES_MISGROUPS, with the
evidence), ours are moved as they move them before the comparison.

    python3 -m pytest -m conformance tests/test_engine_conformance.py
"""

from __future__ import annotations

import collections
import importlib
import json
import os
import pickle
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

from conftest import CORPUS, ECCODES_DEFINITIONS, corpus_files, message_ranges
from test_conformance import ECCODES_SCRIPT, RULES, Rule, Tally, differences, same_value

pytestmark = pytest.mark.conformance

ENGINE = importlib.import_module("quorva._engine")

# The rules that hold between the engine and ecCodes. The others describe the
# frozen module (its text numbers, its 205YYY that reads nothing).
ATTRIBUTE_VALUES = Rule(
    "values ecCodes gives as attributes",
    "ecCodes gives a quality value after 222000 (033007) only as an attribute of the element "
    "its bitmap binds it to ('#3#airTemperature->percentConfidence'), and a 204YYY associated "
    "field (999999) only as an attribute of the element that follows it ('x->associatedField'), "
    "with the significance 031021 in force ('x->associatedField->associatedFieldSignificance'); "
    "they are no keys of their own there. The engine gives them where they stand in the data. "
    "Taken out of the engine's values and compared with ecCodes' attributes, element by element. "
    "Where several 222000 blocks give an element a percentConfidence, ecCodes nests the "
    "second under the first ('x->percentConfidence->percentConfidence') in some messages and "
    "gives it no key at all in others: those without a key are counted, not compared. Quality "
    "values beyond the elements their bitmap marks (a faulty message) are bound, as ecCodes "
    "binds them, to the values that follow the bitmapped ones.",
)
ENGINE_RULES = {
    name: RULES[name]
    for name in [
        "operator values",
        "bitmapped values have no code in ecCodes",
        "ecCodes attribute keys",
        "text padding",
    ]
} | {ATTRIBUTE_VALUES.name: ATTRIBUTE_VALUES}
RULES_IN_FORCE = ENGINE_RULES

# Messages that ecCodes refuses, with the reason; (file, message index) -> reason.
# The engine must refuse each of them too, with an error of its own.
ECCODES_REFUSES = {
    ("btem_111.bufr", 0): "section 3 lists no descriptors",
    ("jason2.bufr", 0): "section 4 is shorter than the descriptors need",
    ("multi_invalid_messages.bufr", 0): "local descriptors (004197, 012204, ...) of a local table not installed",
    ("multi_invalid_messages.bufr", 2): "a deliberately broken message, section 4 too short",
    **{
        ("prepbufr.bufr", index): "local descriptors (063000, 063255) of NCEP's local table, which is not installed"
        for index in range(2, 13)
    },
}


# Messages whose values ecCodes' key iterator puts in the wrong subsets; (file, message index)
# -> (the first subset it misplaces values of, how many values of a subset it keeps in place,
# the evidence). Our values are moved as ecCodes moves them, then compared as usual.
ECCODES_MISGROUPS = {
    ("sato_84.bufr", 5): (
        8,
        12,
        "11 uncompressed subsets of 301042 304003 222000 101012 031031 001031 001032 101012 033007: "
        "no delayed replication, so every subset holds the same 39 values, 249 bits each, and "
        "11 x 249 = 2739 bits fill the 2752 of section 4 but for its pad. ecCodes' bindings list "
        "subsets 1-7 right (26 keys each), but subset 8 with 68 keys and subsets 9-11 with 12: "
        "the bitmaps, centres and quality values of subsets 9-11 are listed inside subset 8, after "
        "its own. Debian's bufr_dump refuses the message ('Bitmap error: bitmap index=5, max num "
        "bitmaps=5').",
    ),
}


def as_eccodes_groups(ours: list[tuple[list, list]], first: int, kept: int) -> list[tuple[list, list]]:
    """Our subsets with the values ecCodes misplaces (ECCODES_MISGROUPS) moved where it lists them:
    from subset `first` (1-based) on, all but the first `kept` values of each subset go to the end
    of subset `first`."""
    moved = [list(values) for values, _ in ours]
    for values in moved[first:]:
        moved[first - 1] += values[kept:]
        del values[kept:]
    return [(values, attributes) for values, (_, attributes) in zip(moved, ours)]


def corpus_messages() -> list[tuple[int, str, int, int, int, int]]:
    """(number, file, index in file, offset, length, edition) of the messages compared."""
    found = [
        (path.name, index, offset, length, edition)
        for path in corpus_files()
        for index, (offset, length, edition) in enumerate(message_ranges(path.read_bytes()))
    ]
    return [(number, *message) for number, message in enumerate(found)]


MESSAGES = corpus_messages()


@pytest.fixture(scope="session")
def eccodes_subsets(definitions_root, tmp_path_factory) -> Path:
    """The directory holding ecCodes' values of every message, one pickle per message number."""
    pytest.importorskip("eccodes")
    work = tmp_path_factory.mktemp("eccodes-subsets")
    listing = work / "messages.json"
    listing.write_text(json.dumps([[str(CORPUS / name), offset, length] for _, name, _, offset, length, _ in MESSAGES]))
    environment = dict(os.environ, ECCODES_DEFINITION_PATH=str(definitions_root))
    completed = subprocess.run(
        [sys.executable, str(ECCODES_SCRIPT), str(listing), "--subsets-into", str(work)],
        env=environment,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,  # ecCodes prints each refusal there; the pickles carry the error
        text=True,
    )
    if completed.returncode != 0:
        pytest.fail(f"ecCodes' values could not be read:\n{completed.stderr[-2000:]}")
    return work


def their_attributes(result: dict) -> list[list[tuple]]:
    """(element key, attribute, depth, value) of ecCodes' attributes that stand for values of
    their own here, per subset (rule: values ecCodes gives as attributes)."""
    if "columns" in result:
        return [
            [
                (key, attribute, depth, values[s] if len(values) > 1 else values[0])
                for key, attribute, depth, values in result["attributes"]
            ]
            for s in range(result["number_of_subsets"])
        ]
    return [[tuple(attribute) for attribute in subset] for subset in result["attributes"]]


def their_subsets(result: dict) -> list[list[tuple]]:
    """(code, key, value) of ecCodes' values per subset; attribute keys are already left out
    (rule: ecCodes attribute keys)."""
    if "columns" in result:
        return [
            [(code, key, values[s] if len(values) > 1 else values[0]) for key, code, values in result["columns"]]
            for s in range(result["number_of_subsets"])
        ]
    return [[(code, key, value) for key, code, value in subset] for subset in result["subsets"]]


# ---- our side: the engine ---------------------------------------------------------


class TableSets:
    """Table sets by the header fields that choose them, loaded once per session."""

    def __init__(self, module) -> None:
        self.module, self.loaded = module, {}

    def __call__(self, header):
        choice = (
            header.edition,
            header.master_table_number,
            header.master_tables_version_number,
            header.local_tables_version_number,
            header.originating_centre,
            header.originating_subcentre,
        )
        if choice not in self.loaded:
            self.loaded[choice] = self.module.TableSet.from_definitions(str(ECCODES_DEFINITIONS), header)
        return self.loaded[choice]


def is_operator(descriptor: int) -> bool:
    """An operator's own value, which ecCodes gives no key (rule: operator values); 205YYY is a text."""
    return descriptor // 100000 == 2 and descriptor // 1000 != 205


QUALITY_INFORMATION = 222000
DEFINE_BITMAP = 236000
BITMAP_OPERATORS = (222000, 223000, 224000, 225000, 232000, DEFINE_BITMAP)  # 237000 reuses the last bitmap
DATA_PRESENT = 31031
PERCENT_CONFIDENCE = 33007
ASSOCIATED_FIELD = 999999
ASSOCIATED_FIELD_SIGNIFICANCE = 31021


def split_attributes(subset: list) -> tuple[list[tuple], list[tuple]]:
    """One subset of the engine's values as ecCodes lists them: its values; apart, the values
    ecCodes gives only as attributes (rule: values ecCodes gives as attributes), as
    (element key, attribute, depth, value) in the order of the elements they describe, depth
    counting the attributes of one name of one element."""
    values, attributes = [], []  # attributes: (index in values of the element described, attribute, value)
    significance, associated = None, []
    first_bitmapped = None  # every bitmap refers to the values before the first operator that uses one
    quality, fresh, bits, bound, next_bound = False, False, [], [], 0
    for value in subset:
        descriptor = value.descriptor
        if descriptor in BITMAP_OPERATORS:
            first_bitmapped = len(values) if first_bitmapped is None else first_bitmapped
            quality = descriptor == QUALITY_INFORMATION or (quality and descriptor == DEFINE_BITMAP)
            fresh = True
            next_bound = 0
        if is_operator(descriptor):
            continue
        if descriptor == ASSOCIATED_FIELD_SIGNIFICANCE:
            significance = value.value
            continue
        if descriptor == ASSOCIATED_FIELD:
            associated.append(value.value)
            continue
        if descriptor == DATA_PRESENT and first_bitmapped is not None:
            if fresh:
                bits, fresh = [], False
            bits.append(value.value)
            bound = None
        if descriptor == PERCENT_CONFIDENCE and quality:
            if bound is None:  # the bitmap's last bit is the last value before the first operator
                bound = [first_bitmapped - len(bits) + place for place, bit in enumerate(bits) if bit == 0]
            # More quality values than the bitmap marks elements: ecCodes binds the rest to
            # the values that follow the bitmapped ones (the bitmap's own indicators).
            element = bound[next_bound] if next_bound < len(bound) else first_bitmapped + next_bound - len(bound)
            attributes.append((element, "percentConfidence", value.value))
            next_bound += 1
            continue
        for field in associated:
            attributes += [
                (len(values), "associatedField", field),
                (len(values), "associatedField->associatedFieldSignificance", significance),
            ]
        associated = []
        values.append((descriptor, value.key, value.value))
    attributes.sort(key=lambda attribute: attribute[0])  # stable: each element's in the order read
    depths = collections.Counter()  # the N-th attribute of a name of one element is nested N deep
    found = []
    for index, attribute, value in attributes:
        depths[index, attribute] += 1
        found.append((values[index][1], attribute, depths[index, attribute], value))
    return values, found


def engine_subsets(message: bytes, tables: TableSets, _their: list[list[tuple]]) -> list[tuple[list, list]]:
    header = ENGINE.parse(message)
    decoded = ENGINE.decode(message, header, tables(header))
    return [split_attributes(subset) for subset in decoded.subsets()]


OUR_SUBSETS, TABLES = engine_subsets, TableSets(ENGINE)


def matched_attributes(ours: list[tuple], theirs: list[tuple]) -> tuple[list[str], int]:
    """The first few places where the values ecCodes gives as attributes disagree, and how
    many of ours ecCodes gives no key: it lists a second and later attribute of one name of an
    element (depth > 1) in some messages only; every one it lists must match, in order."""
    found, without_key, position = [], 0, 0
    for our in ours:
        their = theirs[position] if position < len(theirs) else None
        if their is not None and our[:3] == tuple(their[:3]) and same_value(our[3], their[3]):
            position += 1
        elif our[2] > 1:
            without_key += 1
        else:
            found.append(f"attribute {position}: ours {our!r}, ecCodes {their!r}")
            if len(found) >= 5:
                break
    if position < len(theirs) and not found:
        found.append(f"ecCodes' attributes from {position} on match none here: {theirs[position]!r}")
    return found, without_key


def subset_differences(
    ours: list[tuple[list, list]], theirs: list[list[tuple]], attributes: list[list[tuple]]
) -> tuple[list[str], int]:
    """The first few places where the two disagree, subset by subset, and how many of our values
    that ecCodes gives as attributes it gives no key."""
    found = [] if len(ours) == len(theirs) else [f"{len(ours)} subsets here, {len(theirs)} in ecCodes"]
    without_key = 0
    for number, ((our_subset, our_attributes), their_subset, their_attributes) in enumerate(
        zip(ours, theirs, attributes), start=1
    ):
        unmatched, unkeyed = matched_attributes(our_attributes, their_attributes)
        without_key += unkeyed
        if our_subset != their_subset:  # equal is the common case, settled at C speed
            found += [f"subset {number}: {difference}" for difference in differences(our_subset, their_subset)]
        found += [f"subset {number}: {difference}" for difference in unmatched]
        if len(found) >= 5:
            break
    return found, without_key


@dataclass
class EngineTally(Tally):
    attribute_values: int = 0  # values compared with ecCodes' attributes (rule: values ecCodes gives as attributes)
    without_key: int = 0  # quality values ecCodes gives no key (rule: values ecCodes gives as attributes)


TALLY = EngineTally(failing=[])


@pytest.mark.parametrize(
    ("number", "name", "index", "offset", "length", "edition"),
    MESSAGES,
    ids=[f"{name}#{index}" for _, name, index, *_ in MESSAGES],
)
def test_subsets_agree_with_eccodes(eccodes_subsets, number, name, index, offset, length, edition):
    with open(CORPUS / name, "rb") as stream:
        stream.seek(offset)
        message = stream.read(length)
    result = pickle.loads((eccodes_subsets / f"{number}.pickle").read_bytes())
    refused = ECCODES_REFUSES.get((name, index))
    assert ("error" in result) == (refused is not None), result.get("error", "ecCodes decodes it")
    theirs = [] if refused else their_subsets(result)
    attributes = [] if refused else their_attributes(result)
    try:
        ours = OUR_SUBSETS(message, TABLES, theirs)
    except ValueError as error:
        TALLY.failing.append(f"{name}#{index} (edition {edition}): {error} ({refused or 'NOT EXPECTED'})")
        assert refused is not None, f"ours fails, ecCodes decodes it: {error}"
        return
    assert refused is None, f"decodes here, but ecCodes refuses it ({refused}): check by hand"
    assert Path(result["definitions"].split(":")[0]) == ECCODES_DEFINITIONS
    TALLY.compared += 1
    if (name, index) in ECCODES_MISGROUPS:
        ours = as_eccodes_groups(ours, *ECCODES_MISGROUPS[(name, index)][:2])
    found, without_key = subset_differences(ours, theirs, attributes)
    assert not found, found
    TALLY.agreeing += 1
    TALLY.values += sum(len(subset) for subset, _ in ours)
    TALLY.without_key += without_key
    TALLY.attribute_values += sum(len(attributes) for _, attributes in ours) - without_key


def pytest_terminal_summary_lines() -> list[str]:
    """The summary printed at the end of the session (see conftest.py)."""
    if not TALLY.compared and not TALLY.failing:
        return []
    lines = [
        f"conformance with ecCodes (all editions): {TALLY.compared} messages compared, {TALLY.agreeing} fully agreeing, "
        f"{TALLY.values} values compared, and {TALLY.attribute_values} more with ecCodes' attributes "
        f"({TALLY.without_key} quality values have no key in ecCodes); "
        f"{len(TALLY.failing)} messages that do not decode:"
    ]
    lines += [f"  {line}" for line in TALLY.failing]
    lines += ["rules:"] + [f"  {rule.name}: {rule.reason}" for rule in RULES_IN_FORCE.values()]
    return lines
