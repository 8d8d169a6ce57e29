"""Real messages: every edition 4 message of the corpus decodes with the
ecCodes definitions or fails for a reason named here, and decoded values agree
with ecCodes (run as a black box) where both decode."""

from __future__ import annotations

import math
from contextlib import contextmanager

import pytest

from _quorva import decode_values_with_definitions
from conftest import CORPUS, corpus_files, message_ranges

PREFIX = "csv/table parse error: "
ODD_DESCRIPTOR_AREA = "section 3 descriptor area has odd byte count"

# Messages that cannot decode, and why.
EXPECTED_FAILURES = {
    # Section 3 holds an odd number of bytes of descriptors: refused by framing.
    ("ISMD01_OKPR.bufr", 0): ODD_DESCRIPTOR_AREA,
    ("ISMD01_OKPR.bufr", 1): ODD_DESCRIPTOR_AREA,
    ("ISMD01_OKPR.bufr", 2): ODD_DESCRIPTOR_AREA,
    ("ISMD01_OKPR.bufr", 3): ODD_DESCRIPTOR_AREA,
    ("ncep.352.bufr", 0): ODD_DESCRIPTOR_AREA,
    ("uegabe.bufr", 0): ODD_DESCRIPTOR_AREA,
    # Operator 203014 (new reference values) has no effect in this decoder, so
    # the reference values that follow it are read as data and the walk runs
    # past the end of section 4.
    ("ISND02_LLBD.bufr", 0): PREFIX + "not enough bits while reading section 4 at bit 3205 for width 12 (3216 bits available)",
    # Section 4 is shorter than the descriptors need (ecCodes fails as well).
    ("jason2.bufr", 0): PREFIX + "not enough bits while reading section 4 at bit 540114 for width 16 (540120 bits available)",
    # A deliberately broken message (ecCodes fails as well).
    ("multi_invalid_messages.bufr", 2): PREFIX + "not enough bits while reading section 4 at bit 568 for width 16 (576 bits available)",
}


def edition4_messages():
    for path in corpus_files():
        data = path.read_bytes()
        for index, (offset, length, edition) in enumerate(message_ranges(data)):
            if edition == 4:
                yield pytest.param(path.name, index, offset, length, id=f"{path.name}#{index}")


@pytest.mark.parametrize(("name", "index", "offset", "length"), list(edition4_messages()))
def test_every_edition4_message_decodes_or_fails_for_a_known_reason(definitions_root, name, index, offset, length):
    data = (CORPUS / name).read_bytes()[offset : offset + length]
    expected_failure = EXPECTED_FAILURES.get((name, index))
    if expected_failure is None:
        values = decode_values_with_definitions(data, str(definitions_root))
        assert values
    else:
        with pytest.raises(ValueError) as caught:
            decode_values_with_definitions(data, str(definitions_root))
        assert str(caught.value) == expected_failure


def test_first_message_of_the_input_is_the_one_decoded(definitions_root):
    # The first message of this file is edition 3.
    data = (CORPUS / "multi_invalid_messages.bufr").read_bytes()
    with pytest.raises(ValueError, match="^unsupported BUFR edition 3"):
        decode_values_with_definitions(data, str(definitions_root))


# ---- agreement with ecCodes ---------------------------------------------------

SPOT_CHECKS = [
    ("contrived.bufr", ["blockNumber", "stationNumber", "cloudAmount"]),
    ("IUSK73_AMMC_182300.bufr", ["latitude", "longitude", "year", "month", "day", "hour", "pressure"]),
    ("IUSK73_AMMC_040000.bufr", ["latitude", "longitude", "pressure", "airTemperature", "windSpeed"]),
    ("gsd3_208.bufr", ["latitude", "longitude", "year", "hour"]),
    ("aaen_55.bufr", ["latitude", "longitude", "year", "minute", "brightnessTemperature"]),
    ("sentinel1.bufr", ["latitude", "longitude", "year", "second"]),
    ("mhen_55.bufr", ["latitude", "longitude", "second"]),
    ("ikco_217.bufr", ["latitude", "longitude", "year"]),
    ("g2nd_208.bufr", ["latitude", "longitude"]),
]
MISSING_DOUBLE = -1e100


def same(ours, theirs) -> bool:
    if theirs == MISSING_DOUBLE:
        return ours is None
    return ours is not None and math.isclose(ours, theirs, rel_tol=1e-12, abs_tol=1e-12)


@contextmanager
def unpacked(eccodes, path):
    """An ecCodes handle on the first message of `path`, its data unpacked."""
    with open(path, "rb") as stream:
        handle = eccodes.codes_bufr_new_from_file(stream)
    try:
        eccodes.codes_set(handle, "unpack", 1)
        yield handle
    finally:
        eccodes.codes_release(handle)


def eccodes_values(eccodes, path, key):
    """(numberOfSubsets, compressed, descriptor code, values): for compressed
    data the first occurrence in every subset, otherwise every occurrence."""
    with unpacked(eccodes, path) as handle:
        subsets = eccodes.codes_get(handle, "numberOfSubsets")
        compressed = bool(eccodes.codes_get(handle, "compressedData"))
        code = int(eccodes.codes_get(handle, f"#1#{key}->code"))
        if compressed:
            values = list(eccodes.codes_get_double_array(handle, f"#1#{key}"))
            values = values * subsets if len(values) == 1 else values
        else:
            values, rank = [], 1
            while eccodes.codes_is_defined(handle, f"#{rank}#{key}"):
                values.append(eccodes.codes_get_double(handle, f"#{rank}#{key}"))
                rank += 1
        return subsets, compressed, code, values


@pytest.mark.parametrize(("name", "keys"), SPOT_CHECKS, ids=[name for name, _ in SPOT_CHECKS])
def test_values_agree_with_eccodes(definitions_root, name, keys):
    import eccodes

    path = CORPUS / name
    values = decode_values_with_definitions(path.read_bytes(), str(definitions_root))
    for key in keys:
        subsets, compressed, code, expected = eccodes_values(eccodes, path, key)
        if compressed:
            # Compressed subsets all hold the same number of values.
            per_subset = len(values) // subsets
            ours = [
                next(v.raw_value for v in values[s * per_subset : (s + 1) * per_subset] if v.descriptor == code)
                for s in range(subsets)
            ]
        else:
            ours = [v.raw_value for v in values if v.descriptor == code]
        assert len(ours) == len(expected), key
        mismatches = [(i, a, b) for i, (a, b) in enumerate(zip(ours, expected)) if not same(a, b)]
        assert not mismatches, (key, mismatches[:5])


def test_texts_agree_with_eccodes(definitions_root):
    import eccodes

    path = CORPUS / "gsd3_208.bufr"
    with unpacked(eccodes, path) as handle:
        expected = eccodes.codes_get_string(handle, "#1#casRegistryNumber")
        code = int(eccodes.codes_get(handle, "#1#casRegistryNumber->code"))
    values = decode_values_with_definitions(path.read_bytes(), str(definitions_root))
    assert next(v.raw_text for v in values if v.descriptor == code) == expected
