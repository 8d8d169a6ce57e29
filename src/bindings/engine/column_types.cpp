// Decoding many messages to columns, and the classes that hand the columns
// over: ColumnSet (the decoded columns, their failures, a key's values as a
// matrix) and ArrowTable (one shape of them through Arrow's PyCapsule
// protocol). The columns stay in C++ memory; no Python object is made per
// value.
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>
#include <new>
#include <string>
#include <vector>

#include "../../core/columns/builder.hpp"
#include "../../core/columns/decode_columns.hpp"
#include "../../core/columns/key_matrix.hpp"
#include "../../core/data/decode.hpp"
#include "../common/entry.hpp"
#include "../common/released_gil.hpp"
#include "arrow_export.hpp"
#include "engine.hpp"

namespace quorva::py {
namespace {

// ---- entry points with optional parameters -----------------------------------

// The wrappers of entry.hpp bind required parameters only; these entries
// have defaults, bound by CPython's own parser inside the same error boundary.
using KeywordsBody = PyObject* (*)(PyObject* self, PyObject* args, PyObject* kwargs);

// The body is a template argument, so each instance is a plain function whose address CPython can
// store, with no state to carry.
template <KeywordsBody body>
PyObject* keywords_entry(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return entry_detail::guarded([&] { return body(self, args, kwargs); });
}

template <KeywordsBody body>
PyMethodDef keywords_function(const char* name, int flags, const char* signature) noexcept {
    // A function with keywords takes three arguments while PyCFunction takes two. METH_KEYWORDS
    // tells CPython to call it with three, so the flag and the signature must stay together; the
    // step through void (*)() keeps compilers from warning about the cast.
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&keywords_entry<body>)),
            METH_VARARGS | METH_KEYWORDS | flags, signature};
}

// A keyword argument that must be a bool: a clear error beats taking any
// object's truth.
bool bool_argument(PyObject* object, const char* function, const char* name, bool& out) {
    // Even 1 or 0 is refused: wide=1 raises TypeError.
    if (!PyBool_Check(object)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be bool, not %s", function, name, type_name(object));
        return false;
    }
    out = object == Py_True;
    return true;
}

// A str argument as UTF-8.
struct Text {
    // A borrowed reference, valid while the caller holds the argument; column_set_array uses it to
    // raise KeyError with the original object.
    PyObject* object = nullptr;
    std::string utf8;
};

bool from_python(PyObject* object, const char* function, const char* name, Text& out) {
    if (!PyUnicode_Check(object)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, not %s", function, name, type_name(object));
        return false;
    }
    Py_ssize_t size = 0;
    // Returns null with an error set when the string has no UTF-8 form, such as one with a lone
    // surrogate. The buffer belongs to the str object, so it is copied; the explicit size keeps
    // embedded null characters.
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (utf8 == nullptr) return false;
    out.object = object;
    out.utf8.assign(utf8, static_cast<std::size_t>(size));
    return true;
}

// ---- ArrowTable ---------------------------------------------------------------

struct ArrowTableObject {
    // The head must come first, because the object is used both as a PyObject* and as this struct.
    // CPython allocates it without running constructors, so `table` is constructed and destroyed
    // by hand.
    PyObject_HEAD
    arrow::TableExport table;
};

// Null until make_arrow_table_type has run, which must happen before new_arrow_table passes it to
// PyObject_New.
PyTypeObject* arrow_table_type = nullptr;

const arrow::TableExport& table_of(PyObject* self) { return reinterpret_cast<ArrowTableObject*>(self)->table; }

// The type is read first because the object's memory is gone after PyObject_Free. An instance of a
// heap type owns a reference to its type, so that is dropped last.
void arrow_table_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<ArrowTableObject*>(self)->table.~TableExport();
    PyObject_Free(self);
    Py_DECREF(type);
}

PyObject* new_arrow_table(std::shared_ptr<const ColumnSet> set, arrow::Shape shape) {
    // Building the table can throw, so it is done before the Python object exists. After the
    // allocation there is only a move, and no object with an unconstructed table can reach the
    // deallocator.
    arrow::TableExport table(std::move(set), shape);
    auto* self = PyObject_New(ArrowTableObject, arrow_table_type);
    if (self == nullptr) return nullptr;
    new (&self->table) arrow::TableExport(std::move(table));
    return reinterpret_cast<PyObject*>(self);
}

// The capsules own their struct: it is released unless a consumer moved it
// out (its release then null), then freed.
template <class Struct>
constexpr const char* capsule_name = nullptr;
// Consumers look the capsules up by these names, which Arrow's PyCapsule protocol sets. A capsule
// keeps the pointer to its name and not a copy, so the names must be string literals or live as
// long.
template <>
constexpr const char* capsule_name<ArrowSchema> = "arrow_schema";
template <>
constexpr const char* capsule_name<ArrowArray> = "arrow_array";
template <>
constexpr const char* capsule_name<ArrowArrayStream> = "arrow_array_stream";

template <class Struct>
void capsule_destructor(PyObject* capsule) noexcept {
    auto* exported = static_cast<Struct*>(PyCapsule_GetPointer(capsule, capsule_name<Struct>));
    if (exported == nullptr) {
        // A destructor has no caller to raise to, and an error left set would surface in unrelated
        // code.
        PyErr_Clear();
        return;
    }
    if (exported->release != nullptr) exported->release(exported);
    delete exported;
}

// A capsule of a struct that `fill` fills.
template <class Struct, class Fill>
PyObject* new_capsule(Fill&& fill) {
    // If `fill` throws, the unique_ptr frees the struct. Nothing inside needs releasing then,
    // because the TableExport methods write to it only as their last step.
    auto exported = std::make_unique<Struct>();
    fill(exported.get());
    PyObject* capsule = PyCapsule_New(exported.get(), capsule_name<Struct>, capsule_destructor<Struct>);
    if (capsule == nullptr) {
        // Without a capsule no destructor will run, so the contents are released here; the
        // unique_ptr then frees the struct itself.
        exported->release(exported.get());
        return nullptr;
    }
    // From here on the capsule's destructor frees the struct, so the unique_ptr must let go of it.
    exported.release();
    return capsule;
}

PyObject* schema_capsule(const arrow::TableExport& table) {
    return new_capsule<ArrowSchema>([&](ArrowSchema* out) { table.schema(out); });
}

// The optional `requested_schema` of the export methods: None, or a schema
// capsule that must describe the table's own schema. Casting is the
// consumer's to do after import.
bool check_requested_schema(PyObject* args, PyObject* kwargs, const char* format, const arrow::TableExport& table) {
    // Returns false with a Python error set, so callers just return null. `format` serves the
    // parser and also supplies the function name for the messages below.
    static const char* keywords[] = {"requested_schema", nullptr};
    PyObject* requested = Py_None;
    if (PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &requested) == 0)
        return false;
    if (requested == Py_None) return true;
    // Takes the name after the colon: "|O:__arrow_c_stream__" gives "__arrow_c_stream__". A format
    // without a colon would make strchr return null, so each caller must include one.
    const char* function = std::strchr(format, ':') + 1;
    if (!PyCapsule_IsValid(requested, "arrow_schema")) {
        PyErr_Format(PyExc_TypeError,
                     "%s() argument 'requested_schema' must be an 'arrow_schema' PyCapsule or None, not %s", function,
                     type_name(requested));
        return false;
    }
    const auto* schema = static_cast<const ArrowSchema*>(PyCapsule_GetPointer(requested, "arrow_schema"));
    if (schema == nullptr) return false;
    // A released schema's other pointers may no longer be valid, so this has to come before
    // has_schema follows them.
    if (schema->release == nullptr) {
        PyErr_Format(PyExc_ValueError, "%s() argument 'requested_schema' holds a released schema", function);
        return false;
    }
    if (!table.has_schema(*schema)) {
        PyErr_Format(PyExc_ValueError,
                     "%s() cannot give the requested schema: the columns leave in their own types (see "
                     "__arrow_c_schema__()); cast them after import",
                     function);
        return false;
    }
    return true;
}

PyObject* arrow_c_schema(PyObject* self) { return schema_capsule(table_of(self)); }

PyObject* arrow_c_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
    const arrow::TableExport& table = table_of(self);
    if (!check_requested_schema(args, kwargs, "|O:__arrow_c_stream__", table)) return nullptr;
    // No batch is built yet: the stream makes each chunk's array when the consumer asks for the
    // next one.
    return new_capsule<ArrowArrayStream>([&](ArrowArrayStream* out) { table.stream(out); });
}

// The protocol wants a pair of schema and array capsules. Both sit in a Ref, so if the array
// fails, the schema capsule is dropped and its destructor releases the schema. PyTuple_Pack takes
// its own references.
PyObject* arrow_c_array(PyObject* self, PyObject* args, PyObject* kwargs) {
    const arrow::TableExport& table = table_of(self);
    if (!check_requested_schema(args, kwargs, "|O:__arrow_c_array__", table)) return nullptr;
    Ref schema(schema_capsule(table));
    if (!schema) return nullptr;
    Ref array(new_capsule<ArrowArray>([&](ArrowArray* out) { table.array(out); }));
    if (!array) return nullptr;
    return PyTuple_Pack(2, schema.get(), array.get());
}

PyObject* get_num_rows(PyObject* self) { return PyLong_FromSize_t(table_of(self).num_rows()); }

PyObject* get_column_names(PyObject* self) {
    const std::vector<WideField>& fields = table_of(self).fields();
    Ref names(PyList_New(static_cast<Py_ssize_t>(fields.size())));
    if (!names) return nullptr;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        PyObject* name = new_str(fields[i].name);
        // The half-filled list is dropped by its Ref; list slots not set yet are null, which
        // CPython accepts.
        if (name == nullptr) return nullptr;
        // PyList_SetItem takes over the reference to `name`, so it must not be released here as
        // well.
        PyList_SetItem(names.get(), static_cast<Py_ssize_t>(i), name);
    }
    return names.release();
}

PyObject* arrow_table_repr(PyObject* self) {
    const arrow::TableExport& table = table_of(self);
    return PyUnicode_FromFormat("ArrowTable(rows=%zu, columns=%zu)", table.num_rows(), table.fields().size());
}

// CPython reads this table, and the method and slot tables below, until it meets the end entry, so
// new entries go before the last one.
PyGetSetDef arrow_table_getset[] = {
    attribute<"num_rows", get_num_rows>(),
    attribute<"column_names", get_column_names>(),
    kEndOfAttributes,
};

// The signature strings end in "--" and a blank line, the form from which CPython derives
// __text_signature__; that is how introspection shows the default of requested_schema.
PyMethodDef arrow_table_methods[] = {
    method<"__arrow_c_schema__", arrow_c_schema>(),
    keywords_function<arrow_c_stream>("__arrow_c_stream__", 0,
                                      "__arrow_c_stream__($self, /, requested_schema=None)\n--\n\n"),
    keywords_function<arrow_c_array>("__arrow_c_array__", 0,
                                     "__arrow_c_array__($self, /, requested_schema=None)\n--\n\n"),
    kEndOfMethods,
};

PyType_Slot arrow_table_slots[] = {
    slot<Py_tp_dealloc, arrow_table_dealloc>(),
    slot<Py_tp_repr, arrow_table_repr>(),
    {Py_tp_getset, arrow_table_getset},
    {Py_tp_methods, arrow_table_methods},
    {0, nullptr},
};

// No Py_TPFLAGS_HAVE_GC: it holds no Python object.
TypeLayout arrow_table_layout = {
    "quorva._engine.ArrowTable",
    sizeof(ArrowTableObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    arrow_table_slots,
};

// ---- ColumnSet ----------------------------------------------------------------

struct ColumnSetObject {
    // The members after the head are not initialised by PyObject_New; new_column_set has to set
    // every one of them, since the deallocator reads them.
    PyObject_HEAD
    std::shared_ptr<const ColumnSet> set;
    // Whether each shape was asked for when decoding. The accessors raise ValueError for one that
    // was not, so a shape left out is not mistaken for an empty one.
    bool wide;
    bool long_rows;
    // The ArrowTable of each shape, made when first asked for.
    PyObject* wide_table;
    PyObject* long_table;
};

// Null until make_column_set_type has run, which must come before the first decode returns its
// result.
PyTypeObject* column_set_type = nullptr;

ColumnSetObject& column_set_of(PyObject* self) { return *reinterpret_cast<ColumnSetObject*>(self); }

void column_set_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    ColumnSetObject& object = column_set_of(self);
    // Null when that table was never asked for. A table the caller still holds lives on, because
    // it has its own share of the set.
    Py_XDECREF(object.wide_table);
    Py_XDECREF(object.long_table);
    // Matches the placement new in new_column_set. PyObject_Free runs no destructors, so without
    // this the set would never be freed.
    object.set.~shared_ptr();
    PyObject_Free(self);
    Py_DECREF(type);
}

PyObject* new_column_set(ColumnSet&& set, const ColumnOptions& options) {
    // Made before the Python object, since it can throw. If the object cannot be allocated,
    // `shared` frees the columns on return.
    auto shared = std::make_shared<const ColumnSet>(std::move(set));
    auto* self = PyObject_New(ColumnSetObject, column_set_type);
    if (self == nullptr) return nullptr;
    new (&self->set) std::shared_ptr<const ColumnSet>(std::move(shared));
    self->wide = options.wide;
    self->long_rows = options.long_rows;
    self->wide_table = nullptr;
    self->long_table = nullptr;
    return reinterpret_cast<PyObject*>(self);
}

// One getter for both shapes. The table is made once and cached in the object, so repeated access
// gives the same Python object.
template <arrow::Shape shape>
PyObject* get_table(PyObject* self) {
    ColumnSetObject& object = column_set_of(self);
    const bool built = shape == arrow::Shape::wide ? object.wide : object.long_rows;
    const char* name = shape == arrow::Shape::wide ? "wide" : "long";
    if (!built) {
        PyErr_Format(PyExc_ValueError, "the %s shape was not built: decode_columns(..., %s=True) builds it", name,
                     name);
        return nullptr;
    }
    // A reference to the slot, so the assignment below fills the cache of the chosen shape.
    PyObject*& table = shape == arrow::Shape::wide ? object.wide_table : object.long_table;
    // On failure the slot stays null, the null goes back to the caller with the error set, and a
    // later access tries again.
    if (table == nullptr) table = new_arrow_table(object.set, shape);
    // The object keeps its own reference and the caller gets a new one.
    return Py_XNewRef(table);
}

// Builds a new list of (message, text) pairs on every access, so a caller that changes the list
// does not change the set.
PyObject* get_failures(PyObject* self) {
    const std::vector<MessageFailure>& failures = column_set_of(self).set->failures;
    Ref list(PyList_New(static_cast<Py_ssize_t>(failures.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < failures.size(); ++i) {
        Ref text(new_str(failures[i].text));
        if (!text) return nullptr;
        // "L" reads a long long, hence the cast, and "O" adds a reference of its own, so `text`
        // can drop its one at the end of the loop body.
        PyObject* item = Py_BuildValue("(LO)", static_cast<long long>(failures[i].message), text.get());
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// Copies the numbers as they lie in memory, in native byte order: 3 int64 values become 24 bytes.
// An empty vector gives empty bytes, even if its data() is null.
template <class Number>
PyObject* new_bytes_of(const std::vector<Number>& numbers) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(numbers.data()),
                                     static_cast<Py_ssize_t>(numbers.size() * sizeof(Number)));
}

PyObject* new_text_tuple(const KeyMatrix& matrix) {
    Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(matrix.texts.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < matrix.texts.size(); ++i) {
        // An empty `missing` means that every value is present; otherwise it has a flag per value,
        // and any flag but 0 means missing. This tells a missing text from an empty one.
        const bool missing = !matrix.missing.empty() && matrix.missing[i] != 0;
        PyObject* item = missing ? Py_NewRef(Py_None) : new_str(matrix.texts[i]);
        if (item == nullptr) return nullptr;
        PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release();
}

// (dtype, data, mask, shape): what numpy needs to make the array of `key`.
PyObject* column_set_array(PyObject* self, const Text& key) {
    const ColumnSetObject& object = column_set_of(self);
    if (!object.wide) {
        PyErr_SetString(PyExc_ValueError,
                        "array() reads the wide shape, which was not built: decode_columns(..., wide=True) builds it");
        return nullptr;
    }
    // A copy of the values as one matrix, or nothing when the key is unknown to it, which becomes
    // a KeyError as with a dict.
    const std::optional<KeyMatrix> matrix = key_matrix(*object.set, key.utf8);
    if (!matrix) {
        PyErr_SetObject(PyExc_KeyError, key.object);
        return nullptr;
    }
    const auto rows = static_cast<Py_ssize_t>(matrix->rows);
    const auto ranks = static_cast<Py_ssize_t>(matrix->ranks);
    // The shape depends on `ranked` and not on the number of ranks: a ranked key with 4 rows and 1
    // rank gives (4, 1), an unranked one gives (4,).
    Ref shape(matrix->ranked ? Py_BuildValue("(nn)", rows, ranks) : Py_BuildValue("(n)", rows));
    if (!shape) return nullptr;
    Ref data;
    // Stays None except for int64 with missing values: an integer has no value to spare for
    // "missing", while the other types mark it in the data.
    Ref mask = Ref::borrowed(Py_None);
    const char* dtype = "object";
    switch (matrix->type) {
        case KeyMatrix::Type::int64:
            dtype = "int64";
            data = Ref(new_bytes_of(matrix->int64s));
            if (!matrix->missing.empty()) mask = Ref(new_bytes_of(matrix->missing));
            break;
        case KeyMatrix::Type::float64:
            dtype = "float64";  // a missing value is NaN
            data = Ref(new_bytes_of(matrix->float64s));
            break;
        case KeyMatrix::Type::text:
            data = Ref(new_text_tuple(*matrix));  // a missing value is None
            break;
    }
    // One check covers all the cases above, because each conversion leaves a null Ref behind when
    // it fails.
    if (!data || !mask) return nullptr;
    return Py_BuildValue("(sOOO)", dtype, data.get(), mask.get(), shape.get());
}

// (rows, layouts): each wide row's layout as native int32 bytes, and each
// layout as (codes, names), a name None where its value has no column.
PyObject* column_set_layouts(PyObject* self) {
    const ColumnSetObject& object = column_set_of(self);
    if (!object.wide) {
        PyErr_SetString(PyExc_ValueError,
                        "layouts() reads the wide shape, which was not built: decode_columns(..., wide=True) builds it");
        return nullptr;
    }
    const ColumnSet& set = *object.set;
    // The element size comes from the vector's type, so the reader on the Python side must use
    // that same type and the native byte order.
    Ref rows(new_bytes_of(set.row_layouts));
    Ref layouts(PyList_New(static_cast<Py_ssize_t>(set.layouts.size())));
    if (!rows || !layouts) return nullptr;
    for (std::size_t l = 0; l < set.layouts.size(); ++l) {
        const RowLayout& layout = set.layouts[l];
        const auto size = static_cast<Py_ssize_t>(layout.codes.size());
        Ref codes(PyTuple_New(size));
        Ref names(PyTuple_New(size));
        if (!codes || !names) return nullptr;
        // `names` is read at the positions of `codes`, so both lists of a layout must have the
        // same length.
        for (Py_ssize_t i = 0; i < size; ++i) {
            const auto at = static_cast<std::size_t>(i);
            PyObject* code = PyLong_FromUnsignedLong(layout.codes[at]);
            if (code == nullptr) return nullptr;
            // The tuple takes over the reference, here and for the names below; both tuples are
            // still private to this function, which is what allows setting their items.
            PyTuple_SetItem(codes.get(), i, code);
            PyObject* name = layout.names[at].empty() ? Py_NewRef(Py_None) : new_str(layout.names[at]);
            if (name == nullptr) return nullptr;
            PyTuple_SetItem(names.get(), i, name);
        }
        PyObject* pair = PyTuple_Pack(2, codes.get(), names.get());
        if (pair == nullptr) return nullptr;
        PyList_SetItem(layouts.get(), static_cast<Py_ssize_t>(l), pair);
    }
    return PyTuple_Pack(2, rows.get(), layouts.get());
}

PyObject* column_set_repr(PyObject* self) {
    const ColumnSetObject& object = column_set_of(self);
    // With neither test true the answer can only be "long", because the decode functions refuse to
    // run with both shapes off.
    const char* shapes = object.wide && object.long_rows ? "wide, long" : object.wide ? "wide" : "long";
    return PyUnicode_FromFormat("ColumnSet(shapes=%s, failures=%zu)", shapes, object.set->failures.size());
}

PyGetSetDef column_set_getset[] = {
    attribute<"wide", get_table<arrow::Shape::wide>>(),
    attribute<"long", get_table<arrow::Shape::long_rows>>(),
    attribute<"failures", get_failures>(),
    kEndOfAttributes,
};

PyMethodDef column_set_methods[] = {
    method<"array", column_set_array, "key">(),
    method<"layouts", column_set_layouts>(),
    kEndOfMethods,
};

PyType_Slot column_set_slots[] = {
    slot<Py_tp_dealloc, column_set_dealloc>(),
    slot<Py_tp_repr, column_set_repr>(),
    {Py_tp_getset, column_set_getset},
    {Py_tp_methods, column_set_methods},
    {0, nullptr},
};

// No Py_TPFLAGS_HAVE_GC: the tables it holds hold no Python object.
TypeLayout column_set_layout = {
    "quorva._engine.ColumnSet",
    sizeof(ColumnSetObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    column_set_slots,
};

// ---- decode_columns -----------------------------------------------------------

constexpr const char* kDecodeColumns = "decode_columns";

// The messages argument with a reference to every object whose memory the
// inputs point into, so that they outlive decoding whatever happens to the
// caller's sequence meanwhile.
struct Messages {
    // One entry per message, in the order of the caller's sequence. The entries point into objects
    // that `kept` holds, so both must live until decoding ends.
    std::vector<MessageInput> inputs;
    // Two references per message: the bytes object of its data, and the tuple that holds its
    // header and tables.
    std::vector<Ref> kept;
};

// data: bytes read in place; other bytes-like objects (bytearray, memoryview)
// copied, as their contents could change while decoding runs.
bool message_data(PyObject* object, const std::string& name, Messages& out, Bytes& data) {
    Ref bytes;
    if (PyBytes_Check(object)) {
        bytes = Ref::borrowed(object);
    } else if (PyByteArray_Check(object) || PyMemoryView_Check(object)) {
        // The copy is a bytes object, so it follows the same path below as data that was bytes to
        // begin with.
        bytes = Ref(PyBytes_FromObject(object));
        if (!bytes) return false;
    } else {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be bytes-like, not %s", kDecodeColumns, name.c_str(),
                     type_name(object));
        return false;
    }
    if (!py::from_python(bytes.get(), kDecodeColumns, name.c_str(), data)) return false;
    // `data` points into the bytes object. For a copy this is the only reference, and without it
    // the memory would be freed on return.
    out.kept.push_back(std::move(bytes));
    return true;
}

// Takes the item by value so that the reference can end up in `out.kept`. On failure a Python
// error is set and the whole call is given up, so entries already added do no harm.
bool message_argument(Ref item_ref, Py_ssize_t position, Messages& out) {
    PyObject* item = item_ref.get();
    const std::string at = "messages[" + std::to_string(position) + "]";
    // Only a tuple will do, not a list: a tuple's items cannot be replaced, so holding it also
    // holds the header and tables inside it.
    if (!PyTuple_Check(item) || PyTuple_Size(item) != 4) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a tuple (data, header, tables, index), not %s",
                     kDecodeColumns, at.c_str(), type_name(item));
        return false;
    }
    MessageInput input{};
    std::uint64_t index = 0;
    if (!message_data(PyTuple_GetItem(item, 0), at + " data", out, input.data) ||
        !py::from_python(PyTuple_GetItem(item, 1), kDecodeColumns, (at + " header").c_str(), input.header) ||
        !py::from_python(PyTuple_GetItem(item, 2), kDecodeColumns, (at + " tables").c_str(), input.tables) ||
        !py::from_python(PyTuple_GetItem(item, 3), kDecodeColumns, (at + " index").c_str(), index))
        return false;
    // The index is read as unsigned but stored signed, so the range is checked before the cast:
    // 9223372036854775807 passes and one more raises OverflowError.
    if (index > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        PyErr_Format(PyExc_OverflowError, "%s() argument '%s index' is greater than the maximum %lld", kDecodeColumns,
                     at.c_str(), static_cast<long long>(std::numeric_limits<std::int64_t>::max()));
        return false;
    }
    input.index = static_cast<std::int64_t>(index);
    // Catches data paired with the header of another message, by length alone: 180 bytes with a
    // header that says 200 raise ValueError. Two messages of equal length are not told apart.
    if (input.data.size() != input.header->total_length) {
        PyErr_Format(PyExc_ValueError,
                     "%s() argument '%s data' is not the message of its header: %zu bytes, the header's message has "
                     "%llu",
                     kDecodeColumns, at.c_str(), input.data.size(),
                     static_cast<unsigned long long>(input.header->total_length));
        return false;
    }
    // The tuple holds the header and the tables; it stays held with them.
    out.kept.push_back(std::move(item_ref));
    out.inputs.push_back(input);
    return true;
}

PyObject* decode_columns(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"messages", "wide", "long", "workers", nullptr};
    PyObject* messages = nullptr;
    PyObject* wide = Py_True;
    PyObject* long_rows = Py_False;
    // Stays null when the argument is not given, which leaves `workers` at 1. An explicit None is
    // converted like any other object.
    PyObject* workers_object = nullptr;
    // The "$" makes all the arguments after `messages` keyword-only. The parsed objects are
    // borrowed references.
    if (PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OOO:decode_columns", const_cast<char**>(keywords), &messages,
                                    &wide, &long_rows, &workers_object) == 0)
        return nullptr;
    ColumnOptions options;
    std::uint32_t workers = 1;
    if (!bool_argument(wide, kDecodeColumns, "wide", options.wide) ||
        !bool_argument(long_rows, kDecodeColumns, "long", options.long_rows) ||
        (workers_object != nullptr && !py::from_python(workers_object, kDecodeColumns, "workers", workers)))
        return nullptr;
    if (workers == 0) {
        PyErr_Format(PyExc_ValueError, "%s() argument 'workers' must be at least 1", kDecodeColumns);
        return nullptr;
    }
    // At least one shape must be built; column_set_repr relies on this.
    if (!options.wide && !options.long_rows) {
        PyErr_Format(PyExc_ValueError, "%s() builds no shape with wide=False and long=False", kDecodeColumns);
        return nullptr;
    }
    // str and bytes are sequences as well, so they are refused by name here; otherwise the error
    // would be about their first character or byte.
    if (PyUnicode_Check(messages) || PyBytes_Check(messages) || PySequence_Check(messages) == 0) {
        PyErr_Format(PyExc_TypeError,
                     "%s() argument 'messages' must be a sequence of (data, header, tables, index) tuples, not %s",
                     kDecodeColumns, type_name(messages));
        return nullptr;
    }
    const Py_ssize_t count = PySequence_Size(messages);
    if (count < 0) return nullptr;
    Messages held;
    held.inputs.reserve(static_cast<std::size_t>(count));
    // Room for the two references that each message adds.
    held.kept.reserve(2 * static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        // Null with an error set if the sequence can no longer give the item, for instance a list
        // that became shorter after its size was read.
        Ref item(PySequence_GetItem(messages, i));
        if (!item || !message_argument(std::move(item), i, held)) return nullptr;
    }

    // The inputs are bytes objects or copies held in `held`: nothing the job
    // reads can change or go away while the GIL is released.
    ColumnSet set = run_without_gil([&] { return decode_to_columns(held.inputs, options, kEngineRules, workers); });
    // The options go along so that the Python object knows which shapes it has.
    return new_column_set(std::move(set), options);
}

// ---- decode_inputs ------------------------------------------------------------

constexpr const char* kDecodeInputs = "decode_inputs";

bool keys_argument(PyObject* object, std::shared_ptr<const std::unordered_set<std::string>>& out) {
    // None leaves `out` null, which differs from an empty sequence: that gives a set with no keys
    // in it.
    if (object == Py_None) return true;
    if (PyUnicode_Check(object) || PySequence_Check(object) == 0) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'keys' must be a sequence of str or None, not %s", kDecodeInputs,
                     type_name(object));
        return false;
    }
    const Py_ssize_t count = PySequence_Size(object);
    if (count < 0) return false;
    // Duplicate keys fall together in the set, and the order of the sequence is lost.
    auto keys = std::make_shared<std::unordered_set<std::string>>();
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref item(PySequence_GetItem(object, i));
        Text key;
        if (!item || !from_python(item.get(), kDecodeInputs, "keys", key)) return false;
        // The set holds its own copy of the text, so the Python string may go away when `item`
        // does.
        keys->insert(std::move(key.utf8));
    }
    // Assigned only after every key was read, so a failure leaves `out` as it was.
    out = std::move(keys);
    return true;
}

// (input, count, offset, header, table warnings, error) of each message.
PyObject* new_input_records(std::vector<InputRecord>& records) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(records.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < records.size(); ++i) {
        InputRecord& record = records[i];
        // The header is moved out of the record, which is why the records are not const; they must
        // not be read for their headers afterwards. A record without a header gives None.
        Ref header = record.header ? Ref(new_message_object(std::move(*record.header))) : Ref::borrowed(Py_None);
        Ref warnings(new_str_tuple(record.table_warnings));
        // An empty error text means that there was none, and Python sees None.
        Ref error = record.error.empty() ? Ref::borrowed(Py_None) : Ref(new_str(record.error));
        if (!header || !warnings || !error) return nullptr;
        PyObject* item = Py_BuildValue("(nnnOOO)", static_cast<Py_ssize_t>(record.input),
                                       static_cast<Py_ssize_t>(record.count), static_cast<Py_ssize_t>(record.offset),
                                       header.get(), warnings.get(), error.get());
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

PyObject* decode_inputs(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"inputs", "definitions_root", "table_dir", "wide", "long", "workers", "keys",
                                     nullptr};
    PyObject* sequence = nullptr;
    PyObject* root_object = Py_None;
    PyObject* dir_object = Py_None;
    PyObject* wide = Py_True;
    PyObject* long_rows = Py_False;
    PyObject* workers_object = nullptr;
    PyObject* keys_object = Py_None;
    if (PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OOOOOO:decode_inputs", const_cast<char**>(keywords), &sequence,
                                    &root_object, &dir_object, &wide, &long_rows, &workers_object, &keys_object) == 0)
        return nullptr;
    ColumnOptions options;
    std::uint32_t workers = 1;
    if (!bool_argument(wide, kDecodeInputs, "wide", options.wide) ||
        !bool_argument(long_rows, kDecodeInputs, "long", options.long_rows) ||
        (workers_object != nullptr && !py::from_python(workers_object, kDecodeInputs, "workers", workers)) ||
        !keys_argument(keys_object, options.wide_keys))
        return nullptr;
    if (workers == 0) {
        PyErr_Format(PyExc_ValueError, "%s() argument 'workers' must be at least 1", kDecodeInputs);
        return nullptr;
    }
    if (!options.wide && !options.long_rows) {
        PyErr_Format(PyExc_ValueError, "%s() builds no shape with wide=False and long=False", kDecodeInputs);
        return nullptr;
    }
    // The two tests are equal when both arguments are given and also when neither is, so this lets
    // through exactly one of them.
    if ((root_object == Py_None) == (dir_object == Py_None)) {
        PyErr_Format(PyExc_TypeError, "%s() takes one of 'definitions_root' and 'table_dir'", kDecodeInputs);
        return nullptr;
    }
    Path tables_path;
    const bool directory = dir_object != Py_None;
    // The argument name follows the same choice as the object, so an error names the argument that
    // the caller really used.
    if (!py::from_python(directory ? dir_object : root_object, kDecodeInputs,
                         directory ? "table_dir" : "definitions_root", tables_path))
        return nullptr;
    // A single path or buffer must still come in a sequence; a bare str would otherwise be read as
    // one path per character.
    if (PyUnicode_Check(sequence) || PyBytes_Check(sequence) || PySequence_Check(sequence) == 0) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'inputs' must be a sequence of str and bytes, not %s",
                     kDecodeInputs, type_name(sequence));
        return nullptr;
    }
    const Py_ssize_t count = PySequence_Size(sequence);
    if (count < 0) return nullptr;
    std::vector<Input> inputs;
    inputs.reserve(static_cast<std::size_t>(count));
    // The buffers, held for the whole call whatever happens to the caller's sequence.
    std::vector<Ref> buffers;
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref held(PySequence_GetItem(sequence, i));
        if (!held) return nullptr;
        PyObject* item = held.get();
        const std::string name = "inputs[" + std::to_string(i) + "]";
        if (PyBytes_Check(item)) {
            Bytes bytes;
            if (!py::from_python(item, kDecodeInputs, name.c_str(), bytes)) return nullptr;
            // `bytes` points into the Python object's memory. Moving the Ref does not move the
            // object, so the pointer stays good as long as `buffers` lives.
            buffers.push_back(std::move(held));
            inputs.push_back(Input::buffer(bytes));
        } else if (PyUnicode_Check(item)) {
            Path path;
            if (!py::from_python(item, kDecodeInputs, name.c_str(), path)) return nullptr;
            // The path is handed over as a native copy, so the str object need not be held.
            inputs.push_back(Input::file(std::move(path.native)));
        } else {
            PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str or bytes, not %s", kDecodeInputs,
                         name.c_str(), type_name(item));
            return nullptr;
        }
    }
    // A pointer, because a reference could not be declared here and bound inside the try block.
    MessageTables* kept = nullptr;
    try {
        // The second argument is true when the path is a definitions root and false when it is a
        // table directory.
        kept = &kept_message_tables(tables_path.native, !directory);
    } catch (const UnusableTables& unusable) {
        // Raised as ValueError with the text the exception carries, before any input is decoded.
        PyErr_SetString(PyExc_ValueError, unusable.text.c_str());
        return nullptr;
    }
    // Captures by reference, so everything it uses must stay in place until the call below
    // returns. It must not touch Python objects: it gets the inputs, the tables and plain options
    // only.
    const auto job = [&] { return decode_inputs_to_columns(inputs, *kept, options, kEngineRules, workers); };
    InputColumns decoded = run_without_gil(input_bytes(inputs), job);
    // The messages and the columns are separate parts of the result, so the headers can be moved
    // out of one before the other is moved into its Python object.
    Ref records(new_input_records(decoded.messages));
    if (!records) return nullptr;
    Ref set(new_column_set(std::move(decoded.set), options));
    if (!set) return nullptr;
    return PyTuple_Pack(2, set.get(), records.get());
}

}  // namespace

// Has to run before any decode function returns, because new_column_set allocates with the type
// pointer that is handed over here.
PyObject* make_column_set_type() { return make_type(column_set_layout, column_set_type); }

PyObject* make_arrow_table_type() { return make_type(arrow_table_layout, arrow_table_type); }

// The defaults in the signature text are for display only; the ones in force are the initial
// values in decode_inputs, so both must be changed together.
PyMethodDef decode_inputs_function() noexcept {
    return keywords_function<decode_inputs>("decode_inputs", 0,
                                            "decode_inputs(inputs, *, definitions_root=None, table_dir=None, "
                                            "wide=True, long=False, workers=1, keys=None)\n--\n\n");
}

PyMethodDef decode_columns_function() noexcept {
    return keywords_function<decode_columns>(
        "decode_columns", 0, "decode_columns(messages, *, wide=True, long=False, workers=1)\n--\n\n");
}

}  // namespace quorva::py
