// Decoded values as a user of the decoder sees them: each with the key, name
// and unit ecCodes gives it, and its value typed the way ecCodes types it: an
// integer (long, code and flag elements), a real number (double elements), a
// text, or missing.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../tables/table_set.hpp"
#include "value.hpp"

namespace quorva {

// none: operator values, which carry no data.
enum class ValueType : std::uint8_t { integer, real, text, none };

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

// Whole numbers within the 64-bit range (2^63 itself is outside it): what an
// integer type gives as an integer.
inline bool is_integer_number(double number) noexcept {
    return number == std::trunc(number) && std::fabs(number) < 9223372036854775808.0;
}

// A present number of type `type` as typed_value types it.
inline TypedValue typed_number(double number, ValueType type) noexcept {
    TypedValue typed;
    if (type == ValueType::text || type == ValueType::none) return typed;
    if (type == ValueType::integer && is_integer_number(number)) {
        typed.kind = TypedValue::Kind::integer;
        typed.integer = static_cast<std::int64_t>(number);
        return typed;
    }
    typed.kind = TypedValue::Kind::real;
    typed.real = number;
    return typed;
}

// The value of `value`, of type `type` (its description's), whose text (if
// any) lies in `texts`. A numeric value of an integer type whose number is not
// a whole one (a scale changed by an operator) is a real number. Inline: it
// runs once per value made.
inline TypedValue typed_value(const DecodedValue& value, ValueType type, std::string_view texts) {
    TypedValue typed;
    if (value.has_text()) {
        typed.kind = TypedValue::Kind::text;
        typed.text = texts.substr(value.text_offset(), value.text_length());
        return typed;
    }
    // A missing text has a text number but no raw integer; an absent value neither.
    if (!value.has_raw() || !value.has_raw_value()) return typed;
    return typed_number(value.raw_value(), type);
}

inline TypedValue typed_value(const DecodedValue& value, ValueType type, const DecodedValues& decoded) {
    return typed_value(value, type, decoded.texts);
}

// A text as users expect it: trailing NULs and blanks removed, bytes of 0x80
// and above read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string display_text(std::string_view bytes);

// Where subset `i` (0-based) lies among the values in subset order:
// [begin, end); empty past the last subset.
struct ValueRange {
    std::size_t begin;
    std::size_t end;
};
ValueRange subset_range(const DecodedValues& decoded, std::size_t i);

}  // namespace quorva
