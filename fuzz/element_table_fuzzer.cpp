// An ecCodes element.table of arbitrary content.
#include <cstddef>
#include <cstdint>

#include "core/error.hpp"
#include "core/tables/eccodes.hpp"
#include "scratch_dir.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = quorva::fuzz::write_scratch_file("element.table", data, size);
    try {
        quorva::TableSet tables;
        quorva::load_eccodes_element_table(tables, path);
    } catch (const quorva::BufrError&) {
    }
    return 0;
}
