// Compressed data stores each element once for all subsets: a reference value
// R0, a 6-bit increment width NBINC, then one increment per subset. These
// readers turn one such item into a column of values, one per subset.
#pragma once

#include <cstdint>
#include <string>

#include "../bitstream.hpp"
#include "../tables/table_set.hpp"
#include "coding_state.hpp"
#include "element.hpp"
#include "value.hpp"

namespace quorva {

struct NumericColumn {
    Code code;
    std::uint16_t width;
    std::int64_t reference;
    std::int32_t scale;
    bool missing_test;
};

// Appends `subsets` values to `out`; as a number column (DecodedValues::
// NumberColumn) when `numbers_only` and the subsets' values differ.
void read_compressed_numeric_column(const NumericColumn& column, std::uint64_t subsets, BitReader& reader,
                                    DecodedValues& out, bool numbers_only = false);

// Appends the column of one element, numeric or text, to `out`.
void read_compressed_element_column(const ElementCoding& coding, ValueCodingState& state,
                                    std::uint64_t subsets, BitReader& reader, DecodedValues& out,
                                    std::string& scratch, const Rules& rules, bool numbers_only = false);

}  // namespace quorva
