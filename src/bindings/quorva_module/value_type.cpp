// DecodedValue: one small object per decoded value, 48 bytes. It holds its
// numbers as C values and converts them when an attribute is read. What all
// values of one descriptor share within a call (name, code, whether they are
// texts) sits in one shared tuple; the value's own text or meaning is a str
// shared by every value of the call with the same one. It holds only strings
// and numbers, so it stays out of the cycle collector, which makes creating
// millions of them cheap.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "../../core/float_text.hpp"
#include "../../core/text.hpp"
#include "../common/entry.hpp"
#include "../common/shared_strings.hpp"
#include "types.hpp"

namespace quorva::py {
namespace {

// The tuple shared by the values of one descriptor: (name, descriptor, is_text).
enum SharedField : Py_ssize_t { kName = 0, kDescriptor = 1, kIsText = 2 };

struct ValueObject {
    PyObject_HEAD
    double raw_value;   // the number, or a text's text number
    std::uint64_t raw;  // numeric values only
    PyObject* shared;   // the descriptor's tuple
    // The text (text values) or the meaning (numeric values) as a str, or 0;
    // the low bit, never set in an object's address, marks a numeric value
    // whose raw_value is absent (missing).
    std::uintptr_t text_or_meaning;
};

static_assert(sizeof(ValueObject) == 48);

constexpr std::uintptr_t kMissingBit = 1;

PyTypeObject* value_type = nullptr;

ValueObject& fields_of(PyObject* self) { return *reinterpret_cast<ValueObject*>(self); }

PyObject* shared_field(const ValueObject& value, SharedField field) { return PyTuple_GetItem(value.shared, field); }
bool is_text(const ValueObject& value) { return shared_field(value, kIsText) == Py_True; }
// The text or the meaning, or nullptr.
PyObject* str_of(const ValueObject& value) {
    return reinterpret_cast<PyObject*>(value.text_or_meaning & ~kMissingBit);
}
bool has_raw_value(const ValueObject& value) { return !(value.text_or_meaning & kMissingBit); }

void value_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    ValueObject& value = fields_of(self);
    Py_DECREF(value.shared);
    Py_XDECREF(str_of(value));
    PyObject_Free(self);
    Py_DECREF(type);
}

PyObject* optional_str(PyObject* text) {
    if (text == nullptr) Py_RETURN_NONE;
    return Py_NewRef(text);
}

PyObject* get_descriptor(PyObject* self) { return Py_NewRef(shared_field(fields_of(self), kDescriptor)); }
PyObject* get_name(PyObject* self) { return Py_NewRef(shared_field(fields_of(self), kName)); }
PyObject* get_raw_value(PyObject* self) {
    const ValueObject& value = fields_of(self);
    if (!has_raw_value(value)) Py_RETURN_NONE;
    return PyFloat_FromDouble(value.raw_value);
}
PyObject* get_raw(PyObject* self) {
    const ValueObject& value = fields_of(self);
    if (is_text(value)) Py_RETURN_NONE;
    return PyLong_FromUnsignedLongLong(value.raw);
}
PyObject* get_raw_text(PyObject* self) {
    const ValueObject& value = fields_of(self);
    return optional_str(is_text(value) ? str_of(value) : nullptr);
}
PyObject* get_raw_meaning(PyObject* self) {
    const ValueObject& value = fields_of(self);
    return optional_str(is_text(value) ? nullptr : str_of(value));
}

// The text, else the meaning, else the number, else None.
PyObject* get_data(PyObject* self) {
    const ValueObject& value = fields_of(self);
    if (PyObject* text = str_of(value)) return Py_NewRef(text);
    return get_raw_value(self);
}

PyObject* value_repr(PyObject* self) {
    const ValueObject& value = fields_of(self);
    const unsigned long descriptor = PyLong_AsUnsignedLong(shared_field(value, kDescriptor));
    std::string text = "DecodedValue(" + format_code(static_cast<Code>(descriptor)) + ", ";
    if (PyObject* shown = str_of(value)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(shown, &size);
        if (utf8 == nullptr) return nullptr;
        text += quoted(std::string_view(utf8, static_cast<std::size_t>(size)));
    } else if (has_raw_value(value)) {
        text += "Some(" + shortest_float_text(value.raw_value) + ")";
    } else {
        text += "None";
    }
    text += ')';
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyGetSetDef value_getset[] = {
    attribute<"descriptor", get_descriptor>(),
    attribute<"name", get_name>(),
    attribute<"raw_value", get_raw_value>(),
    attribute<"raw", get_raw>(),
    attribute<"raw_text", get_raw_text>(),
    attribute<"raw_meaning", get_raw_meaning>(),
    attribute<"data", get_data>(),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot value_slots[] = {
    slot<Py_tp_dealloc, value_dealloc>(),
    slot<Py_tp_repr, value_repr>(),
    {Py_tp_getset, value_getset},
    {0, nullptr},
};

// No Py_TPFLAGS_HAVE_GC: the objects cannot form cycles.
TypeLayout value_type_layout = {
    "_quorva.DecodedValue",
    sizeof(ValueObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    value_slots,
};

// What every value of one descriptor shares: the tuple the objects hold, and
// the code table of its meanings (nullptr when it has none). Kept per code and
// kind of value for one call, with the same kind of direct-mapped cache in front.
class DescriptorInfos {
public:
    struct Info {
        PyObject* shared;  // borrowed from infos_
        const CodeTable* meanings;
    };

    explicit DescriptorInfos(const TableSet& tables) : tables_(tables) {}
    DescriptorInfos(const DescriptorInfos&) = delete;
    DescriptorInfos& operator=(const DescriptorInfos&) = delete;
    ~DescriptorInfos() {
        for (auto& entry : infos_) Py_DECREF(entry.second.shared);
    }

    // nullptr with an exception set on failure.
    const Info* get(Code code, bool text) {
        const std::uint64_t key = (std::uint64_t{code} << 1) | text;
        Slot& slot = recent_[slot_of(key)];
        if (slot.info.shared != nullptr && slot.key == key) return &slot.info;
        auto found = infos_.find(key);
        if (found == infos_.end()) {
            const std::string* name = descriptor_name(code, tables_);
            if (name == nullptr) {
                PyErr_Format(PyExc_SystemError, "decoded value %s has no element", format_code(code).c_str());
                return nullptr;
            }
            PyObject* name_text = names_.get(name, [&] { return new_str(*name); });
            if (name_text == nullptr) return nullptr;
            Ref descriptor(PyLong_FromUnsignedLong(code));
            if (!descriptor) return nullptr;
            PyObject* shared = PyTuple_Pack(3, name_text, descriptor.get(), text ? Py_True : Py_False);
            if (shared == nullptr) return nullptr;
            found = infos_.emplace(key, Info{shared, meaning_table(code, tables_)}).first;
        }
        slot = {key, found->second};
        return &slot.info;
    }

private:
    static constexpr std::size_t kSlots = 256;

    struct Slot {
        std::uint64_t key = 0;
        Info info{nullptr, nullptr};
    };

    static std::size_t slot_of(std::uint64_t key) noexcept {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 56);
    }

    const TableSet& tables_;
    SharedStrings<const std::string*> names_;
    std::unordered_map<std::uint64_t, Info> infos_;
    std::array<Slot, kSlots> recent_{};
};

}  // namespace

PyObject* make_decoded_value_type() { return make_type(value_type_layout, value_type); }

PyObject* new_value_list(const DecodedValues& decoded, const TableSet& tables) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(decoded.size())));
    if (!list) return nullptr;
    DescriptorInfos infos(tables);
    SharedStrings<const std::string*> meanings;
    // Compressed subsets that share one reference text share its arena bytes.
    SharedStrings<std::uint64_t> texts;
    std::size_t made = 0;  // Ctrl-C is checked every 65536 objects, about 2 ms
    const auto visit = [&](std::size_t position, std::size_t stride, std::size_t count, const DecodedValue& value) {
        // The fields of every object of the run.
        const bool text = !value.has_raw();
        const DescriptorInfos::Info* info = infos.get(value.descriptor(), text);
        if (info == nullptr) return false;
        PyObject* text_or_meaning = nullptr;
        if (value.has_text()) {
            const std::uint64_t key = (std::uint64_t{value.text_offset()} << 32) | value.text_length();
            const auto make = [&] { return new_str(decoded.text_of(value)); };
            if ((text_or_meaning = texts.get(key, make)) == nullptr) return false;
        } else if (const std::string* meaning = value_meaning(value, info->meanings)) {
            const auto make = [&] { return new_str(*meaning); };
            if ((text_or_meaning = meanings.get(meaning, make)) == nullptr) return false;
        }
        const double raw_value = value.raw_value();
        const std::uint64_t raw = text ? 0 : value.raw();
        const std::uintptr_t tagged =
            reinterpret_cast<std::uintptr_t>(text_or_meaning) | (value.has_raw_value() ? 0 : kMissingBit);
        for (std::size_t k = 0; k < count; ++k, position += stride) {
            if (++made % 65536 == 0 && PyErr_CheckSignals() != 0) return false;
            auto* object = static_cast<ValueObject*>(PyObject_Malloc(sizeof(ValueObject)));
            if (object == nullptr) {
                PyErr_NoMemory();
                return false;
            }
            PyObject_Init(reinterpret_cast<PyObject*>(object), value_type);
            object->raw_value = raw_value;
            object->raw = raw;
            object->shared = Py_NewRef(info->shared);
            Py_XINCREF(text_or_meaning);
            object->text_or_meaning = tagged;
            PyList_SetItem(list.get(), static_cast<Py_ssize_t>(position), reinterpret_cast<PyObject*>(object));
        }
        return true;
    };
    return decoded.for_each_run(visit) ? list.release() : nullptr;
}

}  // namespace quorva::py
