// The parsed-message class: read-only header fields of one parsed message.
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "classes.hpp"
#include "entry.hpp"

namespace quorva::py {
namespace {

// The C++ record sits inside the Python object's own memory, so its lifetime is handled by hand:
// new_message_object constructs it with placement new and message_dealloc calls its destructor.
struct MessageObject {
    PyObject_HEAD
    BufrMessage record;
};

// Null until make_message_type has run; new_message_object and from_python both read it, so the
// class must be made first.
PyTypeObject* message_type = nullptr;
// The class's own name, for its representation and for argument errors.
const char* message_class = "";

const BufrMessage& record_of(PyObject* self) { return reinterpret_cast<MessageObject*>(self)->record; }

// Objects come from PyObject_Malloc and the class does not allow subclasses, so PyObject_Free is
// the matching release. The type is read before the memory goes, and the reference an instance
// holds on its heap type is dropped last.
void message_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<MessageObject*>(self)->record.~BufrMessage();
    PyObject_Free(self);
    Py_DECREF(type);
}

PyObject* message_repr(PyObject* self) {
    const BufrMessage& m = record_of(self);
    // Codes print as plain integers without padding: edition 4, length 94, one subset and codes
    // 1001 and 12101 give (edition=4, length=94, subsets=1, descriptors=[1001, 12101]) after the
    // class name.
    std::string text = std::string(message_class) + "(edition=" + std::to_string(m.edition) + ", length=" + std::to_string(m.total_length) +
                       ", subsets=" + std::to_string(m.number_of_subsets) + ", descriptors=[";
    for (std::size_t i = 0; i < m.unexpanded_descriptors.size(); ++i) {
        if (i != 0) text += ", ";
        text += std::to_string(m.unexpanded_descriptors[i]);
    }
    text += "])";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

template <auto Field>
PyObject* get_unsigned(PyObject* self) {
    return PyLong_FromUnsignedLongLong(record_of(self).*Field);
}

template <auto Field>
PyObject* get_bool(PyObject* self) {
    return PyBool_FromLong(record_of(self).*Field);
}

PyObject* get_descriptors(PyObject* self) { return new_int_list(record_of(self).unexpanded_descriptors); }

// One token gives both the attribute name and the member pointer, so renaming a field of
// BufrMessage also renames the attribute Python sees.
#define UNSIGNED_FIELD(name) attribute<#name, get_unsigned<&BufrMessage::name>>()
#define BOOL_FIELD(name) attribute<#name, get_bool<&BufrMessage::name>>()

const PyGetSetDef message_fields[] = {
    UNSIGNED_FIELD(total_length),
    UNSIGNED_FIELD(edition),
    UNSIGNED_FIELD(section1_length),
    UNSIGNED_FIELD(master_table_number),
    UNSIGNED_FIELD(originating_centre),
    UNSIGNED_FIELD(originating_subcentre),
    UNSIGNED_FIELD(update_sequence_number),
    BOOL_FIELD(local_section_present),
    UNSIGNED_FIELD(data_category),
    UNSIGNED_FIELD(international_data_subcategory),
    UNSIGNED_FIELD(local_data_subcategory),
    UNSIGNED_FIELD(master_tables_version_number),
    UNSIGNED_FIELD(local_tables_version_number),
    UNSIGNED_FIELD(typical_year),
    UNSIGNED_FIELD(typical_month),
    UNSIGNED_FIELD(typical_day),
    UNSIGNED_FIELD(typical_hour),
    UNSIGNED_FIELD(typical_minute),
    UNSIGNED_FIELD(typical_second),
    UNSIGNED_FIELD(section2_length),
    UNSIGNED_FIELD(section3_length),
    UNSIGNED_FIELD(number_of_subsets),
    BOOL_FIELD(observed_data),
    BOOL_FIELD(compressed_data),
    attribute<"unexpanded_descriptors", get_descriptors>(),
    UNSIGNED_FIELD(section4_length),
    UNSIGNED_FIELD(section4_data_offset),
    UNSIGNED_FIELD(section4_data_length),
};

// The fields, the module's own attributes and the end of the table; the class
// keeps pointing into it.
std::vector<PyGetSetDef> message_getset;

#undef UNSIGNED_FIELD
#undef BOOL_FIELD

}  // namespace

PyObject* make_message_type(const char* name, std::span<const PyGetSetDef> extra, PyMethodDef* methods) {
    // "pkg.Message" yields "Message". The result points into `name` instead of copying it, so that
    // text must outlive the class.
    const char* dot = std::strrchr(name, '.');
    message_class = dot == nullptr ? name : dot + 1;
    message_getset.assign(std::begin(message_fields), std::end(message_fields));
    message_getset.insert(message_getset.end(), extra.begin(), extra.end());
    // The end entry goes in before data() is taken below: a later insertion could reallocate the
    // vector and leave the class with a dangling pointer.
    message_getset.push_back(kEndOfAttributes);
    PyType_Slot slots[] = {
        slot<Py_tp_dealloc, message_dealloc>(),
        slot<Py_tp_repr, message_repr>(),
        {Py_tp_getset, message_getset.data()},
        // Without methods this entry ends the table early.
        {methods == nullptr ? 0 : Py_tp_methods, methods},
        {0, nullptr},
    };
    const TypeLayout layout = {
        name, sizeof(MessageObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots,
    };
    return make_type(layout, message_type);
}

const BufrMessage& message_of(PyObject* self) { return record_of(self); }

PyObject* new_message_object(BufrMessage&& record) {
    auto* self = static_cast<MessageObject*>(PyObject_Malloc(sizeof(MessageObject)));
    if (self == nullptr) return PyErr_NoMemory();
    PyObject_Init(reinterpret_cast<PyObject*>(self), message_type);
    // PyObject_Malloc returns raw memory, so the record has to be constructed here; assigning to
    // it would act on an object that does not exist yet.
    new (&self->record) BufrMessage(std::move(record));
    return reinterpret_cast<PyObject*>(self);
}

bool from_python(PyObject* object, const char* function, const char* name, const BufrMessage*& out) {
    if (!PyObject_TypeCheck(object, message_type)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s", function, name, message_class);
        return false;
    }
    // Borrowed: the pointer reaches into the object and holds only while the caller keeps that
    // object alive.
    out = &record_of(object);
    return true;
}

}  // namespace quorva::py
