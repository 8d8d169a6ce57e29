// An ecCodes element.table of arbitrary content, read strictly and leniently.
#include <cstddef>
#include <cstdint>

#include "core/error.hpp"
#include "core/tables/eccodes.hpp"
#include "scratch_dir.hpp"

// A strict rejection must not end the input: the catch sits inside the loop, so the full rules
// still run, on a new table set that holds nothing from the strict load.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = quorva::fuzz::write_scratch_file("element.table", data, size);
    for (const quorva::Rules& rules : {quorva::Rules::strict(), quorva::Rules::full()}) {
        try {
            quorva::TableSet tables;
            quorva::load_eccodes_element_table(tables, path, rules);
        } catch (const quorva::BufrError&) {
        }
    }
    return 0;
}
