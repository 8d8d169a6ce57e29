// The classes of the module. Each make_*_type builds its heap type once, at
// module initialisation, and keeps it for creating instances.
#pragma once

#include "../common/handle.hpp"

#include "../../core/data/value.hpp"
#include "../../core/message.hpp"
#include "../../core/tables/table_set.hpp"

namespace quorva::py {

PyObject* make_message_type();
PyObject* make_descriptor_type();
PyObject* make_decoded_value_type();
PyObject* make_element_definition_type();
PyObject* make_sequence_definition_type();
PyObject* make_table_set_type();

// Builds a class from `spec` and keeps it in `kept`. Every class is immutable:
// the decoder's results must not change behaviour behind their readers' backs.
PyObject* make_type(const PyType_Spec& spec, PyTypeObject*& kept);

// A new BufrMessage object holding `record`.
PyObject* new_message_object(BufrMessage&& record);

// A new list of DecodedValue objects, one per decoded value, in order; names
// and meanings come from `tables`, the table set the values were decoded with.
PyObject* new_value_list(const DecodedValues& decoded, const TableSet& tables);

}  // namespace quorva::py
