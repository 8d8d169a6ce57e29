/*
 * Describes decoded values for display. A descriptor code gives the labels and type that
 * typed_value then needs to type each number, while the other functions trim text bytes and find
 * one subset's span of values.
 */
#include "typed_value.hpp"

#include "../text.hpp"
#include "element.hpp"

namespace quorva {
namespace {

constexpr std::string_view kTextKey = "text";

// ecCodes' element types; tables read from WMO's CSV files say "code" and
// "flags", and "long" for every number, scaled or not.
ValueType type_of(const ElementDefinition& element) {
    if (element.element_type == "string" || is_text_unit(element.unit)) return ValueType::text;
    if (element.element_type == "double") return ValueType::real;
    // A positive scale divides, so raw 215 at scale 1 and reference 0 is 21.5; a zero or negative
    // scale keeps whole numbers.
    if (element.element_type == "long" && element.scale > 0) return ValueType::real;
    return ValueType::integer;
}

bool is_operator_text(Code code) noexcept { return code_f(code) == 2 && code_x(code) == 5; }

}  // namespace

ValueDescription describe_value(Code code, const TableSet& tables) {
    // Must come before the switch: 205YYY has F = 2, so kind_of would class it as an operator
    // value without data.
    if (is_operator_text(code)) return {kTextKey, kTextKey, kTextUnit, ValueType::text, nullptr};
    switch (kind_of(code)) {
        case ValueKind::associated_field:
            return {associated_field_name(), associated_field_name(), "", ValueType::integer, nullptr};
        case ValueKind::operator_value:
            return {operator_name(), operator_name(), "", ValueType::none, nullptr};
        case ValueKind::element:
            break;
    }
    const ElementDefinition* element = tables.element(code);
    if (element == nullptr) return {"", "", "", ValueType::integer, nullptr};
    return {element->abbreviation, element->name, element->unit, type_of(*element), tables.code_table(code)};
}

std::string display_text(std::string_view bytes) {
    std::size_t end = bytes.size();
    while (end > 0) {
        const char c = bytes[end - 1];
        if (c != '\0' && c != ' ' && !(c >= '\t' && c <= '\r')) break;
        --end;
    }
    return utf8_lossy(bytes.substr(0, end));
}

ValueRange subset_range(const DecodedValues& decoded, std::size_t i) {
    if (decoded.column_length != 0) {
        const std::size_t width = decoded.columns.size();
        // Positions for DecodedValues::at, not indices into `values`, where a shared column is
        // stored once: with 5 columns, subset 2 is [10, 15).
        return {i * width, (i + 1) * width};
    }
    const std::vector<std::size_t>& starts = decoded.subset_starts;
    if (i >= starts.size()) return {decoded.values.size(), decoded.values.size()};
    // The last subset has no following start: starts {0, 4, 9} with 12 values give [4, 9) for i =
    // 1 and [9, 12) for i = 2.
    return {starts[i], i + 1 < starts.size() ? starts[i + 1] : decoded.values.size()};
}

}  // namespace quorva
