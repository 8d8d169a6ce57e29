"""ecCodes, run as a black box, as the reference decoder of the conformance test.

Run as a script in its own process, because ecCodes reads its definitions path
from the environment once, when the library starts, and other tests load the
Python bindings with their bundled definitions:

    ECCODES_DEFINITION_PATH=/usr/share/eccodes/definitions \
        python3 tests/eccodes_values.py MESSAGES.json > VALUES.json
    ECCODES_DEFINITION_PATH=/usr/share/eccodes/definitions \
        python3 tests/eccodes_values.py MESSAGES.json --subsets-into DIRECTORY

MESSAGES.json is a list of [path, offset, length]; the output holds, per
message, either {"error": text} or {"definitions": path, "entries": [...]}, the
entries in subset order: all of subset 1, then subset 2, and so on. An entry is
[key, code, value]: the data key without its rank ("#3#airTemperature" gives
"airTemperature"), its descriptor code as an int (None when ecCodes has no code
for the key), and the value as a float, a str, or None when missing.

With --subsets-into DIRECTORY, the values of every message of every edition are
written instead, one pickle per message (DIRECTORY/N.pickle, N its place in
MESSAGES.json), grouped by subset: either {"error": text} or
{"definitions": path, "number_of_subsets": n, "columns": [[key, code, values], ...]} for compressed
data (values: one per subset, or a single one shared by all subsets), or
{"definitions": path, "subsets": [[[key, code, value], ...], ...]} for
uncompressed data. Attribute keys ('->') are left out, but for the values that ecCodes gives
only as attributes (VALUE_ATTRIBUTES): those come as "attributes", [[element, attribute, depth,
value], ...] per subset, or [[element, attribute, depth, values], ...] for compressed data (depth:
see attribute_columns). Compressed data and
single subsets are read from ecCodes' whole arrays (numericValues and its
expanded descriptors), because asking for one ranked key at a time costs a
search through all keys, quadratic on messages of thousands of keys (several
minutes on the corpus's largest satellite messages).
"""

from __future__ import annotations

import json
import pickle
import sys
from pathlib import Path


def message_entries(eccodes, message: bytes) -> list:
    handle = eccodes.codes_new_from_message(message)
    try:
        eccodes.codes_set(handle, "unpack", 1)
        subsets = eccodes.codes_get(handle, "numberOfSubsets")
        compressed = bool(eccodes.codes_get(handle, "compressedData"))
        iterator = eccodes.codes_bufr_keys_iterator_new(handle)
        keys = []
        while eccodes.codes_bufr_keys_iterator_next(iterator):
            key = eccodes.codes_bufr_keys_iterator_get_name(iterator)
            # Data keys carry a rank; header keys do not.
            if key.startswith("#"):
                keys.append(key)
        eccodes.codes_bufr_keys_iterator_delete(iterator)
        columns = [key_column(eccodes, handle, key) for key in keys]
    finally:
        eccodes.codes_release(handle)
    if not compressed:
        # Uncompressed subsets follow each other, ranks running on across them.
        return [[name, code, values[0]] for name, code, values in columns]
    # Compressed: one column per key, a single entry when all subsets share it.
    return [
        [name, code, values[s] if len(values) > 1 else values[0]]
        for s in range(subsets)
        for name, code, values in columns
    ]


def key_column(eccodes, handle, key: str) -> tuple:
    name = key.split("#", 2)[2]
    try:
        code = int(eccodes.codes_get_string(handle, key + "->code"))
    except eccodes.KeyValueNotFoundError:
        code = None
    if eccodes.codes_get_native_type(handle, key) is str:
        if eccodes.codes_get_size(handle, key) > 1:
            values = list(eccodes.codes_get_string_array(handle, key))
        else:
            values = [None if eccodes.codes_is_missing(handle, key) else eccodes.codes_get_string(handle, key)]
    else:
        missing = eccodes.CODES_MISSING_DOUBLE
        values = [None if v == missing else float(v) for v in eccodes.codes_get_double_array(handle, key)]
    return name, code, values


def data_keys(eccodes, handle) -> list[str]:
    """The ranked data keys (attribute keys too) in ecCodes' order, and "subsetNumber" where an
    uncompressed subset begins."""
    iterator = eccodes.codes_bufr_keys_iterator_new(handle)
    keys = []
    while eccodes.codes_bufr_keys_iterator_next(iterator):
        key = eccodes.codes_bufr_keys_iterator_get_name(iterator)
        if key.startswith("#") or key == "subsetNumber":
            keys.append(key)
    eccodes.codes_bufr_keys_iterator_delete(iterator)
    return keys


def message_subsets(eccodes, message: bytes) -> dict:
    """One message's values grouped by subset (see the module's text)."""
    handle = eccodes.codes_new_from_message(message)
    try:
        eccodes.codes_set(handle, "unpack", 1)
        subsets = eccodes.codes_get(handle, "numberOfSubsets")
        compressed = bool(eccodes.codes_get(handle, "compressedData"))
        every_key = data_keys(eccodes, handle)
        keys = [key for key in every_key if "->" not in key]
        ranked = [key for key in keys if key != "subsetNumber"]
        found = attribute_columns(eccodes, handle, every_key)
        if compressed or subsets == 1:
            columns = whole_array_columns(eccodes, handle, ranked, subsets if compressed else 1)
            if columns is None:
                columns = [key_column(eccodes, handle, key) for key in ranked]
            if compressed:
                return {
                    "number_of_subsets": subsets,
                    "columns": [list(column) for column in columns],
                    "attributes": [[name, attribute, depth, values] for _, (name, attribute, values), depth in found],
                }
            return {
                "subsets": [[[name, code, values[0]] for name, code, values in columns]],
                "attributes": [[[name, attribute, depth, values[0]] for _, (name, attribute, values), depth in found]],
            }
        grouped = []
        for key in keys:
            if key == "subsetNumber":
                grouped.append([])
            else:
                name, code, values = key_column(eccodes, handle, key)
                grouped[-1].append([name, code, values[0]])
        grouped_attributes = [[] for _ in grouped]
        for _, (name, attribute, values), subset in found:
            grouped_attributes[subset - 1].append([name, attribute, 1, values[0]])
        return {"subsets": grouped, "attributes": grouped_attributes}
    finally:
        eccodes.codes_release(handle)


# Values that ecCodes gives only as attributes of the element they describe, never as
# keys of their own: quality values after 222000 and the fields that 204YYY associates.
VALUE_ATTRIBUTES = ("percentConfidence", "associatedField", "associatedField->associatedFieldSignificance")


def attribute_columns(eccodes, handle, keys: list[str]) -> list[tuple]:
    """(key, (element, attribute, values), depth) of each attribute key of VALUE_ATTRIBUTES, in
    ecCodes' order. ecCodes hangs the N-th attribute of one name bound to an element under the
    one before, the name repeated N times ('#1#x->percentConfidence->percentConfidence' for the
    second); depth is that N. In uncompressed data it binds the quality values of subset N to
    the elements of subset 1, so there N is the subset."""
    found = []
    for key in keys:
        element, *path = key.split("->")
        depth = next((count for count, name in enumerate(path) if name != path[0]), len(path)) if path else 0
        attribute = "->".join(path[max(depth - 1, 0) :])
        if attribute in VALUE_ATTRIBUTES:
            values = key_column(eccodes, handle, key)[2]
            found.append((key, (element.split("#", 2)[2], attribute, values), depth))
    return found


# ecCodes' code for an element whose reference value an operator changed.
CHANGED_REFERENCE = 999999


def whole_array_columns(eccodes, handle, keys: list[str], width: int) -> list | None:
    """(key, code, values) of each key read from numericValues, whose entries follow ecCodes'
    expanded descriptors subset by subset; None where the two cannot be matched key by key
    (expanded descriptors that leave replications out, changed reference values)."""
    names = eccodes.codes_get_array(handle, "expandedAbbreviations")
    codes = [int(code) for code in eccodes.codes_get_array(handle, "expandedCodes")]
    units = eccodes.codes_get_array(handle, "expandedUnits")
    numbers = eccodes.codes_get_double_array(handle, "numericValues")
    if len(numbers) != len(codes) * width or CHANGED_REFERENCE in codes:
        return None
    columns, slot = [], 0
    for key in keys:
        name = key.split("#", 2)[2]
        while slot < len(names) and names[slot] != name:
            slot += 1
        if slot == len(names):
            return None
        if units[slot] == "CCITT IA5":
            values = key_column(eccodes, handle, key)[2]
        else:
            missing = eccodes.CODES_MISSING_DOUBLE
            values = [None if v == missing else float(v) for v in numbers[slot :: len(codes)]]
        # An operator's own code: a value read through a marker operator, which ecCodes gives no code.
        code = None if codes[slot] // 100000 == 2 else codes[slot]
        columns.append((name, code, values))
        slot += 1
    return columns


def main() -> None:
    import eccodes

    definitions = eccodes.codes_definition_path()
    subsets_into = Path(sys.argv[3]) if sys.argv[2:3] == ["--subsets-into"] else None
    results = []
    for number, (path, offset, length) in enumerate(json.load(open(sys.argv[1]))):
        with open(path, "rb") as stream:
            stream.seek(offset)
            message = stream.read(length)
        try:
            if subsets_into is None:
                results.append({"definitions": definitions, "entries": message_entries(eccodes, message)})
            else:
                result = {"definitions": definitions, **message_subsets(eccodes, message)}
        except eccodes.GribInternalError as error:
            result = {"error": str(error)}
            if subsets_into is None:
                results.append(result)
        if subsets_into is not None:
            (subsets_into / f"{number}.pickle").write_bytes(pickle.dumps(result))
    if subsets_into is None:
        json.dump(results, sys.stdout)


if __name__ == "__main__":
    main()
