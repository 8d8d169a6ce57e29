/*
 * Decodes the data section along one of two paths, chosen by the message's compression flag.
 * Uncompressed data goes through read_subsets, which hands its values to a sink that stores them.
 * Compressed data takes a single descriptor walk, with ColumnReading reading one column for all
 * subsets at each element. The walk can follow only one course, so replication counts and bitmap
 * entries are looked up in the column just read.
 */
#include "decode.hpp"

#include <cmath>
#include <string>

#include "../bitstream.hpp"
#include "columns.hpp"
#include "subset_reading.hpp"
#include "walk.hpp"

namespace quorva {
namespace {

// The decoder's sink: every value kept, each subset's first marked.
struct KeepEveryValue {
    DecodedValues& out;

    std::string& texts() noexcept { return out.texts; }
    // Stores the index the next value will get, so it has to run before the subset's first value
    // is taken.
    void begin_subset() { out.subset_starts.push_back(out.values.size()); }
    static constexpr bool reads(Code) noexcept { return true; }
    void take(const DecodedValue& value) { out.values.push_back(value); }
};

// Compressed data: each element is one column of values, one per subset.
struct ColumnReading {
    static constexpr const char* kDepthText = "compressed descriptor decode exceeded recursion depth";
    static constexpr bool kFactorHasAssociatedField = false;

    BitReader& reader;
    ValueCodingState& state;
    WorkBudget& budget;
    DecodedValues& columns;
    std::uint64_t subsets;
    const Rules& rules;
    bool numbers_only;
    std::string scratch;

    void associated_field(std::uint8_t width) {
        // Charged as one value per subset, before the column is read or stored.
        budget.emit(subsets);
        // An associated field has no reference, scale or missing test: all bits set stays a
        // number.
        const NumericColumn column{kAssociatedFieldCode, width, 0, 0, false};
        read_compressed_numeric_column(column, subsets, reader, columns, numbers_only);
    }

    // The bitmap takes the first subset's number, 0 when there is none.
    std::optional<double> element(const ElementCoding& coding) {
        read_column(coding);
        if (subsets == 0) return 0.0;
        const std::optional<double> number = number_in_last_column(0);
        return number ? number : 0.0;
    }

    // One walk serves all subsets, so they must agree on the count. Counts of 3, 3 and 4 throw,
    // since the third subset would need a different layout from there on.
    std::uint64_t replication_count(const ElementDefinition& factor) {
        read_column(ElementCoding::of(factor));
        if (subsets == 0) return 0;
        const std::optional<double> number = number_in_last_column(0);
        if (!number) return 0;
        // A shared column holds a single value, so there is nothing to compare it with.
        const std::uint64_t stored = columns.columns.back().shared ? 1 : subsets;
        for (std::uint64_t s = 1; s < stored; ++s) {
            const std::optional<double> other = number_in_last_column(static_cast<std::size_t>(s));
            // Written as a negated "within tolerance" so that a NaN difference is refused as well.
            if (!other || !(std::fabs(*other - *number) <= 2.220446049250313e-16))
                throw BufrError::table("compressed delayed replication with varying factors is not implemented");
        }
        return replication_count_of(*number);
    }

    // Subset `s`'s number in the column read last (there is one: subsets > 0).
    std::optional<double> number_in_last_column(std::size_t s) const {
        // The column has one of three forms: a number column kept apart, a shared value that sits
        // at `first` for each s, or one value per subset at first + s.
        const DecodedValues::Column& column = columns.columns.back();
        if (column.numbers >= 0) {
            const DecodedValues::NumberColumn& numbers = columns.number_columns[static_cast<std::size_t>(column.numbers)];
            if (!numbers.is_valid(s)) return std::nullopt;
            return numbers.numbers[s];
        }
        const DecodedValue& value = columns.values[column.first + (column.shared ? 0 : s)];
        if (!value.has_raw_value()) return std::nullopt;
        return value.raw_value();
    }

    // A new reference is written once, as it is, not as a column.
    std::uint64_t reference_bits(std::uint8_t width) { return reader.read_u64(width); }

    void fixed_value(const DecodedValue& value) {
        budget.emit(subsets);
        // Without subsets no column may be added, as a shared one would still hold a value.
        if (subsets != 0) columns.add_shared_column(value);
    }

    void marker(const ElementCoding& coding) { read_column(coding); }

    // Elements, replication factors and markers all come through here, so they are charged and
    // read alike.
    void read_column(const ElementCoding& coding) {
        budget.emit(subsets);
        read_compressed_element_column(coding, state, subsets, reader, columns, scratch, rules, numbers_only);
    }
};

DecodedValues decode_columns(const BufrMessage& message, const TableSet& tables, BitReader& reader,
                             WorkBudget& budget, const Rules& rules, bool numbers_only) {
    const std::uint64_t subsets = message.number_of_subsets;
    DecodedValues columns;
    // One state lasts for the whole message, because operators act on all subsets at once in
    // compressed data.
    ValueCodingState state;
    // The policy holds references to the locals above and is itself used by the walk, which fixes
    // the order of these declarations.
    ColumnReading policy{reader, state, budget, columns, subsets, rules, numbers_only, {}};
    DescriptorWalk<ColumnReading> walk(tables, state, policy, budget, rules);
    walk.walk(message.unexpanded_descriptors, 0);

    // Every column holds one value per subset; they are read in subset order
    // through DecodedValues::at.
    columns.column_length = static_cast<std::size_t>(subsets);
    return columns;
}

DecodedValues decode_values(const BufrMessage& message, const TableSet& tables, Bytes section4, const Rules& rules,
                            bool numbers_only) {
    // The uncompressed path ignores `numbers_only`; both public functions give the same result for
    // such a message.
    if (!message.compressed_data) {
        DecodedValues out;
        out.subset_starts.reserve(message.number_of_subsets);
        KeepEveryValue sink{out};
        ValueCodingState state;
        read_subsets(message, tables, section4, rules, sink, state);
        return out;
    }
    require_data_descriptors(message, rules);
    BitReader reader(section4);
    // The budget is set from the bits section 4 really holds, not from the counts the message
    // claims.
    WorkBudget budget(reader.available_bits());
    return decode_columns(message, tables, reader, budget, rules, numbers_only);
}

}  // namespace

DecodedValues decode_uncompressed_values(const BufrMessage& message, const TableSet& tables, Bytes section4,
                                         const Rules& rules) {
    return decode_values(message, tables, section4, rules, false);
}

DecodedValues decode_values_for_columns(const BufrMessage& message, const TableSet& tables, Bytes section4,
                                        const Rules& rules) {
    return decode_values(message, tables, section4, rules, true);
}

}  // namespace quorva
