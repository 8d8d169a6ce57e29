/*
 * Carries arguments from Python into C++ and results and errors back. bind_arguments first sorts a
 * call's positional and keyword values into one slot per parameter; a from_python overload then
 * checks and converts each slot. Both report failure by returning false with a Python exception
 * set, so a caller must stop at the first false. C++ exceptions thrown by the core take the other
 * route, through raise_current_exception, which turns them into Python ones.
 */
#include "convert.hpp"

#include <limits>
#include <new>
#include <stdexcept>

#include "../../core/file.hpp"

namespace quorva::py {

const char* type_name(PyObject* object) {
    // The limited API has no tp_name access; __name__ of the type serves.
    Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__name__"));
    if (name && PyUnicode_Check(name.get())) {
        const char* text = PyUnicode_AsUTF8AndSize(name.get(), nullptr);
        if (text != nullptr) {
            // The returned pointer stays valid only until the next call on the same thread, so two
            // results cannot be used in one message.
            thread_local std::string held;
            held = text;
            return held.c_str();
        }
    }
    // A failed lookup leaves an exception set; it is dropped so that the caller can raise its own
    // with the fallback name.
    PyErr_Clear();
    return "object";
}

namespace {

// An integer in 0 ..= max; TypeError for non-integers, OverflowError outside.
bool as_unsigned(PyObject* object, std::uint64_t max, std::uint64_t& out) {
    // Takes int and whatever defines __index__; a float or a str fails here with TypeError.
    Ref index(PyNumber_Index(object));
    if (!index) return false;
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    // All bits set is both the error mark and the valid value 2^64 - 1, so only a pending
    // exception tells them apart. A negative int ends here with OverflowError.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    if (value > max) {
        PyErr_Format(PyExc_OverflowError, "%llu is greater than the maximum %llu", value,
                     static_cast<unsigned long long>(max));
        return false;
    }
    out = value;
    return true;
}

template <class Unsigned>
bool as_unsigned(PyObject* object, Unsigned& out) {
    std::uint64_t value = 0;
    // The target's own maximum is the limit, so the cast below cannot cut bits off: 256 for a
    // uint8_t is refused against 255.
    if (!as_unsigned(object, std::numeric_limits<Unsigned>::max(), value)) return false;
    out = static_cast<Unsigned>(value);
    return true;
}

}  // namespace

bool bind_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<const char* const> names, PyObject** out) {
    const auto count = static_cast<Py_ssize_t>(names.size());
    if (nargs > count) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd %s given", function, count,
                     count == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
        return false;
    }
    // The slots hold borrowed references, valid while the caller's arguments live; null marks a
    // parameter not given yet, which both checks below rely on.
    for (Py_ssize_t i = 0; i < count; ++i) out[i] = i < nargs ? args[i] : nullptr;
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GetItem(kwnames, k);
        Py_ssize_t slot = -1;
        Py_ssize_t i = 0;
        for (const char* name : names) {
            if (PyUnicode_CompareWithASCIIString(key, name) == 0) slot = i;
            ++i;
        }
        if (slot < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
            return false;
        }
        // A filled slot means the parameter was already given, by position or by an earlier
        // keyword.
        if (out[slot] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", function, key);
            return false;
        }
        // Keyword values follow the positional ones in `args`, in the order of `kwnames`: with
        // nargs 2, the first keyword's value is args[2].
        out[slot] = args[nargs + k];
    }
    Py_ssize_t i = 0;
    for (const char* name : names) {
        // Every name is required; there are no defaults. The reported position counts from 1.
        if (out[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zd)", function, name, i + 1);
            return false;
        }
        ++i;
    }
    return true;
}

bool from_python(PyObject* object, const char* function, const char* name, std::span<const std::uint8_t>& out) {
    if (!PyBytes_Check(object)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be bytes, not %s", function, name, type_name(object));
        return false;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(object, &data, &size) < 0) return false;
    // A view, not a copy: it points into the bytes object, which must outlive every use of `out`.
    out = {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
    return true;
}

bool from_python(PyObject* object, const char* function, const char* name, Path& out) {
    if (!PyUnicode_Check(object)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, not %s", function, name, type_name(object));
        return false;
    }
    // The file-system encoding with surrogateescape gives back the exact bytes
    // of names that are not valid UTF-8.
    Ref encoded(PyUnicode_EncodeFSDefault(object));
    if (!encoded) return false;
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(encoded.get(), &data, &size) < 0) return false;
    out.native.assign(data, static_cast<std::size_t>(size));
    // A C string ends at the first null, so a longer name would silently open a different, shorter
    // path.
    if (out.native.find('\0') != std::string::npos) {
        PyErr_Format(PyExc_ValueError, "%s() argument '%s' contains an embedded null character", function, name);
        return false;
    }
    return true;
}

bool from_python(PyObject* object, const char*, const char*, std::uint8_t& out) { return as_unsigned(object, out); }
bool from_python(PyObject* object, const char*, const char*, std::uint32_t& out) { return as_unsigned(object, out); }
bool from_python(PyObject* object, const char*, const char*, std::uint64_t& out) { return as_unsigned(object, out); }

bool from_python(PyObject* object, const char* function, const char* name, std::vector<std::uint32_t>& out) {
    // A str is a sequence too, so it is refused by name before its characters are read as items.
    if (PyUnicode_Check(object) || !PySequence_Check(object)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a sequence of int, not %s", function, name,
                     type_name(object));
        return false;
    }
    const Py_ssize_t size = PySequence_Size(object);
    if (size < 0) return false;
    out.clear();
    // The whole length at once, as list() takes it: a length that cannot be
    // held fails here with MemoryError, before any item is read.
    out.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        Ref item(PySequence_GetItem(object, i));
        // The object may be of any class and may shrink while it is read, so each item can fail on
        // its own.
        if (!item) return false;
        std::uint32_t code = 0;
        if (!as_unsigned(item.get(), code)) return false;
        out.push_back(code);
    }
    return true;
}

void raise_error(const BufrError& error) {
    const std::string text = error.display();
    Ref message(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    // If the text could not be made into a str, the exception from that attempt stands instead.
    if (message) PyErr_SetObject(PyExc_ValueError, message.get());
}

void raise_current_exception() noexcept {
    if (PyErr_Occurred() != nullptr) return;  // raised on the way (a KeyboardInterrupt): it stands
    try {
        try {
            // Rethrows the exception being handled to find its type, so this function may only be
            // called from inside a catch block; with none active, `throw;` ends the process. The
            // handlers for bad_alloc and length_error must stay ahead of std::exception, their
            // base, or they would become RuntimeError.
            throw;
        } catch (const BufrError& error) {
            raise_error(error);
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        } catch (const std::length_error&) {
            // A size no container can hold: an allocation that cannot be made.
            PyErr_NoMemory();
        } catch (const std::exception& error) {
            PyErr_Format(PyExc_RuntimeError, "internal error: %s", error.what());
        } catch (...) {
            PyErr_SetString(PyExc_RuntimeError, "internal error");
        }
    } catch (...) {
        // Only the error's display text can fail, for want of memory.
        PyErr_NoMemory();
    }
}

bool read_whole_file(const std::string& path, std::string& out) {
    const int error_number = read_file(path, out);
    if (error_number == 0) return true;
    // Not a BufrError: a failed read is the operating system's OSError.
    const std::string text = os_error_text(error_number);
    Ref message(PyUnicode_DecodeLocaleAndSize(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape"));
    // OSError gets the text as its single argument, so its errno attribute stays None.
    if (message) PyErr_SetObject(PyExc_OSError, message.get());
    return false;
}

PyObject* new_int_list(std::span<const std::uint32_t> codes) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(codes.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        PyObject* item = PyLong_FromUnsignedLong(codes[i]);
        // Leaving early is fine with a half-filled list: its remaining places are null, which its
        // deallocation accepts.
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

}  // namespace quorva::py
