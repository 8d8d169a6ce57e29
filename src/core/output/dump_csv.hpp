// `quorva dump --format csv`: one row per value.
#pragma once

#include <string>

#include "../data/value.hpp"
#include "dump.hpp"
#include "dump_values.hpp"

namespace quorva {

// Appends the rows of the values of `input`, each begun with its head: one
// per value of every subset, the subset counted from 1; in a compressed
// message, a value that every subset shares is one row with an empty subset.
void append_csv_rows(std::string& out, DumpTexts& texts, const DumpInput& input, const DecodedValues& values);

}  // namespace quorva
