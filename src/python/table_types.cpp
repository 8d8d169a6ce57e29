// TableSet and its two entry classes, ElementDefinition and SequenceDefinition.
// Entry objects hold their own copies, so they outlive the table set they came
// from; Python cannot construct them.
#include <new>
#include <string>
#include <vector>

#include "../core/tables/definitions.hpp"
#include "../core/tables/eccodes.hpp"
#include "../core/tables/expand.hpp"
#include "../core/tables/wmo_csv.hpp"
#include "../core/text.hpp"
#include "convert.hpp"
#include "types.hpp"

namespace quorva::py {
namespace {

// Converts a fastcall function to the pointer type that PyMethodDef stores. The flags in the same
// entry must match the real signature, since the compiler can no longer check it.
#define FASTCALL_FUNCTION(function) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function))

// Bytes that are not valid UTF-8 become U+FFFD instead of raising UnicodeDecodeError, so badly
// encoded table text can still be read.
PyObject* new_str(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// Frees an object of a type built here or of a Python subclass of it.
template <class Object, class Field>
void destroy(PyObject* self, Field Object::*field) {
    // Read before the memory is freed, because self cannot be used after that.
    PyTypeObject* type = Py_TYPE(self);
    (reinterpret_cast<Object*>(self)->*field).~Field();
    // Python's free function releases raw memory and runs no C++ destructor, which is why the
    // field is destroyed by hand first. Taking the slot from the actual type pairs it with that
    // type's allocator.
    auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free(self);
    // An instance of a heap type holds a reference to its type. It is dropped last, since the type
    // must still exist while its free slot is in use.
    Py_DECREF(type);
}

// Allocates an instance of `type` and moves `value` into its field.
template <class Object, class Field>
PyObject* create(PyTypeObject* type, Field Object::*field, Field&& value) {
    // Uses the allocator of the type passed in, so an instance of a Python subclass gets its own,
    // possibly larger, size.
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    // No field has been constructed at this point, and value has not been moved from.
    if (self == nullptr) return nullptr;
    // The allocator returns zeroed memory in which no C++ object exists yet, so the field is
    // constructed in place. Plain assignment would treat those zeros as a live object. The
    // destructor call in destroy is the counterpart of this line.
    new (&(reinterpret_cast<Object*>(self)->*field)) Field(std::move(value));
    return self;
}

// ---- ElementDefinition ----------------------------------------------------

struct ElementObject {
    // The header has to come first, because the casts between PyObject* and the object struct rely
    // on a shared address.
    PyObject_HEAD
    ElementDefinition element;
};

// Set by make_element_definition_type and used by get_element to create its results.
PyTypeObject* element_type = nullptr;

// Casts without checking the type; self arrives through this type's own slots and getters, where
// Python has already matched it.
const ElementDefinition& element_of(PyObject* self) { return reinterpret_cast<ElementObject*>(self)->element; }

void element_dealloc(PyObject* self) { destroy(self, &ElementObject::element); }

// The strings built here can throw, and a C++ exception must not pass into the interpreter, hence
// guarded. The name goes through quoted, so quotes and control characters in it appear escaped.
PyObject* element_repr(PyObject* self) {
    return guarded([&] {
        const ElementDefinition& e = element_of(self);
        return new_str("ElementDefinition(" + format_code(e.code) + ", name=" + quoted(e.name) + ")");
    });
}

// The member pointer is a template argument, so each text attribute gets a function of its own
// with the plain getter signature and the closure argument stays unused.
template <auto Field>
PyObject* get_element_text(PyObject* self, void*) {
    return new_str(element_of(self).*Field);
}
PyObject* get_element_code(PyObject* self, void*) { return PyLong_FromUnsignedLong(element_of(self).code); }
PyObject* get_element_scale(PyObject* self, void*) { return PyLong_FromLong(element_of(self).scale); }
// References are read as 64-bit integers, so the long long conversion keeps them whole where long
// has only 32 bits.
PyObject* get_element_reference(PyObject* self, void*) { return PyLong_FromLongLong(element_of(self).reference); }
PyObject* get_element_width(PyObject* self, void*) { return PyLong_FromLong(element_of(self).width); }

// No entry has a setter: Python sees an element as read-only.
PyGetSetDef element_getset[] = {
    {"code", get_element_code, nullptr, nullptr, nullptr},
    {"abbreviation", get_element_text<&ElementDefinition::abbreviation>, nullptr, nullptr, nullptr},
    {"element_type", get_element_text<&ElementDefinition::element_type>, nullptr, nullptr, nullptr},
    {"name", get_element_text<&ElementDefinition::name>, nullptr, nullptr, nullptr},
    {"unit", get_element_text<&ElementDefinition::unit>, nullptr, nullptr, nullptr},
    {"scale", get_element_scale, nullptr, nullptr, nullptr},
    {"reference", get_element_reference, nullptr, nullptr, nullptr},
    {"width", get_element_width, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot element_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(element_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(element_repr)},
    {Py_tp_getset, element_getset},
    {0, nullptr},
};

// DISALLOW_INSTANTIATION makes a call of the class from Python raise TypeError. create still
// works, since it goes straight to the allocator. Without the BASETYPE flag the class cannot be
// subclassed either.
PyType_Spec element_type_spec = {
    "_quorva.ElementDefinition",
    sizeof(ElementObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    element_slots,
};

// ---- SequenceDefinition ---------------------------------------------------

struct SequenceObject {
    PyObject_HEAD
    SequenceDefinition sequence;
};

// Set by make_sequence_definition_type and used by get_sequence.
PyTypeObject* sequence_type = nullptr;

const SequenceDefinition& sequence_of(PyObject* self) { return reinterpret_cast<SequenceObject*>(self)->sequence; }

void sequence_dealloc(PyObject* self) { destroy(self, &SequenceObject::sequence); }

PyObject* sequence_repr(PyObject* self) {
    return guarded([&] {
        const SequenceDefinition& s = sequence_of(self);
        std::string text = "SequenceDefinition(" + format_code(s.code) + ", members=[";
        // The separator precedes every member but the first, so an empty list prints as [].
        // Members are printed as plain integers without leading zeros: a member 012101 appears as
        // 12101.
        for (std::size_t i = 0; i < s.members.size(); ++i) {
            if (i != 0) text += ", ";
            text += std::to_string(s.members[i]);
        }
        text += "])";
        return new_str(text);
    });
}

PyObject* get_sequence_code(PyObject* self, void*) { return PyLong_FromUnsignedLong(sequence_of(self).code); }
// Builds a new list on each access, so changing it in Python does not alter the stored members.
PyObject* get_sequence_members(PyObject* self, void*) { return new_int_list(sequence_of(self).members); }

PyGetSetDef sequence_getset[] = {
    {"code", get_sequence_code, nullptr, nullptr, nullptr},
    {"members", get_sequence_members, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot sequence_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(sequence_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(sequence_repr)},
    {Py_tp_getset, sequence_getset},
    {0, nullptr},
};

// As with elements, instances come only from create, and Python can neither construct nor subclass
// the type.
PyType_Spec sequence_type_spec = {
    "_quorva.SequenceDefinition",
    sizeof(SequenceObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    sequence_slots,
};

// ---- TableSet -------------------------------------------------------------

struct TableSetObject {
    // The set is held by value, so its tables live exactly as long as the Python object.
    PyObject_HEAD
    TableSet tables;
};

// Used for two things: the loaders create their results with it, and table_set_of checks arguments
// against it.
PyTypeObject* table_set_type = nullptr;

// Gives const access, and the methods and getters below all go through it, so a set does not
// change once its object exists.
const TableSet& tables_of(PyObject* self) { return reinterpret_cast<TableSetObject*>(self)->tables; }

// Uses the base type in every case, so a loader called through a Python subclass still returns a
// plain TableSet.
PyObject* new_table_set_object(TableSet&& tables) {
    return create(table_set_type, &TableSetObject::tables, std::move(tables));
}

PyObject* table_set_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // kwargs is null when no keywords were passed, so it is tested before its size is taken. A
    // subclass whose constructor takes arguments has to override __new__, as they would be refused
    // here.
    if (PyTuple_Size(args) != 0 || (kwargs != nullptr && PyDict_Size(kwargs) != 0)) {
        PyErr_SetString(PyExc_TypeError, "TableSet() takes no arguments");
        return nullptr;
    }
    // Gives an empty set. The type passed in may be a subclass, so it is used instead of
    // table_set_type.
    return create(type, &TableSetObject::tables, TableSet());
}

void table_set_dealloc(PyObject* self) { destroy(self, &TableSetObject::tables); }

PyObject* table_set_repr(PyObject* self) {
    const TableSet& t = tables_of(self);
    const std::string text = "TableSet(elements=" + std::to_string(t.element_count()) +
                             ", sequences=" + std::to_string(t.sequence_count()) + ")";
    return new_str(text);
}

PyObject* get_element_count(PyObject* self, void*) { return PyLong_FromSize_t(tables_of(self).element_count()); }
PyObject* get_sequence_count(PyObject* self, void*) { return PyLong_FromSize_t(tables_of(self).sequence_count()); }

// The limit is checked on the 64-bit value before the cast, so a code that is too large raises
// instead of being cut to 32 bits. On failure out keeps its old value.
bool as_code(PyObject* object, Code& out) {
    std::uint64_t value = 0;
    if (!as_unsigned(object, 0xFFFFFFFFu, value)) return false;
    out = static_cast<Code>(value);
    return true;
}

PyObject* table_set_get_element(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg[1];
    Code code = 0;
    if (!bind_arguments("get_element", args, nargs, kwnames, {"code"}, arg) || !as_code(arg[0], code)) return nullptr;
    const ElementDefinition* element = tables_of(self).element(code);
    // An unknown code is an ordinary result and gives None, not an exception.
    if (element == nullptr) Py_RETURN_NONE;
    // The explicit copy is a temporary that create can move from, which leaves the entry in the
    // set untouched. Copying can throw, so it happens inside guarded.
    return guarded([&] { return create(element_type, &ElementObject::element, ElementDefinition(*element)); });
}

PyObject* table_set_get_sequence(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg[1];
    Code code = 0;
    if (!bind_arguments("get_sequence", args, nargs, kwnames, {"code"}, arg) || !as_code(arg[0], code)) return nullptr;
    // The pointer refers to the set's own entry; the object returned to Python gets a copy of it.
    const SequenceDefinition* sequence = tables_of(self).sequence(code);
    if (sequence == nullptr) Py_RETURN_NONE;
    return guarded([&] { return create(sequence_type, &SequenceObject::sequence, SequenceDefinition(*sequence)); });
}

PyObject* table_set_get_meaning(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg[2];
    Code code = 0;
    std::uint64_t raw = 0;
    // The bound for raw is all 64 bits set, so the whole unsigned range is accepted, while code is
    // limited to 32 bits.
    if (!bind_arguments("get_meaning", args, nargs, kwnames, {"code", "raw"}, arg) || !as_code(arg[0], code) ||
        !as_unsigned(arg[1], ~std::uint64_t{0}, raw))
        return nullptr;
    const std::string* meaning = tables_of(self).code_meaning(code, raw);
    // A missing meaning gives None, as in the two lookups above.
    if (meaning == nullptr) Py_RETURN_NONE;
    return new_str(*meaning);
}

// Expands against the tables already in memory, whereas the module function expand_descriptors
// loads a directory on each call.
PyObject* table_set_expand(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg[1];
    std::vector<Code> codes;
    if (!bind_arguments("expand", args, nargs, kwnames, {"descriptors"}, arg) ||
        !as_code_list("expand", "descriptors", arg[0], codes))
        return nullptr;
    return guarded([&] { return new_int_list(expand_descriptors(tables_of(self), codes)); });
}

// The loaders build the whole table set before an object is made, so a
// failure leaves nothing behind.
PyObject* table_set_from_eccodes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg[1];
    std::string path;
    if (!bind_arguments("from_eccodes", args, nargs, kwnames, {"path"}, arg) ||
        !as_path("from_eccodes", "path", arg[0], path))
        return nullptr;
    return guarded([&] { return new_table_set_object(from_eccodes_dir(path)); });
}

PyObject* table_set_from_bufr4_45(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg[1];
    std::string path;
    if (!bind_arguments("from_bufr4_45", args, nargs, kwnames, {"path"}, arg) ||
        !as_path("from_bufr4_45", "path", arg[0], path))
        return nullptr;
    // No rules are passed, so the default strict ones apply; this loader gives the same result
    // with others.
    return guarded([&] { return new_table_set_object(from_bufr4_45_dir(path)); });
}

PyObject* table_set_from_definitions(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg[2];
    std::string path;
    if (!bind_arguments("from_definitions", args, nargs, kwnames, {"path", "message"}, arg) ||
        !as_path("from_definitions", "path", arg[0], path))
        return nullptr;
    // Borrows the record from the Python message, which the caller keeps alive for the call.
    // Unlike the other two loaders, this one needs a parsed message beside the path.
    const BufrMessage* message = message_record("from_definitions", "message", arg[1]);
    if (message == nullptr) return nullptr;
    return guarded([&] { return new_table_set_object(from_eccodes_definitions(path, *message)); });
}

PyGetSetDef table_set_getset[] = {
    {"element_count", get_element_count, nullptr, nullptr, nullptr},
    {"sequence_count", get_sequence_count, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// bind_arguments expects exactly this calling form, so a method added to the table needs one of
// these two flag sets.
constexpr int kMethod = METH_FASTCALL | METH_KEYWORDS;
constexpr int kStatic = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;

// In the doc strings $self marks the bound instance, which Python leaves out of the displayed
// signature. The static loaders have no such parameter.
PyMethodDef table_set_methods[] = {
    {"from_eccodes", FASTCALL_FUNCTION(table_set_from_eccodes), kStatic, "from_eccodes(path)\n--\n\n"},
    {"from_bufr4_45", FASTCALL_FUNCTION(table_set_from_bufr4_45), kStatic, "from_bufr4_45(path)\n--\n\n"},
    {"from_definitions", FASTCALL_FUNCTION(table_set_from_definitions), kStatic,
     "from_definitions(path, message)\n--\n\n"},
    {"get_element", FASTCALL_FUNCTION(table_set_get_element), kMethod, "get_element($self, code)\n--\n\n"},
    {"get_sequence", FASTCALL_FUNCTION(table_set_get_sequence), kMethod, "get_sequence($self, code)\n--\n\n"},
    {"get_meaning", FASTCALL_FUNCTION(table_set_get_meaning), kMethod, "get_meaning($self, code, raw)\n--\n\n"},
    {"expand", FASTCALL_FUNCTION(table_set_expand), kMethod, "expand($self, descriptors)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot table_set_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(table_set_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(table_set_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(table_set_repr)},
    {Py_tp_getset, table_set_getset},
    {Py_tp_methods, table_set_methods},
    {Py_tp_doc, const_cast<char*>("TableSet()\n--\n\n")},
    {0, nullptr},
};

// BASETYPE allows Python subclasses, which is why creation and destruction work from the object's
// actual type. The size given here is therefore the least an instance can have.
PyType_Spec table_set_type_spec = {
    "_quorva.TableSet",
    sizeof(TableSetObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    table_set_slots,
};

#undef FASTCALL_FUNCTION

}  // namespace

// Hands its new reference to the caller and keeps only a borrowed pointer, valid while the module
// holds the type. If creation fails, both are null and the exception is set.
PyObject* make_element_definition_type() {
    PyObject* type = PyType_FromSpec(&element_type_spec);
    element_type = reinterpret_cast<PyTypeObject*>(type);
    return type;
}

PyObject* make_sequence_definition_type() {
    PyObject* type = PyType_FromSpec(&sequence_type_spec);
    sequence_type = reinterpret_cast<PyTypeObject*>(type);
    return type;
}

// Has to run before a loader creates a set or table_set_of checks an argument, as both read the
// pointer stored here.
PyObject* make_table_set_type() {
    PyObject* type = PyType_FromSpec(&table_set_type_spec);
    table_set_type = reinterpret_cast<PyTypeObject*>(type);
    return type;
}

// Lets functions in other files reach the tables inside a Python argument. Subclass instances are
// accepted. The result points into object, so it is valid only while the caller keeps that object
// alive.
const TableSet* table_set_of(const char* function, const char* name, PyObject* object) {
    if (!PyObject_TypeCheck(object, table_set_type)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be TableSet", function, name);
        return nullptr;
    }
    return &tables_of(object);
}

}  // namespace quorva::py
