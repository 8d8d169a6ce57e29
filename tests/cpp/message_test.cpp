#include <gtest/gtest.h>

#include "error_text.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/message.hpp"

namespace quorva {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Short ranges that pass the framing checks but end before the fixed section 1
// fields must fail without reading past their end (the sanitizer build proves it).
TEST(ParseMessage, RangesTooShortForSection1FieldsFailInsideTheRange) {
    for (std::size_t n = 8; n < 30; ++n) {
        std::vector<std::uint8_t> m(n, 0);
        m[0] = 'B', m[1] = 'U', m[2] = 'F', m[3] = 'R';
        m[6] = static_cast<std::uint8_t>(n);
        m[7] = 4;
        if (n >= 11) m[10] = 0;  // L1 = 0: section 3 would start at 8
        auto heap = std::make_unique<std::uint8_t[]>(n);
        std::copy(m.begin(), m.end(), heap.get());
        EXPECT_NE(error_text([&] { parse_message({heap.get(), n}); }), "no error") << n;
    }
}

TEST(SplitMessages, ZeroDeclaredLengthDoesNotStallTheScan) {
    const auto buffer = bytes(std::string("BUFR\0\0\0\4xxxxBUFR\0\0\0\4", 20));
    const auto ranges = split_messages(buffer);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].offset, 0u);
    EXPECT_EQ(ranges[0].length, 0u);
    EXPECT_EQ(ranges[1].offset, 12u);
    EXPECT_EQ(error_text([&] { parse_message(std::span(buffer).subspan(0, 0)); }), "message is too short to be BUFR");
}

}  // namespace
}  // namespace quorva
