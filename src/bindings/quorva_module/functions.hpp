// Module-level functions implemented outside module.cpp, registered there.
#pragma once

#include <vector>

#include "../../core/descriptor.hpp"
#include "../../core/message.hpp"
#include "../../core/tables/table_set.hpp"
#include "../common/convert.hpp"

namespace quorva::py {

// Entry points for the module's function table; the three decoding variants differ only in where
// their tables come from: a table directory, a ready TableSet, or definitions selected using the
// parsed message.
PyObject* expand_descriptors(const Path& table_dir, const std::vector<Code>& descriptors);
PyObject* decode_values(Bytes data, const Path& table_dir);
PyObject* decode_values_with_tables(Bytes data, const TableSet* tables);
PyObject* decode_values_with_definitions(Bytes data, const Path& definitions_root);

}  // namespace quorva::py
