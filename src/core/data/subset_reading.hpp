// Uncompressed data, read value by value: each element is one value of the
// current subset, handed to a sink the moment it is read. The decoder's sink
// keeps every value (DecodedValues); a reader that wants a few keys of each
// subset can look at each value as it passes and keep nothing else.
//
//   std::string& texts();               // where a text value's bytes are put
//   void begin_subset();                 // before the first value of each subset
//   bool reads(Code);                    // asked at each element (and associated
//                                        // field) in turn: false passes over its bits
//   void take(const DecodedValue&);      // every value read, in order; its text is in texts()
#pragma once

#include <optional>
#include <string>

#include "../bitstream.hpp"
#include "../message.hpp"
#include "../rules.hpp"
#include "../tables/table_set.hpp"
#include "element.hpp"
#include "walk.hpp"

namespace quorva {

template <class Sink>
struct OneValueReading {
    static constexpr const char* kDepthText = "descriptor decode exceeded recursion depth";
    static constexpr bool kFactorHasAssociatedField = true;

    BitReader& reader;
    ValueCodingState& state;
    WorkBudget& budget;
    Sink& sink;
    const Rules& rules;
    std::string scratch;

    void associated_field(std::uint8_t width) {
        budget.emit(1);
        if (width == 0) return;
        if (sink.reads(kAssociatedFieldCode))
            sink.take(read_associated_field(reader, width));
        else
            reader.skip(width);
    }

    // The number of a 031031 entry counts for the bitmap: it is always read.
    std::optional<double> element(const ElementCoding& coding) {
        budget.emit(1);
        if (const Code code = coding.definition->code; code != kDataPresentIndicator && !sink.reads(code)) {
            skip_element(coding, reader, state);
            return std::nullopt;
        }
        const DecodedValue value = read_element(coding, reader, state, sink.texts(), scratch, rules);
        sink.take(value);
        if (!value.has_raw_value()) return std::nullopt;
        return value.raw_value();
    }

    std::uint64_t replication_count(const ElementDefinition& factor) {
        budget.emit(1);
        const DecodedValue value = read_element(ElementCoding::of(factor), reader, state, sink.texts(), scratch, rules);
        sink.take(value);
        const std::optional<double> number = number_of(value);
        return number ? replication_count_of(*number) : 0;
    }

    std::uint64_t reference_bits(std::uint8_t width) { return reader.read_u64(width); }

    void fixed_value(const DecodedValue& value) {
        budget.emit(1);
        sink.take(value);
    }

    void marker(const ElementCoding& coding) {
        budget.emit(1);
        sink.take(read_element(coding, reader, state, sink.texts(), scratch, rules));
    }
};

// ecCodes refuses a message without data descriptors under the full rules,
// rather than read its data as nothing; compressed or not.
inline void require_data_descriptors(const BufrMessage& message, const Rules& rules) {
    if (rules.full_operators && message.unexpanded_descriptors.empty()) throw BufrError::no_data_descriptors();
}

// Reads every subset of an uncompressed message into `sink`, with `state`
// (reset at each subset: a caller reading many messages keeps one, and its
// lists' memory). Throws BufrError; the sink has then seen part of the data.
template <class Sink>
void read_subsets(const BufrMessage& message, const TableSet& tables, Bytes section4, const Rules& rules,
                  Sink& sink, ValueCodingState& state) {
    require_data_descriptors(message, rules);
    BitReader reader(section4);
    WorkBudget budget(reader.available_bits());
    OneValueReading<Sink> policy{reader, state, budget, sink, rules, {}};
    DescriptorWalk<OneValueReading<Sink>> walk(tables, state, policy, budget, rules);
    std::uint64_t text_ordinal = 0;
    for (unsigned subset = 0; subset < message.number_of_subsets; ++subset) {
        budget.charge(1);
        sink.begin_subset();
        // Operators end with their subset; only the text numbering runs on.
        state.reset(text_ordinal);
        walk.walk(message.unexpanded_descriptors, 0);
        text_ordinal = state.text_ordinal;
    }
}

}  // namespace quorva
