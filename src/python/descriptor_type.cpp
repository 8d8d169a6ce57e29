// Descriptor: F, X and Y of a descriptor code as a small Python value.
#include <string>

#include "../core/descriptor.hpp"
#include "convert.hpp"
#include "types.hpp"

namespace quorva::py {
namespace {

// The three bytes own nothing, so the type needs no dealloc slot of its own.
struct DescriptorObject {
    PyObject_HEAD
    std::uint8_t f, x, y;
};

// Set by make_descriptor_type. from_fxy has no class argument and allocates through this pointer.
PyTypeObject* descriptor_type = nullptr;

DescriptorObject* as_descriptor(PyObject* self) { return reinterpret_cast<DescriptorObject*>(self); }

// Allocates through the type's own slot; on a null result the allocator has already set the
// exception.
PyObject* new_descriptor(PyTypeObject* type, std::uint8_t f, std::uint8_t x, std::uint8_t y) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (self == nullptr) return nullptr;
    as_descriptor(self)->f = f;
    as_descriptor(self)->x = x;
    as_descriptor(self)->y = y;
    return self;
}

// Packs the parts in decimal: 3, 1, 2 gives 300000 + 1000 + 2 = 301002. Even 255 in all three
// parts gives 25755255, which fits in 32 bits.
Code fxy_of(PyObject* self) {
    const DescriptorObject* d = as_descriptor(self);
    return static_cast<Code>(d->f) * 100000 + static_cast<Code>(d->x) * 1000 + d->y;
}

// Takes the arguments as plain objects and leaves the integer and range checks to as_unsigned.
// Values above 255 are refused there, so the narrowing casts below lose nothing.
PyObject* descriptor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"f", "x", "y", nullptr};
    PyObject *f = nullptr, *x = nullptr, *y = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:Descriptor", const_cast<char**>(keywords), &f, &x, &y))
        return nullptr;
    std::uint64_t parts[3];
    PyObject* given[3] = {f, x, y};
    for (int i = 0; i < 3; ++i)
        if (!as_unsigned(given[i], 0xFF, parts[i])) return nullptr;
    return new_descriptor(type, static_cast<std::uint8_t>(parts[0]), static_cast<std::uint8_t>(parts[1]),
                          static_cast<std::uint8_t>(parts[2]));
}

PyObject* descriptor_from_fxy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg[1];
    if (!bind_arguments("from_fxy", args, nargs, kwnames, {"code"}, arg)) return nullptr;
    std::uint64_t code = 0;
    if (!as_unsigned(arg[0], 0xFFFFFFFFu, code)) return nullptr;
    const auto c = static_cast<Code>(code);
    // For x, 301002 % 100000 is 1002, and 1002 / 1000 is 1. The result is at most 99, so the cast
    // is exact for large codes too.
    return new_descriptor(descriptor_type, code_f(c), static_cast<std::uint8_t>((c % 100000) / 1000), code_y(c));
}

// Shows the code packed again from the stored parts, not the three parts separately.
PyObject* descriptor_repr(PyObject* self) {
    const std::string text = "Descriptor(" + format_code(fxy_of(self)) + ")";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* get_f(PyObject* self, void*) { return PyLong_FromLong(as_descriptor(self)->f); }
PyObject* get_x(PyObject* self, void*) { return PyLong_FromLong(as_descriptor(self)->x); }
PyObject* get_y(PyObject* self, void*) { return PyLong_FromLong(as_descriptor(self)->y); }
PyObject* get_fxy(PyObject* self, void*) { return PyLong_FromUnsignedLong(fxy_of(self)); }

// The setter entries are null, so the attributes are read-only from Python.
PyGetSetDef descriptor_getset[] = {
    {"f", get_f, nullptr, nullptr, nullptr},
    {"x", get_x, nullptr, nullptr, nullptr},
    {"y", get_y, nullptr, nullptr, nullptr},
    {"fxy", get_fxy, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The function does not have the PyCFunction signature; the flags tell Python how to call it.
// METH_STATIC means that neither an instance nor the class is passed.
PyMethodDef descriptor_methods[] = {
    {"from_fxy", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(descriptor_from_fxy)),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "from_fxy(code)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot descriptor_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(descriptor_new)},
    {Py_tp_repr, reinterpret_cast<void*>(descriptor_repr)},
    {Py_tp_getset, descriptor_getset},
    {Py_tp_methods, descriptor_methods},
    {Py_tp_doc, const_cast<char*>("Descriptor(f, x, y)\n--\n\n")},
    {0, nullptr},
};

// Py_TPFLAGS_BASETYPE is absent, so Python code cannot subclass Descriptor.
PyType_Spec descriptor_type_spec = {
    "_quorva.Descriptor",
    sizeof(DescriptorObject),
    0,
    Py_TPFLAGS_DEFAULT,
    descriptor_slots,
};

}  // namespace

// The caller owns the returned reference, while the static pointer only borrows it. The type must
// therefore be kept alive elsewhere, which the module does. On failure both are null.
PyObject* make_descriptor_type() {
    PyObject* type = PyType_FromSpec(&descriptor_type_spec);
    descriptor_type = reinterpret_cast<PyTypeObject*>(type);
    return type;
}

}  // namespace quorva::py
