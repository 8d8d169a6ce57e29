// The real tables the expansion and decoding targets run against, loaded once
// per process: the WMO tables of QUORVA_FUZZ_TABLE_DIR with the local tables
// of QUORVA_FUZZ_LOCAL_TABLE_DIR laid over them (both set by the build), so
// that the real messages' local descriptors resolve too.
#pragma once

#include <string>

#include "core/file.hpp"
#include "core/tables/eccodes.hpp"

namespace quorva::fuzz {

inline TableSet load_real_tables() {
    TableSet tables = from_eccodes_dir(QUORVA_FUZZ_TABLE_DIR);
    const std::string local = QUORVA_FUZZ_LOCAL_TABLE_DIR;
    if (local.empty()) return tables;
    load_eccodes_element_table(tables, join_path(local, "element.table"));
    load_eccodes_sequence_def(tables, join_path(local, "sequence.def"));
    if (const std::string code_tables = join_path(local, "codetables"); path_exists(code_tables))
        load_eccodes_code_tables(tables, code_tables);
    return tables;
}

inline const TableSet& real_tables() {
    static const TableSet tables = load_real_tables();
    return tables;
}

}  // namespace quorva::fuzz
