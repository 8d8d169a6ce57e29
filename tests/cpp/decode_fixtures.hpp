// Small messages built bit by bit for the decoding tests.
#pragma once

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/message.hpp"
#include "core/tables/table_set.hpp"

namespace quorva::test {

// Section 4 bits, most significant first.
class Bits {
public:
    // Appends the low width bits of value, highest first: uint(5, 4) adds 0101. Higher bits are
    // dropped and width 0 adds nothing. Width must not exceed 64, since a longer shift is
    // undefined.
    Bits& uint(std::uint64_t value, unsigned width) {
        for (unsigned k = width; k-- > 0;) bits_.push_back(static_cast<bool>((value >> k) & 1u));
        return *this;
    }
    Bits& ones(unsigned width) {
        for (unsigned k = 0; k < width; ++k) bits_.push_back(true);
        return *this;
    }
    // Rounds up to whole bytes and leaves the padding bits zero: 12 bits give two bytes, the last
    // four bits clear.
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out((bits_.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i]) out[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
        return out;
    }

private:
    std::vector<bool> bits_;
};

// The key of a test element: "k" and its code.
inline std::string key_of(Code code) {
    char buffer[16] = {'k'};
    // to_chars writes no terminator, so the string ends at the returned pointer. Codes are not
    // zero-padded: 1001 gives "k1001".
    return std::string(buffer, std::to_chars(buffer + 1, buffer + sizeof buffer, code).ptr);
}

inline ElementDefinition element(Code code, std::uint16_t width, std::int32_t scale = 0, std::int64_t reference = 0,
                          std::string unit = "K") {
    ElementDefinition definition;
    definition.code = code;
    definition.name = std::to_string(code);
    definition.abbreviation = key_of(code);
    definition.unit = std::move(unit);
    definition.scale = scale;
    definition.reference = reference;
    definition.width = width;
    return definition;
}

inline TableSet tables_with(std::initializer_list<ElementDefinition> elements) {
    TableSet tables;
    for (const ElementDefinition& definition : elements) tables.insert_element(definition);
    return tables;
}

// Sets only the fields given here; the section 4 bits are passed to the decoder separately.
inline BufrMessage message_of(std::vector<Code> descriptors, std::uint16_t subsets, bool compressed = false) {
    BufrMessage message;
    message.unexpanded_descriptors = std::move(descriptors);
    message.number_of_subsets = subsets;
    message.compressed_data = compressed;
    return message;
}

}  // namespace quorva::test
