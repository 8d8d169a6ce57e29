"""How decoded values and message headers are shown: text, JSON and CSV records.

Kept free of the json and csv modules; the writers import those only when chosen.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Union

if TYPE_CHECKING:
    from _quorva import BufrMessage, DecodedValue

    from .decoding import Decoded
    from .tables import Tables

Value = Union[str, int, float, None]


def value_of(value: DecodedValue) -> Value:
    """The value as shown: the text of a text element, the number of a numeric one
    (an int when it is whole), None when missing."""
    text = value.raw_text
    if text is not None:
        return text
    if value.raw is None:  # a text element whose text is missing
        return None
    number = value.raw_value
    if number is not None and number.is_integer() and abs(number) < 2**53:
        return int(number)
    return number


def value_text(value: Value) -> str:
    if value is None:
        return "MISSING"
    if isinstance(value, str):
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    return repr(value)


def descriptor_text(code: int) -> str:
    return f"{code:06}"


def header_fields(message: BufrMessage) -> dict[str, Any]:
    return {
        "edition": message.edition,
        "master_table_number": message.master_table_number,
        "originating_centre": message.originating_centre,
        "originating_subcentre": message.originating_subcentre,
        "update_sequence_number": message.update_sequence_number,
        "data_category": message.data_category,
        "international_data_subcategory": message.international_data_subcategory,
        "local_data_subcategory": message.local_data_subcategory,
        "master_tables_version_number": message.master_tables_version_number,
        "local_tables_version_number": message.local_tables_version_number,
        "typical_datetime": typical_datetime(message),
        "number_of_subsets": message.number_of_subsets,
        "observed_data": message.observed_data,
        "compressed_data": message.compressed_data,
        "unexpanded_descriptors": [descriptor_text(code) for code in message.unexpanded_descriptors],
    }


def typical_datetime(message: BufrMessage) -> str:
    return (
        f"{message.typical_year:04}-{message.typical_month:02}-{message.typical_day:02}T"
        f"{message.typical_hour:02}:{message.typical_minute:02}:{message.typical_second:02}"
    )


def header_line(message: BufrMessage) -> str:
    subsets = message.number_of_subsets
    return (
        f"edition {message.edition}, centre {message.originating_centre} "
        f"sub-centre {message.originating_subcentre}, category {message.data_category}, "
        f"master table {message.master_table_number} version {message.master_tables_version_number}, "
        f"local version {message.local_tables_version_number}, {typical_datetime(message)}, "
        f"{subsets} subset{'s' if subsets != 1 else ''}, "
        f"{'compressed' if message.compressed_data else 'uncompressed'}"
    )


class ValueRows:
    """Per-value records of a decoded message, with units looked up once per code."""

    def __init__(self, tables: Tables) -> None:
        self.tables = tables

    def records(self, decoded: Decoded, values: list[DecodedValue]) -> list[tuple[str, str, Value, str, str | None]]:
        assert decoded.tables is not None
        table_set = decoded.tables
        element = self.tables.element
        units: dict[int, str] = {}
        rows = []
        for value in values:
            code = value.descriptor
            unit = units.get(code)
            if unit is None:
                definition = element(table_set, code)
                unit = units[code] = definition.unit if definition is not None else ""
            rows.append((descriptor_text(code), value.name, value_of(value), unit, value.raw_meaning))
        return rows
