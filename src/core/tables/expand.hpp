// Descriptor expansion: sequences replaced by their members, fixed
// replications written out, delayed ones written once behind their factor,
// reading-only operators absorbed, and an associated-field marker (999999)
// put before each element that carries an associated field.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "table_set.hpp"

namespace quorva {

// Deepest nesting of sequences and replicated groups that is entered.
inline constexpr unsigned kMaxExpansionDepth = 64;

// Appends the expansion of `codes` to `output` and returns how many codes it
// appended. `associated_width` is the associated-field width in force; it is
// shared by every level and updated in place.
std::size_t expand_into(const TableSet& tables, std::span<const Code> codes, std::vector<Code>& output,
                        std::uint8_t& associated_width, unsigned depth);

// A whole top-level expansion: empty output, no associated field, depth 0.
std::vector<Code> expand_descriptors(const TableSet& tables, std::span<const Code> codes);

}  // namespace quorva
