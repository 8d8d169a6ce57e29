/*
 * Works out how an element is coded under the operators in force, and reads it into a value. The
 * width, scale and reference functions combine a fixed ElementCoding with the changing
 * ValueCodingState; read_element uses them to fetch the bits, test for missing and scale the
 * number. skip_element takes the same widths, so reading and skipping move the reader equally far.
 * Text is appended to a shared arena, and a value keeps only its offset and length.
 */
#include "element.hpp"

#include <iterator>
#include <limits>

namespace quorva {
namespace {


// Space and the five control characters from tab to carriage return, whatever the locale. Bytes
// from 0x80 up never match, with signed or unsigned char.
bool is_trailing_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// Built on first use and kept until the program ends, so references to it stay valid; the language
// makes that first use thread-safe.
const std::string& associated_field_name() {
    static const std::string name = "associatedField";
    return name;
}

const std::string& operator_name() {
    static const std::string name = "operator";
    return name;
}

ElementCoding ElementCoding::for_marker(const ElementDefinition& definition, Code marker) noexcept {
    ElementCoding coding = of(definition);
    if (marker == 225255) {
        const unsigned w = definition.width;
        // Wrapping two's-complement arithmetic: 2^w is 0 from w = 64 on.
        const std::uint64_t power = w >= 64 ? 0 : std::uint64_t{1} << w;
        // A difference can be negative, so the range is shifted by -2^w and gets one more bit. A
        // 12-bit element becomes 13 bits with reference -4096, which spans -4096 to 4095.
        coding.reference = static_cast<std::int64_t>(std::uint64_t{0} - power);
        // The cap keeps 65535 + 1 from wrapping to a width of 0.
        coding.width = w >= 65535 ? std::uint16_t{65535} : static_cast<std::uint16_t>(w + 1);
    }
    return coding;
}

// Compares the whole unit, ignoring case for ASCII letters only: "CODE TABLE" matches, "code table
// 4" does not.
bool is_figure_unit(std::string_view unit) noexcept {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const auto same = [&](std::string_view expected) {
        if (unit.size() != expected.size()) return false;
        for (std::size_t i = 0; i < unit.size(); ++i)
            if (lower(unit[i]) != expected[i]) return false;
        return true;
    };
    return same("code table") || same("flag table");
}

// An override wins outright, even for code and flag tables, while the width change passes those
// by. Width 12 with a change of 2 gives 14.
std::uint16_t numeric_width(const ElementCoding& coding, const ValueCodingState& state) noexcept {
    if (state.width_override) return *state.width_override;
    if (coding.figure) return coding.width;
    // Summed as signed 64-bit, so that 12 - 20 shows up as negative and becomes 0 below.
    const std::int64_t width = std::int64_t{coding.width} + state.width_delta;
    if (width < 0) return 0;
    // A width beyond 16 bits can only fail to read; keep it beyond 64 rather
    // than let it wrap to a small width that would read garbage.
    if (width > 65535) return 65535;
    return static_cast<std::uint16_t>(width);
}

std::int32_t numeric_scale(const ElementCoding& coding, const ValueCodingState& state) noexcept {
    if (coding.unscaled) return 0;
    if (coding.figure) return coding.definition->scale;
    // Added as unsigned, where overflow wraps instead of being undefined. Scale 1 with a change of
    // 2 gives 3.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(coding.definition->scale) +
                                     static_cast<std::uint32_t>(state.scale_delta));
}

std::int64_t numeric_reference(const ElementCoding& coding, const ValueCodingState& state) noexcept {
    if (coding.unscaled) return 0;
    if (coding.figure) return coding.reference;
    // Uses the coding's reference, which may differ from the definition's, as for_marker shows.
    // Reference -400 with multiplier 100 gives -40000; overflow wraps.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(coding.reference) *
                                     static_cast<std::uint64_t>(state.reference_multiplier));
}

std::uint16_t text_width(const ElementCoding& coding, const ValueCodingState& state) noexcept {
    // 208YYY widens the character elements of Table B, not the text of a 205YYY.
    if (code_f(coding.definition->code) == 2) return coding.width;
    return state.text_width_override ? *state.text_width_override : coding.width;
}

Scaling scaling_of(std::int32_t scale) noexcept {
    // Negated as unsigned because the lowest int32 has no positive counterpart.
    std::uint32_t exponent = scale < 0 ? std::uint32_t{0} - static_cast<std::uint32_t>(scale)
                                       : static_cast<std::uint32_t>(scale);
    // Up to 10^22 every power is exact, whichever way it is reached: the
    // common scales are looked up.
    static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (exponent < std::size(kExact)) return {kExact[exponent], scale < 0};
    double result = 1.0;
    double base = 10.0;
    // Squares the base at each step and multiplies in the powers whose bit is set: 25 is 16 + 8 +
    // 1, so the result is 10^1 * 10^8 * 10^16. This takes at most 32 rounds, and a power too large
    // for a double ends as infinity.
    while (exponent != 0) {
        if (exponent & 1u) result *= base;
        base *= base;
        exponent >>= 1;
    }
    return {result, scale < 0};
}

// Returns the length appended to the arena, or -1 for a missing text, which leaves the arena as it
// was. Empty input passes the all-ones test and so counts as missing.
std::int64_t decode_ia5_text(std::string_view bytes, std::string& arena, const Rules& rules) {
    const auto every_byte_is = [bytes](unsigned char value) {
        for (const char byte : bytes)
            if (static_cast<unsigned char>(byte) != value) return false;
        return true;
    };
    // ecCodes also reads a text of NULs only as missing.
    if (every_byte_is(0xFF) || (rules.full_operators && every_byte_is(0x00))) return -1;
    const std::size_t start = arena.size();
    std::size_t end = start;
    arena.resize(start + bytes.size());
    for (const char byte : bytes) {
        // The full rules keep the bytes for their reader to decode as UTF-8.
        const bool ascii = static_cast<unsigned char>(byte) < 0x80;
        arena[end++] = ascii || rules.full_operators ? byte : '?';
    }
    // Trailing white space goes; a NUL stops the trimming.
    while (end > start && is_trailing_space(arena[end - 1])) --end;
    arena.resize(end);
    return static_cast<std::int64_t>(end - start);
}

std::optional<std::string> decode_ia5_text(std::string_view bytes, const Rules& rules) {
    std::string text;
    if (decode_ia5_text(bytes, text, rules) < 0) return std::nullopt;
    return text;
}

DecodedValue read_element(const ElementCoding& coding, BitReader& reader, ValueCodingState& state, std::string& texts,
                          std::string& scratch, const Rules& rules) {
    const ElementDefinition& definition = *coding.definition;
    if (coding.text) {
        const std::uint16_t width = text_width(coding, state);
        reader.read_bytes(width, scratch);
        const std::size_t offset = texts.size();
        const std::int64_t length = decode_ia5_text(scratch, texts, rules);
        ++state.text_ordinal;
        // The ordinal was raised just before, so the first text of a subset that starts from 0, 64
        // bits wide, gets 1 * 1000 + 8 = 1008.
        const double number = static_cast<double>(state.text_ordinal * 1000 + width / 8);
        return DecodedValue::text(definition.code, number, static_cast<std::uint32_t>(offset), length);
    }
    const std::uint16_t width = numeric_width(coding, state);
    const std::uint64_t raw = reader.read_u64(width);
    // Tested on the raw bits, before reference and scale change them. The raw value is kept even
    // when there is no number.
    if (is_missing(width, is_class31(definition.code), raw)) return DecodedValue::numeric(definition.code, raw, nullptr);
    const double number =
        scaled_number(numeric_reference(coding, state), raw, scaling_of(numeric_scale(coding, state)));
    return DecodedValue::numeric(definition.code, raw, &number);
}

void skip_element(const ElementCoding& coding, BitReader& reader, ValueCodingState& state) {
    if (coding.text) {
        reader.skip_bytes(text_width(coding, state));
        // A skipped text still uses up its ordinal, or later texts would get different numbers
        // than in a full read.
        ++state.text_ordinal;
        return;
    }
    reader.skip(numeric_width(coding, state));
}

// No missing test here: all bits set is returned as a number, as in the compressed reader.
DecodedValue read_associated_field(BitReader& reader, std::uint8_t width) {
    const std::uint64_t raw = reader.read_u64(width);
    const double number = static_cast<double>(raw);
    return DecodedValue::numeric(kAssociatedFieldCode, raw, &number);
}

// Passing a number makes this a present zero, not a missing value.
DecodedValue operator_value(Code code) noexcept {
    const double zero = 0.0;
    return DecodedValue::numeric(code, 0, &zero);
}

ElementDefinition operator_text_definition(Code code) {
    ElementDefinition definition;
    definition.code = code;
    definition.unit = kTextUnit;
    // The operator gives its length in characters: 205010 makes a text of 80 bits.
    definition.width = static_cast<std::uint16_t>(8 * code_y(code));
    return definition;
}

std::int64_t new_reference_of(std::uint64_t bits, std::uint8_t width) noexcept {
    // Without this, the shift below would be by -1, which is undefined.
    if (width == 0) return 0;
    const std::uint64_t sign = std::uint64_t{1} << (width - 1);
    const auto magnitude = static_cast<std::int64_t>(bits & (sign - 1));
    // The top bit is a sign and the rest a magnitude, not two's complement: the 8 bits 10000101
    // give -5.
    return (bits & sign) != 0 ? -magnitude : magnitude;
}

}  // namespace quorva
