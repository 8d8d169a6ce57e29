// _engine.write_dump: messages decoded and written as JSON or CSV text by the
// core (output/dump.hpp), handed to a Python callable a megabyte at a time.
#include <span>
#include <string_view>
#include <vector>

#include "../../core/output/dump.hpp"
#include "../common/entry.hpp"
#include "engine.hpp"

namespace quorva::py {
namespace {

// The `messages` argument: the inputs and the objects that hold their bytes,
// kept for the whole call (a tuple of tuples cannot change under it).
struct DumpMessages {
    Ref held;
    std::vector<DumpInput> inputs;
};

std::string_view utf8_of(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    return data == nullptr ? std::string_view() : std::string_view(data, static_cast<std::size_t>(size));
}

bool message_type_error(const char* function, Py_ssize_t i) {
    PyErr_Format(PyExc_TypeError,
                 "%s() argument 'messages' item %zd is not a tuple (head: str, failed_head: str, data: bytes | None, "
                 "header: Header | None, tables: TableSet | None, error: str | None)",
                 function, i);
    return false;
}

// One item: (head, failed_head, data, header, tables, error), with data,
// header and tables all None for a message not decoded (error then says why).
bool from_python(PyObject* item, const char* function, Py_ssize_t i, DumpInput& out) {
    if (!PyTuple_Check(item) || PyTuple_Size(item) != 6) return message_type_error(function, i);
    PyObject* head = PyTuple_GetItem(item, 0);
    PyObject* failed_head = PyTuple_GetItem(item, 1);
    PyObject* data = PyTuple_GetItem(item, 2);
    PyObject* header = PyTuple_GetItem(item, 3);
    PyObject* tables = PyTuple_GetItem(item, 4);
    PyObject* error = PyTuple_GetItem(item, 5);
    if (!PyUnicode_Check(head) || !PyUnicode_Check(failed_head) || (error != Py_None && !PyUnicode_Check(error)))
        return message_type_error(function, i);
    out.head = utf8_of(head);
    out.failed_head = utf8_of(failed_head);
    if (PyErr_Occurred()) return false;
    if (header == Py_None) {
        if (error == Py_None || data != Py_None || tables != Py_None) return message_type_error(function, i);
        out.error = utf8_of(error);
        return !PyErr_Occurred();
    }
    if (!py::from_python(data, function, "messages", out.data) ||
        !py::from_python(header, function, "messages", out.header) ||
        !py::from_python(tables, function, "messages", out.tables))
        return false;
    if (out.data.size() != out.header->total_length) {
        PyErr_Format(PyExc_ValueError, "%s() argument 'messages' item %zd: the data is not the message of the header",
                     function, i);
        return false;
    }
    return true;
}

bool from_python(PyObject* object, const char* function, const char*, DumpMessages& out) {
    out.held = Ref(PySequence_Tuple(object));
    if (!out.held) return false;
    const Py_ssize_t count = PyTuple_Size(out.held.get());
    out.inputs.resize(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i)
        if (!from_python(PyTuple_GetItem(out.held.get(), i), function, i, out.inputs[static_cast<std::size_t>(i)]))
            return false;
    return true;
}

struct FormatArgument {
    DumpFormat format = DumpFormat::json;
};

bool from_python(PyObject* object, const char* function, const char*, FormatArgument& out) {
    if (PyUnicode_Check(object)) {
        const std::string_view name = utf8_of(object);
        if (name == "json" || name == "csv") {
            out.format = name == "json" ? DumpFormat::json : DumpFormat::csv;
            return true;
        }
    }
    if (!PyErr_Occurred())
        PyErr_Format(PyExc_ValueError, "%s() argument 'format' must be 'json' or 'csv', not %R", function, object);
    return false;
}

struct Callable {
    PyObject* object = nullptr;
};

bool from_python(PyObject* object, const char* function, const char*, Callable& out) {
    if (!PyCallable_Check(object)) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'write' must be callable", function);
        return false;
    }
    out.object = object;
    return true;
}

// Unwinds the core's dump once a Python exception is set.
struct PythonRaised {};

void call_write(PyObject* write, std::string_view text) {
    Ref piece(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!piece) throw PythonRaised{};
    Ref result(PyObject_CallFunctionObjArgs(write, piece.get(), nullptr));
    if (!result) throw PythonRaised{};
}

PyObject* failures_list(const std::vector<DumpFailure>& failures) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(failures.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < failures.size(); ++i) {
        Ref text(new_str(failures[i].text));
        if (!text) return nullptr;
        PyObject* item = Py_BuildValue("(nO)", static_cast<Py_ssize_t>(failures[i].input), text.get());
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

PyObject* write_dump(const DumpMessages& messages, const FormatArgument& format, const Callable& write,
                     std::uint32_t workers) {
    if (workers == 0) {
        PyErr_SetString(PyExc_ValueError, "write_dump() argument 'workers' must be at least 1");
        return nullptr;
    }
    // The calling thread keeps the GIL: it writes each piece as it comes, and
    // sees Ctrl-C while it waits for the workers, which decode without it.
    const DumpOutput output{[&](std::string_view text) { call_write(write.object, text); }};
    std::vector<DumpFailure> failures;
    try {
        failures = quorva::write_dump(messages.inputs, format.format, kEngineRules, workers, output);
    } catch (const PythonRaised&) {
        return nullptr;
    }
    return failures_list(failures);
}

}  // namespace

// The entry of write_dump for the engine module's function table.
PyMethodDef write_dump_function() noexcept {
    return module_function<"write_dump", write_dump, "messages", "format", "write", "workers">();
}

}  // namespace quorva::py
