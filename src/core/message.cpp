#include "message.hpp"

#include <cstring>

#include "error.hpp"
#include "interrupt.hpp"

namespace quorva {
namespace {

constexpr std::uint8_t kMarker[4] = {'B', 'U', 'F', 'R'};
constexpr std::uint8_t kTerminator[4] = {'7', '7', '7', '7'};

// The fixed section 1 fields end here (offset 29 is the typical second).
constexpr std::size_t kSection1FieldsEnd = 30;

std::uint64_t read_u24(Bytes buffer, std::size_t offset) noexcept {
    return (static_cast<std::uint64_t>(buffer[offset]) << 16) | (static_cast<std::uint64_t>(buffer[offset + 1]) << 8) |
           buffer[offset + 2];
}

std::uint64_t read_section_length(Bytes buffer, std::uint64_t offset, std::uint8_t section) {
    if (offset + 3 > buffer.size()) throw BufrError::truncated_section(section, offset);
    return read_u24(buffer, static_cast<std::size_t>(offset));
}

std::uint16_t read_u16(Bytes buffer, std::uint64_t offset) {
    if (offset + 2 > buffer.size()) throw BufrError::truncated_section(0, offset);
    const auto at = static_cast<std::size_t>(offset);
    return static_cast<std::uint16_t>((buffer[at] << 8) | buffer[at + 1]);
}

}  // namespace

std::vector<MessageRange> split_messages(Bytes buffer) {
    std::vector<MessageRange> ranges;
    const std::size_t n = buffer.size();
    std::size_t scan = 0;
    while (n >= 4 && scan + 4 <= n) {
        const auto* start = buffer.data() + scan;
        const auto* found = static_cast<const std::uint8_t*>(
            memmem(start, n - scan, kMarker, sizeof kMarker));
        if (found == nullptr) break;
        const std::size_t e = static_cast<std::size_t>(found - buffer.data());
        if (e + 8 > n) throw BufrError::too_short();
        const std::uint64_t length = read_u24(buffer, e + 4);
        if (e + length > n) throw BufrError::truncated_section(0, e);
        ranges.push_back({e, static_cast<std::size_t>(length)});
        if (e + length >= n) break;
        // A declared length of 0 would find the same marker again: step past it.
        // parse_message rejects the empty range as too short, like lengths 1 to 7.
        scan = length == 0 ? e + sizeof kMarker : e + static_cast<std::size_t>(length);
    }
    return ranges;
}

BufrMessage parse_message(Bytes m) {
    // A file of a million messages is parsed one message at a time: a place to
    // answer an interrupt that costs nothing beside the parse.
    poll_interrupt();
    const std::size_t n = m.size();
    if (n <= 7) throw BufrError::too_short();
    if (std::memcmp(m.data(), kMarker, 4) != 0) throw BufrError::missing_marker();
    if (m[7] != 4) throw BufrError::unsupported_edition(m[7]);
    const std::uint64_t total = read_u24(m, 4);
    if (total != n) throw BufrError::length_mismatch(total, n);
    if (n < 11) throw BufrError::truncated_section(1, 8);
    const std::uint64_t l1 = read_u24(m, 8);
    if (8 + l1 > n) throw BufrError::truncated_section(1, 8);
    // The section 1 fields stand at fixed offsets whatever L1 says; a message
    // too short to hold them is a truncated section 1.
    if (n < 18) throw BufrError::truncated_section(1, 8);
    const std::uint8_t flag = m[17];
    const std::uint16_t year = read_u16(m, 23);

    BufrMessage msg;
    msg.total_length = total;
    msg.edition = 4;
    msg.section1_length = l1;
    msg.local_section_present = flag != 0;
    msg.typical_year = year;

    const std::uint64_t s2 = 8 + l1;
    std::uint64_t l2 = 0;
    if (flag != 0) {
        l2 = read_section_length(m, s2, 2);
        if (s2 + l2 > n) throw BufrError::truncated_section(2, s2);
    }
    msg.section2_length = l2;

    const std::uint64_t s3 = s2 + l2;
    const std::uint64_t l3 = read_section_length(m, s3, 3);
    if (s3 + l3 > n || l3 < 7) throw BufrError::truncated_section(3, s3);
    msg.section3_length = l3;
    msg.number_of_subsets = read_u16(m, s3 + 4);
    if ((l3 - 7) % 2 != 0) throw BufrError::odd_descriptor_area();
    const std::uint8_t flags = m[static_cast<std::size_t>(s3 + 6)];
    msg.observed_data = (flags & 0x80) != 0;
    msg.compressed_data = (flags & 0x40) != 0;
    const std::size_t count = static_cast<std::size_t>((l3 - 7) / 2);
    msg.unexpanded_descriptors.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>(s3 + 7 + 2 * i);
        msg.unexpanded_descriptors.push_back(code_from_packed(static_cast<std::uint16_t>((m[at] << 8) | m[at + 1])));
    }

    const std::uint64_t s4 = s3 + l3;
    const std::uint64_t l4 = read_section_length(m, s4, 4);
    if (s4 + l4 > n) throw BufrError::truncated_section(4, s4);
    msg.section4_length = l4;
    msg.section4_data_offset = s4 + 4;
    msg.section4_data_length = l4 < 4 ? 0 : l4 - 4;

    const std::uint64_t s5 = s4 + l4;
    if (s5 + 4 > n) throw BufrError::truncated_section(5, s5);
    if (std::memcmp(m.data() + s5, kTerminator, 4) != 0) throw BufrError::bad_terminator();

    if (n < kSection1FieldsEnd) throw BufrError::truncated_section(1, 8);
    msg.master_table_number = m[11];
    msg.originating_centre = static_cast<std::uint16_t>((m[12] << 8) | m[13]);
    msg.originating_subcentre = static_cast<std::uint16_t>((m[14] << 8) | m[15]);
    msg.update_sequence_number = m[16];
    msg.data_category = m[18];
    msg.international_data_subcategory = m[19];
    msg.local_data_subcategory = m[20];
    msg.master_tables_version_number = m[21];
    msg.local_tables_version_number = m[22];
    msg.typical_month = m[25];
    msg.typical_day = m[26];
    msg.typical_hour = m[27];
    msg.typical_minute = m[28];
    msg.typical_second = m[29];
    return msg;
}

}  // namespace quorva
