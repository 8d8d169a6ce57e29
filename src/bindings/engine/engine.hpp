// The engine module's own classes: Decoded and Value, ColumnSet and
// ArrowTable. Header and TableSet are the shared classes (common/classes.hpp)
// under the engine's names.
#pragma once

#include "../common/classes.hpp"

#include "../../core/data/value.hpp"

namespace quorva::py {

// Every call of this module frames, loads and decodes under these.
inline constexpr Rules kEngineRules = Rules::full();

PyObject* make_value_type();
PyObject* make_decoded_type();
PyObject* make_column_set_type();
PyObject* make_arrow_table_type();

// The module functions decode_columns and decode_inputs.
PyMethodDef decode_columns_function() noexcept;
PyMethodDef decode_inputs_function() noexcept;

// A new Decoded object holding `values`, decoded with the table set of
// `tables` (a TableSet object, kept alive by it since the values' names point
// into it), from a message of `subsets` subsets; `warnings` a tuple of str.
PyObject* new_decoded_object(DecodedValues&& values, PyObject* tables, std::size_t subsets, PyObject* warnings);

// The module function write_dump (dump_functions.cpp).
PyMethodDef write_dump_function() noexcept;

// The module function read_observations and the class of its result
// (observation_functions.cpp).
PyMethodDef read_observations_function() noexcept;
PyObject* make_observation_rows_type();

}  // namespace quorva::py
