// Readers of an ecCodes BUFR table directory: element.table (Table B),
// sequence.def (Table D) and the codetables directory. Each loader writes into
// a table set the caller owns; a later entry for a code replaces an earlier one.
#pragma once

#include <string>

#include "table_set.hpp"

namespace quorva {

void load_eccodes_element_table(TableSet& tables, const std::string& path);
void load_eccodes_sequence_def(TableSet& tables, const std::string& path);
void load_eccodes_code_tables(TableSet& tables, const std::string& dir);

// A new table set from `dir`: element.table and sequence.def are required,
// codetables is loaded when present.
TableSet from_eccodes_dir(const std::string& dir);

}  // namespace quorva
