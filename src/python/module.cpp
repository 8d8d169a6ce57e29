// The _quorva module: registration of its classes and functions, and the four
// message functions.
#include <vector>

#include "../core/interrupt.hpp"
#include "../core/message.hpp"
#include "convert.hpp"
#include "functions.hpp"
#include "types.hpp"

namespace quorva::py {
namespace {

// Borrows the string's memory, so content must stay alive and unchanged while the view is in use.
Bytes as_bytes_view(const std::string& content) {
    return {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()};
}

// Parses every message before creating the list, so a single bad message raises and no partial
// list is returned.
PyObject* new_message_list(Bytes buffer) {
    const std::vector<MessageRange> ranges = split_messages(buffer);
    std::vector<BufrMessage> records;
    records.reserve(ranges.size());
    for (const MessageRange& range : ranges) records.push_back(parse_message(buffer.subspan(range.offset, range.length)));
    // Ref owns the list until release, so the early return in the loop frees it together with the
    // items already stored.
    Ref list(PyList_New(static_cast<Py_ssize_t>(records.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < records.size(); ++i) {
        PyObject* item = new_message_object(std::move(records[i]));
        if (item == nullptr) return nullptr;
        // PyList_SetItem takes over the reference to item, so it is not released here.
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// Hands the entire buffer to parse_message, without the split_messages step that the parse_all
// functions go through.
PyObject* parse_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg[1];
    Bytes data;
    if (!bind_arguments("parse_bytes", args, nargs, kwnames, {"data"}, arg) ||
        !as_bytes("parse_bytes", "data", arg[0], data))
        return nullptr;
    return guarded([&] { return new_message_object(parse_message(data)); });
}

PyObject* parse_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg[1];
    std::string path;
    if (!bind_arguments("parse_file", args, nargs, kwnames, {"path"}, arg) ||
        !as_path("parse_file", "path", arg[0], path))
        return nullptr;
    // The return type is spelled out because one path returns nullptr and the other a PyObject*,
    // from which the lambda could not deduce a single type.
    return guarded([&]() -> PyObject* {
        std::string content;
        // A failed read has already raised OSError, so null is simply passed on.
        if (!read_whole_file(path, content)) return nullptr;
        return new_message_object(parse_message(as_bytes_view(content)));
    });
}

PyObject* parse_all_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg[1];
    Bytes data;
    if (!bind_arguments("parse_all_bytes", args, nargs, kwnames, {"data"}, arg) ||
        !as_bytes("parse_all_bytes", "data", arg[0], data))
        return nullptr;
    return guarded([&] { return new_message_list(data); });
}

PyObject* parse_all_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg[1];
    std::string path;
    if (!bind_arguments("parse_all_file", args, nargs, kwnames, {"path"}, arg) ||
        !as_path("parse_all_file", "path", arg[0], path))
        return nullptr;
    return guarded([&]() -> PyObject* {
        std::string content;
        if (!read_whole_file(path, content)) return nullptr;
        // The view points into content, which is local to the lambda; the whole list is built
        // before that string is destroyed.
        return new_message_list(as_bytes_view(content));
    });
}

// Expands to two initialisers, the function pointer and its flags, so one use fills two fields of
// a PyMethodDef entry. The step through void (*)() converts between function types that do not
// match.
#define FASTCALL(function) \
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)), METH_FASTCALL | METH_KEYWORDS

// In each doc string Python reads the part before "--" as the text signature, so it has to agree
// with the names given to bind_arguments.
PyMethodDef module_functions[] = {
    {"parse_bytes", FASTCALL(parse_bytes), "parse_bytes(data)\n--\n\n"},
    {"parse_file", FASTCALL(parse_file), "parse_file(path)\n--\n\n"},
    {"parse_all_bytes", FASTCALL(parse_all_bytes), "parse_all_bytes(data)\n--\n\n"},
    {"parse_all_file", FASTCALL(parse_all_file), "parse_all_file(path)\n--\n\n"},
    {"expand_descriptors", FASTCALL(expand_descriptors), "expand_descriptors(table_dir, descriptors)\n--\n\n"},
    {"decode_values", FASTCALL(decode_values), "decode_values(data, table_dir)\n--\n\n"},
    {"decode_values_with_tables", FASTCALL(decode_values_with_tables), "decode_values_with_tables(data, tables)\n--\n\n"},
    {"decode_values_with_definitions", FASTCALL(decode_values_with_definitions),
     "decode_values_with_definitions(data, definitions_root)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

#undef FASTCALL

// The size of -1 declares that the module keeps its state in globals, here the static type
// pointers, and so does not support sub-interpreters. The method table is left null because the
// init function adds the functions after the classes.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_quorva", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Pairs the attribute name in the module with the factory that makes the type. A factory also
// fills its file's static type pointer, so it has to run before objects of that type are made.
struct ClassEntry {
    const char* name;
    PyObject* (*make)();
};

// Classes first, in this order, then the functions.
const ClassEntry module_classes[] = {
    {"BufrMessage", make_message_type},
    {"DecodedValue", make_decoded_value_type},
    {"Descriptor", make_descriptor_type},
    {"ElementDefinition", make_element_definition_type},
    {"SequenceDefinition", make_sequence_definition_type},
    {"TableSet", make_table_set_type},
};

}  // namespace
}  // namespace quorva::py

// Returning null at any step makes the import fail with the exception already set, and the Ref
// objects drop what was built so far.
PyMODINIT_FUNC PyInit__quorva() {
    using namespace quorva::py;
    Ref module(PyModule_Create(&module_definition));
    if (!module) return nullptr;
    // Lets core code poll for signals without depending on Python. True means that a signal
    // handler raised, for example KeyboardInterrupt, and that exception is left set. The hook must
    // run with the GIL held.
    quorva::set_interrupt_hook([] { return PyErr_CheckSignals() != 0; });
    for (const ClassEntry& entry : module_classes) {
        Ref type(entry.make());
        // PyModule_AddObjectRef takes a reference of its own, so type can drop the factory's
        // reference at the end of each pass. From then on the module's reference keeps the type
        // alive for the static pointers.
        if (!type || PyModule_AddObjectRef(module.get(), entry.name, type.get()) < 0) return nullptr;
    }
    if (PyModule_AddFunctions(module.get(), module_functions) < 0) return nullptr;
    return module.release();
}
