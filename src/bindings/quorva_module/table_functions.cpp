// Module functions that work on tables alone.
#include <vector>

#include "../../core/tables/eccodes.hpp"
#include "../../core/tables/expand.hpp"
#include "functions.hpp"

namespace quorva::py {

PyObject* expand_descriptors(const Path& table_dir, const std::vector<Code>& descriptors) {
    std::vector<Code> expanded;
    {
        // The tables are released as soon as the expansion is done.
        const TableSet tables = from_eccodes_dir(table_dir.native);
        expanded = quorva::expand_descriptors(tables, descriptors);
    }
    return new_int_list(expanded);
}

}  // namespace quorva::py
