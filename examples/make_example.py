"""Writes examples/synop_example.bufr: three synthetic land stations in one
uncompressed BUFR edition 4 message, with standard WMO descriptors and master table
version 33, which ecCodes' definitions (Debian's libeccodes-data) ship.

    python examples/make_example.py
"""

from __future__ import annotations

import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))

from bufr_builder import BitWriter, build_message  # noqa: E402

# Block and station number, name, date (301011), time (301012), position (301021),
# station height, pressure, sea-level pressure, temperature, dew point, relative
# humidity, wind direction and speed, total cloud cover, present weather.
DESCRIPTORS = [
    1001, 1002, 1015, 301011, 301012, 301021, 7030, 10004, 10051,
    12101, 12103, 13003, 11001, 11002, 20010, 20003,
]

STATIONS = [
    # block, station, name, lat, lon, height m, p Pa, msl Pa, T K, Td K, RH %, dd, ff m/s, N %, ww
    (10, 384, "BERLIN-TEMPELHOF", 52.4675, 13.4021, 48.0, 100720, 101290, 285.35, 279.15, 66, 250, 5.1, 75, 61),
    (6, 260, "DE BILT", 52.1017, 5.1783, 1.9, 101100, 101330, 283.95, 281.05, 82, 230, 4.0, 100, 10),
    (3, 772, "LONDON/HEATHROW", 51.4780, -0.4610, 25.3, None, 101210, 287.15, None, None, 260, 6.7, None, 2),
]


def number(writer: BitWriter, value: float | None, scale: int, reference: int, width: int) -> None:
    """A numeric element coded as Table B says: round(value * 10^scale) - reference."""
    if value is None:
        writer.ones(width)
    else:
        writer.uint(round(value * 10**scale) - reference, width)


def station_bits(writer: BitWriter, station: tuple) -> None:
    block, number_, name, lat, lon, height, p, msl, t, td, rh, dd, ff, n, ww = station
    writer.uint(block, 7).uint(number_, 10).text(name, 160)
    writer.uint(2024, 12).uint(5, 4).uint(17, 6).uint(12, 5).uint(0, 6)
    number(writer, lat, 5, -9000000, 25)
    number(writer, lon, 5, -18000000, 26)
    number(writer, height, 1, -4000, 17)
    number(writer, p, -1, 0, 14)
    number(writer, msl, -1, 0, 14)
    number(writer, t, 2, 0, 16)
    number(writer, td, 2, 0, 16)
    number(writer, rh, 0, 0, 7)
    number(writer, dd, 0, 0, 9)
    number(writer, ff, 1, 0, 12)
    number(writer, n, 0, 0, 7)
    number(writer, ww, 0, 0, 9)


def example_message() -> bytes:
    writer = BitWriter()
    for station in STATIONS:
        station_bits(writer, station)
    return build_message(
        DESCRIPTORS,
        writer,
        subsets=len(STATIONS),
        centre=78,
        data_category=0,
        international_subcategory=2,
        master_version=33,
        year=2024,
        month=5,
        day=17,
        hour=12,
        minute=0,
        second=0,
    )


if __name__ == "__main__":
    target = HERE / "synop_example.bufr"
    target.write_bytes(example_message())
    print(f"wrote {target}")
