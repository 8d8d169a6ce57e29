"""The flat reader (reader="flat"): one row per subset (or message), keys named with
their ranks; compared row for row with pdbufr's flat reader where pdbufr can be
imported, and checked on its own where it differs from pdbufr on purpose."""

from __future__ import annotations

import re
import warnings

import numpy
import pandas
import pytest

from bufr_builder import BitWriter, build_message
from conftest import CORPUS
from quorva import DecodeWarning, Tables, _engine, read_bufr
from quorva.flat_reader import read_flat


@pytest.fixture(scope="module")
def tables(definitions_root):
    return Tables(definitions_root=str(definitions_root))


def flat(tables, source, columns=(), filters=None, required_columns=True):
    """The flat reader over one input, with pdbufr's defaults; the warnings it gives too."""
    source = source if isinstance(source, bytes) else str(CORPUS / source)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        frame = read_bufr(source, list(columns) if not isinstance(columns, str) else columns,
                          filters or {}, required_columns, reader="flat", tables=tables, workers=1)
    return frame, [w for w in caught if w.category is UserWarning]


# (file, read_bufr keywords): SYNOP block modes (header keys of edition 4
# messages only: those of edition 3 and of local sections are the engine's), explicit keys, ranks, "~x",
# filters of every kind, required_columns, computed keys, compressed ISMD01_OKPR
# and the levels of temp_101.
CASES = [
    ("syno_4.bufr", dict(columns=["stationNumber", "airTemperatureAt2M"])),
    ("syno_4.bufr", dict(columns=["stationNumber", "airTemperatureAt2M"], required_columns=False)),
    ("syno_4.bufr", dict(columns=["stationNumber", "airTemperatureAt2M", "~cloudType"], required_columns=False)),
    ("syno_4.bufr", dict(columns=["stationNumber", "~cloudType", "#2#cloudType"])),
    ("syno_4.bufr", dict(columns=["latitude", "noSuchKey"], required_columns=False)),
    ("syno_4.bufr", dict(columns="latitude", required_columns=["#3#cloudType"])),
    ("syno_4.bufr", dict(columns="data", required_columns=["airTemperatureAt2M"])),
    ("syno_4.bufr", dict(columns="data", filters={"count": 1})),
    ("syno_4.bufr", dict(columns=["latitude", "dataCategory"], filters={"typicalTime": "000000", "dataSubCategory": 1})),
    ("syno_4.bufr", dict(columns=["latitude", "airTemperatureAt2M"], filters={"airTemperatureAt2M": lambda t: t > 280},
                         required_columns=False)),
    ("syno_4.bufr", dict(columns=["latitude"], filters={"airTemperatureAt2M": {280.2, 282.3}})),
    ("syno_4.bufr", dict(columns=["latitude"], filters={"~cloudType": 60})),
    ("syno_4.bufr", dict(columns=["latitude"], filters={"data_datetime": slice(None, None)})),
    ("syno_4.bufr", dict(columns=["geometry", "CRS", "latitude"])),
    ("syno_1.bufr", dict(columns="data")),
    ("syno_1.bufr", dict(columns="data", filters={"WMO_station_id": 91334})),
    ("syno_1.bufr", dict(columns="data", filters={"airTemperatureAt2M": slice(None, None)})),
    ("ISMD01_OKPR.bufr", dict(columns=["header", "data"], filters={"WMO_station_id": 11518})),
    ("ISMD01_OKPR.bufr", dict(columns="all", filters={"#4#cloudAmount": slice(None, None)})),
    ("ISMD01_OKPR.bufr", dict(columns="data")),
    ("ISMD01_OKPR.bufr", dict(columns="header")),
    ("ISMD01_OKPR.bufr", dict(columns=["geometry", "CRS", "stationNumber", "typical_datetime", "data_datetime"])),
    ("ISND02_LLBD.bufr", dict(columns="all")),
    ("ISND02_LLBD.bufr", dict(columns="header")),
    ("ISND02_LLBD.bufr", dict(columns=["edition", "WIGOS_station_id"])),
    ("ISND02_LLBD.bufr", dict(columns=["latitude", "noSuch", "#1#pressure"], required_columns=False)),
    ("ISND02_LLBD.bufr", dict(columns=["latitude"], filters={"WIGOS_station_id": "0-376-0-608"})),
    ("ISND02_LLBD.bufr", dict(columns=["latitude"], filters={"WIGOS_station_id": (0, 376, 0, "608")})),
    ("ISND02_LLBD.bufr", dict(columns=["latitude"], filters={"WIGOS_station_id": [("0", "376", "0", "608")]})),
    ("ISND02_LLBD.bufr", dict(columns=["WMO_station_id", "latitude"])),
    ("temp_101.bufr", dict(columns=["stationNumber", "pressure"], filters={"~pressure": 50000})),
    ("temp_101.bufr", dict(columns="data", filters={"stationNumber": 26})),
    ("temp_101.bufr", dict(columns=["stationNumber"], filters={"#3#pressure": slice(None, None)})),
    ("temp_101.bufr", dict(columns=["stationNumber", "~pressure"], filters={"WMO_station_id": [70026, 71119]})),
    ("temp_101.bufr", dict(columns=["stationNumber", "airTemperature"], filters={"airTemperature": slice(270, None)})),
    ("bssh_170.bufr", dict(columns=["data_datetime", "WMO_station_id", "airTemperature", "stationNumber"])),
    ("bssh_178.bufr", dict(columns=["WMO_station_id", "stationNumber", "blockNumber"], required_columns=False)),
    ("bssh_178.bufr", dict(columns=["stationNumber"], filters={"WMO_station_id": 0})),
    ("amsa_55.bufr", dict(columns=["latitude", "brightnessTemperature"])),
    # A row without a value is left out; quality marks and associated fields are
    # attributes, not keys.
    ("ISND02_LLBD.bufr", dict(columns=["stationNumber", "noSuch"], required_columns=False)),
    ("syno_4.bufr", dict(columns=["noSuch", "airTemperatureAt2M"], required_columns=["stationNumber"])),
    ("contrived.bufr", dict(columns=["latitude", "longitude", "airTemperature"], required_columns=False)),
    ("asr3_190.bufr", dict(columns="data")),
    ("jaso_214.bufr", dict(columns="data")),
    ("b005_89.bufr", dict(columns=["latitude", "relativeHumidity"])),
]


def comparable(frame: pandas.DataFrame) -> pandas.DataFrame:
    """A frame with the columns where we differ from pdbufr on purpose set aside:
    `count` (pdbufr's is wrong for multi-subset messages), texts without their
    trailing blanks (ecCodes keeps the padding), geometry rounded (ecCodes scales
    by an inexact reciprocal)."""
    frame = frame.drop(columns=[name for name in frame.columns if name == "count"])
    for name in frame.columns:
        column = frame[name]
        if column.dtype == object and column.map(lambda v: isinstance(v, list)).any():
            frame[name] = column.map(lambda v: v if v is None else tuple(round(x, 6) for x in v))
        elif pandas.api.types.is_string_dtype(column.dtype) and column.dtype != object:
            frame[name] = column.str.rstrip()
    return frame


@pytest.mark.parametrize("name, keywords", CASES, ids=[f"{name}-{i}" for i, (name, _) in enumerate(CASES)])
def test_rows_are_pdbufrs(tables, name, keywords):
    pdbufr = pytest.importorskip("pdbufr")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        expected = pdbufr.read_bufr(str(CORPUS / name), reader="flat", **keywords)
    theirs = [w for w in caught if w.category is UserWarning]
    got, ours = flat(tables, name, **keywords)
    pandas.testing.assert_frame_equal(comparable(got), comparable(expected))
    assert len(ours) == len(theirs)


def test_count_is_the_message_number_in_its_input(tables):
    # One uncompressed message of two subsets, then four compressed of seven each.
    frame, _ = flat(tables, "ISND02_LLBD.bufr", ["count", "latitude"])
    assert frame["count"].tolist() == [1, 1]
    frame, _ = flat(tables, "ISMD01_OKPR.bufr", ["count", "stationNumber"], filters={"count": slice(2, 3)})
    assert frame["count"].tolist() == [2] * 7 + [3] * 7
    # Both inputs counted from 1.
    data = (CORPUS / "syno_4.bufr").read_bytes()
    frame = read_flat([str(CORPUS / "syno_1.bufr"), data], ["count"], {}, True, tables, 1)
    assert frame["count"].tolist() == [1, 2] + list(range(1, 51))


def test_the_alignment_warning_names_the_first_appended_column(tables):
    frame, caught = flat(tables, "syno_1.bufr", "data")
    first = frame.columns.get_loc("#1#groundMinimumTemperaturePast12Hours")
    assert [str(w.message) for w in caught] == [
        "not all BUFR messages/subsets have the same structure in the input: the columns from "
        f"column[{first}] = '#1#groundMinimumTemperaturePast12Hours' on were added at the end, after the "
        "columns of the first row, altering their order for the rows that have them"
    ]
    assert not re.search(r"[{}]", str(caught[0].message))


def test_header_keys_make_one_row_per_message(tables):
    frame, _ = flat(tables, "ISMD01_OKPR.bufr", "header")
    assert frame.shape[0] == 4 and frame["numberOfSubsets"].tolist() == [7] * 4
    assert "unexpandedDescriptors" not in frame.columns
    frame, _ = flat(tables, "ISND02_LLBD.bufr", ["edition", "subsetNumber"])
    assert frame.to_dict("list") == {"edition": [4, 4], "subsetNumber": [1, 2]}
    frame, _ = flat(tables, "ISND02_LLBD.bufr", ["edition"])
    assert frame.to_dict("list") == {"edition": [4]}


def test_typical_datetime_of_an_edition_3_header_takes_its_century(tables):
    frame, _ = flat(tables, "syno_4.bufr", ["typical_datetime"])
    assert frame["typical_datetime"].iloc[0] == pandas.Timestamp("2012-10-30 00:00")


# Two uncompressed subsets of a station and a delayed replication of air
# temperatures: the first holds two, the second missing, the second none.
def replicated_temperatures() -> bytes:
    data = BitWriter()
    data.uint(1, 10).uint(2, 8).uint(28015, 16).ones(16)
    data.uint(2, 10).uint(0, 8)
    return build_message([1002, 101000, 31001, 12101], data, subsets=2)


@pytest.mark.parametrize(
    "columns, required, expected",
    [
        # A missing value is there (None); a key the subset lacks is not.
        (["stationNumber", "#2#airTemperature"], True, {"stationNumber": [1], "#2#airTemperature": [None]}),
        (["stationNumber", "#2#airTemperature"], False, {"stationNumber": [1, 2], "#2#airTemperature": [None, None]}),
        (["stationNumber"], ["airTemperature"], {"stationNumber": [1]}),
        (["stationNumber", "~airTemperature"], False,
         {"stationNumber": [1, 2], "#1#airTemperature": [280.15, numpy.nan], "#2#airTemperature": [numpy.nan] * 2}),
        ("data", True, {"subsetNumber": [1, 2], "#1#stationNumber": [1, 2],
                        "#1#airTemperature": [280.15, numpy.nan], "#2#airTemperature": [numpy.nan] * 2}),
    ],
)
def test_a_missing_value_is_not_a_missing_key(tables, columns, required, expected):
    frame, _ = flat(tables, replicated_temperatures(), columns, required_columns=required)
    pandas.testing.assert_frame_equal(frame, pandas.DataFrame(expected))


def test_layouts_name_each_rows_keys(definitions_root):
    data = replicated_temperatures()
    decoded, records = _engine.decode_inputs([data], definitions_root=str(definitions_root), keys=["stationNumber"])
    rows, layouts = decoded.layouts()
    assert numpy.frombuffer(rows, dtype=numpy.int32).tolist() == [0, 1]
    assert layouts == [
        ((1002, 31001, 12101, 12101), ("#1#stationNumber", "#1#delayedDescriptorReplicationFactor",
                                       "#1#airTemperature", "#2#airTemperature")),
        ((1002, 31001), ("#1#stationNumber", "#1#delayedDescriptorReplicationFactor")),
    ]
    # Only the keys asked for have columns.
    assert decoded.wide.column_names == ["message", "subset", "#1#stationNumber"]
    assert [(record[0], record[1], record[2], record[5]) for record in records] == [(0, 1, 0, None)]


@pytest.mark.parametrize(
    "columns, filters, error",
    [
        (["data", "latitude"], {}, ValueError),
        (["latitude"], {"~WMO_station_id": 1}, ValueError),
        ([1], {}, TypeError),
        (["latitude"], [("latitude", 1)], TypeError),
    ],
)
def test_queries_that_cannot_be_read_are_refused(tables, columns, filters, error):
    with pytest.raises(error):
        read_flat([str(CORPUS / "syno_4.bufr")], columns, filters, True, tables, 1)


def test_an_undecodable_message_is_left_out_with_a_warning_naming_it(tables):
    with pytest.warns(DecodeWarning) as caught:
        frame = read_flat([str(CORPUS / "multi_invalid_messages.bufr")], ["count", "stationNumber"], {}, True, tables, 1)
    assert frame.to_dict("list") == {"count": [2, 2], "stationNumber": [461, 888]}
    texts = [str(warning.message) for warning in caught if warning.category is DecodeWarning]
    assert [text.split(": ")[:2] for text in texts] == [
        [str(CORPUS / "multi_invalid_messages.bufr"), f"message {count}"] for count in (1, 3)
    ]
