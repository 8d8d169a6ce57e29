// Decoded: the core's values of one message, kept as the core made them, and
// Value objects made from them only when asked. Value: one small object per
// value, 48 bytes, that holds its typed value as a C value and converts it
// when read; what all values of one descriptor share (descriptor, key, name,
// unit) sits in one shared tuple, and texts and meanings are strs shared by
// every value of a call with the same one. It holds only strings and
// numbers, so it stays out of the cycle collector.
#include <array>
#include <new>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "../../core/data/typed_value.hpp"
#include "../common/entry.hpp"
#include "../common/shared_strings.hpp"
#include "engine.hpp"

namespace quorva::py {
namespace {

// ---- Value ------------------------------------------------------------------

// The tuple shared by the values of one descriptor.
enum SharedField : Py_ssize_t { kDescriptor = 0, kKey = 1, kName = 2, kUnit = 3 };

struct ValueObject {
    PyObject_HEAD
    PyObject* shared;   // the descriptor's tuple
    PyObject* meaning;  // a str, or nullptr
    union {
        std::int64_t integer;
        double real;
        PyObject* text;  // a str
    } payload;
    TypedValue::Kind kind;
};

static_assert(sizeof(ValueObject) == 48);

PyTypeObject* value_type = nullptr;

ValueObject& fields_of(PyObject* self) { return *reinterpret_cast<ValueObject*>(self); }

void value_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    ValueObject& value = fields_of(self);
    Py_DECREF(value.shared);
    Py_XDECREF(value.meaning);
    if (value.kind == TypedValue::Kind::text) Py_DECREF(value.payload.text);
    PyObject_Free(self);
    Py_DECREF(type);
}

template <SharedField field>
PyObject* get_shared(PyObject* self) {
    return Py_NewRef(PyTuple_GetItem(fields_of(self).shared, field));
}

PyObject* get_value(PyObject* self) {
    const ValueObject& value = fields_of(self);
    switch (value.kind) {
        case TypedValue::Kind::integer:
            return PyLong_FromLongLong(value.payload.integer);
        case TypedValue::Kind::real:
            return PyFloat_FromDouble(value.payload.real);
        case TypedValue::Kind::text:
            return Py_NewRef(value.payload.text);
        case TypedValue::Kind::missing:
            break;
    }
    Py_RETURN_NONE;
}

PyObject* get_meaning(PyObject* self) {
    PyObject* meaning = fields_of(self).meaning;
    if (meaning == nullptr) Py_RETURN_NONE;
    return Py_NewRef(meaning);
}

// Value(012101 airTemperature=273.15)
PyObject* value_repr(PyObject* self) {
    const ValueObject& value = fields_of(self);
    const unsigned long code = PyLong_AsUnsignedLong(PyTuple_GetItem(value.shared, kDescriptor));
    Ref shown(get_value(self));
    if (!shown) return nullptr;
    return PyUnicode_FromFormat("Value(%s %U=%R)", format_code(static_cast<Code>(code)).c_str(),
                                PyTuple_GetItem(value.shared, kKey), shown.get());
}

PyGetSetDef value_getset[] = {
    attribute<"descriptor", get_shared<kDescriptor>>(),
    attribute<"key", get_shared<kKey>>(),
    attribute<"name", get_shared<kName>>(),
    attribute<"unit", get_shared<kUnit>>(),
    attribute<"value", get_value>(),
    attribute<"meaning", get_meaning>(),
    kEndOfAttributes,
};

PyType_Slot value_slots[] = {
    slot<Py_tp_dealloc, value_dealloc>(),
    slot<Py_tp_repr, value_repr>(),
    {Py_tp_getset, value_getset},
    {0, nullptr},
};

// No Py_TPFLAGS_HAVE_GC: the objects cannot form cycles.
TypeLayout value_type_layout = {
    "quorva._engine.Value",
    sizeof(ValueObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    value_slots,
};

PyObject* new_utf8_str(std::string_view utf8) {
    return PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size()));
}

// Makes the Value objects of one call. What each descriptor's values share is
// made once per call and found again through a small direct-mapped cache in
// front of a map, since the few descriptors of a subset alternate.
class ValueMaker {
public:
    ValueMaker(const DecodedValues& decoded, const TableSet& tables) : decoded_(decoded), tables_(tables) {}
    ValueMaker(const ValueMaker&) = delete;
    ValueMaker& operator=(const ValueMaker&) = delete;
    ~ValueMaker() {
        for (auto& entry : descriptors_) Py_DECREF(entry.second.shared);
    }

    // Prepares the fields of the objects of `value`; false with an exception set.
    bool prepare(const DecodedValue& value) {
        const Descriptor* descriptor = descriptor_of(value.descriptor());
        if (descriptor == nullptr) return false;
        shared_ = descriptor->shared;
        const TypedValue typed = typed_value(value, descriptor->type, decoded_);
        kind_ = typed.kind;
        meaning_ = nullptr;
        switch (typed.kind) {
            case TypedValue::Kind::integer:
                payload_.integer = typed.integer;
                break;
            case TypedValue::Kind::real:
                payload_.real = typed.real;
                break;
            case TypedValue::Kind::text: {
                const std::uint64_t key = (std::uint64_t{value.text_offset()} << 32) | value.text_length();
                payload_.text = texts_.get(key, [&] { return new_utf8_str(display_text(typed.text)); });
                if (payload_.text == nullptr) return false;
                break;
            }
            case TypedValue::Kind::missing:
                break;
        }
        if (const std::string* meaning = value_meaning(value, descriptor->meanings)) {
            meaning_ = meanings_.get(meaning, [&] { return new_utf8_str(*meaning); });
            if (meaning_ == nullptr) return false;
        }
        return true;
    }

    // A new object with the prepared fields, or nullptr with an exception set.
    PyObject* make() {
        // Ctrl-C is checked every 65536 objects, about 2 ms.
        if (++made_ % 65536 == 0 && PyErr_CheckSignals() != 0) return nullptr;
        auto* object = static_cast<ValueObject*>(PyObject_Malloc(sizeof(ValueObject)));
        if (object == nullptr) return PyErr_NoMemory();
        PyObject_Init(reinterpret_cast<PyObject*>(object), value_type);
        object->shared = Py_NewRef(shared_);
        object->meaning = Py_XNewRef(meaning_);
        object->payload = payload_;
        object->kind = kind_;
        if (kind_ == TypedValue::Kind::text) Py_INCREF(payload_.text);
        return reinterpret_cast<PyObject*>(object);
    }

    // A new list of the objects of the values in [begin, end) of subset order.
    PyObject* list(ValueRange range) {
        Ref list(PyList_New(static_cast<Py_ssize_t>(range.end - range.begin)));
        if (!list) return nullptr;
        for (std::size_t i = range.begin; i < range.end; ++i) {
            if (!prepare(decoded_.at(i))) return nullptr;
            PyObject* object = make();
            if (object == nullptr) return nullptr;
            PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i - range.begin), object);
        }
        return list.release();
    }

private:
    struct Descriptor {
        PyObject* shared;  // owned
        ValueType type;
        const CodeTable* meanings;
    };

    const Descriptor* descriptor_of(Code code) {
        Slot& slot = recent_[(code * 0x9E3779B1u) >> 24];
        if (slot.descriptor != nullptr && slot.code == code) return slot.descriptor;
        auto found = descriptors_.find(code);
        if (found == descriptors_.end()) {
            const ValueDescription description = describe_value(code, tables_);
            Ref number(PyLong_FromUnsignedLong(code));
            Ref key(new_str(description.key));
            Ref name(new_str(description.name));
            Ref unit(new_str(description.unit));
            if (!number || !key || !name || !unit) return nullptr;
            Ref shared(PyTuple_Pack(4, number.get(), key.get(), name.get(), unit.get()));
            if (!shared) return nullptr;
            found = descriptors_.emplace(code, Descriptor{shared.release(), description.type, description.meanings})
                        .first;
        }
        slot = {code, &found->second};
        return slot.descriptor;
    }

    struct Slot {
        Code code = 0;
        const Descriptor* descriptor = nullptr;
    };

    const DecodedValues& decoded_;
    const TableSet& tables_;
    std::unordered_map<Code, Descriptor> descriptors_;
    std::array<Slot, 256> recent_{};
    SharedStrings<const std::string*> meanings_;
    // Compressed subsets that share one text share its arena bytes.
    SharedStrings<std::uint64_t> texts_;
    std::size_t made_ = 0;
    // The prepared fields.
    PyObject* shared_ = nullptr;
    PyObject* meaning_ = nullptr;
    decltype(ValueObject::payload) payload_{};
    TypedValue::Kind kind_ = TypedValue::Kind::missing;
};

// ---- Decoded ------------------------------------------------------------------

struct DecodedObject {
    PyObject_HEAD
    DecodedValues values;
    PyObject* tables;  // the TableSet object the values' names point into
    PyObject* warnings;
    std::size_t subsets;
};

PyTypeObject* decoded_type = nullptr;

DecodedObject& decoded_of(PyObject* self) { return *reinterpret_cast<DecodedObject*>(self); }

// Tracked by the cycle collector: the table set may be of a Python subclass
// whose instances can refer back to this object; clearing such an instance
// breaks the cycle, so this object needs no clearing of its own.
int decoded_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(decoded_of(self).tables);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

void decoded_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    DecodedObject& decoded = decoded_of(self);
    decoded.values.~DecodedValues();
    Py_XDECREF(decoded.tables);
    Py_XDECREF(decoded.warnings);
    auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free(self);
    Py_DECREF(type);
}

Py_ssize_t decoded_length(PyObject* self) {
    return static_cast<Py_ssize_t>(decoded_of(self).values.size());
}

PyObject* decoded_repr(PyObject* self) {
    const DecodedObject& decoded = decoded_of(self);
    return PyUnicode_FromFormat("Decoded(subsets=%zu, values=%zd)", decoded.subsets, decoded_length(self));
}

PyObject* get_number_of_subsets(PyObject* self) { return PyLong_FromSize_t(decoded_of(self).subsets); }
PyObject* get_warnings(PyObject* self) { return Py_NewRef(decoded_of(self).warnings); }

PyObject* decoded_values(PyObject* self) {
    const DecodedObject& decoded = decoded_of(self);
    ValueMaker maker(decoded.values, table_set_of(decoded.tables));
    Ref list(PyList_New(decoded_length(self)));
    if (!list) return nullptr;
    // Runs: a value that compressed subsets share is prepared once.
    const auto visit = [&](std::size_t position, std::size_t stride, std::size_t count, const DecodedValue& value) {
        if (!maker.prepare(value)) return false;
        for (std::size_t k = 0; k < count; ++k, position += stride) {
            PyObject* object = maker.make();
            if (object == nullptr) return false;
            PyList_SetItem(list.get(), static_cast<Py_ssize_t>(position), object);
        }
        return true;
    };
    return decoded.values.for_each_run(visit) ? list.release() : nullptr;
}

PyObject* decoded_subset(PyObject* self, std::uint64_t index) {
    const DecodedObject& decoded = decoded_of(self);
    if (index >= decoded.subsets) {
        PyErr_Format(PyExc_IndexError, "subset %llu is out of range: the message has %zu subsets",
                     static_cast<unsigned long long>(index), decoded.subsets);
        return nullptr;
    }
    ValueMaker maker(decoded.values, table_set_of(decoded.tables));
    return maker.list(subset_range(decoded.values, index));
}

PyObject* decoded_subsets(PyObject* self) {
    const DecodedObject& decoded = decoded_of(self);
    ValueMaker maker(decoded.values, table_set_of(decoded.tables));
    Ref list(PyList_New(static_cast<Py_ssize_t>(decoded.subsets)));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < decoded.subsets; ++i) {
        PyObject* subset = maker.list(subset_range(decoded.values, i));
        if (subset == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), subset);
    }
    return list.release();
}

PyGetSetDef decoded_getset[] = {
    attribute<"number_of_subsets", get_number_of_subsets>(),
    attribute<"warnings", get_warnings>(),
    kEndOfAttributes,
};

PyMethodDef decoded_methods[] = {
    method<"values", decoded_values>(),
    method<"subset", decoded_subset, "index">(),
    method<"subsets", decoded_subsets>(),
    kEndOfMethods,
};

PyType_Slot decoded_slots[] = {
    slot<Py_tp_dealloc, decoded_dealloc>(),
    slot<Py_tp_traverse, decoded_traverse>(),
    slot<Py_tp_repr, decoded_repr>(),
    slot<Py_sq_length, decoded_length>(),
    {Py_tp_getset, decoded_getset},
    {Py_tp_methods, decoded_methods},
    {0, nullptr},
};

TypeLayout decoded_type_layout = {
    "quorva._engine.Decoded",
    sizeof(DecodedObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    decoded_slots,
};

}  // namespace

PyObject* make_value_type() { return make_type(value_type_layout, value_type); }

PyObject* make_decoded_type() { return make_type(decoded_type_layout, decoded_type); }

PyObject* new_decoded_object(DecodedValues&& values, PyObject* tables, std::size_t subsets, PyObject* warnings) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(decoded_type, Py_tp_alloc));
    PyObject* self = alloc(decoded_type, 0);
    if (self == nullptr) return nullptr;
    DecodedObject& decoded = decoded_of(self);
    new (&decoded.values) DecodedValues(std::move(values));
    decoded.tables = Py_NewRef(tables);
    decoded.warnings = Py_NewRef(warnings);
    decoded.subsets = subsets;
    return self;
}

}  // namespace quorva::py
