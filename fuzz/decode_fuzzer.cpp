// Decoding of arbitrary messages against the real WMO tables: every message
// range found is parsed and its data section decoded, and every value read
// back, so that a name, meaning or text pointing outside its storage shows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/data/decode.hpp"
#include "core/error.hpp"
#include "core/message.hpp"
#include "real_tables.hpp"

namespace {

std::size_t touch(const quorva::DecodedValues& decoded) {
    std::size_t sum = 0;
    for (const quorva::DecodedValue& value : decoded.values) {
        sum += value.name().size();
        if (const std::string* meaning = value.meaning()) sum += meaning->size();
        if (value.has_text()) {
            const std::string_view text = decoded.text_of(value);
            if (text.size() != value.text_length()) __builtin_trap();
            for (const char c : text) sum += static_cast<unsigned char>(c);
        }
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quorva::TableSet& tables = quorva::fuzz::real_tables();
    const quorva::Bytes buffer(data, size);
    volatile std::size_t sink = 0;
    std::vector<quorva::MessageRange> ranges;
    try {
        ranges = quorva::split_messages(buffer);
    } catch (const quorva::BufrError&) {
    }
    for (const quorva::MessageRange& range : ranges) {
        try {
            const quorva::Bytes message = buffer.subspan(range.offset, range.length);
            const quorva::BufrMessage record = quorva::parse_message(message);
            sink = sink + touch(quorva::decode_uncompressed_values(record, tables, record.section4_data(message)));
        } catch (const quorva::BufrError&) {
        }
    }
    return 0;
}
