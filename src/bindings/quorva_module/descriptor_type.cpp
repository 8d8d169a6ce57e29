// Descriptor: F, X and Y of a descriptor code as a small Python value.
#include <string>

#include "../../core/descriptor.hpp"
#include "../common/entry.hpp"
#include "types.hpp"

namespace quorva::py {
namespace {

// Packs a descriptor into three bytes and exposes it to Python, computing the combined code on
// demand instead of storing it. The constructor and from_fxy both create instances through
// new_descriptor, while the fxy attribute and the repr join the bytes again in fxy_of. The tables
// below meet in the layout that make_descriptor_type turns into the type, which must happen before
// from_fxy can create anything.
struct DescriptorObject {
    PyObject_HEAD
    std::uint8_t f, x, y;
};

PyTypeObject* descriptor_type = nullptr;

DescriptorObject* as_descriptor(PyObject* self) { return reinterpret_cast<DescriptorObject*>(self); }

PyObject* new_descriptor(PyTypeObject* type, std::uint8_t f, std::uint8_t x, std::uint8_t y) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (self == nullptr) return nullptr;
    as_descriptor(self)->f = f;
    as_descriptor(self)->x = x;
    as_descriptor(self)->y = y;
    return self;
}

// With f = 3, x = 1 and y = 31 this gives 300000 + 1000 + 31 = 301031. The digits stay apart only
// while x is below 100.
Code fxy_of(PyObject* self) {
    const DescriptorObject* d = as_descriptor(self);
    return static_cast<Code>(d->f) * 100000 + static_cast<Code>(d->x) * 1000 + d->y;
}

PyObject* descriptor_from_fxy(Code code) {
    // For 301031 the remainder 1031 divided by 1000 gives x = 1; the quotient is at most 99, so
    // the cast loses nothing.
    return new_descriptor(descriptor_type, code_f(code), static_cast<std::uint8_t>((code % 100000) / 1000), code_y(code));
}

PyObject* descriptor_repr(PyObject* self) {
    const std::string text = "Descriptor(" + format_code(fxy_of(self)) + ")";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* get_f(PyObject* self) { return PyLong_FromLong(as_descriptor(self)->f); }
PyObject* get_x(PyObject* self) { return PyLong_FromLong(as_descriptor(self)->x); }
PyObject* get_y(PyObject* self) { return PyLong_FromLong(as_descriptor(self)->y); }
PyObject* get_fxy(PyObject* self) { return PyLong_FromUnsignedLong(fxy_of(self)); }

PyGetSetDef descriptor_getset[] = {
    attribute<"f", get_f>(),
    attribute<"x", get_x>(),
    attribute<"y", get_y>(),
    attribute<"fxy", get_fxy>(),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef descriptor_methods[] = {
    static_method<"from_fxy", descriptor_from_fxy, "code">(),
    {nullptr, nullptr, 0, nullptr},
};

using DescriptorConstructor = Constructor<"Descriptor", new_descriptor, "f", "x", "y">;

PyType_Slot descriptor_slots[] = {
    DescriptorConstructor::new_slot(),
    DescriptorConstructor::doc_slot(),
    slot<Py_tp_repr, descriptor_repr>(),
    {Py_tp_getset, descriptor_getset},
    {Py_tp_methods, descriptor_methods},
    {0, nullptr},
};

// No cycle collector flag, since an instance refers to no other objects; without
// Py_TPFLAGS_BASETYPE, Python code cannot subclass it.
TypeLayout descriptor_type_layout = {
    "_quorva.Descriptor",
    sizeof(DescriptorObject),
    0,
    Py_TPFLAGS_DEFAULT,
    descriptor_slots,
};

}  // namespace

PyObject* make_descriptor_type() { return make_type(descriptor_type_layout, descriptor_type); }

}  // namespace quorva::py
