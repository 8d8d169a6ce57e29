/*
 * Reads one compressed item and picks the form its values are stored in. An increment width of
 * zero gives one value shared by all subsets; differing numbers go to a number column if the
 * caller wants that, and otherwise become one DecodedValue per subset. Text takes its own path,
 * where the 6-bit field counts bytes instead of bits. The bit position and the text column count
 * carry over between calls, so items must be read in the order they are stored.
 */
#include "columns.hpp"

namespace quorva {

namespace {

// The caller has already dealt with a missing R0 and a zero increment width, so only the increment
// decides here whether a subset is missing. The validity bits are first filled when a missing
// subset turns up.
void read_number_column(const NumericColumn& column, std::uint64_t r0, std::uint16_t increment_width,
                        std::uint64_t subsets, BitReader& reader, Scaling scaling, DecodedValues& out) {
    DecodedValues::NumberColumn& numbers = out.add_number_column(column.code);
    const auto count = static_cast<std::size_t>(subsets);
    numbers.numbers.resize(count);
    for (std::size_t s = 0; s < count; ++s) {
        const std::uint64_t increment = reader.read_u64(increment_width);
        if (column.missing_test && is_missing(increment_width, false, increment)) {
            if (numbers.null_count++ == 0) {
                // Valid up to here and beyond; the bits past the last subset stay clear.
                numbers.validity.assign((count + 7) / 8, 0xFF);
                // For 10 subsets there are two bytes, and the last becomes (1 << 2) - 1 = 3,
                // leaving bits only for subsets 8 and 9.
                if ((count & 7) != 0) numbers.validity.back() = static_cast<std::uint8_t>((1u << (count & 7)) - 1);
            }
            // Subset 9 is bit 1 of byte 1.
            numbers.validity[s >> 3] = static_cast<std::uint8_t>(numbers.validity[s >> 3] & ~(1u << (s & 7)));
            continue;
        }
        numbers.numbers[s] = scaled_number(column.reference, r0 + increment, scaling);
    }
}

}  // namespace

void read_compressed_numeric_column(const NumericColumn& column, std::uint64_t subsets, BitReader& reader,
                                    DecodedValues& out, bool numbers_only) {
    const std::uint64_t r0 = reader.read_u64(column.width);
    const auto increment_width = static_cast<std::uint16_t>(reader.read_u64(6));
    const bool r0_missing = column.missing_test && is_missing(column.width, false, r0);
    // Tested only after both fields are read, so the reader stands behind them even without
    // subsets.
    if (subsets == 0) return;
    const Scaling scaling = scaling_of(column.scale);
    if (increment_width == 0) {
        const double number = r0_missing ? 0.0 : scaled_number(column.reference, r0, scaling);
        out.add_shared_column(DecodedValue::numeric(column.code, r0, r0_missing ? nullptr : &number));
        return;
    }
    // A missing R0 makes every subset missing: rare, left to the values.
    if (numbers_only && !r0_missing) {
        read_number_column(column, r0, increment_width, subsets, reader, scaling, out);
        return;
    }
    out.start_column();
    for (std::uint64_t s = 0; s < subsets; ++s) {
        // Read even when R0 is missing, or the next item would start at the wrong bit.
        const std::uint64_t increment = reader.read_u64(increment_width);
        const bool missing = r0_missing || (column.missing_test && is_missing(increment_width, false, increment));
        if (missing) {
            out.values.push_back(DecodedValue::numeric(column.code, r0, nullptr));
            continue;
        }
        const std::uint64_t raw = r0 + increment;
        const double number = scaled_number(column.reference, raw, scaling);
        out.values.push_back(DecodedValue::numeric(column.code, raw, &number));
    }
}

void read_compressed_element_column(const ElementCoding& coding, ValueCodingState& state,
                                    std::uint64_t subsets, BitReader& reader, DecodedValues& out,
                                    std::string& scratch, const Rules& rules, bool numbers_only) {
    const ElementDefinition& definition = *coding.definition;
    if (!coding.text) {
        // Operators in force are applied here, once for the whole column. Class 31 elements skip
        // the missing test: all bits set is an ordinary number for them.
        const NumericColumn column{definition.code, numeric_width(coding, state), numeric_reference(coding, state),
                                   numeric_scale(coding, state), !is_class31(definition.code)};
        read_compressed_numeric_column(column, subsets, reader, out, numbers_only);
        return;
    }
    const std::uint16_t width = text_width(coding, state);
    reader.read_bytes(width, scratch);
    const std::uint64_t byte_count = reader.read_u64(6);
    // Text ordinals run through the subsets of one column, then the next column.
    const std::uint64_t column_index = state.text_column_count++;
    const std::uint64_t width_bytes = width / 8;
    const auto text_number = [&](std::uint64_t s) {
        // In the second text column (index 1) of 3 subsets, the last subset of a 64-bit text gets
        // (1 * 3 + 2 + 1) * 1000 + 8 = 6008.
        return static_cast<double>((column_index * subsets + s + 1) * 1000 + width_bytes);
    };
    if (subsets == 0) return;
    // The text numbers differ from subset to subset: never a shared column.
    out.start_column();
    if (byte_count == 0) {
        // Every subset shares the reference text: store its bytes once.
        const std::size_t offset = out.texts.size();
        const std::int64_t length = decode_ia5_text(scratch, out.texts, rules);
        for (std::uint64_t s = 0; s < subsets; ++s)
            out.values.push_back(
                DecodedValue::text(definition.code, text_number(s), static_cast<std::uint32_t>(offset), length));
        return;
    }
    // Each subset now has a full text of its own, which replaces the reference text in scratch.
    // Six bits allow at most 63 bytes, 504 bits, so the cast loses nothing.
    const auto subset_width = static_cast<std::uint16_t>(8 * byte_count);
    for (std::uint64_t s = 0; s < subsets; ++s) {
        reader.read_bytes(subset_width, scratch);
        const std::size_t offset = out.texts.size();
        const std::int64_t length = decode_ia5_text(scratch, out.texts, rules);
        out.values.push_back(
            DecodedValue::text(definition.code, text_number(s), static_cast<std::uint32_t>(offset), length));
    }
}

}  // namespace quorva
