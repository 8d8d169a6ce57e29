/* The floor of the columns race: the cheapest way to produce the arrays that
 * decoding to columns produces. fill(counts) allocates, for each message, its
 * count of 8-byte values and a validity bitmap of as many bits, writes every
 * value and sets every bit; all the arrays are kept until every message is
 * written, then freed, as the columns of one call are kept together until the
 * caller lets them go. What any decoder must at least spend to hand over that
 * many values in Arrow's layout, before reading a single bit of a message. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static PyObject *fill(PyObject *module, PyObject *arg) {
    (void)module;
    PyObject *counts = PySequence_Fast(arg, "fill() takes a sequence of counts");
    if (counts == NULL) return NULL;
    Py_ssize_t messages = PySequence_Fast_GET_SIZE(counts);
    void **arrays = calloc((size_t)messages * 2 + 1, sizeof(void *));
    if (arrays == NULL) {
        Py_DECREF(counts);
        return PyErr_NoMemory();
    }
    PyObject *result = Py_None;
    for (Py_ssize_t m = 0; m < messages; ++m) {
        Py_ssize_t n = PyLong_AsSsize_t(PySequence_Fast_GET_ITEM(counts, m));
        if (n < 0) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "a count must not be negative");
            result = NULL;
            break;
        }
        size_t count = (size_t)n;
        double *values = malloc(count * sizeof(double) + 1);
        uint8_t *validity = malloc((count + 7) / 8 + 1);
        arrays[2 * m] = values;
        arrays[2 * m + 1] = validity;
        if (values == NULL || validity == NULL) {
            result = PyErr_NoMemory();
            break;
        }
        for (size_t i = 0; i < count; ++i) values[i] = (double)i;
        memset(validity, 0xff, (count + 7) / 8);
        /* The arrays count as read: no store may be dropped as dead before free. */
        __asm__ volatile("" : : "r"(values), "r"(validity) : "memory");
    }
    for (Py_ssize_t k = 0; k < messages * 2; ++k) free(arrays[k]);
    free(arrays);
    Py_DECREF(counts);
    if (result == NULL) return NULL;
    Py_RETURN_NONE;
}

static PyMethodDef arrays_methods[] = {
    {"fill", fill, METH_O, "fill(counts)\n--\n\nWrites count float64 values and count validity bits per message."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef arrays_module = {PyModuleDef_HEAD_INIT, "arrays", NULL, -1, arrays_methods};

PyMODINIT_FUNC PyInit_arrays(void) { return PyModule_Create(&arrays_module); }
