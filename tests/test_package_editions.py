"""The quorva package and command on editions 2 and 3, exact subsets, and lenient tables.

Known values come from ecCodes, run as a black box on the same corpus files.
"""

import io
import json
import os
import re
import subprocess
import sys
import warnings

import pytest
from bufr_builder import BitWriter, build_message
from conftest import CORPUS

import quorva
import quorva.tables
from quorva import cli


@pytest.fixture(autouse=True)
def installed_definitions_only(monkeypatch, definitions_root):
    monkeypatch.delenv("ECCODES_DEFINITION_PATH", raising=False)
    monkeypatch.setattr(quorva.tables, "installed_candidates", lambda: [str(definitions_root)])


def run(*argv, out=None):
    stream, err = out if out is not None else io.StringIO(), io.StringIO()
    status = cli.main([str(arg) for arg in argv], out=stream, err=err)
    return status, stream.getvalue() if out is None else "", err.getvalue()


def first_values(values):
    """The first value of each key, as ecCodes' `#1#key` gives it."""
    found = {}
    for value in values:
        found.setdefault(value.key, value.value)
    return found


# First values of the first message of each file, as ecCodes reports them.
@pytest.mark.parametrize(
    "name, expected",
    [
        ("syno_1.bufr", {"blockNumber": 91, "stationNumber": 334, "presentWeather": 2, "latitude": 7.45, "longitude": 151.83}),
        ("syno_4.bufr", {"blockNumber": 10, "stationNumber": 15, "presentWeather": 25, "latitude": 54.18, "longitude": 7.9}),
        ("temp_101.bufr", {"blockNumber": 70, "stationNumber": 219, "airTemperature": 272.1, "pressure": 102000,
                           "dewpointTemperature": 270.4, "latitude": 60.77, "longitude": -161.83}),
    ],
)
def test_edition3_values_agree_with_eccodes(name, expected):
    decoded = next(quorva.iter_decoded(CORPUS / name))
    assert decoded.ok and decoded.message.message.edition == 3
    found = first_values(decoded.values)
    assert {key: found[key] for key in expected} == pytest.approx(expected)
    assert [type(found[key]) for key in expected] == [type(value) for value in expected.values()]


def test_edition3_header_as_eccodes_reports_it():
    (message, _) = quorva.iter_messages(CORPUS / "syno_1.bufr")
    keys = message.message.keys()
    assert {key: keys[key] for key in ("edition", "bufrHeaderCentre", "bufrHeaderSubCentre", "typicalDate")} == {
        "edition": 3, "bufrHeaderCentre": 98, "bufrHeaderSubCentre": 0, "typicalDate": "20121030",
    }
    status, out, err = run("ls", CORPUS / "syno_1.bufr")
    assert (status, err) == (0, "")
    # index, edition, centre, sub-centre, category, master, local, typical date/time, subsets
    assert out.splitlines()[1].split()[1:10] == ["0", "3", "98", "0", "0", "13", "1", "2012-10-30T00:00:00", "1"]


def replicated_message():
    """Two subsets whose delayed replications differ: 3 temperatures, then 1."""
    data = BitWriter()
    data.uint(3, 8).uint(27315, 16).uint(27316, 16).uint(27317, 16)
    data.uint(1, 8).uint(28000, 16)
    return build_message([101000, 31001, 12101], data, subsets=2, master_version=33)


def test_subsets_are_exact_whatever_their_replications():
    (decoded,) = quorva.iter_decoded(replicated_message())
    assert [[value.value for value in subset] for subset in decoded.subsets] == [
        [3, 273.15, 273.16, 273.17],
        [1, 280.0],
    ]
    assert [value.key for value in decoded.subsets[1]] == ["delayedDescriptorReplicationFactor", "airTemperature"]
    assert [value.value for value in decoded.values] == [3, 273.15, 273.16, 273.17, 1, 280.0]


def characters(text, data=None):
    data = data or BitWriter()
    for byte in text.encode():
        data.uint(byte, 8)
    return data


@pytest.mark.parametrize(
    "descriptors, data, expected",
    [
        ([205003, 12101], characters("AB ").uint(27315, 16), [(205003, "text", "AB"), (12101, "airTemperature", 273.15)]),
        ([221001, 12101, 1001], characters("", BitWriter().uint(7, 7)), [(12101, "airTemperature", None), (1001, "blockNumber", 7)]),
        ([203012, 12101, 203255, 12101, 203000], BitWriter().uint(0x800 | 100, 12).uint(500, 16),
         [(12101, "airTemperature", 4.0)]),
    ],
    ids=["205 text", "221 data not present", "203 new reference"],
)
def test_operators_of_real_data_act_in_the_package(descriptors, data, expected):
    (decoded,) = quorva.iter_decoded(build_message(descriptors, data, master_version=33))
    assert decoded.ok, decoded.error
    assert [(v.descriptor, v.key, v.value) for v in decoded.values if v.descriptor in (205003, 12101, 1001)] == expected


@pytest.mark.parametrize(
    "header, text",
    [
        ({"master_version": 250}, "250"),
        ({"master_version": 33, "local_version": 1, "centre": 65000}, "local"),
    ],
    ids=["master version newer than installed", "missing local tables"],
)
def test_table_fallbacks_decode_with_a_warning(header, text):
    message = build_message([12101], BitWriter().uint(27315, 16), **header)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        (decoded,) = quorva.iter_decoded(message)
    assert decoded.ok and [value.value for value in decoded.values] == [273.15]
    assert decoded.warnings and all(text in warning for warning in decoded.warnings)
    assert [w.category for w in caught] == [quorva.DecodeWarning] * len(decoded.warnings)
    assert str(caught[0].message) == f"<bytes>: message 0 at offset 0: {decoded.warnings[0]}"
    assert caught[0].filename == __file__


def test_a_local_descriptor_without_its_local_table_names_the_table():
    message = build_message([48001], BitWriter().uint(1, 16), master_version=33, local_version=1, centre=65000)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", quorva.DecodeWarning)
        (decoded,) = quorva.iter_decoded(message)
    assert not decoded.ok and "048001" in decoded.error and "local" in decoded.error


# ---------------------------------------------------------------- the whole corpus

ECCODES_REFUSALS = r"""
import glob, json, os, sys
import eccodes
refused = []
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.bufr"))):
    with open(path, "rb") as stream:
        index = 0
        while (handle := eccodes.codes_bufr_new_from_file(stream)) is not None:
            try:
                eccodes.codes_set(handle, "unpack", 1)
            except eccodes.CodesInternalError:
                refused.append([os.path.basename(path), index])
            eccodes.codes_release(handle)
            index += 1
print(json.dumps(refused))
"""


@pytest.fixture(scope="module")
def eccodes_refusals(definitions_root):
    """The (file, index) of every corpus message that ecCodes cannot decode."""
    environment = {**os.environ, "ECCODES_DEFINITION_PATH": str(definitions_root)}
    result = subprocess.run(
        [sys.executable, "-c", ECCODES_REFUSALS, str(CORPUS)], capture_output=True, text=True, env=environment
    )
    assert result.returncode == 0, result.stderr
    return {tuple(item) for item in json.loads(result.stdout)}


ERROR_LINE = re.compile(r"^quorva: error: .*/([^/]+): message (\d+) at offset \d+: (.+)$")


def failed_messages(err):
    """The (file, index) of each message the command reported an error for, and the
    error texts; warnings are left out."""
    failed, texts = set(), []
    for line in err.splitlines():
        if line.startswith("quorva: warning: "):
            continue
        match = ERROR_LINE.match(line)
        assert match, line
        failed.add((match[1], int(match[2])))
        texts.append(match[3])
    return failed, texts


@pytest.mark.conformance
def test_ls_and_dump_fail_on_the_whole_corpus_only_where_eccodes_does(eccodes_refusals):
    files = sorted(CORPUS.glob("*.bufr"))
    status, out, err = run("ls", *files)
    assert (status, failed_messages(err)) == (0, (set(), []))
    assert len(out.splitlines()) == 1 + 1169
    with open(os.devnull, "w") as null:
        status, _, err = run("dump", *files, out=null)
    failed, texts = failed_messages(err)
    assert failed == eccodes_refusals
    assert status == (1 if failed else 0)
    assert all(texts)
