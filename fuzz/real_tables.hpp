// The real WMO tables the expansion and decoding targets run against, loaded
// once per process from QUORVA_FUZZ_TABLE_DIR (set by the build).
#pragma once

#include "core/tables/eccodes.hpp"

namespace quorva::fuzz {

inline const TableSet& real_tables() {
    static const TableSet tables = from_eccodes_dir(QUORVA_FUZZ_TABLE_DIR);
    return tables;
}

}  // namespace quorva::fuzz
