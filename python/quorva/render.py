"""How decoded values and message headers are shown: text, JSON and CSV records.

Kept free of the json and csv modules; the writers import those only when chosen.
"""

from __future__ import annotations

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Union

    from _quorva import BufrMessage

    from .decoding import Decoded
    from .tables import Tables

    Value = Union[str, int, float, None]


def value_text(value: Value) -> str:
    if value is None:
        return "MISSING"
    if isinstance(value, str):
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if isinstance(value, float) and value.is_integer() and abs(value) < 2**53:
        return str(int(value))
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


class Layout:
    """A decoded message laid out for writing: the descriptor, name and unit of each
    position of a subset, and one row of values (and of code meanings) per subset.
    An ungrouped message has one row holding all its values, each position its own.

    A value is the text of a text element, the number of a numeric one, or None when
    missing; the module's objects are read once, with no per-value Python call.
    """

    __slots__ = ("grouped", "descriptors", "names", "units", "rows", "meaning_rows")

    def __init__(self, decoded: Decoded, tables: Tables) -> None:
        assert decoded.tables is not None
        values = decoded.values
        size = decoded.subset_size
        self.grouped = size is not None
        if size is None:
            count, size = 1, len(values)
        else:
            assert decoded.message.message is not None
            count = decoded.message.message.number_of_subsets
        first = values[:size]
        self.descriptors = [descriptor_text(value.descriptor) for value in first]
        self.names = [value.name for value in first]
        units: dict[int, str] = {}
        table_set = decoded.tables
        for value in first:
            code = value.descriptor
            if code not in units:
                definition = tables.element(table_set, code)
                units[code] = definition.unit if definition is not None else ""
        self.units = [units[value.descriptor] for value in first]
        # Text elements have no raw integer; their number is only an ordinal.
        flat: list[Value] = [value.raw_text if value.raw is None else value.raw_value for value in values]
        self.rows = [flat[i * size : (i + 1) * size] for i in range(count)]
        meanings = [value.raw_meaning for value in values]
        self.meaning_rows = (
            [meanings[i * size : (i + 1) * size] for i in range(count)]
            if meanings.count(None) != len(meanings)
            else None
        )
