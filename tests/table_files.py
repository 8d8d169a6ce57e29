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


def element_codes(path: Path) -> set[int]:
    """The distinct codes of an element.table, read with the plainest Python."""
    codes = set()
    for line in path.read_text().splitlines():
        fields = line.split("|")
        if line and not line.startswith("#") and len(fields) >= 8:
            codes.add(int(fields[0]))
    return codes


def sequence_codes(path: Path) -> set[int]:
    """The distinct sequence codes of a sequence.def whose entries start lines."""
    codes = set()
    for line in path.read_text().splitlines():
        key, equals, _ = line.partition("=")
        if equals and key.strip().strip('"').isdigit():
            codes.add(int(key.strip().strip('"')))
    return codes
