// Argument conversion and error raising shared by every function and method of
// both modules. Nothing here knows BUFR.
#pragma once

#include "handle.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "../../core/error.hpp"
#include "../../core/message.hpp"
#include "../../core/tables/table_set.hpp"

namespace quorva::py {

// A `str` argument taken as a file-system path, encoded as the OS expects.
struct Path {
    std::string native;
};

// The name of the type of `object`, for error texts; valid until the next call
// on this thread.
const char* type_name(PyObject* object);

// Binds the arguments of a METH_FASTCALL | METH_KEYWORDS call to `names`, all of
// them required, by position or keyword. Fills `out` with borrowed references.
// Returns false with a TypeError set on a missing, surplus or unknown argument.
bool bind_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<const char* const> names, PyObject** out);

// The conversions of the argument `name` of `function`, chosen by the type of
// `out`; each returns false with a TypeError, OverflowError or ValueError set.
// `bytes` (or a subclass), read in place.
bool from_python(PyObject* object, const char* function, const char* name, std::span<const std::uint8_t>& out);
// `str` (or a subclass).
bool from_python(PyObject* object, const char* function, const char* name, Path& out);
// Integers in the range of the type.
bool from_python(PyObject* object, const char* function, const char* name, std::uint8_t& out);
bool from_python(PyObject* object, const char* function, const char* name, std::uint32_t& out);
bool from_python(PyObject* object, const char* function, const char* name, std::uint64_t& out);
// Any sequence other than `str` whose items are integers in 0 ..= 2**32 - 1.
bool from_python(PyObject* object, const char* function, const char* name, std::vector<std::uint32_t>& out);

// The record of a module's parsed-message argument and the table set of its
// TableSet argument (or an instance of a subclass); each module implements
// them for its own classes. False with a TypeError set for any other object.
bool from_python(PyObject* object, const char* function, const char* name, const BufrMessage*& out);
bool from_python(PyObject* object, const char* function, const char* name, const TableSet*& out);

// Raises the decoder's error as a ValueError carrying its display text.
void raise_error(const BufrError& error);
// Raises whatever the current C++ exception is; call from a catch (...) block.
// A Python exception already set stays (the C++ one only unwinds after it):
// a failed allocation is a MemoryError, the decoder's error a ValueError.
void raise_current_exception() noexcept;

// A whole file in one buffer; on failure raises OSError and returns false.
bool read_whole_file(const std::string& path, std::string& out);

// A new list of Python ints.
PyObject* new_int_list(std::span<const std::uint32_t> codes);

}  // namespace quorva::py
