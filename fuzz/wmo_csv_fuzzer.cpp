// A WMO BUFR4 CSV directory holding one Table B or one Table D file (chosen by
// the first byte) of arbitrary content.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/error.hpp"
#include "core/tables/wmo_csv.hpp"
#include "scratch_dir.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::string dir = quorva::fuzz::scratch_subdir("wmo");
    static const std::string table_b = dir + "/BUFRCREX_TableB_en_00.csv";
    static const std::string table_d = dir + "/BUFR_TableD_en_00.csv";
    const bool is_table_d = data[0] & 1;
    std::remove((is_table_d ? table_b : table_d).c_str());
    quorva::fuzz::write_scratch_file(is_table_d ? "BUFR_TableD_en_00.csv" : "BUFRCREX_TableB_en_00.csv", data + 1,
                                     size - 1, dir);
    try {
        (void)quorva::from_bufr4_45_dir(dir);
    } catch (const quorva::BufrError&) {
    }
    return 0;
}
