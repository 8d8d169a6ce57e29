// Loader of the WMO BUFR4 CSV tables: the Table B files
// (BUFRCREX_TableB_en_*.csv) and the Table D files (BUFR_TableD_en_*.csv) of
// one directory. No code tables come from them.
#pragma once

#include <string>

#include "../rules.hpp"
#include "table_set.hpp"

namespace quorva {

// The WMO files have one form, so lenient rules read them as strict ones do.
TableSet from_bufr4_45_dir(const std::string& dir, const Rules& rules = Rules::strict());

}  // namespace quorva
