// TableSet and its two entry classes, ElementDefinition and SequenceDefinition.
// Entry objects hold their own copies, so they outlive the table set they came
// from; Python cannot construct them.
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "../../core/tables/definitions.hpp"
#include "../../core/tables/eccodes.hpp"
#include "../../core/tables/expand.hpp"
#include "../../core/tables/wmo_csv.hpp"
#include "../../core/text.hpp"
#include "classes.hpp"
#include "entry.hpp"

namespace quorva::py {
namespace {

// Frees an object of a type built here or of a Python subclass of it.
template <class Object, class Field>
void destroy(PyObject* self, Field Object::*field) noexcept {
    // For an instance of a Python subclass this is the subclass, not the type built here. It is
    // read first because `self` is gone after the free below.
    PyTypeObject* type = Py_TYPE(self);
    (reinterpret_cast<Object*>(self)->*field).~Field();
    // Memory goes back through the type's own tp_free, the counterpart of the tp_alloc that create
    // uses; a subclass may have a different one from its base.
    auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free(self);
    // An instance holds a reference to its heap type. It is given back last, since dropping it may
    // destroy the type.
    Py_DECREF(type);
}

// Allocates an instance of `type` and moves `value` into its field.
template <class Object, class Field>
PyObject* create(PyTypeObject* type, Field Object::*field, Field&& value) {
    // Allocating through the type passed in gives a subclass instance its full size. tp_alloc also
    // sets the reference count to one and takes the reference to the type that destroy releases.
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (self == nullptr) return nullptr;
    // Field is deduced from the member pointer as well, so `value` binds to rvalues only and a
    // caller that wants to keep its original must pass an explicit copy. The field is raw memory
    // until this line, hence placement new.
    new (&(reinterpret_cast<Object*>(self)->*field)) Field(std::move(value));
    return self;
}

// ---- ElementDefinition ----------------------------------------------------

struct ElementObject {
    // The header must stay the first member: the casts between PyObject* and this struct rely on
    // both having the same address.
    PyObject_HEAD
    ElementDefinition element;
};

PyTypeObject* element_type = nullptr;

const ElementDefinition& element_of(PyObject* self) { return reinterpret_cast<ElementObject*>(self)->element; }

void element_dealloc(PyObject* self) noexcept { destroy(self, &ElementObject::element); }

PyObject* element_repr(PyObject* self) {
    const ElementDefinition& e = element_of(self);
    return new_str("ElementDefinition(" + format_code(e.code) + ", name=" + quoted(e.name) + ")");
}

template <auto Field>
PyObject* get_element_text(PyObject* self) {
    return new_str(element_of(self).*Field);
}
PyObject* get_element_code(PyObject* self) { return PyLong_FromUnsignedLong(element_of(self).code); }
PyObject* get_element_scale(PyObject* self) { return PyLong_FromLong(element_of(self).scale); }
// Goes through long long because long has only 32 bits on some platforms, Windows among them.
PyObject* get_element_reference(PyObject* self) { return PyLong_FromLongLong(element_of(self).reference); }
PyObject* get_element_width(PyObject* self) { return PyLong_FromLong(element_of(self).width); }

// Carries its own end entry, unlike table_set_attributes, because no module adds attributes to
// this class.
PyGetSetDef element_getset[] = {
    attribute<"code", get_element_code>(),
    attribute<"abbreviation", get_element_text<&ElementDefinition::abbreviation>>(),
    attribute<"element_type", get_element_text<&ElementDefinition::element_type>>(),
    attribute<"name", get_element_text<&ElementDefinition::name>>(),
    attribute<"unit", get_element_text<&ElementDefinition::unit>>(),
    attribute<"scale", get_element_scale>(),
    attribute<"reference", get_element_reference>(),
    attribute<"width", get_element_width>(),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot element_slots[] = {
    slot<Py_tp_dealloc, element_dealloc>(),
    slot<Py_tp_repr, element_repr>(),
    {Py_tp_getset, element_getset},
    {0, nullptr},
};


// ---- SequenceDefinition ---------------------------------------------------

struct SequenceObject {
    PyObject_HEAD
    SequenceDefinition sequence;
};

PyTypeObject* sequence_type = nullptr;

const SequenceDefinition& sequence_of(PyObject* self) { return reinterpret_cast<SequenceObject*>(self)->sequence; }

void sequence_dealloc(PyObject* self) noexcept { destroy(self, &SequenceObject::sequence); }

PyObject* sequence_repr(PyObject* self) {
    const SequenceDefinition& s = sequence_of(self);
    // The members are written with std::to_string, so they get no leading zeros: 1001 and 1002
    // give members=[1001, 1002], and an empty sequence gives members=[].
    std::string text = "SequenceDefinition(" + format_code(s.code) + ", members=[";
    for (std::size_t i = 0; i < s.members.size(); ++i) {
        if (i != 0) text += ", ";
        text += std::to_string(s.members[i]);
    }
    text += "])";
    return new_str(text);
}

PyObject* get_sequence_code(PyObject* self) { return PyLong_FromUnsignedLong(sequence_of(self).code); }
// Each read builds a new list, so changing it in Python leaves the definition as it was.
PyObject* get_sequence_members(PyObject* self) { return new_int_list(sequence_of(self).members); }

PyGetSetDef sequence_getset[] = {
    attribute<"code", get_sequence_code>(),
    attribute<"members", get_sequence_members>(),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot sequence_slots[] = {
    slot<Py_tp_dealloc, sequence_dealloc>(),
    slot<Py_tp_repr, sequence_repr>(),
    {Py_tp_getset, sequence_getset},
    {0, nullptr},
};


// ---- TableSet -------------------------------------------------------------

struct TableSetObject {
    PyObject_HEAD
    TableSet tables;
};

PyTypeObject* table_set_type = nullptr;
// The rules the loaders load under.
Rules loading_rules;

const TableSet& tables_of(PyObject* self) { return reinterpret_cast<TableSetObject*>(self)->tables; }

// Makes a plain TableSet in every case: the loaders are static methods and receive no class, so
// calling one on a subclass does not return an instance of that subclass.
PyObject* new_table_set_object(TableSet&& tables) {
    return create(table_set_type, &TableSetObject::tables, std::move(tables));
}

// Uses the type being called, so a subclass gets its own instance, holding an empty table set. The
// constructor declares no parameters, so a subclass that wants arguments must override __new__ as
// well as __init__.
PyObject* table_set_new(PyTypeObject* type) { return create(type, &TableSetObject::tables, TableSet()); }

void table_set_dealloc(PyObject* self) noexcept { destroy(self, &TableSetObject::tables); }

PyObject* table_set_repr(PyObject* self) {
    const TableSet& t = tables_of(self);
    const std::string text = "TableSet(elements=" + std::to_string(t.element_count()) +
                             ", sequences=" + std::to_string(t.sequence_count()) + ")";
    return new_str(text);
}

PyObject* get_element_count(PyObject* self) { return PyLong_FromSize_t(tables_of(self).element_count()); }
PyObject* get_sequence_count(PyObject* self) { return PyLong_FromSize_t(tables_of(self).sequence_count()); }

PyObject* table_set_get_element(PyObject* self, Code code) {
    const ElementDefinition* element = tables_of(self).element(code);
    // An unknown code is an ordinary answer, None, and not an exception.
    if (element == nullptr) Py_RETURN_NONE;
    // create moves from what it is given, so the entry is copied first and the table set keeps its
    // own.
    return create(element_type, &ElementObject::element, ElementDefinition(*element));
}

PyObject* table_set_get_sequence(PyObject* self, Code code) {
    const SequenceDefinition* sequence = tables_of(self).sequence(code);
    if (sequence == nullptr) Py_RETURN_NONE;
    return create(sequence_type, &SequenceObject::sequence, SequenceDefinition(*sequence));
}

// `raw` has already been checked to fit 64 unsigned bits, so a negative number raises before this
// body runs. A code or value without a meaning gives None.
PyObject* table_set_get_meaning(PyObject* self, Code code, std::uint64_t raw) {
    const std::string* meaning = tables_of(self).code_meaning(code, raw);
    if (meaning == nullptr) Py_RETURN_NONE;
    return new_str(*meaning);
}

PyObject* table_set_expand(PyObject* self, const std::vector<Code>& descriptors) {
    // An exception thrown while expanding passes straight through to the error boundary, before
    // any list has been made.
    return new_int_list(expand_descriptors(tables_of(self), descriptors));
}

// The loaders build the whole table set before an object is made, so a
// failure leaves nothing behind.
PyObject* table_set_from_eccodes(const Path& path) {
    return new_table_set_object(from_eccodes_dir(path.native, loading_rules));
}

PyObject* table_set_from_bufr4_45(const Path& path) {
    return new_table_set_object(from_bufr4_45_dir(path.native, loading_rules));
}

// `message` cannot be null here: the body runs only after from_python has accepted the argument
// and set the pointer. It points into the Python object, which the caller's arguments keep alive
// during the call.
PyObject* table_set_from_definitions(const Path& path, const BufrMessage* message) {
    return new_table_set_object(from_eccodes_definitions(path.native, *message, loading_rules));
}

const PyGetSetDef table_set_attributes[] = {
    attribute<"element_count", get_element_count>(),
    attribute<"sequence_count", get_sequence_count>(),
};

// Its attributes, the module's own and the end of the table; the class keeps
// pointing into it.
std::vector<PyGetSetDef> table_set_getset;

// Each entry must name exactly as many parameters as its body takes after self, in the same order.
// convert_and_call indexes the bound arguments by the body's parameters, so a missing name would
// have it read past them.
PyMethodDef table_set_methods[] = {
    static_method<"from_eccodes", table_set_from_eccodes, "path">(),
    static_method<"from_bufr4_45", table_set_from_bufr4_45, "path">(),
    static_method<"from_definitions", table_set_from_definitions, "path", "message">(),
    method<"get_element", table_set_get_element, "code">(),
    method<"get_sequence", table_set_get_sequence, "code">(),
    method<"get_meaning", table_set_get_meaning, "code", "raw">(),
    method<"expand", table_set_expand, "descriptors">(),
    {nullptr, nullptr, 0, nullptr},
};



}  // namespace

PyObject* make_element_definition_type(const char* name) {
    // The flag stops Python from calling the class, while create still works because it goes to
    // tp_alloc directly.
    const TypeLayout layout = {
        name, sizeof(ElementObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, element_slots,
    };
    return make_type(layout, element_type);
}

PyObject* make_sequence_definition_type(const char* name) {
    const TypeLayout layout = {
        name, sizeof(SequenceObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, sequence_slots,
    };
    return make_type(layout, sequence_type);
}

PyObject* make_table_set_type(const char* name, const Rules& rules, std::span<const PyGetSetDef> extra) {
    // Copied, so the caller's rules need not outlive this call. All three loaders read this one
    // copy, whichever object or subclass they are called on.
    loading_rules = rules;
    table_set_getset.assign(std::begin(table_set_attributes), std::end(table_set_attributes));
    table_set_getset.insert(table_set_getset.end(), extra.begin(), extra.end());
    // The vector must be complete before its data() goes into the slots; growing it afterwards
    // could move the entries away from under the class.
    table_set_getset.push_back(kEndOfAttributes);
    // The constructor's text signature names the class.
    using TableSetConstructor = Constructor<"TableSet", table_set_new>;
    PyType_Slot slots[] = {
        TableSetConstructor::new_slot(),
        TableSetConstructor::doc_slot(),
        slot<Py_tp_dealloc, table_set_dealloc>(),
        slot<Py_tp_repr, table_set_repr>(),
        {Py_tp_getset, table_set_getset.data()},
        {Py_tp_methods, table_set_methods},
        {0, nullptr},
    };
    // Py_TPFLAGS_BASETYPE permits Python subclasses, which is why allocation and release go
    // through the slots of the actual type.
    const TypeLayout layout = {name, sizeof(TableSetObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
    return make_type(layout, table_set_type);
}

// Does no type check; the caller must already know that `self` is a TableSet or a subclass
// instance.
const TableSet& table_set_of(PyObject* self) { return tables_of(self); }

bool from_python(PyObject* object, const char* function, const char* name, const TableSet*& out) {
    if (!PyObject_TypeCheck(object, table_set_type)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be TableSet", function, name);
        return false;
    }
    // No reference is taken, so the table set is valid only as long as the caller holds `object`.
    out = &tables_of(object);
    return true;
}

}  // namespace quorva::py
