// decode_values, decode_values_with_tables, decode_values_with_definitions:
// frame and parse the first message, obtain its tables, decode its section 4
// in place and hand back one DecodedValue object per value.
#include <string>
#include <vector>

#include "../core/data/decode.hpp"
#include "../core/message.hpp"
#include "../core/tables/definitions.hpp"
#include "../core/tables/eccodes.hpp"
#include "convert.hpp"
#include "functions.hpp"
#include "types.hpp"

namespace quorva::py {
namespace {

// The first message of `data`, framed and parsed; every later message must
// frame as well.
struct FirstMessage {
    // A view into the caller's buffer, not a copy. Section 4 is taken from it during decoding, so
    // the Python object behind it has to stay alive until then.
    Bytes bytes;
    BufrMessage record;
};

// Reports failure by throwing, so it has to be called inside guarded.
FirstMessage first_message(Bytes data) {
    const std::vector<MessageRange> ranges = split_messages(data);
    if (ranges.empty()) throw BufrError::missing_marker();
    // The range's offset and length cut the message out of data, so bytes before or after it are
    // not passed to the parser.
    const Bytes bytes = data.subspan(ranges.front().offset, ranges.front().length);
    return {bytes, parse_message(bytes)};
}

// Shared last step of the three entry points below, which differ only in where their tables come
// from.
PyObject* decode_first(const FirstMessage& message, const TableSet& tables) {
    const DecodedValues decoded =
        decode_uncompressed_values(message.record, tables, message.record.section4_data(message.bytes));
    return new_value_list(decoded, tables);
}

}  // namespace

// Argument errors return null before guarded is entered, with the Python exception already set by
// the helper that failed.
PyObject* decode_values(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg[2];
    Bytes data;
    std::string table_dir;
    if (!bind_arguments("decode_values", args, nargs, kwnames, {"data", "table_dir"}, arg) ||
        !as_bytes("decode_values", "data", arg[0], data) || !as_path("decode_values", "table_dir", arg[1], table_dir))
        return nullptr;
    return guarded([&] {
        // Parsing comes first, so input that cannot be framed fails before the table directory is
        // read.
        const FirstMessage message = first_message(data);
        const TableSet tables = from_eccodes_dir(table_dir);
        return decode_first(message, tables);
    });
}

PyObject* decode_values_with_tables(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg[2];
    Bytes data;
    if (!bind_arguments("decode_values_with_tables", args, nargs, kwnames, {"data", "tables"}, arg) ||
        !as_bytes("decode_values_with_tables", "data", arg[0], data))
        return nullptr;
    // Points into the Python argument, which the caller keeps alive for the whole call. Nothing is
    // loaded or copied here.
    const TableSet* tables = table_set_of("decode_values_with_tables", "tables", arg[1]);
    if (tables == nullptr) return nullptr;
    // The temporary FirstMessage lives until the full expression ends, so the reference stays
    // valid throughout decode_first.
    return guarded([&] { return decode_first(first_message(data), *tables); });
}

PyObject* decode_values_with_definitions(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg[2];
    Bytes data;
    std::string root;
    if (!bind_arguments("decode_values_with_definitions", args, nargs, kwnames, {"data", "definitions_root"}, arg) ||
        !as_bytes("decode_values_with_definitions", "data", arg[0], data) ||
        !as_path("decode_values_with_definitions", "definitions_root", arg[1], root))
        return nullptr;
    return guarded([&] {
        // This order is required: the definitions loader takes the parsed record to find its
        // tables.
        const FirstMessage message = first_message(data);
        const TableSet tables = from_eccodes_definitions(root, message.record);
        return decode_first(message, tables);
    });
}

}  // namespace quorva::py
