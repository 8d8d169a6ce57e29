// The quorva._engine module: what real files hold, read under the full rules
// (editions 2 to 4, every operator real data use, table fallbacks), with
// values typed as a Python user expects them and every subset on its own.
#include <string>
#include <variant>
#include <vector>

#include "../../core/data/decode.hpp"
#include "../../core/header_keys.hpp"
#include "../../core/message.hpp"
#include "../common/entry.hpp"
#include "engine.hpp"

namespace quorva::py {
namespace {

// A TableSet argument with its object, which a Decoded keeps alive.
struct TableSetArgument {
    // A borrowed pointer to the same TableSet that `tables` reads from. It takes no reference of
    // its own, so it is good only while the call's arguments are held; decode passes it on to
    // new_decoded_object.
    PyObject* object = nullptr;
    const TableSet* tables = nullptr;
};

bool from_python(PyObject* object, const char* function, const char* name, TableSetArgument& out) {
    // The py:: is needed: unqualified lookup would stop at the overload of this anonymous
    // namespace and never reach the shared converters. The object is stored only after this check,
    // so both fields describe one TableSet.
    if (!py::from_python(object, function, name, out.tables)) return false;
    out.object = object;
    return true;
}

// ---- Header -------------------------------------------------------------------

PyObject* header_warnings(PyObject* self) { return new_str_tuple(message_of(self).warnings); }

// An integer becomes an int and a string a str; whatever is left must be the code list, since
// std::get throws on any other alternative. A new alternative in the key's variant needs its own
// branch here.
PyObject* key_value(const HeaderKey& key) {
    if (const auto* number = std::get_if<std::int64_t>(&key.value)) return PyLong_FromLongLong(*number);
    if (const auto* text = std::get_if<std::string>(&key.value)) return new_str(*text);
    return new_int_list(std::get<std::vector<Code>>(key.value));
}

PyObject* header_keys_dict(PyObject* self) {
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    for (const HeaderKey& key : header_keys(message_of(self))) {
        Ref value(key_value(key));
        if (!value) return nullptr;
        // PyDict_SetItemString wants NUL-terminated text, which the std::string copy provides. The
        // dict takes its own reference to the value, so `value` still releases the one it holds.
        // Should a name come twice, the later value replaces the earlier.
        const std::string name(key.name);
        if (PyDict_SetItemString(dict.get(), name.c_str(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

const PyGetSetDef header_attributes[] = {attribute<"warnings", header_warnings>()};

PyMethodDef header_methods[] = {
    method<"keys", header_keys_dict>(),
    kEndOfMethods,
};

// ---- TableSet -----------------------------------------------------------------

PyObject* table_set_warnings(PyObject* self) { return new_str_tuple(table_set_of(self).warnings()); }

const PyGetSetDef table_set_attributes[] = {attribute<"warnings", table_set_warnings>()};

// ---- functions ----------------------------------------------------------------

PyObject* parse(Bytes data) { return new_message_object(parse_message(data, kEngineRules)); }

PyObject* decode(Bytes data, const BufrMessage* header, const TableSetArgument& tables) {
    // Checked before section4_data cuts into the bytes, because the header's lengths describe one
    // particular message. A header with total_length 200 refuses 199 bytes and also 201.
    if (data.size() != header->total_length) {
        PyErr_Format(PyExc_ValueError,
                     "decode() argument 'data' is not the message of the header: %zu bytes, the header's message has "
                     "%llu",
                     data.size(), static_cast<unsigned long long>(header->total_length));
        return nullptr;
    }
    DecodedValues values =
        decode_uncompressed_values(*header, *tables.tables, header->section4_data(data), kEngineRules);
    // The header's and the tables' warnings, in that order.
    Ref warnings(new_str_tuple(header->warnings, tables.tables->warnings()));
    if (!warnings) return nullptr;
    // The tables' object goes along with the values because their names point into the table set;
    // without it the names could outlive their text.
    return new_decoded_object(std::move(values), tables.object, header->number_of_subsets, warnings.get());
}

PyMethodDef module_functions[] = {
    module_function<"parse", parse, "data">(),
    module_function<"decode", decode, "data", "header", "tables">(),
    decode_columns_function(),
    decode_inputs_function(),
    write_dump_function(),
    read_observations_function(),
    kEndOfMethods,
};

// The -1 says that the module keeps its state in C++ globals, such as the type pointers of its
// classes, and so has no state per module object.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "quorva._engine", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Classes first, in this order, then the functions.
const ClassEntry module_classes[] = {
    {"Header", [] { return make_message_type("quorva._engine.Header", header_attributes, header_methods); }},
    {"TableSet", [] { return make_table_set_type("quorva._engine.TableSet", kEngineRules, table_set_attributes); }},
    {"ElementDefinition", [] { return make_element_definition_type("quorva._engine.ElementDefinition"); }},
    {"SequenceDefinition", [] { return make_sequence_definition_type("quorva._engine.SequenceDefinition"); }},
    {"Decoded", make_decoded_type},
    {"Value", make_value_type},
    {"ColumnSet", make_column_set_type},
    {"ArrowTable", make_arrow_table_type},
    {"ObservationRows", make_observation_rows_type},
};

}  // namespace
}  // namespace quorva::py

// Python finds this function by name, PyInit_ followed by the last part of the module's name, here
// _engine. Renaming the module means renaming both.
PyMODINIT_FUNC PyInit__engine() {
    using namespace quorva::py;
    return create_module(module_definition, module_classes, module_functions);
}
