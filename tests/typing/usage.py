"""Checked by mypy (tests/test_typing.py): uses of _quorva and quorva that must type-check."""

from __future__ import annotations

import _quorva
import quorva


def header_summary(path: str) -> list[tuple[int, int, bool]]:
    return [
        (message.originating_centre, message.number_of_subsets, message.compressed_data)
        for message in _quorva.parse_all_file(path)
    ]


def descriptors(code: int) -> tuple[int, int, int, int]:
    descriptor = _quorva.Descriptor.from_fxy(code)
    again = _quorva.Descriptor(f=descriptor.f, x=descriptor.x, y=descriptor.y)
    return again.f, again.x, again.y, again.fxy


def element_unit(tables: _quorva.TableSet, code: int) -> str | None:
    element = tables.get_element(code)
    return element.unit if element is not None else None


def expanded(table_dir: str, codes: list[int]) -> list[int]:
    tables = _quorva.TableSet.from_eccodes(table_dir)
    sequence = tables.get_sequence(301011)
    members: list[int] = sequence.members if sequence is not None else []
    return tables.expand(codes) + members + _quorva.expand_descriptors(table_dir, (1001, 1002))


def values(data: bytes, root: str) -> list[float | str | None]:
    message = _quorva.parse_bytes(data)
    tables = _quorva.TableSet.from_definitions(root, message)
    decoded = _quorva.decode_values_with_tables(data, tables)
    decoded += _quorva.decode_values_with_definitions(data, root)
    meaning: str | None = tables.get_meaning(20003, 10)
    return [value.data for value in decoded] + [meaning]


def numbers(data: bytes, table_dir: str) -> list[float]:
    return [v.raw_value for v in _quorva.decode_values(data, table_dir) if v.raw_value is not None]


def file_values(path: str) -> int:
    count = 0
    for decoded in quorva.iter_decoded(path, quorva.Tables.default()):
        if decoded.ok:
            count += len(decoded.values) + len(decoded.warnings)
            for subset in decoded.subsets:
                count += len(subset)
    for message in quorva.iter_messages(path):
        if message.message is not None:
            count += message.message.total_length + len(message.data) + message.offset + message.index
            count += len(message.message.keys()) + len(message.warnings)
    return count


def typed_values(path: str) -> list[tuple[int, str, str, int | float | str | None, str | None]]:
    rows = []
    for decoded in quorva.iter_decoded(path):
        for subset in decoded.subsets:
            rows += [(v.descriptor, v.key, v.unit, v.value, v.meaning) for v in subset]
    return rows
