/* The floor of the columns race: the cheapest way to produce the arrays that
 * decoding to columns produces. fill(n) allocates n 8-byte values and a
 * validity bitmap of n bits, writes every value and sets every bit, and frees
 * them: what any decoder must at least spend to hand over n values in Arrow's
 * layout, before reading a single bit of a message. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static PyObject *fill(PyObject *module, PyObject *arg) {
    (void)module;
    Py_ssize_t n = PyLong_AsSsize_t(arg);
    if (n < 0) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "n must not be negative");
        return NULL;
    }
    size_t count = (size_t)n;
    double *values = malloc(count * sizeof(double) + 1);
    uint8_t *validity = malloc((count + 7) / 8 + 1);
    if (values == NULL || validity == NULL) {
        free(values);
        free(validity);
        return PyErr_NoMemory();
    }
    for (size_t i = 0; i < count; ++i) values[i] = (double)i;
    memset(validity, 0xff, (count + 7) / 8);
    /* The arrays count as read: no store may be dropped as dead before free. */
    __asm__ volatile("" : : "r"(values), "r"(validity) : "memory");
    free(values);
    free(validity);
    Py_RETURN_NONE;
}

static PyMethodDef arrays_methods[] = {
    {"fill", fill, METH_O, "fill(n)\n--\n\nWrites n float64 values and n validity bits."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef arrays_module = {PyModuleDef_HEAD_INIT, "arrays", NULL, -1, arrays_methods};

PyMODINIT_FUNC PyInit_arrays(void) { return PyModule_Create(&arrays_module); }
