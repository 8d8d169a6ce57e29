// A codetables directory holding one file of arbitrary content, then the
// meanings it gave are looked up.
#include <cstddef>
#include <cstdint>

#include "core/error.hpp"
#include "core/tables/eccodes.hpp"
#include "scratch_dir.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string dir = quorva::fuzz::scratch_subdir("codetables");
    quorva::fuzz::write_scratch_file("20003.table", data, size, dir);
    try {
        quorva::TableSet tables;
        quorva::load_eccodes_code_tables(tables, dir);
        for (std::uint64_t figure = 0; figure < 4; ++figure) (void)tables.code_meaning(20003, figure);
    } catch (const quorva::BufrError&) {
    }
    return 0;
}
