// Framing of messages: finding them in a buffer and parsing the header fields
// of sections 0 to 5. Edition 4 always; editions 2 and 3 when the rules ask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "descriptor.hpp"
#include "rules.hpp"

namespace quorva {

using Bytes = std::span<const std::uint8_t>;

struct MessageRange {
    std::size_t offset;
    std::size_t length;
};

// The parsed header of one message. It holds no message bytes: section 4 is
// found again through section4_data_offset in the message's own range.
// Editions 2 and 3 fill the same fields with the meaning ecCodes gives them:
// the centre and sub-centre of their one-byte (edition 3) or two-byte
// (edition 2, no sub-centre) layout, the full year taken as 2000 plus the year
// of century, no international sub-category and no second (both 0).
struct BufrMessage {
    std::uint64_t total_length = 0;
    std::uint8_t edition = 0;
    std::uint64_t section1_length = 0;
    std::uint8_t master_table_number = 0;
    std::uint16_t originating_centre = 0;
    std::uint16_t originating_subcentre = 0;
    std::uint8_t update_sequence_number = 0;
    bool local_section_present = false;
    std::uint8_t data_category = 0;
    std::uint8_t international_data_subcategory = 0;
    std::uint8_t local_data_subcategory = 0;
    std::uint8_t master_tables_version_number = 0;
    std::uint8_t local_tables_version_number = 0;
    std::uint16_t typical_year = 0;
    // Editions 2 and 3: as written; edition 4: the year modulo 100.
    std::uint8_t typical_year_of_century = 0;
    std::uint8_t typical_month = 0;
    std::uint8_t typical_day = 0;
    std::uint8_t typical_hour = 0;
    std::uint8_t typical_minute = 0;
    std::uint8_t typical_second = 0;
    std::uint64_t section2_length = 0;
    std::uint64_t section3_length = 0;
    std::uint16_t number_of_subsets = 0;
    bool observed_data = false;
    bool compressed_data = false;
    std::vector<Code> unexpanded_descriptors;
    std::uint64_t section4_length = 0;
    std::uint64_t section4_data_offset = 0;
    std::uint64_t section4_data_length = 0;
    // What the lenient framing tolerated, one text each, without any place.
    std::vector<std::string> warnings;

    // The section 4 data within the message's own bytes.
    Bytes section4_data(Bytes message) const noexcept {
        return message.subspan(static_cast<std::size_t>(section4_data_offset),
                               static_cast<std::size_t>(section4_data_length));
    }
};

// The warning of a message read without the zero byte that pads its section 3
// descriptors to an even count of bytes, which edition 4 does not have.
inline constexpr const char* kSection3PadByteWarning =
    "section 3 has a pad byte after its descriptors; read with the pad byte removed";

// Every message range in `buffer`, in order; bytes outside messages are skipped.
std::vector<MessageRange> split_messages(Bytes buffer);

// Parses exactly one message: `message` must be its whole declared length.
// Throws BufrError, or Interrupted when the interrupt hook asks it to stop.
// The strict rules read edition 4 as written. The rules' editions_2_and_3
// adds those editions and holds section 1 to the length of its edition's
// fields; lenient_framing reads section 3's pad byte (edition 4: a zero one,
// with a warning) and takes only the section 2 flag bit of section 1's flags.
BufrMessage parse_message(Bytes message, const Rules& rules = Rules::strict());

}  // namespace quorva
