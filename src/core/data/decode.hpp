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

}  // namespace quorva
