// _engine.read_observations: the rows of the generic observation reader over
// whole inputs (observations/read.hpp), made natively with the GIL released
// and handed over as columns of native numbers in an ObservationRows.
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "../../core/data/typed_value.hpp"
#include "../../core/observations/read.hpp"
#include "../common/entry.hpp"
#include "../common/released_gil.hpp"
#include "engine.hpp"

namespace quorva::py {
namespace {

// Used in the messages of the helpers below, several of which get no function name or leave that
// parameter unnamed.
constexpr const char* kReadObservations = "read_observations";

// ---- ObservationRows ------------------------------------------------------------

struct ObservationRowsObject {
    // The Python header must come first, as the object is reached through casts from PyObject*.
    // Python allocates only raw memory for it, so `rows` is constructed and destroyed by hand.
    PyObject_HEAD
    ObservationRows rows;
};

// Handed to make_type by make_observation_rows_type at the end of the file. new_observation_rows
// allocates with it, so the class has to be made before the first read.
PyTypeObject* observation_rows_type = nullptr;

const ObservationRows& rows_of(PyObject* self) { return reinterpret_cast<ObservationRowsObject*>(self)->rows; }

// The order matters: the type is read while the object still exists, the C++ member is destroyed
// before its memory is freed, and the type's reference, which an instance of a heap type holds, is
// dropped last.
void observation_rows_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<ObservationRowsObject*>(self)->rows.~ObservationRows();
    PyObject_Free(self);
    Py_DECREF(type);
}

PyObject* new_observation_rows(ObservationRows&& rows) {
    auto* self = PyObject_New(ObservationRowsObject, observation_rows_type);
    if (self == nullptr) return nullptr;
    // The memory from PyObject_New holds no ObservationRows yet, so one is constructed in place;
    // assigning to the member instead would run on an object that was never made. On a failed
    // allocation nothing has been moved out of the argument.
    new (&self->rows) ObservationRows(std::move(rows));
    return reinterpret_cast<PyObject*>(self);
}

template <class T>
PyObject* bytes_of(const std::vector<T>& items) {
    // The items' memory as it lies, in the machine's byte order, so the reader must know the item
    // type: three doubles give 24 bytes. An empty vector gives an empty bytes object.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(items.data()),
                                     static_cast<Py_ssize_t>(items.size() * sizeof(T)));
}

PyObject* get_num_rows(PyObject* self) { return PyLong_FromSize_t(rows_of(self).size()); }

PyObject* get_order(PyObject* self) {
    const std::vector<std::size_t>& order = rows_of(self).order();
    Ref list(PyList_New(static_cast<Py_ssize_t>(order.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < order.size(); ++i) {
        PyObject* key = PyLong_FromSize_t(order[i]);
        if (key == nullptr) return nullptr;
        // PyList_SetItem takes over the reference to `key`, so it is not released here. When an
        // item fails midway, the Ref frees the list with the items set so far.
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), key);
    }
    return list.release();
}

PyObject* get_input(PyObject* self) { return bytes_of(rows_of(self).inputs()); }
PyObject* get_count(PyObject* self) { return bytes_of(rows_of(self).counts()); }

PyObject* get_failures(PyObject* self) {
    const std::vector<ObservationFailure>& failures = rows_of(self).failures();
    Ref list(PyList_New(static_cast<Py_ssize_t>(failures.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < failures.size(); ++i) {
        Ref text(new_str(failures[i].text));
        if (!text) return nullptr;
        // Each failure becomes (input, count, text). The "O" adds a reference of its own for the
        // tuple, so `text` can still release its one at the end of the round.
        PyObject* item = Py_BuildValue("(nnO)", static_cast<Py_ssize_t>(failures[i].input),
                                       static_cast<Py_ssize_t>(failures[i].count), text.get());
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

PyObject* texts_tuple(const std::vector<std::string>& texts, const std::vector<CellState>& states) {
    Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(texts.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // `states` must be at least as long as `texts`. States text, integer, text with texts "a",
        // "", "" give ("a", None, ""), so an empty text stays distinct from a cell that holds no
        // text.
        PyObject* item = states[i] == CellState::text ? new_str(texts[i]) : Py_NewRef(Py_None);
        if (item == nullptr) return nullptr;
        PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release();
}

// The rows of `self`, or nullptr (IndexError raised) when `key` is not one of
// their keys' indices.
const ObservationRows* rows_with_key(PyObject* self, std::uint64_t key, const char* method) {
    const ObservationRows& rows = rows_of(self);
    // Compared in 64 bits before the callers narrow the key to size_t, so a large index cannot
    // wrap round to a valid one. With three keys, 2 passes and 3 raises.
    if (key < rows.key_count()) return &rows;
    PyErr_Format(PyExc_IndexError, "%s() key index %llu out of range (%zu keys)", method,
                 static_cast<unsigned long long>(key), rows.key_count());
    return nullptr;
}

PyObject* column(PyObject* self, std::uint64_t key) {
    const ObservationRows* rows = rows_with_key(self, key, "column");
    if (rows == nullptr) return nullptr;
    const ObservationColumn& column = rows->column(static_cast<std::size_t>(key));
    // Each part is made only if the one before it succeeded, so no Python call runs with an
    // exception already set, and the single test of `texts` covers all four. The texts are None
    // when the column has none at all.
    Ref states(bytes_of(column.states));
    Ref integers(states ? bytes_of(column.integers) : nullptr);
    Ref reals(integers ? bytes_of(column.reals) : nullptr);
    Ref texts(reals ? (column.texts.empty() ? Py_NewRef(Py_None) : texts_tuple(column.texts, column.states)) : nullptr);
    if (!texts) return nullptr;
    // PyTuple_Pack adds its own references, so the four Refs release theirs as usual, also when
    // the tuple cannot be made.
    return PyTuple_Pack(4, states.get(), integers.get(), reals.get(), texts.get());
}

PyObject* float_column(PyObject* self, std::uint64_t key) {
    const ObservationRows* rows = rows_with_key(self, key, "float_column");
    if (rows == nullptr) return nullptr;
    std::vector<double> numbers;
    // A false from the core is an ordinary answer, not an error: the caller gets None and no
    // exception is set. Otherwise the doubles are returned as raw bytes.
    if (!rows->float_column(static_cast<std::size_t>(key), numbers)) return Py_NewRef(Py_None);
    return bytes_of(numbers);
}

PyObject* observation_rows_repr(PyObject* self) {
    const ObservationRows& rows = rows_of(self);
    return PyUnicode_FromFormat("<ObservationRows: %zu rows, %zu keys, %zu failures>", rows.size(), rows.key_count(),
                                rows.failures().size());
}

PyGetSetDef observation_rows_getset[] = {
    attribute<"num_rows", get_num_rows>(), attribute<"order", get_order>(), attribute<"input", get_input>(),
    attribute<"count", get_count>(),       attribute<"failures", get_failures>(), kEndOfAttributes,
};

PyMethodDef observation_rows_methods[] = {
    method<"column", column, "key">(),
    method<"float_column", float_column, "key">(),
    kEndOfMethods,
};

PyType_Slot observation_rows_slots[] = {
    slot<Py_tp_dealloc, observation_rows_dealloc>(),
    slot<Py_tp_repr, observation_rows_repr>(),
    {Py_tp_getset, observation_rows_getset},
    {Py_tp_methods, observation_rows_methods},
    {0, nullptr},
};

// Instantiation from Python is switched off because such an object would carry an ObservationRows
// that was never constructed, which dealloc would then destroy. new_observation_rows is the one
// place here that makes instances.
TypeLayout observation_rows_layout = {
    "quorva._engine.ObservationRows",
    sizeof(ObservationRowsObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    observation_rows_slots,
};

// ---- arguments ------------------------------------------------------------------

// A sequence argument other than a str, as a tuple.
Ref sequence_tuple(PyObject* object, const char* name, const char* of) {
    // str and bytes are sequences too, and would otherwise pass: the path "ab" would be read as
    // the two items "a" and "b".
    if (PyUnicode_Check(object) || PyBytes_Check(object) || !PySequence_Check(object)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a sequence of %s, not %s", kReadObservations, name,
                     of, type_name(object));
        return Ref();
    }
    // This can still fail, for example when iterating raises. The Ref is then empty with the
    // exception set, just as after the type error, so callers need only one test.
    return Ref(PySequence_Tuple(object));
}

// The inputs with a reference to every object whose bytes they point into.
struct InputsArgument {
    std::vector<Input> inputs;
    // Holds only the bytes objects behind buffer inputs. A path needs no entry, as its text is
    // moved into the Input, so the two vectors can differ in length and are not matched by index.
    std::vector<Ref> kept;
};

// str: a path; bytes read in place; bytearray and memoryview copied, as their
// contents could change while the call runs.
bool from_python(PyObject* object, const char*, const char* name, InputsArgument& out) {
    Ref items = sequence_tuple(object, name, "str or bytes-like");
    if (!items) return false;
    const Py_ssize_t size = PyTuple_Size(items.get());
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* item = PyTuple_GetItem(items.get(), i);
        if (PyUnicode_Check(item)) {
            // The file-system encoding gives back the exact bytes of any name.
            Ref encoded(PyUnicode_EncodeFSDefault(item));
            char* path = nullptr;
            Py_ssize_t length = 0;
            if (!encoded || PyBytes_AsStringAndSize(encoded.get(), &path, &length) < 0) return false;
            std::string native(path, static_cast<std::size_t>(length));
            // Native file calls stop at the first NUL, so "a\0b" would open the file "a". Such a
            // name is refused instead.
            if (native.find('\0') != std::string::npos) {
                PyErr_Format(PyExc_ValueError, "%s() argument '%s' item %zd contains an embedded null character",
                             kReadObservations, name, i);
                return false;
            }
            out.inputs.push_back(Input::file(std::move(native)));
            continue;
        }
        Ref bytes;
        if (PyBytes_Check(item)) {
            // A reference of our own is needed although the caller passed the object: `items` is
            // dropped on return, and a caller's list could be changed by another thread while the
            // GIL is released.
            bytes = Ref::borrowed(item);
        } else if (PyByteArray_Check(item) || PyMemoryView_Check(item)) {
            bytes = Ref(PyBytes_FromObject(item));
            if (!bytes) return false;
        } else {
            PyErr_Format(PyExc_TypeError, "%s() argument '%s' item %zd must be str or bytes-like, not %s",
                         kReadObservations, name, i, type_name(item));
            return false;
        }
        char* data = nullptr;
        Py_ssize_t length = 0;
        if (PyBytes_AsStringAndSize(bytes.get(), &data, &length) < 0) return false;
        out.inputs.push_back(Input::buffer(Bytes(reinterpret_cast<const std::uint8_t*>(data),
                                                 static_cast<std::size_t>(length))));
        // Moving the Ref moves only the pointer to the bytes object, not its data, so the Input
        // made just above stays valid.
        out.kept.push_back(std::move(bytes));
    }
    return true;
}

struct Flag {
    bool value = false;
};

bool from_python(PyObject* object, const char*, const char* name, Flag& out) {
    // Only True and False pass; 1, 0 and None are refused rather than taken by their truth. Both
    // are single objects, so comparing the pointer is enough to read the value.
    if (!PyBool_Check(object)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be bool, not %s", kReadObservations, name,
                     type_name(object));
        return false;
    }
    out.value = object == Py_True;
    return true;
}

struct KeysArgument {
    std::vector<std::string> keys;
};

bool from_python(PyObject* object, const char*, const char* name, KeysArgument& out) {
    Ref items = sequence_tuple(object, name, "str");
    if (!items) return false;
    const Py_ssize_t size = PyTuple_Size(items.get());
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* item = PyTuple_GetItem(items.get(), i);
        if (!PyUnicode_Check(item)) {
            PyErr_Format(PyExc_TypeError, "%s() argument '%s' item %zd must be str, not %s", kReadObservations, name,
                         i, type_name(item));
            return false;
        }
        Py_ssize_t length = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(item, &length);
        if (utf8 == nullptr) return false;
        // Built with the explicit length, so a NUL inside a key is kept, and copied because the
        // UTF-8 text belongs to the Python string.
        std::string key(utf8, static_cast<std::size_t>(length));
        // Filters and index lists name a key by its position in this list, so a name may stand
        // there only once. Each key is compared with all earlier ones, which suits short lists.
        for (const std::string& earlier : out.keys) {
            if (earlier == key) {
                PyErr_Format(PyExc_ValueError, "%s() argument '%s' names %R twice", kReadObservations, name, item);
                return false;
            }
        }
        out.keys.push_back(std::move(key));
    }
    return true;
}

// A filter's number: an int (bool included) or a float. An int beyond 64 bits
// is kept as the float that equals it, when one does (`exact`), else left out
// of an "in" filter, which it cannot match, and rounded as a bound.
enum class NumberRead { number, inexact, not_a_number, error };

// `out` is set for number and inexact, and left alone for the other two results. An exception is
// set only for error; for not_a_number the caller raises one that fits its place.
NumberRead read_number(PyObject* object, FilterNumber& out) {
    if (PyFloat_Check(object)) {
        out = FilterNumber::of_real(PyFloat_AsDouble(object));
        return NumberRead::number;
    }
    if (!PyLong_Check(object)) return NumberRead::not_a_number;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow == 0) {
        // -1 is both a valid value and the error mark, so only a pending exception tells them
        // apart.
        if (value == -1 && PyErr_Occurred()) return NumberRead::error;
        out = FilterNumber::of_integer(value);
        return NumberRead::number;
    }
    const double real = PyLong_AsDouble(object);
    if (real == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return NumberRead::error;
        // An int too large for any double, such as 10**400, is not an error for a filter. The
        // exception is cleared and infinity of the same sign stands in, marked inexact, so that a
        // range bound still lies on the right side of every finite number.
        PyErr_Clear();
        out = FilterNumber::of_real(overflow > 0 ? HUGE_VAL : -HUGE_VAL);
        return NumberRead::inexact;
    }
    out = FilterNumber::of_real(real);
    Ref as_float(PyFloat_FromDouble(real));
    if (!as_float) return NumberRead::error;
    // Python compares an int with a float exactly, without rounding the int. 2**64 equals its
    // double and is a number; 2**64 + 1 rounds to that same double, differs from it and is
    // inexact.
    const int equal = PyObject_RichCompareBool(as_float.get(), object, Py_EQ);
    if (equal < 0) return NumberRead::error;
    return equal ? NumberRead::number : NumberRead::inexact;
}

// Returns false, as does filter_type_error, so that read_filter can raise and leave in one
// statement.
bool filter_error(Py_ssize_t i, const char* text) {
    PyErr_Format(PyExc_ValueError, "%s() argument 'filters' item %zd: %s", kReadObservations, i, text);
    return false;
}

bool filter_type_error(Py_ssize_t i, const char* text, PyObject* object) {
    PyErr_Format(PyExc_TypeError, "%s() argument 'filters' item %zd: %s, not %s", kReadObservations, i, text,
                 type_name(object));
    return false;
}

// The exception a Python condition raised, kept (with the GIL held) until the
// core is done; the first one wins.
struct ConditionError {
    // Three owned references, as PyErr_Fetch hands them over. A null `type` means that nothing has
    // been kept, and is what the conditions, raise and the destructor test.
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;

    ConditionError() = default;
    // Not copyable, since two copies would each release the same references.
    ConditionError(const ConditionError&) = delete;
    ConditionError& operator=(const ConditionError&) = delete;
    ~ConditionError() {
        if (type == nullptr) return;
        // The GIL is taken here because the last owner may let go on a thread that does not hold
        // it; taking it again where it is already held is allowed.
        const PyGILState_STATE state = PyGILState_Ensure();
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        PyGILState_Release(state);
    }
    // Raises the kept exception, if any: true when it did.
    bool raise() {
        if (type == nullptr) return false;
        PyErr_Restore(type, value, traceback);
        // PyErr_Restore takes over all three references, so they are cleared here; otherwise the
        // destructor would release them a second time.
        type = value = traceback = nullptr;
        return true;
    }
};

// A value as Python sees it: int, float or str.
PyObject* cell_object(const Cell& cell) {
    switch (cell.state) {
        case CellState::integer:
            return PyLong_FromLongLong(cell.integer);
        case CellState::real:
            return PyFloat_FromDouble(cell.real);
        case CellState::text:
            return new_str(display_text(cell.text));
        default:
            return Py_NewRef(Py_None);
    }
}

// A Python callable as a filter the core asks from its own threads: each call
// takes the GIL. A value it raises on fails, and the exception is kept.
std::function<bool(const Cell&)> python_condition(PyObject* callable, std::shared_ptr<ConditionError> error) {
    return [callable, error](const Cell& cell) {
        const PyGILState_STATE state = PyGILState_Ensure();
        bool passes = false;
        // `error` is shared by the conditions of all filters, and is read and written only under
        // the GIL, so it needs no other lock. Once an exception is kept, later values fail at once
        // without calling Python.
        if (error->type == nullptr) {
            Ref argument(cell_object(cell));
            Ref result(argument ? PyObject_CallFunctionObjArgs(callable, argument.get(), nullptr) : nullptr);
            // The -1 stands for three failures: no argument object, a call that raised, or a
            // result whose truth test raised. Each has set an exception, which the fetch below
            // moves into `error` and so clears from this thread.
            const int truth = result ? PyObject_IsTrue(result.get()) : -1;
            if (truth < 0)
                PyErr_Fetch(&error->type, &error->value, &error->traceback);
            else
                passes = truth == 1;
        }
        // Comes after the block above has closed, because the Refs in it drop their references
        // there and need the GIL for that.
        PyGILState_Release(state);
        return passes;
    };
}

bool read_filter(PyObject* item, Py_ssize_t i, std::size_t key_count, const std::shared_ptr<ConditionError>& error,
                 KeyFilter& out) {
    if (!PyTuple_Check(item) || PyTuple_Size(item) != 3)
        return filter_type_error(i, "must be a tuple (key index, 'in' or 'range', values)", item);
    PyObject* key = PyTuple_GetItem(item, 0);
    PyObject* kind = PyTuple_GetItem(item, 1);
    PyObject* values = PyTuple_GetItem(item, 2);
    // bool is a subclass of int, so True would otherwise be taken as key 1.
    if (!PyLong_Check(key) || PyBool_Check(key)) return filter_type_error(i, "the key index must be int", key);
    const long long index = PyLong_AsLongLong(key);
    if (index == -1 && PyErr_Occurred()) return false;
    // The sign is tested first, since a negative index cast to unsigned would be a huge number.
    // With three keys, 0 to 2 pass, and -1 and 3 are refused.
    if (index < 0 || static_cast<unsigned long long>(index) >= key_count)
        return filter_error(i, "the key index is not that of a key");
    out.key = static_cast<std::size_t>(index);
    if (!PyTuple_Check(values)) return filter_type_error(i, "the values must be a tuple", values);
    const Py_ssize_t count = PyTuple_Size(values);
    // A kind that is not a str leaves all three flags 0 and falls through to the error at the end,
    // which shows it with its repr.
    const int is_in = PyUnicode_Check(kind) ? PyUnicode_CompareWithASCIIString(kind, "in") == 0 : 0;
    const int is_range = PyUnicode_Check(kind) ? PyUnicode_CompareWithASCIIString(kind, "range") == 0 : 0;
    const int is_call = PyUnicode_Check(kind) ? PyUnicode_CompareWithASCIIString(kind, "call") == 0 : 0;
    if (is_call) {
        // A 'call' carries its callable as the single item of the values tuple, so that all kinds
        // have the same outer shape.
        if (count != 1 || !PyCallable_Check(PyTuple_GetItem(values, 0)))
            return filter_error(i, "a 'call' takes a tuple (callable,)");
        out.kind = KeyFilter::Kind::test;
        out.test = python_condition(PyTuple_GetItem(values, 0), error);
        return true;
    }
    if (is_in) {
        out.kind = KeyFilter::Kind::in;
        for (Py_ssize_t v = 0; v < count; ++v) {
            PyObject* value = PyTuple_GetItem(values, v);
            // Texts and numbers go into separate lists, so ("5", 5) puts one entry in each: the
            // str is not converted to a number.
            if (PyUnicode_Check(value)) {
                Py_ssize_t length = 0;
                const char* utf8 = PyUnicode_AsUTF8AndSize(value, &length);
                if (utf8 == nullptr) return false;
                out.texts.emplace_back(utf8, static_cast<std::size_t>(length));
                continue;
            }
            FilterNumber number;
            switch (read_number(value, number)) {
                case NumberRead::number:
                    out.numbers.push_back(number);
                    break;
                case NumberRead::inexact:
                    break;  // no value of the data equals it
                case NumberRead::not_a_number:
                    return filter_type_error(i, "an 'in' value must be int, float or str", value);
                case NumberRead::error:
                    return false;
            }
        }
        return true;
    }
    if (is_range) {
        out.kind = KeyFilter::Kind::range;
        if (count != 2) return filter_error(i, "a 'range' takes a tuple (low, high), each a number or None");
        // Round 0 reads the low bound and round 1 the high one. None leaves that bound as the
        // KeyFilter was constructed, so (None, 10) sets only `high`.
        for (int end = 0; end < 2; ++end) {
            PyObject* bound = PyTuple_GetItem(values, end);
            if (bound == Py_None) continue;
            FilterNumber number;
            // Unlike for 'in', an inexact number is used here: the bound 2**64 + 1 is taken as
            // 2**64.
            const NumberRead read = read_number(bound, number);
            if (read == NumberRead::error) return false;
            if (read == NumberRead::not_a_number)
                return filter_type_error(i, "a 'range' bound must be int, float or None", bound);
            (end == 0 ? out.low : out.high) = number;
        }
        return true;
    }
    // Keeps an exception that is already set from being replaced by the message about the kind.
    if (PyErr_Occurred()) return false;
    PyErr_Format(PyExc_ValueError, "%s() argument 'filters' item %zd: the kind must be 'in', 'range' or 'call', not %R",
                 kReadObservations, i, kind);
    return false;
}

struct FiltersArgument {
    // Kept as it came: a filter can be checked only against the number of keys, which a converter
    // of a single argument does not see. make_query does the reading.
    PyObject* object = nullptr;
};

bool from_python(PyObject* object, const char*, const char*, FiltersArgument& out) {
    out.object = object;
    return true;
}

struct IndicesArgument {
    std::vector<std::uint32_t> indices;
    // Kept for the error message, as make_query checks two of these arguments in one loop and must
    // say which one was wrong.
    const char* name = nullptr;
};

bool from_python(PyObject* object, const char* function, const char* name, IndicesArgument& out) {
    out.name = name;
    return py::from_python(object, function, name, out.indices);
}

// Every argument checked against the keys, into a query.
bool make_query(const KeysArgument& keys, const FiltersArgument& filters, const IndicesArgument& needs_value,
                const IndicesArgument& required, const std::shared_ptr<ConditionError>& error,
                ObservationQuery& query) {
    // The keys come first because their number bounds every index that follows, in the filters and
    // in both index lists. On failure the query may be left half filled, and read_observations
    // then drops it.
    query.keys = keys.keys;
    const std::size_t key_count = query.keys.size();
    Ref items = sequence_tuple(filters.object, "filters", "tuples");
    if (!items) return false;
    const Py_ssize_t size = PyTuple_Size(items.get());
    for (Py_ssize_t i = 0; i < size; ++i)
        if (!read_filter(PyTuple_GetItem(items.get(), i), i, key_count, error, query.filters.emplace_back()))
            return false;
    for (const IndicesArgument* indices : {&needs_value, &required}) {
        // The address tells which argument this round handles, so both share one check but fill
        // their own list.
        std::vector<std::size_t>& target = indices == &needs_value ? query.needs_value : query.required;
        for (const std::uint32_t index : indices->indices) {
            if (index >= key_count) {
                PyErr_Format(PyExc_ValueError, "%s() argument '%s' holds %u, which is not the index of a key",
                             kReadObservations, indices->name, index);
                return false;
            }
            target.push_back(index);
        }
    }
    return true;
}

// The keys' workings of the calls on one kept MessageTables; never destroyed,
// like the tables they point into.
ObservationKeyCache& kept_key_cache(const MessageTables& tables) {
    static std::mutex mutex;
    // Keyed by address, which is sound only because kept_message_tables never destroys its tables:
    // a freed address could come back for other tables and bring up workings that do not belong to
    // them.
    static auto* caches = new std::map<const MessageTables*, std::unique_ptr<ObservationKeyCache>>();
    const std::lock_guard lock(mutex);
    // Looking up new tables adds an empty entry, filled just below. The cache itself lives behind
    // the pointer, so the returned reference stays valid after the lock is released and as the map
    // grows.
    std::unique_ptr<ObservationKeyCache>& cache = (*caches)[&tables];
    if (!cache) cache = std::make_unique<ObservationKeyCache>();
    return *cache;
}

PyObject* read_observations(const InputsArgument& inputs, const Path& tables, const Flag& definitions,
                            const KeysArgument& keys, const FiltersArgument& filters,
                            const IndicesArgument& needs_value, const IndicesArgument& required,
                            std::uint32_t workers) {
    if (workers == 0) {
        PyErr_Format(PyExc_ValueError, "%s() argument 'workers' must be at least 1", kReadObservations);
        return nullptr;
    }
    // Shared with each Python condition in the query, so it is still there whenever one of them
    // stores an exception.
    auto condition_error = std::make_shared<ConditionError>();
    ObservationQuery query;
    if (!make_query(keys, filters, needs_value, required, condition_error, query)) return nullptr;
    ObservationRows rows;
    try {
        // Runs without the GIL, so it uses only native data: the inputs, path, flag and query read
        // beforehand. Python is reached only through the conditions, which take the GIL
        // themselves.
        const auto job = [&] {
            MessageTables& message_tables = kept_message_tables(tables.native, definitions.value);
            return quorva::read_observations(inputs.inputs, message_tables, query, workers, kEngineRules,
                                             &kept_key_cache(message_tables));
        };
        rows = run_without_gil(input_bytes(inputs.inputs), job);
    } catch (const UnusableTables& error) {
        // Turned into a ValueError out here and not inside the job, since creating Python objects
        // needs the GIL. If the text cannot be made, the exception from that attempt stands.
        Ref text(new_str(error.text));
        if (text) PyErr_SetObject(PyExc_ValueError, text.get());
        return nullptr;
    }
    // Tested before the rows are handed out: after a condition raised, every value it was asked
    // about counted as failing, so the rows would be incomplete. They are dropped and the caller
    // sees the condition's own exception.
    if (condition_error->raise()) return nullptr;
    return new_observation_rows(std::move(rows));
}

}  // namespace

MessageTables& kept_message_tables(const std::string& path, bool definitions) {
    static std::mutex mutex;
    // Never destroyed: no call may find it gone while the process exits.
    static auto* kept = new std::map<std::pair<std::string, bool>, std::unique_ptr<MessageTables>>();
    // Held while the tables are constructed too, so two calls with the same new path make them
    // once; the price is that a call for other tables waits as well.
    const std::lock_guard lock(mutex);
    // The path is compared as text, so "tables" and "./tables" are two entries, and one path read
    // both as definitions and as a directory gives two more.
    auto found = kept->find({path, definitions});
    if (found == kept->end()) {
        // If construction throws, nothing has been stored yet, so the next call with this path
        // tries again.
        auto tables = std::make_unique<MessageTables>(definitions ? MessageTables::definitions(path, kEngineRules)
                                                                  : MessageTables::directory(path, kEngineRules));
        found = kept->emplace(std::make_pair(path, definitions), std::move(tables)).first;
    }
    // Valid without the lock, since the entry is never erased and the tables stay where they were
    // allocated.
    return *found->second;
}

PyObject* make_observation_rows_type() { return make_type(observation_rows_layout, observation_rows_type); }

PyMethodDef read_observations_function() noexcept {
    // The names belong to the parameters of read_observations by position, so a change in the
    // order of one needs the same change in the other.
    return module_function<"read_observations", read_observations, "inputs", "tables", "definitions", "keys",
                           "filters", "needs_value", "required", "workers">();
}

}  // namespace quorva::py
