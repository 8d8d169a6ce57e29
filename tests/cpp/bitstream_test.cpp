/*
 * Checks that a bit reader takes fields most significant bit first from a byte buffer, and pins
 * down its position and exact error text when a read cannot be met. Expected shortage messages
 * come from one helper, so a change of wording is made in one place. Each test builds its own
 * reader over a local buffer, because reads move the position and later expectations depend on the
 * earlier ones.
 */
#include <gtest/gtest.h>

#include "error_text.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "core/bitstream.hpp"

namespace quorva {
namespace {

// The last argument is the size of the whole buffer in bits, not what is left after the position:
// one byte read to its end gives position 8 and 8 available.
std::string shortage(unsigned position, unsigned width, unsigned available) {
    return "csv/table parse error: not enough bits while reading section 4 at bit " + std::to_string(position) +
           " for width " + std::to_string(width) + " (" + std::to_string(available) + " bits available)";
}

TEST(BitReader, ReadsNibblesThenFailsAtEndButZeroWidthStillSucceeds) {
    const std::array<std::uint8_t, 1> buffer{0xA5};
    BitReader reader(buffer);
    EXPECT_EQ(reader.read_u64(4), 10u);
    EXPECT_EQ(reader.read_u64(4), 5u);
    EXPECT_EQ(error_text([&] { reader.read_u64(1); }), shortage(8, 1, 8));
    EXPECT_EQ(reader.position(), 8u);
    EXPECT_EQ(reader.read_u64(0), 0u);
}

TEST(BitReader, RefusesWidthsAboveSixtyFour) {
    // Sixteen bytes hold 128 bits, so the refusal of 65 comes from the width limit and not from a
    // shortage.
    const std::array<std::uint8_t, 16> buffer{};
    BitReader reader(buffer);
    EXPECT_EQ(error_text([&] { reader.read_u64(65); }), "csv/table parse error: cannot read 65 bits into u64");
    EXPECT_EQ(reader.position(), 0u);
}

TEST(BitReader, ReadsSixtyFourBitsAtAnyAlignment) {
    std::array<std::uint8_t, 9> buffer{};
    buffer.fill(0xFF);
    // With a skip of 1 to 7 the 64 bits touch all nine bytes; at 7 they end at bit 71 of 72.
    for (std::uint16_t skip = 0; skip < 8; ++skip) {
        BitReader reader(buffer);
        reader.read_u64(skip);
        EXPECT_EQ(reader.read_u64(64), 0xFFFFFFFFFFFFFFFFull) << "after " << skip << " bits";
    }
}

TEST(BitReader, FieldsStraddleByteBoundaries) {
    const std::array<std::uint8_t, 2> buffer{0x03, 0x80};
    BitReader reader(buffer);
    reader.read_u64(6);
    // The last two bits of 0x03 (11) come first, then the top three of 0x80 (100), giving 11100.
    EXPECT_EQ(reader.read_u64(5), 0b11100u);

    // Every width and offset agrees with a bit-by-bit reading.
    const std::array<std::uint8_t, 12> pattern{0x9C, 0x3F, 0x01, 0xE7, 0x55, 0xAA, 0x80, 0x7F, 0x12, 0x34, 0xC3, 0x0F};
    // The furthest read ends at 15 + 64 = 79 bits, inside the 96 of the pattern, so no combination
    // runs short.
    for (std::uint16_t offset = 0; offset < 16; ++offset) {
        for (std::uint16_t width = 1; width <= 64; ++width) {
            std::uint64_t expected = 0;
            for (unsigned p = offset; p < offset + width; ++p)
                expected = (expected << 1) | ((pattern[p / 8] >> (7 - p % 8)) & 1u);
            BitReader aligned(pattern);
            aligned.read_u64(offset);
            ASSERT_EQ(aligned.read_u64(width), expected) << "offset " << offset << " width " << width;
        }
    }
}

TEST(BitReader, ReadBytesLeftAlignsAPartialLastByte) {
    const std::array<std::uint8_t, 2> buffer{0xAB, 0xCD};
    BitReader reader(buffer);
    EXPECT_EQ(reader.read_bytes(12), (std::vector<std::uint8_t>{0xAB, 0xC0}));
    EXPECT_EQ(reader.position(), 12u);
    EXPECT_TRUE(reader.read_bytes(0).empty());
    EXPECT_EQ(reader.position(), 12u);
}

TEST(BitReader, ReadBytesShortageKeepsWholeBytesConsumed) {
    const std::array<std::uint8_t, 3> buffer{1, 2, 3};
    BitReader reader(buffer);
    reader.read_u64(4);
    // From bit 4 whole bytes end at bits 12 and 20; the third would need bit 28 of 24, so the
    // error names position 20 and width 8.
    EXPECT_EQ(error_text([&] { reader.read_bytes(24); }), shortage(20, 8, 24));
    EXPECT_EQ(reader.position(), 20u);
}

// A skip ends where the read would have, or fails with the read's failure at
// the read's position: the observation reader skips what it does not keep.
TEST(BitReader, SkipsEndOrFailWhereReadsDo) {
    const std::array<std::uint8_t, 5> buffer{1, 2, 3, 4, 5};
    const auto outcome = [&](std::uint16_t offset, auto&& step) {
        BitReader reader(buffer);
        reader.read_u64(offset);
        // The step runs before the position is read, so the result also tells where a failed step
        // stopped.
        const std::string error = error_text([&] { step(reader); });
        return std::to_string(reader.position()) + " " + error;
    };
    for (std::uint16_t offset = 0; offset < 12; ++offset) {
        // Widths 65 and 200 exceed the limit of read_u64, while for the byte calls they exceed
        // only the 40 bits of the buffer.
        for (const unsigned bits : {0u, 1u, 7u, 8u, 9u, 16u, 23u, 24u, 31u, 40u, 64u, 65u, 200u}) {
            const auto width = static_cast<std::uint16_t>(bits);
            EXPECT_EQ(outcome(offset, [&](BitReader& r) { r.skip(width); }),
                      outcome(offset, [&](BitReader& r) { r.read_u64(width); }))
                << "offset " << offset << " width " << width;
            std::string bytes;
            EXPECT_EQ(outcome(offset, [&](BitReader& r) { r.skip_bytes(width); }),
                      outcome(offset, [&](BitReader& r) { r.read_bytes(width, bytes); }))
                << "bytes at offset " << offset << " width " << width;
        }
    }
}

TEST(BitReader, EmptyBufferHasNoBits) {
    BitReader reader(std::span<const std::uint8_t>{});
    EXPECT_EQ(reader.read_u64(0), 0u);
    EXPECT_EQ(error_text([&] { reader.read_u64(1); }), shortage(0, 1, 0));
}

}  // namespace
}  // namespace quorva
