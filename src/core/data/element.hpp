// The rules for reading one Table B element: its width, scale and reference
// under the coding state, the missing-value test, the scaled number, and the
// text of character elements. Both the one-value reader (uncompressed data)
// and the column readers (compressed data) build on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../bitstream.hpp"
#include "../rules.hpp"
#include "../tables/table_set.hpp"
#include "coding_state.hpp"
#include "value.hpp"

namespace quorva {

// The unit that marks a character element, compared byte for byte.
inline constexpr std::string_view kTextUnit = "CCITT IA5";
inline bool is_text_unit(std::string_view unit) noexcept { return unit == kTextUnit; }

// An element as it is read at one place: its definition, with the reference
// and width that operator 225255 may have changed.
struct ElementCoding {
    const ElementDefinition* definition;
    std::int64_t reference;
    std::uint16_t width;
    bool text;
    // Read as a plain count: scale 0 and reference 0 (a 206YYY width under the
    // full rules, as ecCodes reads it).
    bool unscaled = false;
    // A code or flag figure under the full rules: 201YYY, 202YYY and 207YYY
    // change measured quantities only, never a figure's width or scale.
    bool figure = false;

    // Inline: it runs for every value read.
    static ElementCoding of(const ElementDefinition& definition) noexcept {
        return {&definition, definition.reference, definition.width, is_text_unit(definition.unit), false, false};
    }
    // The coding of a value bound by a marker operator: 225255 reads a signed
    // difference, one bit wider and with reference -(2^width).
    static ElementCoding for_marker(const ElementDefinition& definition, Code marker) noexcept;
};

// The unit of a code or flag table element, in either case ("CODE TABLE",
// "Flag table").
bool is_figure_unit(std::string_view unit) noexcept;

// The numeric width, scale and reference once the operators in force apply.
std::uint16_t numeric_width(const ElementCoding& coding, const ValueCodingState& state) noexcept;
std::int32_t numeric_scale(const ElementCoding& coding, const ValueCodingState& state) noexcept;
std::int64_t numeric_reference(const ElementCoding& coding, const ValueCodingState& state) noexcept;
std::uint16_t text_width(const ElementCoding& coding, const ValueCodingState& state) noexcept;

// How a scale turns an integer into its value: divided by 10^scale, or for a
// negative scale multiplied by 10^-scale, which is exact where dividing by the
// inexact reciprocal is not (1 at scale -5 would be 99999.99999999999).
struct Scaling {
    double power;  // 10^|scale|, by binary exponentiation
    bool multiply;
};
Scaling scaling_of(std::int32_t scale) noexcept;

__extension__ typedef __int128 Int128;

// (reference + raw) taken exactly, rounded to the nearest double, then
// scaled. Inline: it runs once per number decoded.
inline double scaled_number(std::int64_t reference, std::uint64_t raw, Scaling scaling) noexcept {
    // Both below 2^62 in size: their sum fits an int64, whose conversion
    // rounds as the 128-bit one does and costs far less.
    constexpr std::uint64_t kSmall = std::uint64_t{1} << 62;
    double number;
    if (raw < kSmall && reference < static_cast<std::int64_t>(kSmall) && reference > -static_cast<std::int64_t>(kSmall))
        number = static_cast<double>(reference + static_cast<std::int64_t>(raw));
    else
        number = static_cast<double>(static_cast<Int128>(reference) + static_cast<Int128>(raw));
    return scaling.multiply ? number * scaling.power : number / scaling.power;
}

// All ones in a width below 64 is the missing value, except in class 31.
constexpr bool is_missing(std::uint16_t width, bool class31, std::uint64_t raw) noexcept {
    return width < 64 && !class31 && raw == (std::uint64_t{1} << width) - 1;
}

// The text of CCITT IA5 bytes appended to `arena`; returns its length, or -1
// (nothing appended) when every byte is 0xFF, or under the full rules 0x00.
// Bytes of 0x80 and above become '?', except under the full rules, which keep
// them as they are.
std::int64_t decode_ia5_text(std::string_view bytes, std::string& arena, const Rules& rules = Rules::strict());
std::optional<std::string> decode_ia5_text(std::string_view bytes, const Rules& rules = Rules::strict());

// Reads one element for one subset: its value, whose text (if any) is
// appended to `texts`.
DecodedValue read_element(const ElementCoding& coding, BitReader& reader, ValueCodingState& state, std::string& texts,
                          std::string& scratch, const Rules& rules);

// Passes over the bits read_element would read, with the same failures and
// the same effect on `state`, and makes no value.
void skip_element(const ElementCoding& coding, BitReader& reader, ValueCodingState& state);

// A value's number as a count or a bitmap entry reads it: absent for a
// missing value and for every text.
inline std::optional<double> number_of(const DecodedValue& value) noexcept {
    if (!value.has_raw() || !value.has_raw_value()) return std::nullopt;
    return value.raw_value();
}

// Reads one associated field of `width` bits (not 0) for one subset.
DecodedValue read_associated_field(BitReader& reader, std::uint8_t width);

// The value an operator emits: code, "operator", 0.0, 0.
DecodedValue operator_value(Code code) noexcept;

// 205YYY as an element of its own: YYY characters of text under the
// operator's code, read like any character element.
ElementDefinition operator_text_definition(Code code);

// A 203YYY new reference: YYY bits whose leftmost is the sign and the rest
// the magnitude.
std::int64_t new_reference_of(std::uint64_t bits, std::uint8_t width) noexcept;

}  // namespace quorva
