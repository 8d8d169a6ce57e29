// make_type and the text helpers of the shared classes.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "classes.hpp"

#include "../../core/interrupt.hpp"

namespace quorva::py {

PyObject* make_type(const TypeLayout& layout, PyTypeObject*& kept) {
    // The caller's layout is const, so the flag goes into a copy.
    TypeLayout immutable = layout;
    immutable.flags |= Py_TPFLAGS_IMMUTABLETYPE;
    PyObject* type = PyType_FromSpec(&immutable);
    // `kept` is the same pointer without a reference of its own, and null when the build failed;
    // the one new reference goes to the caller.
    kept = reinterpret_cast<PyTypeObject*>(type);
    return type;
}

PyObject* create_module(PyModuleDef& definition, std::span<const ClassEntry> classes, PyMethodDef* functions) {
    Ref module(PyModule_Create(&definition));
    if (!module) return nullptr;
    // Needs the GIL: threads that run without it poll a stop flag of their
    // own instead (released_gil.hpp).
    set_interrupt_hook([] { return PyErr_CheckSignals() != 0; });
    for (const ClassEntry& entry : classes) {
        Ref type(entry.make());
        // The module takes its own reference here, and `type` drops the one from make() at the end
        // of each pass.
        if (!type || PyModule_AddObjectRef(module.get(), entry.name, type.get()) < 0) return nullptr;
    }
    if (PyModule_AddFunctions(module.get(), functions) < 0) return nullptr;
    return module.release();
}

PyObject* new_str(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* new_str_tuple(std::span<const std::string> first, std::span<const std::string> second) {
    Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(first.size() + second.size())));
    if (!tuple) return nullptr;
    Py_ssize_t at = 0;
    // `at` runs on across both spans: with two texts in `first` and three in `second`, they fill
    // places 0 to 1 and 2 to 4.
    for (const std::span<const std::string> texts : {first, second}) {
        for (const std::string& text : texts) {
            PyObject* item = new_str(text);
            if (item == nullptr) return nullptr;
            // PyTuple_SetItem takes over the reference to `item`, so it needs no Ref.
            PyTuple_SetItem(tuple.get(), at++, item);
        }
    }
    return tuple.release();
}

}  // namespace quorva::py
