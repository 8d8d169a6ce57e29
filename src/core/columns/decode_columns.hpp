// Decoding many messages to columns, on several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../inputs.hpp"
#include "../tables/message_tables.hpp"

#include "../message.hpp"
#include "../rules.hpp"
#include "../tables/table_set.hpp"
#include "builder.hpp"

namespace quorva {

struct MessageInput {
    Bytes data;                 // the whole message
    const BufrMessage* header;  // parsed from `data`
    const TableSet* tables;     // shared read-only by every thread
    std::int64_t index;         // the message's number in the input
};

// Decodes every input into one column set, in input order, on `workers`
// threads (at least 1). A message that fails is recorded in `failures` and
// the others go on. Polls for interruption (interrupt.hpp).
ColumnSet decode_to_columns(std::span<const MessageInput> inputs, const ColumnOptions& options, const Rules& rules,
                            unsigned workers);

// A message of whole inputs as decode_inputs_to_columns met it; its number
// (in the column set's "message" column and failures) is its index among
// them all.
struct InputRecord {
    std::size_t input = 0;   // which of the inputs
    std::size_t count = 0;   // 1-based within its input; 0: the input could not be read
    std::size_t offset = 0;  // of its marker in the input
    std::optional<BufrMessage> header;  // empty when it did not parse
    std::vector<std::string> table_warnings;  // of the tables it was decoded with
    std::string error;  // why it was not decoded: framing, tables or an unread input
};

struct InputColumns {
    ColumnSet set;  // failures hold every message not decoded, with its reason
    std::vector<InputRecord> messages;
};

// Every message of `inputs` (files read whole, or buffers) scanned, given its
// tables and decoded into one column set on `workers` threads, in input order.
InputColumns decode_inputs_to_columns(std::span<const Input> inputs, MessageTables& tables,
                                      const ColumnOptions& options, const Rules& rules, unsigned workers);

}  // namespace quorva
