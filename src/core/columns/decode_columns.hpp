// Decoding many messages to columns, on several threads.
#pragma once

#include <cstdint>
#include <span>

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

}  // namespace quorva
