// The classes of the module besides the shared ones (common/classes.hpp). Each
// make_*_type builds its heap type once, at module initialisation, and keeps
// it for creating instances.
#pragma once

#include "../common/classes.hpp"

#include "../../core/data/value.hpp"
#include "../../core/tables/table_set.hpp"

namespace quorva::py {

PyObject* make_descriptor_type();
PyObject* make_decoded_value_type();

// A new list of DecodedValue objects, one per decoded value, in order; names
// and meanings come from `tables`, the table set the values were decoded with.
PyObject* new_value_list(const DecodedValues& decoded, const TableSet& tables);

}  // namespace quorva::py
