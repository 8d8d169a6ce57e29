// decode_values, decode_values_with_tables, decode_values_with_definitions:
// frame and parse the first message, obtain its tables, decode its section 4
// in place and hand back one DecodedValue object per value.
#include <string>
#include <vector>

#include "../../core/data/decode.hpp"
#include "../../core/message.hpp"
#include "../../core/tables/definitions.hpp"
#include "../../core/tables/eccodes.hpp"
#include "functions.hpp"
#include "types.hpp"

namespace quorva::py {
namespace {

// The first message of `data`, framed and parsed; every later message must
// frame as well.
struct FirstMessage {
    Bytes bytes;
    BufrMessage record;
};

FirstMessage first_message(Bytes data) {
    const std::vector<MessageRange> ranges = split_messages(data);
    if (ranges.empty()) throw BufrError::missing_marker();
    const Bytes bytes = data.subspan(ranges.front().offset, ranges.front().length);
    return {bytes, parse_message(bytes)};
}

PyObject* decode_first(const FirstMessage& message, const TableSet& tables) {
    const DecodedValues decoded =
        decode_uncompressed_values(message.record, tables, message.record.section4_data(message.bytes));
    return new_value_list(decoded, tables);
}

}  // namespace

PyObject* decode_values(Bytes data, const Path& table_dir) {
    const FirstMessage message = first_message(data);
    const TableSet tables = from_eccodes_dir(table_dir.native);
    return decode_first(message, tables);
}

PyObject* decode_values_with_tables(Bytes data, const TableSet* tables) {
    return decode_first(first_message(data), *tables);
}

PyObject* decode_values_with_definitions(Bytes data, const Path& definitions_root) {
    const FirstMessage message = first_message(data);
    const TableSet tables = from_eccodes_definitions(definitions_root.native, message.record);
    return decode_first(message, tables);
}

}  // namespace quorva::py
