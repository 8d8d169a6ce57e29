// Finding the messages of a whole input, one at a time, as the package's file
// scan finds them: each "BUFR" marker starts a message, parsed when its
// declared length fits and its edition is read; a message that cannot be parsed
// is still one message, with the reason, and scanning goes on after it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "message.hpp"
#include "rules.hpp"

namespace quorva {

struct ScannedMessage {
    std::size_t index = 0;   // counted from 0 in the input
    std::size_t offset = 0;  // of its marker in the input
    Bytes data;              // its own bytes within the input
    std::optional<BufrMessage> header;
    std::string error;  // why it was not parsed, when `header` is empty
};

// Hands every message of `input` to `visit`, in order, until `visit` returns
// false. The declared length of a message is trusted when it parsed, or when
// it leads exactly to the end or to another marker; otherwise scanning resumes
// right after its marker, so that a corrupt length hides no later message.
void scan_messages(Bytes input, const Rules& rules, const std::function<bool(ScannedMessage&)>& visit);

}  // namespace quorva
