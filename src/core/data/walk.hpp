// The one walk over a descriptor list: sequences, replications, the operator
// table, the descriptor history and the bitmap. Uncompressed and compressed
// data share it and differ only in their reading policy, which reads one
// element as one value or as one column of values for all subsets:
//
//   static constexpr const char* kDepthText;          // text of the depth failure
//   static constexpr bool kFactorHasAssociatedField;  // before a delayed factor
//   void associated_field(std::uint8_t width);
//   std::optional<double> element(const ElementCoding&);  // number for a 031031 bitmap entry
//   std::uint64_t replication_count(const ElementDefinition& factor);
//   std::uint64_t reference_bits(std::uint8_t width); // a 203YYY new reference, once for all subsets
//   void fixed_value(const DecodedValue&);            // a value that reads no bits
//   void marker(const ElementCoding&);                // a bitmapped value
//
// The rules say whether 203YYY, 205YYY and 221YYY act and whether an operator
// the table does not know fails; without them those have no effect.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "../descriptor.hpp"
#include "../error.hpp"
#include "../rules.hpp"
#include "../tables/table_set.hpp"
#include "coding_state.hpp"
#include "element.hpp"
#include "work_budget.hpp"

namespace quorva {

inline constexpr unsigned kMaxNestingDepth = 64;
inline constexpr Code kDataPresentIndicator = 31031;

// A delayed replication count from the factor's number: negative and NaN give
// 0, numbers of 2^64 or more the largest count.
inline std::uint64_t replication_count_of(double number) noexcept {
    if (!(number > 0.0)) return 0;
    if (number >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(number);
}

template <class Policy>
class DescriptorWalk {
public:
    DescriptorWalk(const TableSet& tables, ValueCodingState& state, Policy& policy, WorkBudget& budget,
                   const Rules& rules) noexcept
        : tables_(tables), state_(state), policy_(policy), budget_(budget), rules_(rules) {}

    void walk(std::span<const Code> codes, unsigned depth) {
        if (depth > kMaxNestingDepth) throw BufrError::table(Policy::kDepthText);
        const std::size_t n = codes.size();
        std::size_t i = 0;
        while (i < n) {
            budget_.charge(1);
            const Code code = codes[i];
            switch (code_f(code)) {
                case 0:
                    element(code);
                    i += 1;
                    break;
                case 1:
                    i = replication(codes, i, depth);
                    break;
                case 2:
                    apply_operator(code);
                    i += 1;
                    break;
                case 3: {
                    const SequenceDefinition* sequence = tables_.sequence(code);
                    if (sequence == nullptr) throw tables_.missing_sequence_error(code);
                    walk(sequence->members, depth + 1);
                    i += 1;
                    break;
                }
                default:
                    throw BufrError::table("invalid descriptor " + format_code(code));
            }
        }
    }

private:
    bool wants_associated_field(Code code) const noexcept {
        return state_.associated_width != 0 && code_x(code) != 31;
    }

    const ElementDefinition& element_definition(Code code) const {
        const ElementDefinition* definition = tables_.element(code);
        if (definition == nullptr) throw tables_.missing_element_error(code);
        return *definition;
    }

    // The coding of an element: its table entry with any 203YYY reference.
    // Under the full rules, as ecCodes reads them, a 206YYY width makes the
    // bits a plain count, the table's scale and reference aside, and code and
    // flag figures keep their width and scale whatever 201, 202 and 207 say.
    ElementCoding coding_of(const ElementDefinition& definition) const {
        ElementCoding coding = ElementCoding::of(definition);
        if (rules_.full_operators) {
            coding.unscaled = state_.width_override.has_value();
            const bool changed = state_.width_delta != 0 || state_.scale_delta != 0 || state_.reference_multiplier != 1;
            coding.figure = changed && is_figure_unit(definition.unit);
        }
        if (!state_.new_references.empty()) {
            const auto found = state_.new_references.find(definition.code);
            if (found != state_.new_references.end()) coding.reference = found->second;
        }
        return coding;
    }

    // Classes 1 to 9 and 31 keep their data under 221YYY.
    static bool keeps_data_when_absent(Code code) noexcept {
        const std::uint8_t x = code_x(code);
        return (x >= 1 && x <= 9) || x == 31;
    }

    void element(Code code) {
        if (state_.reference_definition_width != 0) {
            define_reference(code);
            return;
        }
        if (state_.absent_data_count != 0) {
            --state_.absent_data_count;
            if (!keeps_data_when_absent(code)) {
                absent_element(code);
                return;
            }
        }
        // The associated field precedes the element and is read before the
        // element is looked up.
        if (wants_associated_field(code)) policy_.associated_field(state_.associated_width);
        const ElementDefinition& definition = element_definition(code);
        const std::optional<double> number = policy_.element(coding_of(definition));
        state_.width_override.reset();
        if (code == kDataPresentIndicator && state_.bitmap_recording) {
            if (number) state_.bitmap.push_back(bitmap_indicator(*number));
        } else {
            state_.history.push_back(&definition);
        }
    }

    // Between 203YYY and 203255 an element is not data: its bits are the
    // reference it is read with from then on.
    void define_reference(Code code) {
        const ElementDefinition& definition = element_definition(code);
        const std::uint8_t width = state_.reference_definition_width;
        const std::int64_t reference = new_reference_of(policy_.reference_bits(width), width);
        state_.new_references.insert_or_assign(definition.code, reference);
    }

    // An element under 221YYY: no bits and no associated field, yet it keeps
    // its place among the values and in the history that bitmaps refer to.
    void absent_element(Code code) {
        const ElementDefinition& definition = element_definition(code);
        state_.width_override.reset();
        policy_.fixed_value(DecodedValue::absent(code));
        state_.history.push_back(&definition);
    }

    // Returns the index after the replication and what it replicates.
    std::size_t replication(std::span<const Code> codes, std::size_t i, unsigned depth) {
        const Code code = codes[i];
        const std::size_t x = code_x(code);
        const std::uint8_t y = code_y(code);
        const std::size_t n = codes.size();
        if (x == 0 || i + x >= n) throw BufrError::unsupported_replication(code);
        if (y != 0) {
            const std::span<const Code> group = codes.subspan(i + 1, x);
            for (unsigned pass = 0; pass < y; ++pass) walk(group, depth + 1);
            return i + x + 1;
        }
        if (i + x + 1 >= n) throw BufrError::incomplete_delayed_replication(code);
        const Code factor_code = codes[i + 1];
        if (Policy::kFactorHasAssociatedField && wants_associated_field(factor_code))
            policy_.associated_field(state_.associated_width);
        const ElementDefinition& factor = element_definition(factor_code);
        // A count is a number. A text has none, only an ordinal that depends on
        // the texts before it; counting it as 0 would hand the group's bits to
        // the descriptors after it.
        if (is_text_unit(factor.unit))
            throw BufrError::table("delayed replication factor " + format_code(factor_code) + " is not numeric");
        const std::uint64_t count = policy_.replication_count(factor);
        state_.history.push_back(&factor);
        const std::span<const Code> group = codes.subspan(i + 2, x);
        // Each pass visits at least one descriptor, so the budget ends a count
        // whose group reads no bits.
        for (std::uint64_t pass = 0; pass < count; ++pass) walk(group, depth + 1);
        return i + x + 2;
    }

    // The operator table: every data description operator's effect, in one place.
    void apply_operator(Code code) {
        const std::uint8_t x = code_x(code);
        const std::uint8_t y = code_y(code);
        switch (x) {
            case 1:
                state_.width_delta = y == 0 ? 0 : std::int32_t{y} - 128;
                break;
            case 2:
                state_.scale_delta = y == 0 ? 0 : std::int32_t{y} - 128;
                break;
            case 3:
                if (rules_.full_operators) change_references(code);
                break;
            case 4:
                state_.associated_width = y;
                break;
            case 5:
                if (rules_.full_operators) {
                    const ElementDefinition text = operator_text_definition(code);
                    policy_.element(ElementCoding::of(text));
                }
                break;
            case 6:
                state_.width_override = y;
                break;
            case 7:
                if (y == 0) {
                    state_.width_delta = 0;
                    state_.scale_delta = 0;
                    state_.reference_multiplier = 1;
                } else {
                    state_.scale_delta = y;
                    state_.width_delta = (10 * std::int32_t{y} + 2) / 3;
                    std::uint64_t multiplier = 1;  // 10^y, wrapping
                    for (unsigned k = 0; k < y; ++k) multiplier *= 10;
                    state_.reference_multiplier = static_cast<std::int64_t>(multiplier);
                }
                break;
            case 8:
                if (y == 0)
                    state_.text_width_override.reset();
                else
                    state_.text_width_override = static_cast<std::uint16_t>(8 * y);
                break;
            case 21:
                if (rules_.full_operators) state_.absent_data_count = y;
                break;
            case 22:
            case 36:
            case 62:
                if (y != 0) break;
                policy_.fixed_value(operator_value(code));
                if (x == 36) start_bitmap();
                break;
            case 23:
            case 24:
            case 25:
            case 32:
                if (y == 255)
                    read_bitmapped_value(code);
                else
                    policy_.fixed_value(operator_value(code));
                break;
            case 26:
            case 27:
            case 29:
            case 30:
            case 31:
            case 33:
            case 34:
            case 35:
            case 37:
            case 38:
            case 39:
            case 40:
            case 41:
            case 42:
                policy_.fixed_value(operator_value(code));
                if ((x == 35 && y == 0) || (x == 37 && y != 0)) cancel_bitmap();
                if (x == 37 && y == 0) state_.bitmap_cursor = 0;  // walk the same bitmap again
                break;
            default:
                // Without the full rules: no effect, no bits, no value.
                if (rules_.full_operators) throw BufrError::table("operator " + format_code(code) + " is not supported");
                break;
        }
    }

    // 203YYY starts defining new references of YYY bits, 203255 ends the
    // definitions, 203000 returns every element to its table reference.
    void change_references(Code code) {
        const std::uint8_t y = code_y(code);
        state_.reference_definition_width = 0;
        if (y == 255) return;
        if (y == 0) {
            state_.new_references.clear();
            return;
        }
        if (y > 64) throw BufrError::table("operator " + format_code(code) + ": references wider than 64 bits are not supported");
        state_.reference_definition_width = y;
    }

    void start_bitmap() noexcept {
        state_.bitmap_recording = true;
        state_.bitmap.clear();
        state_.bitmap_cursor = 0;
        state_.bitmap_base = state_.history.size();
    }

    void cancel_bitmap() noexcept {
        state_.bitmap.clear();
        state_.bitmap_cursor = 0;
        state_.bitmap_base = 0;
    }

    // 223255, 224255, 225255, 232255: the value of the next bitmapped element,
    // read as if that element stood here. It enters no history and leaves any
    // 206 width in force.
    void read_bitmapped_value(Code marker) {
        // The search passes over the bitmap's "not present" entries, and 237000
        // sends it back to the start: without a charge for every entry passed,
        // a group of two operators replicated a million times re-scans a long
        // bitmap each time while costing two units.
        const std::uint64_t from = state_.bitmap_cursor;
        const ElementDefinition* bound = next_bitmap_element(state_);
        if (state_.bitmap_cursor > from) budget_.charge(state_.bitmap_cursor - from);
        if (bound == nullptr) return;
        policy_.marker(ElementCoding::for_marker(*bound, marker));
    }

    const TableSet& tables_;
    ValueCodingState& state_;
    Policy& policy_;
    WorkBudget& budget_;
    Rules rules_;
};

}  // namespace quorva
