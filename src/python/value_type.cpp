// DecodedValue: one small object per decoded value. It holds its numbers as C
// values and converts them when an attribute is read; its name and meaning are
// str objects shared by every value of one call that has the same element or
// meaning. It holds only strings and numbers, so it stays out of the cycle
// collector, which makes creating millions of them cheap.
#include <string>
#include <string_view>
#include <unordered_map>

#include "../core/float_text.hpp"
#include "../core/text.hpp"
#include "convert.hpp"
#include "types.hpp"

namespace quorva::py {
namespace {

struct ValueObject {
    PyObject_HEAD
    double raw_value;
    std::uint64_t raw;
    PyObject* name;     // str, shared
    PyObject* text;     // str or nullptr
    PyObject* meaning;  // str, shared, or nullptr
    Code descriptor;
    std::uint8_t flags;  // DecodedValue::kHasRawValue | kHasRaw
};

PyTypeObject* value_type = nullptr;

ValueObject& fields_of(PyObject* self) { return *reinterpret_cast<ValueObject*>(self); }

void value_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    ValueObject& value = fields_of(self);
    Py_DECREF(value.name);
    Py_XDECREF(value.text);
    Py_XDECREF(value.meaning);
    PyObject_Free(self);
    Py_DECREF(type);
}

PyObject* optional_str(PyObject* text) {
    if (text == nullptr) Py_RETURN_NONE;
    return Py_NewRef(text);
}

PyObject* get_descriptor(PyObject* self, void*) { return PyLong_FromUnsignedLong(fields_of(self).descriptor); }
PyObject* get_name(PyObject* self, void*) { return Py_NewRef(fields_of(self).name); }
PyObject* get_raw_value(PyObject* self, void*) {
    const ValueObject& value = fields_of(self);
    if (!(value.flags & DecodedValue::kHasRawValue)) Py_RETURN_NONE;
    return PyFloat_FromDouble(value.raw_value);
}
PyObject* get_raw(PyObject* self, void*) {
    const ValueObject& value = fields_of(self);
    if (!(value.flags & DecodedValue::kHasRaw)) Py_RETURN_NONE;
    return PyLong_FromUnsignedLongLong(value.raw);
}
PyObject* get_raw_text(PyObject* self, void*) { return optional_str(fields_of(self).text); }
PyObject* get_raw_meaning(PyObject* self, void*) { return optional_str(fields_of(self).meaning); }

// The text, else the meaning, else the number, else None.
PyObject* get_data(PyObject* self, void*) {
    const ValueObject& value = fields_of(self);
    if (value.text != nullptr) return Py_NewRef(value.text);
    if (value.meaning != nullptr) return Py_NewRef(value.meaning);
    return get_raw_value(self, nullptr);
}

PyObject* value_repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        const ValueObject& value = fields_of(self);
        std::string text = "DecodedValue(" + format_code(value.descriptor) + ", ";
        PyObject* shown = value.text != nullptr ? value.text : value.meaning;
        if (shown != nullptr) {
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(shown, &size);
            if (utf8 == nullptr) return nullptr;
            text += quoted(std::string_view(utf8, static_cast<std::size_t>(size)));
        } else if (value.flags & DecodedValue::kHasRawValue) {
            text += "Some(" + shortest_float_text(value.raw_value) + ")";
        } else {
            text += "None";
        }
        text += ')';
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

PyGetSetDef value_getset[] = {
    {"descriptor", get_descriptor, nullptr, nullptr, nullptr},
    {"name", get_name, nullptr, nullptr, nullptr},
    {"raw_value", get_raw_value, nullptr, nullptr, nullptr},
    {"raw", get_raw, nullptr, nullptr, nullptr},
    {"raw_text", get_raw_text, nullptr, nullptr, nullptr},
    {"raw_meaning", get_raw_meaning, nullptr, nullptr, nullptr},
    {"data", get_data, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot value_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(value_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(value_repr)},
    {Py_tp_getset, value_getset},
    {0, nullptr},
};

// No Py_TPFLAGS_HAVE_GC: the objects cannot form cycles.
PyType_Spec value_type_spec = {
    "_quorva.DecodedValue",
    sizeof(ValueObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    value_slots,
};

// One str per distinct key within a call. The keys are the addresses of texts
// that stay put for the whole call (table entries) or arena positions.
template <class Key>
class SharedStrings {
public:
    SharedStrings() = default;
    SharedStrings(const SharedStrings&) = delete;
    SharedStrings& operator=(const SharedStrings&) = delete;
    ~SharedStrings() {
        for (auto& entry : strings_) Py_DECREF(entry.second);
    }

    // A borrowed reference, or nullptr with an exception set.
    PyObject* get(Key key, std::string_view utf8) {
        if (last_ != nullptr && key == last_key_) return last_;
        auto found = strings_.find(key);
        if (found == strings_.end()) {
            PyObject* text = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace");
            if (text == nullptr) return nullptr;
            found = strings_.emplace(key, text).first;
        }
        last_key_ = key;
        last_ = found->second;
        return last_;
    }

private:
    std::unordered_map<Key, PyObject*> strings_;
    Key last_key_{};
    PyObject* last_ = nullptr;
};

}  // namespace

PyObject* make_decoded_value_type() {
    PyObject* type = PyType_FromSpec(&value_type_spec);
    value_type = reinterpret_cast<PyTypeObject*>(type);
    return type;
}

PyObject* new_value_list(const DecodedValues& decoded) {
    const std::vector<DecodedValue>& values = decoded.values;
    Ref list(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return nullptr;
    SharedStrings<const std::string*> names;
    SharedStrings<const std::string*> meanings;
    // Compressed subsets that share one reference text share its arena bytes.
    SharedStrings<std::uint64_t> texts;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const DecodedValue& value = values[i];
        PyObject* name = names.get(value.name_pointer(), value.name());
        if (name == nullptr) return nullptr;
        PyObject* meaning = nullptr;
        if (value.meaning() != nullptr && (meaning = meanings.get(value.meaning(), *value.meaning())) == nullptr)
            return nullptr;
        PyObject* text = nullptr;
        if (value.has_text()) {
            const std::uint64_t key = (std::uint64_t{value.text_offset()} << 32) | value.text_length();
            if ((text = texts.get(key, decoded.text_of(value))) == nullptr) return nullptr;
        }
        auto* object = static_cast<ValueObject*>(PyObject_Malloc(sizeof(ValueObject)));
        if (object == nullptr) return PyErr_NoMemory();
        PyObject_Init(reinterpret_cast<PyObject*>(object), value_type);
        object->raw_value = value.raw_value();
        object->raw = value.has_raw() ? value.raw() : 0;
        object->name = Py_NewRef(name);
        object->text = text == nullptr ? nullptr : Py_NewRef(text);
        object->meaning = meaning == nullptr ? nullptr : Py_NewRef(meaning);
        object->descriptor = value.descriptor();
        object->flags = static_cast<std::uint8_t>((value.has_raw_value() ? DecodedValue::kHasRawValue : 0) |
                                                  (value.has_raw() ? DecodedValue::kHasRaw : 0));
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), reinterpret_cast<PyObject*>(object));
    }
    return list.release();
}

}  // namespace quorva::py
