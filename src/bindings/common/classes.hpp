// The classes both modules have: a parsed message, a table set and the two
// classes of its entries. Each module builds them at initialisation under its
// own names, with the attributes and methods of its own surface added, and
// loads tables under its own rules. The types are kept per module: each
// module is a library of its own with its own copy of this code.
#pragma once

#include "handle.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../../core/message.hpp"
#include "../../core/rules.hpp"
#include "../../core/tables/table_set.hpp"

namespace quorva::py {

// CPython's description of a heap type: name, size, flags and slots.
using TypeLayout = PyType_Spec;

// Builds a class from `layout` and keeps it in `kept`. Every class is immutable:
// the decoder's results must not change behaviour behind their readers' backs.
PyObject* make_type(const TypeLayout& layout, PyTypeObject*& kept);

// The end of a PyGetSetDef or PyMethodDef table.
inline constexpr PyGetSetDef kEndOfAttributes{nullptr, nullptr, nullptr, nullptr, nullptr};
inline constexpr PyMethodDef kEndOfMethods{nullptr, nullptr, 0, nullptr};

// The parsed-message class `name` ("module.Class", a literal): the header
// fields of BufrMessage as read-only attributes, then `extra`, and `methods`
// (nullptr: none).
PyObject* make_message_type(const char* name, std::span<const PyGetSetDef> extra, PyMethodDef* methods);
// A new object of that class holding `record`.
PyObject* new_message_object(BufrMessage&& record);
const BufrMessage& message_of(PyObject* self);

// The classes of table entries and of the table set, named like the message
// class. The loaders of the table set load under `rules`; `extra` attributes
// follow its own.
PyObject* make_element_definition_type(const char* name);
PyObject* make_sequence_definition_type(const char* name);
PyObject* make_table_set_type(const char* name, const Rules& rules, std::span<const PyGetSetDef> extra);
const TableSet& table_set_of(PyObject* self);

// One class of a module: its name there and the function that builds it.
struct ClassEntry {
    const char* name;
    PyObject* (*make)();
};

// A module from `definition`: the interrupt hook installed (the core polls it
// in long calls), then the classes in the order given, then `functions`.
PyObject* create_module(PyModuleDef& definition, std::span<const ClassEntry> classes, PyMethodDef* functions);

// Text as a str, invalid UTF-8 replaced; a tuple of such strs, those of
// `first` then those of `second`.
PyObject* new_str(std::string_view text);
PyObject* new_str_tuple(std::span<const std::string> first, std::span<const std::string> second = {});

}  // namespace quorva::py
