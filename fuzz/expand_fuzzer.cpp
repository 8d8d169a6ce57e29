// Expansion of an arbitrary descriptor list against the real WMO tables. Each
// two input bytes are one descriptor as section 3 stores it (F in 2 bits, X in
// 6, Y in 8), so most inputs name real elements, sequences and operators.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "core/tables/expand.hpp"
#include "real_tables.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quorva::TableSet& tables = quorva::fuzz::real_tables();
    std::vector<quorva::Code> codes;
    codes.reserve(size / 2);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const unsigned f = data[i] >> 6;
        const unsigned x = data[i] & 0x3F;
        const unsigned y = data[i + 1];
        codes.push_back(f * 100000 + x * 1000 + y);
    }
    try {
        (void)quorva::expand_descriptors(tables, codes);
    } catch (const quorva::BufrError&) {
    }
    return 0;
}
