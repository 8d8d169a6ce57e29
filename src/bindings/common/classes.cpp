// make_type and the text helpers of the shared classes.
#include <string>
#include <string_view>
#include <vector>

#include "classes.hpp"

namespace quorva::py {

PyObject* make_type(const PyType_Spec& spec, PyTypeObject*& kept) {
    PyType_Spec immutable = spec;
    immutable.flags |= Py_TPFLAGS_IMMUTABLETYPE;
    PyObject* type = PyType_FromSpec(&immutable);
    kept = reinterpret_cast<PyTypeObject*>(type);
    return type;
}

PyObject* new_str(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* new_str_tuple(const std::vector<std::string>& texts) {
    Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(texts.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        PyObject* item = new_str(texts[i]);
        if (item == nullptr) return nullptr;
        PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release();
}

}  // namespace quorva::py
