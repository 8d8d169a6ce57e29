// `quorva dump --format json`: one object per message.
#pragma once

#include <string>
#include <string_view>

#include "../data/value.hpp"
#include "dump.hpp"
#include "dump_values.hpp"

namespace quorva {

// Appends the record of `input`: its head (`failed_head` when not decoded), then "error" (`error`, or null),
// then, when it decoded (`values` not nullptr), its values: "subsets", an
// object per subset, or for a compressed message "columns", one object for
// all subsets in which a value that every subset shares stands once.
void append_json_record(std::string& out, DumpTexts& texts, const DumpInput& input, const DecodedValues* values,
                        std::string_view error);

}  // namespace quorva
