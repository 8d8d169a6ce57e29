"""ecCodes, run as a black box, as the reference decoder of the conformance test.

Run as a script in its own process, because ecCodes reads its definitions path
from the environment once, when the library starts, and other tests load the
Python bindings with their bundled definitions:

    ECCODES_DEFINITION_PATH=/usr/share/eccodes/definitions \
        python3 tests/eccodes_values.py MESSAGES.json > VALUES.json

MESSAGES.json is a list of [path, offset, length]; the output holds, per
message, either {"error": text} or {"definitions": path, "entries": [...]}, the
entries in subset order: all of subset 1, then subset 2, and so on. An entry is
[key, code, value]: the data key without its rank ("#3#airTemperature" gives
"airTemperature"), its descriptor code as an int (None when ecCodes has no code
for the key), and the value as a float, a str, or None when missing.
"""

from __future__ import annotations

import json
import sys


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


def main() -> None:
    import eccodes

    definitions = eccodes.codes_definition_path()
    results = []
    for path, offset, length in json.load(open(sys.argv[1])):
        with open(path, "rb") as stream:
            stream.seek(offset)
            message = stream.read(length)
        try:
            results.append({"definitions": definitions, "entries": message_entries(eccodes, message)})
        except eccodes.GribInternalError as error:
            results.append({"error": str(error)})
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main()
