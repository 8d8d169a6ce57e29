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

// Most descriptors one expansion may visit, counting every repetition of a
// replicated group. Nested fixed replications could otherwise ask for 255^n
// codes from a list of a few descriptors; real lists stay far below this.
inline constexpr std::size_t kMaxExpansionSteps = std::size_t{1} << 20;

struct ExpansionState {
    // The associated-field width in force, shared by every level.
    std::uint8_t associated_width = 0;
    std::size_t steps = 0;
};

// Appends the expansion of `codes` to `output` and returns how many codes it
// appended; `state` is updated in place.
std::size_t expand_into(const TableSet& tables, std::span<const Code> codes, std::vector<Code>& output,
                        ExpansionState& state, unsigned depth);

// A whole top-level expansion: empty output, no associated field, depth 0.
std::vector<Code> expand_descriptors(const TableSet& tables, std::span<const Code> codes);

}  // namespace quorva
