/* The floor of the race: the cheapest way to hand Python one new object per
 * value. make_objects(n) returns a list of n bare objects of a trivial type
 * (header only, no fields, not tracked by the cycle collector), allocated and
 * stored with the fastest calls CPython offers. No API that returns one object
 * per value can do less work per value.
 *
 * make_sized_objects(n) does the same with objects of SIZED_BYTES bytes (the
 * build passes the size of a DecodedValue), fields left zero: what objects of
 * that size cost before anything is decoded or put in them. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <string.h>

#ifndef SIZED_BYTES
#define SIZED_BYTES 48
#endif

static PyTypeObject *bare_type;
static PyTypeObject *sized_type;

static void bare_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    PyObject_Free(self);
    Py_DECREF(type);
}

static PyType_Slot bare_slots[] = {
    {Py_tp_dealloc, (void *)bare_dealloc},
    {0, NULL},
};

static PyType_Spec bare_spec = {"floor.Bare", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT, bare_slots};
static PyType_Spec sized_spec = {"floor.Sized", SIZED_BYTES, 0, Py_TPFLAGS_DEFAULT, bare_slots};

static PyObject *new_list_of(PyTypeObject *type, size_t size, PyObject *arg) {
    Py_ssize_t n = PyLong_AsSsize_t(arg);
    if (n < 0) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "n must not be negative");
        return NULL;
    }
    PyObject *list = PyList_New(n);
    if (list == NULL) return NULL;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *object = PyObject_Malloc(size);
        if (object == NULL) {
            Py_DECREF(list);
            return PyErr_NoMemory();
        }
        if (size > sizeof(PyObject)) memset((char *)object + sizeof(PyObject), 0, size - sizeof(PyObject));
        PyObject_Init(object, type);
        PyList_SET_ITEM(list, i, object);
    }
    return list;
}

static PyObject *make_objects(PyObject *module, PyObject *arg) {
    (void)module;
    return new_list_of(bare_type, sizeof(PyObject), arg);
}

static PyObject *make_sized_objects(PyObject *module, PyObject *arg) {
    (void)module;
    return new_list_of(sized_type, SIZED_BYTES, arg);
}

static PyMethodDef floor_methods[] = {
    {"make_objects", make_objects, METH_O, "make_objects(n)\n--\n\nA list of n bare objects."},
    {"make_sized_objects", make_sized_objects, METH_O, "make_sized_objects(n)\n--\n\nA list of n zeroed objects."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef floor_module = {PyModuleDef_HEAD_INIT, "floor", NULL, -1, floor_methods};

PyMODINIT_FUNC PyInit_floor(void) {
    bare_type = (PyTypeObject *)PyType_FromSpec(&bare_spec);
    if (bare_type == NULL) return NULL;
    sized_type = (PyTypeObject *)PyType_FromSpec(&sized_spec);
    if (sized_type == NULL) return NULL;
    PyObject *module = PyModule_Create(&floor_module);
    if (module != NULL && PyModule_AddIntConstant(module, "SIZED_BYTES", SIZED_BYTES) < 0) {
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
