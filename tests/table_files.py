"""Writes small ecCodes table directories for tests."""

from __future__ import annotations

from pathlib import Path

ELEMENT_HEADER = "#code|abbreviation|type|name|unit|scale|reference|width\n"
ELEMENTS = (
    ELEMENT_HEADER
    + "001001|blockNumber|long|WMO BLOCK NUMBER|Numeric|0|0|7\n"
    + "001002|stationNumber|long|WMO STATION NUMBER|Numeric|0|0|10\n"
    + "020003|presentWeather|table|PRESENT WEATHER|CODE TABLE|0|0|9\n"
)
SEQUENCES = '"301001" = [ 001001, 001002 ]\n'


def write_table_dir(
    path: Path,
    element: str | bytes | None = ELEMENTS,
    sequence: str | bytes | None = SEQUENCES,
    codetables: dict[str, str | bytes] | None = None,
) -> Path:
    """A table directory; None leaves a file out."""
    path.mkdir(parents=True, exist_ok=True)
    for name, content in (("element.table", element), ("sequence.def", sequence)):
        if content is not None:
            write(path / name, content)
    if codetables is not None:
        (path / "codetables").mkdir(exist_ok=True)
        for name, content in codetables.items():
            write(path / "codetables" / name, content)
    return path


def write(path: Path, content: str | bytes) -> None:
    if isinstance(content, str):
        content = content.encode()
    path.write_bytes(content)
