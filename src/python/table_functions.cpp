// Module functions that work on tables alone.
#include <vector>

#include "../core/tables/eccodes.hpp"
#include "../core/tables/expand.hpp"
#include "convert.hpp"
#include "functions.hpp"

namespace quorva::py {

PyObject* expand_descriptors(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg[2];
    std::string table_dir;
    std::vector<Code> codes;
    if (!bind_arguments("expand_descriptors", args, nargs, kwnames, {"table_dir", "descriptors"}, arg) ||
        !as_path("expand_descriptors", "table_dir", arg[0], table_dir) ||
        !as_code_list("expand_descriptors", "descriptors", arg[1], codes))
        return nullptr;
    return guarded([&] {
        std::vector<Code> expanded;
        {
            // The tables are released as soon as the expansion is done.
            const TableSet tables = from_eccodes_dir(table_dir);
            expanded = quorva::expand_descriptors(tables, codes);
        }
        return new_int_list(expanded);
    });
}

}  // namespace quorva::py
