// Framing of edition 4 messages: finding them in a buffer and parsing the
// header fields of sections 0 to 5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "descriptor.hpp"

namespace quorva {

using Bytes = std::span<const std::uint8_t>;

struct MessageRange {
    std::size_t offset;
    std::size_t length;
};

// The parsed header of one message. It holds no message bytes: section 4 is
// found again through section4_data_offset in the message's own range.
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

    // The section 4 data within the message's own bytes.
    Bytes section4_data(Bytes message) const noexcept {
        return message.subspan(static_cast<std::size_t>(section4_data_offset),
                               static_cast<std::size_t>(section4_data_length));
    }
};

// Every message range in `buffer`, in order; bytes outside messages are skipped.
std::vector<MessageRange> split_messages(Bytes buffer);

// Parses exactly one message: `message` must be its whole declared length.
// Throws BufrError, or Interrupted when the interrupt hook asks it to stop.
BufrMessage parse_message(Bytes message);

}  // namespace quorva
