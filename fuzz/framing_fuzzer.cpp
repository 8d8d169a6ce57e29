// Framing of an arbitrary buffer under the strict and the full rules: every
// message range found is parsed. Only BufrError may leave the core; anything
// else is a finding.
#include <cstddef>
#include <cstdint>

#include "core/error.hpp"
#include "core/message.hpp"
#include "each_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quorva::Bytes buffer(data, size);
    for (const quorva::Rules& rules : {quorva::Rules::strict(), quorva::Rules::full()}) {
        quorva::fuzz::for_each_message(
            buffer,
            [](quorva::Bytes message, const quorva::BufrMessage& record) {
                // The data section must lie inside the message it was parsed from.
                const quorva::Bytes section4 = record.section4_data(message);
                if (section4.data() < message.data() || section4.data() + section4.size() > message.data() + message.size())
                    __builtin_trap();
            },
            rules);
        // The whole buffer as one message, the way a caller holding one message parses it.
        try {
            (void)quorva::parse_message(buffer, rules);
        } catch (const quorva::BufrError&) {
        }
    }
    return 0;
}
