// The _quorva module: registration of its classes and functions, and the four
// message functions.
#include <vector>

#include "../../core/message.hpp"
#include "../common/entry.hpp"
#include "functions.hpp"
#include "types.hpp"

namespace quorva::py {
namespace {

// Turns byte buffers or whole files into Python message objects and assembles the extension
// module. The file functions read into a local string, view it as Bytes without copying and then
// parse like their in-memory counterparts, so the string has to stay alive until parsing is done.
// PyInit__quorva hands the class and function tables to create_module.
Bytes as_bytes_view(const std::string& content) {
    return {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()};
}

// Every message is parsed before the list is created, so a parse error in a later message never
// leaves a partly filled list. No ranges give an empty list.
PyObject* new_message_list(Bytes buffer) {
    const std::vector<MessageRange> ranges = split_messages(buffer);
    std::vector<BufrMessage> records;
    records.reserve(ranges.size());
    for (const MessageRange& range : ranges) records.push_back(parse_message(buffer.subspan(range.offset, range.length)));
    Ref list(PyList_New(static_cast<Py_ssize_t>(records.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < records.size(); ++i) {
        PyObject* item = new_message_object(std::move(records[i]));
        // Returning early drops the list through its Ref, together with the items already stored;
        // slots not yet filled are null, which list deallocation accepts.
        if (item == nullptr) return nullptr;
        // PyList_SetItem takes over the reference to item, so it must not be released here.
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

PyObject* parse_bytes(Bytes data) { return new_message_object(parse_message(data)); }

PyObject* parse_file(const Path& path) {
    std::string content;
    // A nullptr result tells Python that an exception is pending, so read_whole_file has to set
    // one whenever it returns false.
    if (!read_whole_file(path.native, content)) return nullptr;
    return new_message_object(parse_message(as_bytes_view(content)));
}

PyObject* parse_all_bytes(Bytes data) { return new_message_list(data); }

PyObject* parse_all_file(const Path& path) {
    std::string content;
    if (!read_whole_file(path.native, content)) return nullptr;
    return new_message_list(as_bytes_view(content));
}

PyMethodDef module_functions[] = {
    module_function<"parse_bytes", parse_bytes, "data">(),
    module_function<"parse_file", parse_file, "path">(),
    module_function<"parse_all_bytes", parse_all_bytes, "data">(),
    module_function<"parse_all_file", parse_all_file, "path">(),
    module_function<"expand_descriptors", expand_descriptors, "table_dir", "descriptors">(),
    module_function<"decode_values", decode_values, "data", "table_dir">(),
    module_function<"decode_values_with_tables", decode_values_with_tables, "data", "tables">(),
    module_function<"decode_values_with_definitions", decode_values_with_definitions, "data", "definitions_root">(),
    {nullptr, nullptr, 0, nullptr},
};

// The size of -1 says that the module keeps its state in C globals, such as descriptor_type, and
// so does not support sub-interpreters.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_quorva", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Classes first, in this order, then the functions. The shared classes have
// their first surface here and load tables under the strict rules.
const ClassEntry module_classes[] = {
    {"BufrMessage", [] { return make_message_type("_quorva.BufrMessage", {}, nullptr); }},
    {"DecodedValue", make_decoded_value_type},
    {"Descriptor", make_descriptor_type},
    {"ElementDefinition", [] { return make_element_definition_type("_quorva.ElementDefinition"); }},
    {"SequenceDefinition", [] { return make_sequence_definition_type("_quorva.SequenceDefinition"); }},
    {"TableSet", [] { return make_table_set_type("_quorva.TableSet", Rules::strict(), {}); }},
};

}  // namespace


}  // namespace quorva::py

// The import system looks for PyInit_ followed by the module name; as that name starts with an
// underscore, two stand in a row.
PyMODINIT_FUNC PyInit__quorva() {
    using namespace quorva::py;
    return create_module(module_definition, module_classes, module_functions);
}
