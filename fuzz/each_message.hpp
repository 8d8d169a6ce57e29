// Frames an arbitrary buffer and hands each message that parses under `rules`
// to `body`, with its own bytes and header. BufrError is the only exception the core may
// throw on bad input; it is swallowed here, anything else reaches libFuzzer.
#pragma once

#include <vector>

#include "core/error.hpp"
#include "core/message.hpp"

namespace quorva::fuzz {

template <class Body>
void for_each_message(Bytes buffer, Body&& body, const Rules& rules = Rules::strict()) {
    std::vector<MessageRange> ranges;
    try {
        ranges = split_messages(buffer);
    } catch (const BufrError&) {
    }
    for (const MessageRange& range : ranges) {
        try {
            const Bytes message = buffer.subspan(range.offset, range.length);
            body(message, parse_message(message, rules));
        } catch (const BufrError&) {
        }
    }
}

}  // namespace quorva::fuzz
