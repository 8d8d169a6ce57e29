// The one entry of data decoding: a parsed message, its tables and its
// section 4 data in, the values of every subset out. Despite its name it
// serves compressed messages too.
#pragma once

#include "../message.hpp"
#include "../rules.hpp"
#include "../tables/table_set.hpp"
#include "value.hpp"

namespace quorva {

// Throws BufrError; nothing partial survives a failure. Names and meanings of
// the values point into `tables`, which must outlive the result. The rules
// say which operators act (see Rules::full_operators).
DecodedValues decode_uncompressed_values(const BufrMessage& message, const TableSet& tables, Bytes section4,
                                         const Rules& rules = Rules::strict());

// The same for a reader that makes columns of the values (ColumnBuilder):
// compressed numeric elements whose subsets differ come as number columns
// (DecodedValues::NumberColumn), not as a value per subset.
DecodedValues decode_values_for_columns(const BufrMessage& message, const TableSet& tables, Bytes section4,
                                        const Rules& rules);

}  // namespace quorva
