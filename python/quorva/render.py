"""How decoded values and message headers are shown: text, JSON and CSV records.

Kept free of the json and csv modules; the writers import those only when chosen.
"""

from __future__ import annotations

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Union

    from ._engine import Header, Value

    Scalar = Union[str, int, float, None]


def value_text(value: Scalar) -> str:
    if value is None:
        return "MISSING"
    if isinstance(value, str):
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if isinstance(value, float) and value.is_integer() and abs(value) < 2**53:
        return str(int(value))
    return repr(value)


def descriptor_text(code: int) -> str:
    return f"{code:06}"


def header_fields(message: Header) -> dict[str, Any]:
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


def typical_datetime(message: Header) -> str:
    return (
        f"{message.typical_year:04}-{message.typical_month:02}-{message.typical_day:02}T"
        f"{message.typical_hour:02}:{message.typical_minute:02}:{message.typical_second:02}"
    )


def header_line(message: Header) -> str:
    subsets = message.number_of_subsets
    return (
        f"edition {message.edition}, centre {message.originating_centre} "
        f"sub-centre {message.originating_subcentre}, category {message.data_category}, "
        f"master table {message.master_table_number} version {message.master_tables_version_number}, "
        f"local version {message.local_tables_version_number}, {typical_datetime(message)}, "
        f"{subsets} subset{'s' if subsets != 1 else ''}, "
        f"{'compressed' if message.compressed_data else 'uncompressed'}"
    )


class Columns:
    """The values of one subset laid out for writing: descriptor (as text), key, name,
    unit, value and code meaning of each, read from the engine's objects once."""

    __slots__ = ("descriptors", "keys", "names", "units", "values", "meanings")

    def __init__(self, subset: list[Value]) -> None:
        self.descriptors = [descriptor_text(value.descriptor) for value in subset]
        self.keys = [value.key for value in subset]
        self.names = [value.name for value in subset]
        self.units = [value.unit for value in subset]
        self.values: list[Scalar] = [value.value for value in subset]
        self.meanings = [value.meaning for value in subset]
