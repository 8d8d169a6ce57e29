// Framing under the rules that read real files: editions 2 and 3, section
// pads, and the header fields as ecCodes reports them. The strict rules keep
// refusing all of it with the frozen texts.
#include <gtest/gtest.h>

#include "error_text.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.hpp"
#include "core/message.hpp"

namespace quorva {
namespace {

using Octets = std::vector<std::uint8_t>;

// Taking the left operand by value lets a chain such as `u24(...) + body` reuse the temporary on
// its left; the right operand is only read.
Octets operator+(Octets a, const Octets& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Big-endian, high byte first: 300 becomes 0, 1, 44. The casts drop bits above the 24th, so a size
// of 2^24 or more would wrap without notice.
Octets u24(std::size_t n) {
    return {static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

// A section: its body after a three-byte length that counts the whole section.
Octets section(const Octets& body) { return u24(body.size() + 3) + body; }

// A whole message of the given edition around sections 1 to 4.
Octets message(std::uint8_t edition, const Octets& sections) {
    // The declared length covers the 8 bytes of section 0 (marker, three length bytes, edition),
    // the sections and the 4 terminator bytes. Section 1 therefore starts at offset 8, the offset
    // named in the truncation text further down.
    return Octets{'B', 'U', 'F', 'R'} + u24(8 + sections.size() + 4) + Octets{edition} + sections +
           Octets{'7', '7', '7', '7'};
}

// Section 3 of one subset, observed and not compressed, with two descriptors
// (001001 and 001002) and `pad` after them.
Octets section3(const Octets& pad = {}) { return section(Octets{0, 0, 1, 0x80, 0x01, 0x01, 0x01, 0x02} + pad); }

// Six bytes long: three of length, one zero byte, then the two data bytes. The parser has to step
// over the first four, so the tests expect exactly AB CD as the data.
const Octets kSection4 = section({0, 0xAB, 0xCD});

// Edition 3 section 1: master table 0, sub-centre 3, centre 98, update 1,
// `flags`, category 21, sub-category 202, versions 15 and 1, year of century
// 12, 2 November 00:30; then `extra` local bytes.
Octets edition3_section1(std::uint8_t flags, const Octets& extra = {}) {
    // The 14 fixed bytes and the length make 17, the shortest edition 3 section 1 these tests see
    // accepted; one byte less is refused as truncated. Anything in `extra` only makes the section
    // longer and must not change a header field.
    return section(Octets{0, 3, 98, 1, flags, 21, 202, 15, 1, 12, 11, 2, 0, 30} + extra);
}

// Edition 2 has the same fields, a two-byte centre in place of sub-centre and centre.
Octets edition2_section1() { return section({0, 0x12, 0x34, 0, 0, 7, 1, 13, 0, 99, 12, 31, 23, 59}); }

// Edition 4 section 1: centre 98, sub-centre 70, `flags`, year 2012, second 7.
Octets edition4_section1(std::uint8_t flags) {
    // 19 body bytes and the length make 22. The year takes two bytes here, high byte first: 0x07DC
    // is 2012.
    return section({0, 0, 98, 0, 70, 0, flags, 3, 3, 55, 13, 1, 0x07, 0xDC, 11, 2, 1, 5, 7});
}

// The case tables fill this by position, so the order of the fields is part of every expected row.
// A field moved or inserted here must be moved in `header_of` and in each row too, or values of
// similar type change places without a compile error.
struct Header {
    std::uint8_t edition;
    std::uint16_t centre, subcentre;
    std::uint8_t update, category, international_subcategory, local_subcategory, master_version, local_version;
    std::uint16_t year;
    std::uint8_t year_of_century, month, day, hour, minute, second;
    bool section2;
};

// Follows the field order of `Header`, not that of `BufrMessage`.
Header header_of(const BufrMessage& m) {
    return {m.edition, m.originating_centre, m.originating_subcentre, m.update_sequence_number, m.data_category,
            m.international_data_subcategory, m.local_data_subcategory, m.master_tables_version_number,
            m.local_tables_version_number, m.typical_year, m.typical_year_of_century, m.typical_month, m.typical_day,
            m.typical_hour, m.typical_minute, m.typical_second, m.local_section_present};
}

// A field left out of either `std::tie` list would never be compared, so a new field has to be
// added to both, at the same place.
bool operator==(const Header& a, const Header& b) {
    return std::tie(a.edition, a.centre, a.subcentre, a.update, a.category, a.international_subcategory, a.local_subcategory,
                    a.master_version, a.local_version, a.year, a.year_of_century, a.month, a.day, a.hour, a.minute,
                    a.second, a.section2) ==
           std::tie(b.edition, b.centre, b.subcentre, b.update, b.category, b.international_subcategory, b.local_subcategory,
                    b.master_version, b.local_version, b.year, b.year_of_century, b.month, b.day, b.hour, b.minute,
                    b.second, b.section2);
}

// GoogleTest prints both headers through this when a comparison fails. The unary plus turns the
// one-byte fields into int; without it the stream would write them as characters, and an edition
// of 3 would show as a control character.
std::ostream& operator<<(std::ostream& out, const Header& h) {
    return out << "edition " << +h.edition << " centre " << h.centre << "/" << h.subcentre << " update " << +h.update
               << " category " << +h.category << "/" << +h.international_subcategory << "/" << +h.local_subcategory
               << " versions " << +h.master_version << "/" << +h.local_version << " year " << h.year << " ("
               << +h.year_of_century << ") " << +h.month << "-" << +h.day << " " << +h.hour << ":" << +h.minute << ":"
               << +h.second << " section 2 " << h.section2;
}

// `warnings` is compared whole, so an empty list asserts that the message is read without any
// warning.
struct Framed {
    const char* name;
    Octets bytes;
    Header header;
    std::vector<std::string> warnings;
};

// Seven bytes with recognisable filler. It goes only into messages whose section 1 flags have the
// 0x80 bit set; that bit is what tells the parser to step over it before section 3.
const Octets kSection2 = section({0, 0xEE, 0xEE, 0xEE});

// The expected rows also fix the derived fields. Editions 2 and 3 carry only a year of century, to
// which 2000 is added: 12 gives 2012 and 99 gives 2099; their second and international
// sub-category are reported as 0. Edition 4 goes the other way, from 2012 to a year of century of
// 12. A pad byte brings a warning in edition 4 but none in edition 2 or 3.
std::vector<Framed> framed_cases() {
    return {
        {"edition 3, section 3 padded with a zero byte", message(3, edition3_section1(0) + section3({0}) + kSection4),
         {3, 98, 3, 1, 21, 0, 202, 15, 1, 2012, 12, 11, 2, 0, 30, 0, false}, {}},
        // The pad's value is not data; ecCodes reads such messages too.
        {"edition 3, local bytes in section 1, section 2, pad byte not zero",
         message(3, edition3_section1(0x80, {0, 0, 0, 0, 0, 0, 0}) + kSection2 + section3({0x55}) + kSection4),
         {3, 98, 3, 1, 21, 0, 202, 15, 1, 2012, 12, 11, 2, 0, 30, 0, true}, {}},
        {"edition 3, no pad", message(3, edition3_section1(0, {0}) + section3() + kSection4),
         {3, 98, 3, 1, 21, 0, 202, 15, 1, 2012, 12, 11, 2, 0, 30, 0, false}, {}},
        {"edition 2, two-byte centre and no sub-centre", message(2, edition2_section1() + section3({0}) + kSection4),
         {2, 0x1234, 0, 0, 7, 0, 1, 13, 0, 2099, 99, 12, 31, 23, 59, 0, false}, {}},
        {"edition 4, zero pad byte after the descriptors",
         message(4, edition4_section1(0x80) + kSection2 + section3({0}) + kSection4),
         {4, 98, 70, 0, 3, 3, 55, 13, 1, 2012, 12, 11, 2, 1, 5, 7, true}, {kSection3PadByteWarning}},
        // Only the first flag bit tells of section 2; the others are reserved.
        {"edition 4, reserved flag bits", message(4, edition4_section1(0x7F) + section3() + kSection4),
         {4, 98, 70, 0, 3, 3, 55, 13, 1, 2012, 12, 11, 2, 1, 5, 7, false}, {}},
    };
}

TEST(FullRulesFraming, ReadsEachEditionsHeaderAndFindsItsSections) {
    for (const Framed& c : framed_cases()) {
        SCOPED_TRACE(c.name);
        const BufrMessage m = parse_message(c.bytes, Rules::full());
        EXPECT_EQ(header_of(m), c.header);
        EXPECT_EQ(m.warnings, c.warnings);
        // The descriptor bytes 01 01 and 01 02 are read as the decimal codes 001001 and 001002,
        // whose leading zeros are lost in an integer. A pad taken for the start of a third
        // descriptor would show up here.
        EXPECT_EQ(m.unexpanded_descriptors, (std::vector<Code>{1001, 1002}));
        EXPECT_EQ(m.number_of_subsets, 1u);
        // Both flags come from the 0x80 byte in `section3`: its top bit means observed, and the
        // next bit, for compression, is clear.
        EXPECT_TRUE(m.observed_data);
        EXPECT_FALSE(m.compressed_data);
        // Section 4 is found in the message's own bytes, pad or not.
        const Bytes data = m.section4_data(c.bytes);
        // The data is located by offsets into the message, so `section4_data` must be given the
        // same bytes that were parsed. The copy into `Octets` is there for the comparison.
        EXPECT_EQ(Octets(data.begin(), data.end()), (Octets{0xAB, 0xCD}));
    }
}

// Each message carries two expected results, one for each rule set; "no error" is what
// `error_text` returns when nothing is thrown.
struct Outcome {
    const char* name;
    Octets bytes;
    std::string full_rules;
    std::string strict_rules;
};

std::vector<Outcome> outcome_cases() {
    const std::string truncated_section1 = "section 1 at offset 8 is truncated";
    const std::string odd_area = "section 3 descriptor area has odd byte count";
    // The two rule sets word this refusal differently, so the expected text also shows which of
    // them refused the message.
    const auto only_edition4 = [](int e) {
        return "unsupported BUFR edition " + std::to_string(e) + "; only edition 4 is implemented";
    };
    const auto editions_2_to_4 = [](int e) {
        return "unsupported BUFR edition " + std::to_string(e) + "; only editions 2, 3 and 4 are implemented";
    };
    // Reused under the edition numbers 1 and 3, so the edition byte alone accounts for the
    // different results.
    const Octets body3 = edition3_section1(0) + section3({0}) + kSection4;
    // The short sections miss their minimum by one byte: 13 + 3 = 16 where edition 3 needs 17, and
    // 18 + 3 = 21 where edition 4 needs 22. The strict rules answer the short edition 3 message
    // with the edition text, so that check has to come before any look at section 1.
    return {
        {"edition 1", message(1, body3), editions_2_to_4(1), only_edition4(1)},
        {"edition 5", message(5, edition4_section1(0) + section3() + kSection4), editions_2_to_4(5), only_edition4(5)},
        {"edition 3", message(3, body3), "no error", only_edition4(3)},
        {"edition 2", message(2, edition2_section1() + section3({0}) + kSection4), "no error", only_edition4(2)},
        // Section 1 shorter than the fields of its edition: they would be read
        // from the sections after it.
        {"edition 3, section 1 of 16 bytes", message(3, section({0, 3, 98, 1, 0, 21, 202, 15, 1, 12, 11, 2, 0}) + section3({0}) + kSection4),
         truncated_section1, only_edition4(3)},
        {"edition 4, section 1 of 21 bytes",
         message(4, section({0, 0, 98, 0, 70, 0, 0, 3, 3, 55, 13, 1, 0x07, 0xDC, 11, 2, 1, 5}) + section3() + kSection4),
         truncated_section1, "no error"},
        {"edition 4, zero pad byte", message(4, edition4_section1(0) + section3({0}) + kSection4), "no error", odd_area},
        {"edition 4, pad byte not zero", message(4, edition4_section1(0) + section3({1}) + kSection4), odd_area, odd_area},
    };
}

TEST(FullRulesFraming, EachRuleSetRefusesWhatItDoesNotReadWithItsOwnText) {
    for (const Outcome& c : outcome_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_text([&] { parse_message(c.bytes, Rules::full()); }), c.full_rules);
        // Leaving out the second argument selects the strict rules.
        EXPECT_EQ(error_text([&] { parse_message(c.bytes); }), c.strict_rules);
    }
}

// The pad byte is skipped where it stands: the strict rules read the same
// message with the byte removed and both lengths lowered to the same header.
TEST(FullRulesFraming, PadByteReadsLikeTheMessageWithoutIt) {
    const Octets padded = message(4, edition4_section1(0) + section3({0}) + kSection4);
    const Octets without = message(4, edition4_section1(0) + section3() + kSection4);
    const BufrMessage lenient = parse_message(padded, Rules::full());
    const BufrMessage strict = parse_message(without);
    // `Header` holds no lengths or offsets, so the two messages can agree here although their
    // sizes differ.
    EXPECT_EQ(header_of(lenient), header_of(strict));
    EXPECT_EQ(lenient.unexpanded_descriptors, strict.unexpanded_descriptors);
    // Without the pad, section 3 takes 11 bytes and the data starts at 8 + 22 + 11 + 4 = 45; with
    // it the numbers are 12 and 46. The shift by one must reach the offset of section 4 but leave
    // its data length at 2.
    EXPECT_EQ(lenient.section3_length, strict.section3_length + 1);
    EXPECT_EQ(lenient.section4_data_offset, strict.section4_data_offset + 1);
    EXPECT_EQ(lenient.section4_data_length, strict.section4_data_length);
    EXPECT_TRUE(strict.warnings.empty());
}

// Returns the bytes of the message at the zero-based `index`, found by hopping from marker to
// marker. The result is empty if the file cannot be read or holds too few messages, which the
// caller has to check.
Octets corpus_message(const char* file, std::size_t index) {
    std::ifstream in(std::filesystem::path(QUORVA_CORPUS_DIR) / file, std::ios::binary);
    const Octets data{std::istreambuf_iterator<char>(in), {}};
    std::size_t at = 0;
    for (std::size_t i = 0;; ++i) {
        const auto found = std::search(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), "BUFR", "BUFR" + 4);
        if (found == data.end() || found + 8 > data.end()) return {};
        const std::size_t start = static_cast<std::size_t>(found - data.begin());
        // The three length bytes follow the marker, high byte first. They are widened before the
        // shift so that the arithmetic is done in `std::size_t`.
        const std::size_t length = (std::size_t{data[start + 4]} << 16) | (std::size_t{data[start + 5]} << 8) | data[start + 6];
        // Cut to what the file still holds, so a message whose declared length runs past the end
        // comes back short instead of being read beyond the buffer.
        if (i == index) return Octets(found, found + static_cast<std::ptrdiff_t>(std::min(length, data.size() - start)));
        // With a declared length of 0 the next search would find the same marker again and the
        // loop would never end; a step of at least 4 passes the marker.
        at = start + std::max<std::size_t>(length, 4);
    }
}

// `first_descriptors` may be just the beginning of the list, while `descriptor_count` is its full
// size: uegabe.bufr gives 4 of 7. `warnings` is a number here, not the texts.
struct Real {
    const char* file;
    std::size_t index;
    Header header;
    std::uint16_t subsets;
    bool compressed;
    std::vector<Code> first_descriptors;
    std::size_t descriptor_count;
    std::size_t warnings;
};

// Real messages of every section 1 shape in the corpus, with the header keys
// ecCodes reports for them (typicalYear, bufrHeaderCentre, ...).
const std::vector<Real> kReal = {
    {"207003.bufr", 0, {3, 98, 0, 0, 21, 0, 202, 15, 0, 2012, 12, 11, 2, 0, 0, 0, false}, 2, true, {310060}, 1, 0},
    {"modw_87.bufr", 0, {3, 98, 13, 0, 5, 0, 87, 13, 1, 2012, 12, 11, 2, 1, 12, 0, true}, 110, true,
     {310014, 222000, 236000, 101103}, 21, 0},
    {"amv2_87.bufr", 0, {3, 98, 0, 0, 5, 0, 87, 13, 1, 2012, 12, 11, 2, 0, 30, 0, true}, 128, true,
     {310195, 222000, 236000, 101103}, 57, 0},
    {"buoy_27.bufr", 0, {3, 98, 0, 0, 0, 0, 27, 13, 1, 2012, 12, 10, 31, 0, 0, 0, true}, 1, false, {308008}, 1, 0},
    {"prepbufr.bufr", 0, {3, 7, 3, 0, 11, 0, 1, 13, 1, 2000, 0, 0, 0, 0, 0, 0, false}, 1, false,
     {103000, 31001, 1, 2}, 15, 0},
    {"ISMD01_OKPR.bufr", 0, {4, 89, 0, 0, 0, 2, 0, 13, 0, 2007, 7, 11, 21, 12, 0, 0, false}, 7, true, {307080}, 1, 1},
    {"aaen_55.bufr", 0, {4, 98, 70, 0, 3, 3, 55, 13, 1, 12, 12, 11, 2, 0, 0, 0, true}, 128, true, {310008}, 1, 0},
    {"g2nd_208.bufr", 0, {4, 98, 0, 0, 3, 0, 208, 13, 101, 2012, 12, 11, 2, 1, 5, 49, true}, 18, true,
     {1211, 310022, 301011, 301013}, 38, 0},
    {"uegabe.bufr", 0, {4, 78, 0, 1, 2, 4, 213, 13, 0, 2015, 15, 7, 12, 5, 0, 0, true}, 1, false,
     {204004, 31021, 309052, 204000}, 7, 1},
};

TEST(FullRulesFraming, RealMessagesReadAsEcCodesReportsThem) {
    if (!std::filesystem::is_directory(QUORVA_CORPUS_DIR)) GTEST_SKIP() << "corpus not found at " << QUORVA_CORPUS_DIR;
    for (const Real& r : kReal) {
        SCOPED_TRACE(std::string(r.file) + " message " + std::to_string(r.index));
        const Octets bytes = corpus_message(r.file, r.index);
        // A missing file or message ends the whole test at this point, as an ASSERT returns from
        // the function; the EXPECT checks below let the remaining rows run.
        ASSERT_FALSE(bytes.empty());
        const BufrMessage m = parse_message(bytes, Rules::full());
        // The rows keep an oddity of real data: an edition 4 year is reported as coded, so
        // aaen_55.bufr has year 12, while the year of century 0 in prepbufr.bufr, an edition 3
        // message, becomes 2000.
        EXPECT_EQ(header_of(m), r.header);
        EXPECT_EQ(m.number_of_subsets, r.subsets);
        EXPECT_EQ(m.compressed_data, r.compressed);
        // This has to stop the test on a mismatch, because the three-iterator `std::equal` below
        // reads as many parsed descriptors as the row lists and checks no end.
        ASSERT_EQ(m.unexpanded_descriptors.size(), r.descriptor_count);
        EXPECT_TRUE(std::equal(r.first_descriptors.begin(), r.first_descriptors.end(), m.unexpanded_descriptors.begin()));
        EXPECT_EQ(m.warnings.size(), r.warnings);
        // Only the 4 bytes of the terminator may follow the data, so a section length misread on
        // the way there breaks this sum.
        EXPECT_EQ(m.section4_data_offset + m.section4_data_length + 4, bytes.size());
    }
}

}  // namespace
}  // namespace quorva
