// Decoded values as a user of the decoder sees them: each with the key, name
// and unit ecCodes gives it, and its value typed the way ecCodes types it: an
// integer (long, code and flag elements), a real number (double elements), a
// text, or missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../tables/table_set.hpp"
#include "value.hpp"

namespace quorva {

enum class ValueType : std::uint8_t { integer, real, text };

// What every value of one descriptor shares. The texts point into the table
// set or are static.
struct ValueDescription {
    std::string_view key;   // ecCodes' key: the element's abbreviation
    std::string_view name;
    std::string_view unit;
    ValueType type;
    const CodeTable* meanings;  // nullptr: none
};

// The description of the values of `code`: its element's, or the fixed one of
// 205YYY texts ("text", as ecCodes keys them), associated fields and operator
// values. A code without an element (decoding never gives one) has empty texts.
ValueDescription describe_value(Code code, const TableSet& tables);

struct TypedValue {
    enum class Kind : std::uint8_t { missing, integer, real, text };
    Kind kind = Kind::missing;
    std::int64_t integer = 0;
    double real = 0.0;
    std::string_view text;  // the text's bytes as decoded: see display_text
};

// The value of `value`, of type `type` (its description's). A numeric value
// of an integer type whose number is not a whole one (a scale changed by an
// operator) is a real number. Operator values carry no data: missing.
TypedValue typed_value(const DecodedValue& value, ValueType type, const DecodedValues& decoded);

// A text as users expect it: trailing NULs and blanks removed, bytes of 0x80
// and above read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string display_text(std::string_view bytes);

// Where subset `i` (0-based) of `subsets` lies among the values in subset
// order: [begin, end).
struct ValueRange {
    std::size_t begin;
    std::size_t end;
};
ValueRange subset_range(const DecodedValues& decoded, std::size_t subsets, std::size_t i);

}  // namespace quorva
