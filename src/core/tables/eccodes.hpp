// Readers of an ecCodes BUFR table directory: element.table (Table B),
// sequence.def (Table D) and the codetables directory. Each loader writes into
// a table set the caller owns; a later entry for a code replaces an earlier one.
// Under lenient table rules, element.table rows of the 8 BUFR columns may stand
// among rows that add the 3 CREX columns (with a warning in the table set), and
// blanks around numbers are ignored.
#pragma once

#include <string>

#include "../rules.hpp"
#include "table_set.hpp"

namespace quorva {

void load_eccodes_element_table(TableSet& tables, const std::string& path, const Rules& rules = Rules::strict());
void load_eccodes_sequence_def(TableSet& tables, const std::string& path);
void load_eccodes_code_tables(TableSet& tables, const std::string& dir);

// Loads `dir` into `tables`: element.table and sequence.def are required,
// codetables is loaded when present.
void load_eccodes_dir(TableSet& tables, const std::string& dir, const Rules& rules = Rules::strict());

// A new table set from `dir`, as load_eccodes_dir fills it.
TableSet from_eccodes_dir(const std::string& dir, const Rules& rules = Rules::strict());

}  // namespace quorva
