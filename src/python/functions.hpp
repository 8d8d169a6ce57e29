// Module-level functions implemented outside module.cpp, registered there.
#pragma once

#include "handle.hpp"

namespace quorva::py {

// These share the fastcall-with-keywords signature: args holds the positional values followed by
// the keyword values, and kwnames names the latter or is null when there are none.
PyObject* expand_descriptors(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* decode_values(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* decode_values_with_tables(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* decode_values_with_definitions(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace quorva::py
