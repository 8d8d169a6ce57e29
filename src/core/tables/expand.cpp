/*
 * Flattens a descriptor list by recursion: replicated groups and sequence members are expanded by
 * the same function, appending to one output. The expansion state is shared by all levels, so an
 * associated width set inside a sequence stays in force after it ends. Depth and step limits stop
 * runaway input with an error.
 */
#include "expand.hpp"

#include <string>

#include "../error.hpp"

namespace quorva {

std::size_t expand_into(const TableSet& tables, std::span<const Code> codes, std::vector<Code>& output,
                        ExpansionState& state, unsigned depth) {
    if (depth > kMaxExpansionDepth) throw BufrError::table("sequence expansion exceeded recursion depth");
    std::uint8_t& associated_width = state.associated_width;
    const std::size_t start_size = output.size();
    std::size_t i = 0;
    while (i < codes.size()) {
        if (++state.steps > kMaxExpansionSteps)
            throw BufrError::table("sequence expansion exceeded " + std::to_string(kMaxExpansionSteps) + " descriptors");
        const Code code = codes[i];
        const std::uint8_t f = code_f(code);
        const std::uint8_t x = code_x(code);
        const std::uint8_t y = code_y(code);
        switch (f) {
        case 0:
            // Class 31 elements get no marker: 204008 031021 012101 expands to 031021 999999
            // 012101.
            if (associated_width != 0 && x != 31) output.push_back(kAssociatedFieldCode);
            output.push_back(code);
            i += 1;
            break;
        case 1: {
            // The group's last member sits at i + x and must lie inside this list; a group cannot
            // reach beyond the sequence that holds it.
            if (x == 0 || i + x >= codes.size()) throw BufrError::unsupported_replication(code);
            if (y != 0) {
                const auto group = codes.subspan(i + 1, x);
                for (unsigned repeat = 0; repeat < y; ++repeat)
                    expand_into(tables, group, output, state, depth + 1);
                i += x + 1u;
            } else {
                // The factor and the group are written once, together.
                if (i + x + 1 >= codes.size()) throw BufrError::incomplete_delayed_replication(code);
                // The span is the factor and its x members: 101000 031001 012101 yields 031001
                // 012101, and i moves on by 3. The replication code itself is not written.
                expand_into(tables, codes.subspan(i + 1, x + 1u), output, state, depth + 1);
                i += x + 2u;
            }
            break;
        }
        case 2:
            if (x == 4) {
                // Each 204 operator replaces the width outright, and 204000 clears it.
                associated_width = y;
            } else if (x != 1 && x != 2 && x != 6 && x != 7 && x != 8) {
                output.push_back(code);
            }
            i += 1;
            break;
        case 3: {
            const SequenceDefinition* sequence = tables.sequence(code);
            if (sequence == nullptr) throw tables.missing_sequence_error(code);
            // A sequence that contains itself ends at the depth limit rather than recursing
            // without end.
            expand_into(tables, sequence->members, output, state, depth + 1);
            i += 1;
            break;
        }
        default:
            throw BufrError::table("invalid descriptor " + format_code(code));
        }
    }
    return output.size() - start_size;
}

std::vector<Code> expand_descriptors(const TableSet& tables, std::span<const Code> codes) {
    std::vector<Code> output;
    ExpansionState state;
    expand_into(tables, codes, output, state, 0);
    return output;
}

}  // namespace quorva
