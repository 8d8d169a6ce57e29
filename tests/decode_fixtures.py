"""Tables and helpers shared by the decoding tests."""

from __future__ import annotations

from pathlib import Path

from bufr_builder import BitWriter, build_message
from table_files import ELEMENT_HEADER, write_table_dir

# Small elements whose widths make the fixture bits easy to read.
ELEMENTS = ELEMENT_HEADER + "".join(
    row + "\n"
    for row in [
        "001001|blockNumber|long|WMO BLOCK NUMBER|Numeric|0|0|7",
        "001002|stationNumber|long|WMO STATION NUMBER|Numeric|0|0|10",
        "001015|stationOrSiteName|string|STATION OR SITE NAME|CCITT IA5|0|0|32",
        "001016|shortText|string|SHORT TEXT|CCITT IA5|0|0|16",
        "007002|height|long|HEIGHT|m|-2|0|4",
        "010004|pressure|long|PRESSURE|Pa|-1|0|14",
        "012001|temperature|double|TEMPERATURE|K|1|-40|12",
        "012003|dewPoint|double|DEW POINT|K|1|-500|12",
        "012101|airTemperature|double|AIR TEMPERATURE|K|2|0|16",
        "011001|windDirection|long|WIND DIRECTION|deg|0|0|10",
        "013001|e1|long|E1|Numeric|0|0|4",
        "013002|e2|long|E2|Numeric|0|0|4",
        "013003|e3|long|E3|Numeric|0|0|4",
        "013004|e4|long|E4|Numeric|0|0|4",
        "013005|e5|long|E5|Numeric|0|0|4",
        "020003|presentWeather|table|PRESENT WEATHER|CODE TABLE|0|0|9",
        "025199|wide|long|WIDE|Numeric|0|0|64",
        "031001|delayedDescriptorReplicationFactor|long|FACTOR|Numeric|0|0|8",
        "031002|extendedDelayedDescriptorReplicationFactor|long|EXTENDED FACTOR|Numeric|0|0|16",
        "031021|associatedFieldSignificance|table|ASSOCIATED FIELD SIGNIFICANCE|CODE TABLE|0|0|6",
        "031031|dataPresentIndicator|flag|DATA PRESENT INDICATOR|FLAG TABLE|0|0|1",
    ]
)
SEQUENCES = "".join(
    line + "\n"
    for line in [
        '"301001" = [ 001001, 012001 ]',
        '"301002" = [ 301002 ]',
        '"301003" = [ 400000 ]',
        '"301005" = [ 101255, 301006 ]',
        '"301006" = [ 101255, 222001 ]',
    ]
)
CODE_TABLES = {
    "20003.table": "2 2 Clouds generally dissolving\n511 511 Missing value\n",
}


def write_decoding_tables(path: Path) -> Path:
    return write_table_dir(path, ELEMENTS, SEQUENCES, CODE_TABLES)


def fields(value) -> tuple:
    return (value.descriptor, value.raw_value, value.raw, value.raw_text, value.raw_meaning)


def message(descriptors, data: BitWriter | bytes, subsets: int = 1, compressed: bool = False) -> bytes:
    return build_message(descriptors, data, subsets=subsets, compressed=compressed)


# After two temperatures: an operator, a bitmap over the temperatures and two
# markers that each read the next temperature the bitmap marks present.
BITMAP_SEQUENCE = '"301100" = [ 223000, 236000, 101002, 031031, 223255, 223255 ]\n'


def write_bitmap_tables(path: Path) -> Path:
    return write_table_dir(path, ELEMENTS, SEQUENCES + BITMAP_SEQUENCE, CODE_TABLES)


def bitmap_descriptors(operator: int) -> list[int]:
    """Two temperatures read again by bitmap with operator 2XX000 and its marker
    2XX255, X being `operator`."""
    start, marker = 200000 + 1000 * operator, 200255 + 1000 * operator
    return [12101, 12101, start, 236000, 101002, 31031, marker, marker]


def bitmap_data(bitmaps: list[list[bool]], marker_width: int = 16) -> BitWriter:
    """Each subset's two temperatures, its bitmap (True: present) and one value for
    each present entry: a subset with k entries present has 6 + k values."""
    data = BitWriter()
    for bitmap in bitmaps:
        data.uint(27315, 16).uint(27316, 16)
        for present in bitmap:
            data.uint(0 if present else 1, 1)
        for present in bitmap:
            if present:
                data.uint(5, marker_width)
    return data
