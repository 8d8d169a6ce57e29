// Argument conversion and error raising shared by every function and method of
// the module. Nothing here knows BUFR.
#pragma once

#include "handle.hpp"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "../core/error.hpp"

namespace quorva::py {

// Binds the arguments of a METH_FASTCALL | METH_KEYWORDS call to `names`, all of
// them required, by position or keyword. Fills `out` with borrowed references.
// Returns false with a TypeError set on a missing, surplus or unknown argument.
bool bind_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::initializer_list<const char*> names, PyObject** out);

// `bytes` (or a subclass), read in place.
bool as_bytes(const char* function, const char* name, PyObject* object, std::span<const std::uint8_t>& out);
// `str` (or a subclass) as a file-system path, encoded as the OS expects.
bool as_path(const char* function, const char* name, PyObject* object, std::string& out);
// An integer in 0 ..= max; TypeError for non-integers, OverflowError outside.
bool as_unsigned(PyObject* object, std::uint64_t max, std::uint64_t& out);
// Any sequence other than `str` whose items are integers in 0 ..= 2**32 - 1.
bool as_code_list(const char* function, const char* name, PyObject* object, std::vector<std::uint32_t>& out);

// Raises the decoder's error as a ValueError carrying its display text.
void raise_error(const BufrError& error);
// Raises whatever the current C++ exception is; call from a catch (...) block.
void raise_current_exception();

// A whole file in one buffer; on failure raises OSError and returns false.
bool read_whole_file(const std::string& path, std::string& out);

// A new list of Python ints.
PyObject* new_int_list(std::span<const std::uint32_t> codes);

// Runs `body`, turning any C++ exception that escapes into a Python exception.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        raise_current_exception();
        return nullptr;
    }
}

}  // namespace quorva::py
