// Descriptor codes: F-X-Y packed as the decimal number F*100000 + X*1000 + Y.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorva {

using Code = std::uint32_t;

// The code that marks an associated field, in expanded lists and decoded values.
inline constexpr Code kAssociatedFieldCode = 999999;

// F and Y are kept to their low 8 bits, as every walk over codes takes them.
constexpr std::uint8_t code_f(Code code) noexcept { return static_cast<std::uint8_t>(code / 100000); }
constexpr std::uint8_t code_x(Code code) noexcept { return static_cast<std::uint8_t>((code % 100000) / 1000); }
constexpr std::uint8_t code_y(Code code) noexcept { return static_cast<std::uint8_t>(code % 1000); }

// Class 31 holds replication factors and operator qualifiers: never missing,
// never given an associated field.
constexpr bool is_class31(Code code) noexcept {
    const Code xy = code % 100000;
    return xy >= 31000 && xy <= 31999;
}

// Section 3 stores a descriptor in 16 bits: F in 2, X in 6, Y in 8.
constexpr Code code_from_packed(std::uint16_t packed) noexcept {
    return static_cast<Code>(packed >> 14) * 100000 + static_cast<Code>((packed >> 8) & 0x3F) * 1000 +
           static_cast<Code>(packed & 0xFF);
}

// A flat array of kCodeSlots holds one slot per code of one F whose X and Y
// fit section 3's 16 bits (X < 64, Y < 256): lookups that run for every value
// go through one rather than a hash.
inline constexpr std::size_t kCodeSlots = 64 * 256;
constexpr bool has_code_slot(Code code, Code f) noexcept {
    // The raw parts: code_x and code_y narrow theirs to 8 bits.
    return code / 100000 == f && code % 100000 / 1000 < 64 && code % 1000 < 256;
}
constexpr std::size_t code_slot(Code code) noexcept { return code % 100000 / 1000 * 256 + code % 1000; }

// Zero-padded to at least six digits: 1001 -> "001001".
std::string format_code(Code code);

}  // namespace quorva
