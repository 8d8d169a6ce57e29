"""quorva.read_bufr against pdbufr.read_bufr (0.16.0, run as a black box) on the
real messages of ../shared/corpus: each query of CASES runs through both with the
same arguments and the two DataFrames must be equal (same rows in the same order,
same columns, dtypes and values), except where one of the named rules of
EXPECTED_DIFFERENCES says how and why ours differs. Nothing else may differ.

pdbufr's generic reader has a peculiar model of rows (a record of the tracked keys
that is emitted when a key repeats, levels opened by coordinates, values carried
from one branch to the next); it is its documented behaviour and we reproduce it,
quirks included. The rules cover only its plainly wrong answers: made-up,
corrupted or lost values, and a whole file given up for one bad message. Each
rule's test also checks that pdbufr still gives the wrong answer on its sample,
so that no rule outlives its reason. A case whose `fault` is set is one where we
do not give pdbufr's answer yet and should: it is expected to fail (strictly, so
that it is noticed when it passes).

pdbufr's ecCodes prints its complaints on file descriptor 2; that is expected.
"""

from __future__ import annotations

import datetime
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable

import eccodes
import numpy as np
import pandas as pd
import pytest

import quorva
from category_files import AIRCRAFT, SYNOP, TEMP, category_file, unpackable_messages
from conftest import CORPUS, required_dir

pdbufr = pytest.importorskip("pdbufr", reason="pdbufr is the reference here: pip install '.[test]'")

CATEGORIES = {"SYNOP": SYNOP, "TEMP": TEMP, "AIRCRAFT": AIRCRAFT}

SYNOP_FILES = [
    "ISMD01_OKPR", "ISND02_LLBD", "bssh_170", "bssh_176", "bssh_178", "bssh_180", "buoy_27", "cnow_28",
    "crex_7", "meta_140", "soil_7", "stuk_7", "syno_1", "syno_2", "syno_3", "syno_4",
]
LAT_LON_T = ["latitude", "longitude", "airTemperature"]
PROFILE = ["pressure", "airTemperature", "dewpointTemperature", "windSpeed"]
TEMP_STATION_PROFILE = ["stationNumber", *PROFILE]
IASI = ["latitude", "longitude", "channelNumber", "scaledIasiRadiance"]
AMSU_CHANNEL = "tovsOrAtovsOrAvhrrInstrumentationChannelNumber"
SENSOR_HEIGHT = "heightOfSensorAboveLocalGroundOrDeckOfMarinePlatform"
HEADER = ["edition", "centre", "dataCategory", "dataSubCategory", "typicalDate", "typicalTime", "numberOfSubsets", "count"]
WIGOS_PARTS = ["wigosIdentifierSeries", "wigosIssuerOfIdentifier", "wigosIssueNumber", "wigosLocalIdentifierCharacter"]
RELATIVE_TOLERANCE = 1e-12
NEVER_MISSING = 2147483647  # what pdbufr gives for a missing element of a compressed integer array


@dataclass(frozen=True)
class Case:
    """One call: `source` names a corpus file (without .bufr) or a category of CATEGORIES."""

    id: str
    source: str
    columns: Any
    filters: dict = field(default_factory=dict)
    required_columns: Any = True
    as_path: bool = False  # the source given as a pathlib.Path rather than a str
    differences: tuple[str, ...] = ()  # names of EXPECTED_DIFFERENCES that apply
    fault: str = ""  # where we do not give pdbufr's answer yet, and should

    def param(self) -> Any:
        marks = [pytest.mark.xfail(strict=True, reason=self.fault)] if self.fault else []
        return pytest.param(self, id=self.id, marks=marks)

    def call(self, read_bufr: Callable[..., pd.DataFrame], sources: dict[str, Path]) -> pd.DataFrame:
        path = sources[self.source] if self.source in CATEGORIES else CORPUS / f"{self.source}.bufr"
        return read_bufr(path if self.as_path else str(path), columns=self.columns, filters=self.filters,
                         required_columns=self.required_columns)


def warm(t: float) -> bool:
    return t > 273.15


CASES = [
    # SYNOP: every file, then every SYNOP message of the corpus in one file
    *(Case(f"synop-{name}", name, LAT_LON_T) for name in SYNOP_FILES),
    Case("synop-all", "SYNOP", LAT_LON_T),
    Case("synop-all-not-required", "SYNOP", LAT_LON_T, required_columns=False),
    Case("synop-all-required-list", "SYNOP", ["stationNumber", *LAT_LON_T, "pressure"], required_columns=["latitude"]),
    *(Case(f"synop-{name}-at-2m", name, ["latitude", "longitude", "airTemperatureAt2M"])
      for name in ("syno_1", "syno_2", "syno_3", "syno_4")),
    # a message without the column gives an empty row when nothing is required
    Case("synop-syno_1-at-2m-not-required", "syno_1", ["airTemperatureAt2M", "dewpointTemperatureAt2M"],
         required_columns=False),
    Case("synop-station-filter", "bssh_170", LAT_LON_T, filters={"stationNumber": 489}),
    Case("synop-slice-filter", "bssh_170", LAT_LON_T, filters={"airTemperature": slice(270, 273.15)}),
    Case("synop-callable-filter", "bssh_170", LAT_LON_T, filters={"airTemperature": warm}),
    Case("synop-list-filter-text-column", "ISMD01_OKPR", ["WMO_station_id", "stationOrSiteName", "airTemperature"],
         filters={"stationNumber": [423, 487]}, differences=("text without padding blanks",)),
    Case("synop-path-source", "cnow_28", LAT_LON_T, as_path=True),
    # a filter on a key that comes again in the subset: the first air temperature passes, the later missing one not
    Case("synop-filter-on-repeated-key", "bssh_178", ["stationNumber", "airTemperature"], filters={"airTemperature": warm}),
    # TEMP profiles
    Case("temp-all", "TEMP", PROFILE),
    Case("temp-station", "temp_101", TEMP_STATION_PROFILE),
    Case("temp-station-not-required", "temp_101", TEMP_STATION_PROFILE, required_columns=False),
    Case("temp-pressure-slice", "temp_101", ["stationNumber", "pressure", "airTemperature"],
         filters={"pressure": slice(50000, 85000)}),
    Case("temp-pressure-list", "temp_101", ["pressure", "airTemperature"], filters={"pressure": [50000, 85000]}),
    Case("temp-station-filter", "temp_101", ["stationNumber", "pressure", "airTemperature"],
         filters={"stationNumber": 26}),
    Case("temp-high-resolution", "IUSK73_AMMC_040000", PROFILE, as_path=True),
    Case("temp-computed-keys", "IUSD40_OKLI", ["WMO_station_id", "data_datetime", "pressure", "airTemperature"],
         filters={"WMO_station_id": 11520}),
    Case("temp-btem", "btem_109", PROFILE),
    Case("temp-missing-text", "btem_109", ["shipOrMobileLandStationIdentifier", "latitude"], required_columns=False,
         differences=("missing text is missing",)),
    Case("temp-no-station-number", "temp_102", TEMP_STATION_PROFILE),
    # aircraft
    Case("aircraft-all-height", "AIRCRAFT", ["latitude", "longitude", "height", "airTemperature"]),
    Case("aircraft-flight-number", "airc_142", ["aircraftFlightNumber", "latitude", "longitude", "height", "airTemperature"]),
    Case("aircraft-pressure", "b004_145", ["latitude", "longitude", "pressure", "airTemperature"]),
    Case("aircraft-pressure-slice", "b004_145",
         ["aircraftFlightNumber", "data_datetime", "latitude", "longitude", "pressure", "airTemperature"],
         filters={"pressure": slice(20000, 30000)}),
    # compressed satellite data
    Case("satellite-amsa_55", "amsa_55", ["latitude", "longitude", "brightnessTemperature"]),
    Case("satellite-amsa_55-channel-filter", "amsa_55", ["latitude", "longitude", "brightnessTemperature"],
         filters={AMSU_CHANNEL: 30}),
    Case("satellite-iasi_241-channel", "iasi_241", IASI, filters={"channelNumber": 16}),
    # channels 1 and 2 also number the AVHRR clusters, where no radiance follows: rows without one
    Case("satellite-iasi_241-channel-list", "iasi_241", IASI, filters={"channelNumber": [1, 2]}),
    Case("satellite-ias1_240-channel", "ias1_240", IASI, filters={"channelNumber": 100}),
    Case("satellite-cmwn_87", "cmwn_87", ["latitude", "longitude", "pressure"]),
    # ecCodes names a quality value (033252, 033253) bound to an element by a bitmap after that element
    Case("quality-values-filtered", "b005_87", ["latitude", "height", "windSpeed"],
         filters={"windSpeed": slice(5, None)}, required_columns=False,
         fault="quality values that ecCodes names after their element are not keys of that name"),
    Case("quality-values", "goga_89", ["channelNumber", "brightnessTemperature", "latitude"],
         required_columns=False, fault="quality values that ecCodes names after their element are not keys of that name"),
    # a scale operator makes a pressure (007004) a whole number
    Case("scale-operator-integer", "g2to_206", ["stationNumber", "latitude", "airTemperature", "pressure"],
         required_columns=["latitude"], fault="a value whose scale an operator makes 0 is not an integer"),
    Case("satellite-missing-integers", "b005_89", ["latitude", "longitude", "relativeHumidity"],
         differences=("missing integer of a compressed array",)),
    # WIGOS identifiers and their filter forms
    Case("wigos-parts", "ISND02_LLBD", [*WIGOS_PARTS, "WIGOS_station_id"]),
    Case("wigos-no-wmo-id", "ISND02_LLBD", ["WIGOS_station_id", "WMO_station_id", "latitude", "airTemperature"]),
    *(Case(f"wigos-filter-{form}", "ISND02_LLBD", ["WIGOS_station_id", "latitude", "airTemperature"],
           filters={"WIGOS_station_id": value})
      for form, value in [("text", "0-376-0-608"), ("tuple", (0, 376, 0, "661")), ("text-tuple", ("0", "376", "0", "661")),
                          ("list", ["0-376-0-608", (0, 376, 0, "661")]), ("no-match", "0-376-0-1")]),
    # several air temperatures in a subset: the later, missing one wins unless a coordinate between them is asked for
    Case("several-values", "bssh_178", ["stationNumber", "airTemperature"]),
    Case("several-values-with-height", "bssh_178", ["stationNumber", SENSOR_HEIGHT, "airTemperature"]),
    Case("several-values-height-filter", "bssh_178", ["stationNumber", "airTemperature"],
         filters={SENSOR_HEIGHT: 1.5}),
    # header keys and count
    Case("header-edition-3", "syno_4", HEADER),
    Case("header-compressed", "aaen_55", HEADER),
    Case("header-only-uncompressed", "ISND02_LLBD", ["edition", "numberOfSubsets"]),
    Case("header-only-compressed", "ISMD01_OKPR", ["count"]),
    Case("header-with-data-filter", "ISND02_LLBD", ["edition"], filters={"latitude": slice(None, None)}),
    Case("count-slice", "syno_4", ["count", "stationNumber", "airTemperatureAt2M"], filters={"count": slice(3, 5)}),
    Case("count-value", "syno_4", ["stationNumber", "airTemperatureAt2M"], filters={"count": 3}),
    # edition 3 names its header keys differently; ECMWF's local section has keys of its own
    Case("header-edition-3-centres", "syno_4", ["bufrHeaderCentre", "bufrHeaderSubCentre", "stationNumber"]),
    Case("header-edition-3-year-of-century", "syno_4", ["typicalYearOfCentury", "stationNumber"]),
    Case("header-ecmwf-local-keys", "bssh_170", ["ident", "rdbtimeTime", "localLatitude", "airTemperature"],
         fault="the keys of ECMWF's local section are missing"),
    Case("header-text-filter", "ISMD01_OKPR", ["count", "stationNumber", "airTemperature"],
         filters={"typicalTime": "060000"}),
    # header texts are not numbers
    Case("header-text-filter-number", "ISMD01_OKPR", ["count", "stationNumber", "airTemperature"],
         filters={"typicalTime": 60000}),
    # computed keys and filters on them
    Case("computed-datetime-filter", "bssh_170", ["airTemperature", "data_datetime", "stationNumber"],
         filters={"data_datetime": slice(datetime.datetime(2012, 1, 1), None)}),
    Case("computed-datetime-fraction", "amsa_55", ["data_datetime", "latitude"]),
    Case("computed-datetime-millisecond", "atap_55", ["data_datetime", "latitude"],
         differences=("fraction of a second rounded",)),
    Case("computed-datetime-date-only", "smis_49", ["data_datetime", "hour", "latitude"], required_columns=["latitude"],
         differences=("no time made up for a date",)),
    # `hour` is first a time (004004, a coordinate), later a duration (026196, not one)
    Case("computed-datetime-hour-duration", "ssbt_127", ["data_datetime", "latitude"],
         fault="pdbufr keeps a name's first kind, coordinate or not, for the rest of the call"),
    Case("computed-wmo-filter", "bssh_170", LAT_LON_T, filters={"WMO_station_id": 2489}),
    Case("computed-wmo-id-zero-filter", "bssh_178", ["count", "stationNumber"], filters={"WMO_station_id": 0}),
    Case("computed-wmo-id-zero-column", "bssh_178", ["WMO_station_id", "stationNumber"]),
    # a computed filter that fails adds an empty row when nothing is required
    Case("computed-filter-not-required", "bssh_178", ["count", "WMO_station_id"], filters={"WMO_station_id": 0},
         required_columns=False),
    Case("computed-filter-not-computable-not-required", "ISND02_LLBD", ["count", "latitude", "airTemperature"],
         filters={"WMO_station_id": slice(1000, 50000)}, required_columns=False),
    Case("computed-typical-datetime", "ISMD01_OKPR", ["typical_datetime", "WMO_station_id", "latitude"]),
    Case("computed-typical-datetime-edition-3", "bssh_170", ["typicalDate", "typicalTime", "typical_datetime", "airTemperature"],
         required_columns=["airTemperature"], differences=("typical date of edition 3",)),
    Case("computed-geometry-crs", "ISMD01_OKPR", ["geometry", "CRS", "stationNumber"]),
    # no station height key: pdbufr's geometry takes height 0
    Case("computed-geometry-without-height", "amsa_55", ["geometry", "latitude"]),
    Case("computed-missing-text-not-required", "wavb_134", ["shipOrMobileLandStationIdentifier", "latitude"],
         required_columns=False, differences=("missing text is missing",)),
    Case("computed-missing-parts", "buoy_27", ["data_datetime", "WMO_station_id", "latitude"]),
    Case("computed-missing-parts-not-required", "bssh_180",
         ["WMO_station_id", "shipOrMobileLandStationIdentifier", "latitude"], required_columns=False),
    # empty results
    Case("empty-absent-key", "airc_142", ["latitude", "longitude", "flightLevel", "airTemperature"]),
    Case("empty-ranked-name", "bssh_178", ["stationNumber", "#2#airTemperature"]),
    Case("empty-no-match", "temp_101", ["pressure"], filters={"pressure": slice(1, 2)}),
    Case("empty-not-required", "syno_4", ["nothing"], required_columns=False),
    Case("empty-no-columns", "syno_4", []),
]


def rounded_to_millisecond(expected: pd.DataFrame) -> pd.DataFrame:
    return expected.assign(data_datetime=expected["data_datetime"].dt.round("ms"))


def no_time_without_hour(expected: pd.DataFrame) -> pd.DataFrame:
    return expected.assign(data_datetime=expected["data_datetime"].where(expected["hour"].notna()))


def without_padding(expected: pd.DataFrame) -> pd.DataFrame:
    return expected.apply(lambda column: column.str.rstrip(" ") if column.dtype == "str" else column)


def padded(frame: pd.DataFrame) -> bool:
    return any(frame[column].str.endswith(" ").any() for column in frame.select_dtypes("str"))


def missing_texts(expected: pd.DataFrame) -> pd.DataFrame:
    def column(values: pd.Series) -> pd.Series:
        if values.dtype != "str":
            return values
        empty = values == ""
        if empty.all():  # a column of missing values only: pandas' object column of None
            return pd.Series([None] * len(values), dtype=object, index=values.index)
        return values.mask(empty)

    return expected.apply(column)


def typical_datetime_from_texts(expected: pd.DataFrame) -> pd.DataFrame:
    text = expected["typicalDate"] + expected["typicalTime"]
    return expected.assign(typical_datetime=pd.to_datetime(text, format="%Y%m%d%H%M%S").astype("datetime64[us]"))


def missing_integers(expected: pd.DataFrame) -> pd.DataFrame:
    return expected.replace({column: NEVER_MISSING for column in expected.select_dtypes("int64")}, np.nan)


@dataclass(frozen=True)
class Difference:
    reason: str
    # pdbufr's frame made into ours, and whether pdbufr's frame still shows the fault;
    # None for a rule that its own test checks.
    expected: Callable[[pd.DataFrame], pd.DataFrame] | None = None
    wrong: Callable[[pd.DataFrame], bool] | None = None


# Every way in which our frame may differ from pdbufr's, and why. Nothing else may differ.
EXPECTED_DIFFERENCES = {
    "missing integer of a compressed array": Difference(
        "A missing element of an integer array of a compressed message is missing (NaN) here, as it is "
        "everywhere else; pdbufr's generic reader gives it as the number 2147483647 (its flat reader "
        "gives NaN).",
        missing_integers,
        lambda frame: bool((frame.select_dtypes("int64") == NEVER_MISSING).any().any()),
    ),
    "fraction of a second rounded": Difference(
        "data_datetime keeps the fraction of a second the message gives (4.132 s); pdbufr truncates "
        "seconds * 1e6 and loses a microsecond to the binary fraction (4.131999 s). The sample's "
        "seconds are given to the millisecond.",
        rounded_to_millisecond,
        lambda frame: bool((frame["data_datetime"].dt.microsecond % 1000 == 999).any()),
    ),
    "no time made up for a date": Difference(
        "data_datetime needs the hour: pdbufr makes a record holding a date without an hour into "
        "midnight of that date; here that record has no data_datetime.",
        no_time_without_hour,
        lambda frame: bool((frame["hour"].isna() & frame["data_datetime"].notna()).any()),
    ),
    "missing text is missing": Difference(
        "A missing text (every bit set) is None, as a missing number is NaN; pdbufr gives the empty "
        "text that ecCodes returns for it.",
        missing_texts,
        lambda frame: any((frame[column] == "").any() for column in frame.select_dtypes("str")),
    ),
    "text without padding blanks": Difference(
        "A text value is given without the blanks that pad it to the width of its field ('Primda'); "
        "pdbufr keeps them ('Primda              '), so that only the padded text matches a filter.",
        without_padding,
        padded,
    ),
    "typical date of edition 3": Difference(
        "typical_datetime is the typical date and time of section 1 in every edition; pdbufr computes it "
        "from keys that ecCodes names in edition 4 only, and gives none for edition 3 (the sample's "
        "typicalDate and typicalTime columns give the expected value).",
        typical_datetime_from_texts,
        lambda frame: "typical_datetime" not in frame.columns,
    ),
    "required key as a text": Difference(
        "required_columns='latitude' requires the key latitude, as columns='latitude' asks for it; pdbufr "
        "takes the text for its characters, keys that never exist, and gives nothing "
        "(test_required_key_given_as_a_text)."
    ),
    "every level of a compressed profile filtered": Difference(
        "A filter on the levels of a compressed profile keeps the rows of the levels that match; pdbufr "
        "gives no row at all in b003_56 for a condition that its first pressure (125000 Pa, above the "
        "profile) fails, though its rows without the filter hold those levels "
        "(test_a_filter_keeps_the_matching_levels_of_a_compressed_profile)."
    ),
    "undecodable message left out": Difference(
        "pdbufr raises at the first message it cannot decode and gives nothing; here that message is "
        "left out with a DecodeWarning and the others are read (test_an_undecodable_message_is_left_out)."
    ),
}


@pytest.fixture(scope="session")
def sources(tmp_path_factory) -> dict[str, Path]:
    """Every message of each category of CATEGORIES in one file, made once per run."""
    corpus = required_dir(CORPUS, "the real messages belong in ../shared/corpus")
    folder = tmp_path_factory.mktemp("categories")
    made = {}
    for name, category in CATEGORIES.items():
        made[name] = folder / f"{name}.bufr"
        if not category_file(corpus, category, made[name]):
            pytest.fail(f"no {name} message in {corpus}", pytrace=False)
    return made


@pytest.mark.parametrize("case", [case.param() for case in CASES])
def test_same_frame_as_pdbufr(case, sources):
    expected = case.call(pdbufr.read_bufr, sources)
    for name in case.differences:
        expected = EXPECTED_DIFFERENCES[name].expected(expected)
    # Numbers agree to the last few bits: ecCodes scales a value in its own way.
    pd.testing.assert_frame_equal(case.call(quorva.read_bufr, sources), expected, rtol=RELATIVE_TOLERANCE)


@pytest.mark.parametrize("name", sorted(name for name, rule in EXPECTED_DIFFERENCES.items() if rule.wrong))
def test_each_difference_has_a_sample_showing_it(name, sources):
    samples = [case for case in CASES if name in case.differences]
    assert samples, f"no case shows {name!r}"
    for case in samples:
        assert EXPECTED_DIFFERENCES[name].wrong(case.call(pdbufr.read_bufr, sources)), f"{case.id}: pdbufr no longer shows {name!r}"


def test_an_undecodable_message_is_left_out(tmp_path, sources):
    path = CORPUS / "multi_invalid_messages.bufr"  # messages 1 and 3 cannot be decoded
    columns = ["dataCategory", "stationNumber"]
    with pytest.raises(eccodes.DecodingError):
        pdbufr.read_bufr(str(path), columns=columns)
    decodable = tmp_path / "decodable.bufr"
    assert unpackable_messages([path], decodable) == 1
    expected = pdbufr.read_bufr(str(decodable), columns=columns)
    assert len(expected) == 2
    case = Case("undecodable", "multi_invalid_messages", columns)
    with pytest.warns(quorva.DecodeWarning) as warned:
        got = case.call(quorva.read_bufr, sources)
    assert [str(warning.message).split(": ")[1] for warning in warned] == ["message 1", "message 3"]
    pd.testing.assert_frame_equal(got, expected)


def test_a_filter_keeps_the_matching_levels_of_a_compressed_profile(sources):
    case = Case("temp-compressed-level-filter", "b003_56", ["pressure", "airTemperature"],
                filters={"pressure": [50000, 85000]})
    assert case.call(pdbufr.read_bufr, sources).empty
    unfiltered = Case("unfiltered", case.source, case.columns).call(pdbufr.read_bufr, sources)
    expected = unfiltered[unfiltered["pressure"].isin(case.filters["pressure"])].reset_index(drop=True)
    assert len(expected) == 60
    pd.testing.assert_frame_equal(case.call(quorva.read_bufr, sources), expected, rtol=RELATIVE_TOLERANCE)


def test_required_key_given_as_a_text(sources):
    case = Case("required-text", "syno_4", ["latitude", "stationNumber"], required_columns="latitude")
    assert case.call(pdbufr.read_bufr, sources).empty
    as_list = Case("required-list", "syno_4", ["latitude", "stationNumber"], required_columns=["latitude"])
    expected = as_list.call(pdbufr.read_bufr, sources)
    assert len(expected) == 50
    pd.testing.assert_frame_equal(case.call(quorva.read_bufr, sources), expected)


def test_case_ids_are_unique():
    ids = [case.id for case in CASES]
    assert len(ids) == len(set(ids))
