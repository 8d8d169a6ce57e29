// What one call accepts of real-world BUFR. The frozen module frames and
// decodes edition 4 strictly as written; the engine reads what real files
// hold. Both run the same framing, table loading and descriptor walk, with
// these rules chosen per call.
#pragma once

namespace quorva {

struct Rules {
    // Framing: editions 2 and 3 besides 4.
    bool editions_2_and_3 = false;
    // Framing: a zero pad byte after section 3's descriptors, and the pads
    // that editions 2 and 3 add to make sections of even length.
    bool lenient_framing = false;
    // Decoding: 203YYY, 205YYY and 221YYY act, and an operator that is not
    // implemented fails naming itself instead of having no effect.
    bool full_operators = false;
    // Tables: a master version newer than those installed falls back to the
    // newest, a missing local table to the master tables alone, and element
    // table rows of the short form load; each with a warning.
    bool lenient_tables = false;

    static constexpr Rules strict() noexcept { return {}; }
    static constexpr Rules full() noexcept { return {true, true, true, true}; }
};

}  // namespace quorva
