#include "message.hpp"

#include <cstring>

#include "error.hpp"
#include "interrupt.hpp"

namespace quorva {
namespace {

constexpr std::uint8_t kMarker[4] = {'B', 'U', 'F', 'R'};
constexpr std::uint8_t kTerminator[4] = {'7', '7', '7', '7'};

// Where the fixed section 1 fields of an edition stand, as offsets in the
// message: the flags octet and the end of the fields.
struct Section1Layout {
    std::size_t flags;
    std::size_t fields_end;
};
// Edition 4 ends with the typical second at offset 29.
constexpr Section1Layout kSection1Edition4{17, 30};
// Editions 2 and 3 end with the typical minute at offset 24.
constexpr Section1Layout kSection1Older{15, 25};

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

// The section 1 fields of editions 2 and 3 after the master table: edition 3
// gives one byte to the sub-centre then one to the centre, edition 2 two bytes
// to the centre and none to a sub-centre.
void read_older_section1(Bytes m, std::uint8_t edition, BufrMessage& msg) noexcept {
    if (edition == 3) {
        msg.originating_subcentre = m[12];
        msg.originating_centre = m[13];
    } else {
        msg.originating_centre = static_cast<std::uint16_t>((m[12] << 8) | m[13]);
    }
    msg.update_sequence_number = m[14];
    msg.data_category = m[16];
    msg.local_data_subcategory = m[17];
    msg.master_tables_version_number = m[18];
    msg.local_tables_version_number = m[19];
    msg.typical_month = m[21];
    msg.typical_day = m[22];
    msg.typical_hour = m[23];
    msg.typical_minute = m[24];
}

// The section 1 fields of edition 4 after the master table.
void read_edition4_section1(Bytes m, BufrMessage& msg) noexcept {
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

BufrMessage parse_message(Bytes m, const Rules& rules) {
    // A file of a million messages is parsed one message at a time: a place to
    // answer an interrupt that costs nothing beside the parse.
    poll_interrupt();
    const std::size_t n = m.size();
    if (n <= 7) throw BufrError::too_short();
    if (std::memcmp(m.data(), kMarker, 4) != 0) throw BufrError::missing_marker();
    const std::uint8_t edition = m[7];
    const bool older = edition == 2 || edition == 3;
    if (edition != 4 && !(older && rules.editions_2_and_3))
        throw BufrError::unsupported_edition(edition, rules.editions_2_and_3);
    const Section1Layout& layout = older ? kSection1Older : kSection1Edition4;
    const std::uint64_t total = read_u24(m, 4);
    if (total != n) throw BufrError::length_mismatch(total, n);
    if (n < 11) throw BufrError::truncated_section(1, 8);
    const std::uint64_t l1 = read_u24(m, 8);
    if (8 + l1 > n) throw BufrError::truncated_section(1, 8);
    // Where section 1 is read by edition, it must hold that edition's fields;
    // the frozen edition 4 framing reads them at fixed offsets whatever L1 says.
    if (rules.editions_2_and_3 && 8 + l1 < layout.fields_end) throw BufrError::truncated_section(1, 8);
    // A message too short to hold the fields is a truncated section 1.
    if (n < 18) throw BufrError::truncated_section(1, 8);
    const std::uint8_t flag = m[layout.flags];

    BufrMessage msg;
    msg.total_length = total;
    msg.edition = edition;
    msg.section1_length = l1;
    // Only the first bit tells of section 2; the frozen framing takes any bit.
    msg.local_section_present = rules.lenient_framing ? (flag & 0x80) != 0 : flag != 0;
    if (older) {
        // Only the rules that read these editions get here: L1 holds the fields.
        msg.typical_year_of_century = m[20];
        msg.typical_year = static_cast<std::uint16_t>(2000 + m[20]);  // as ecCodes reads a year of century
    } else {
        msg.typical_year = read_u16(m, 23);
        msg.typical_year_of_century = static_cast<std::uint8_t>(msg.typical_year % 100);
    }

    const std::uint64_t s2 = 8 + l1;
    std::uint64_t l2 = 0;
    if (msg.local_section_present) {
        l2 = read_section_length(m, s2, 2);
        if (s2 + l2 > n) throw BufrError::truncated_section(2, s2);
    }
    msg.section2_length = l2;

    const std::uint64_t s3 = s2 + l2;
    const std::uint64_t l3 = read_section_length(m, s3, 3);
    if (s3 + l3 > n || l3 < 7) throw BufrError::truncated_section(3, s3);
    msg.section3_length = l3;
    msg.number_of_subsets = read_u16(m, s3 + 4);
    if ((l3 - 7) % 2 != 0) {
        // Editions 2 and 3 pad sections to even lengths; some edition 4
        // encoders keep that zero byte. Section 4 still starts after it.
        if (!rules.lenient_framing) throw BufrError::odd_descriptor_area();
        if (!older) {
            if (m[static_cast<std::size_t>(s3 + l3 - 1)] != 0) throw BufrError::odd_descriptor_area();
            msg.warnings.emplace_back(kSection3PadByteWarning);
        }
    }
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

    if (n < layout.fields_end) throw BufrError::truncated_section(1, 8);
    msg.master_table_number = m[11];
    if (older) {
        read_older_section1(m, edition, msg);
    } else {
        read_edition4_section1(m, msg);
    }
    return msg;
}

}  // namespace quorva
