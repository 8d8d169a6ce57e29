// Choosing and loading the tables of one message under an ecCodes definitions
// root: the WMO tables of its master version (through alias files), with the
// local tables of its centre laid over them. Under lenient table rules a
// master version newer than any installed is read with the newest installed
// (WMO versions only add entries), and missing local tables leave the master
// tables alone; each with a warning in the table set.
#pragma once

#include <string>

#include "../message.hpp"
#include "../rules.hpp"
#include "table_set.hpp"

namespace quorva {

// Alias files may chain; a chain longer than this is taken to be a cycle.
inline constexpr int kMaxAliasSteps = 40;

// `path` itself when it is a directory; otherwise follows the alias file there
// to a sibling entry, repeatedly, and returns the directory it ends at.
std::string resolve_eccodes_table_dir(const std::string& path);

TableSet from_eccodes_definitions(const std::string& root, const BufrMessage& message,
                                  const Rules& rules = Rules::strict());

}  // namespace quorva
