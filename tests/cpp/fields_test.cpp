/*
 * Checks how text fields of the tables become integers and how table files are found in a
 * directory. Descriptor codes are trimmed before parsing, the other integer fields are taken as
 * they stand, and both kinds of refusal are compared as full texts through `error_text`. The
 * directory tests share a fixture that gives each of them its own temporary directory and removes
 * it afterwards.
 */
#include <gtest/gtest.h>

#include "error_text.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/error.hpp"
#include "core/tables/fields.hpp"

namespace quorva {
namespace {

// The endings of the refusals, shared by the integer parsers; only the part before them names the
// type and quotes the input.
constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kDigit = "invalid digit found in string";
constexpr const char* kLarge = "number too large to fit in target type";
constexpr const char* kSmall = "number too small to fit in target type";

TEST(ParseCode, TrimsWhitespaceThenQuotes) {
    EXPECT_EQ(parse_code("001001"), 1001u);
    // The blanks go first, which leaves the quotes outermost; these go next, and 001001 is read as
    // decimal 1001, not as octal.
    EXPECT_EQ(parse_code(" \t\"001001\"\r\n"), 1001u);
    // A whole run of quotes is removed at either end, and the two ends need not match: two on the
    // left, one on the right.
    EXPECT_EQ(parse_code("\"\"301011\""), 301011u);
    EXPECT_EQ(parse_code("+5"), 5u);
    // The largest 32-bit value, 2^32 - 1; one more is refused in the next test.
    EXPECT_EQ(parse_code("4294967295"), 4294967295u);
    // The literal is split because a \x escape takes every hex digit that follows: joined, the 12
    // would become part of \x83.
    EXPECT_EQ(parse_code("\xE2\x80\x83" "12\xC2\xA0"), 12u);  // Unicode blanks are whitespace
}

struct Failure {
    const char* input;
    const char* message;
};

// The message shows the input before trimming, with quotes and tabs escaped, so the blanks and
// quotes that were removed stay visible.
TEST(ParseCode, RefusalsQuoteTheTextAsReceived) {
    const Failure cases[] = {
        {"", "bad descriptor code \"\": cannot parse integer from empty string"},
        {" \"\" ", "bad descriptor code \" \\\"\\\" \": cannot parse integer from empty string"},
        // Whitespace is removed only before the quotes.
        {"\" 1\"", "bad descriptor code \"\\\" 1\\\"\": invalid digit found in string"},
        {"-1", "bad descriptor code \"-1\": invalid digit found in string"},
        {"+", "bad descriptor code \"+\": invalid digit found in string"},
        {"1\t2", "bad descriptor code \"1\\t2\": invalid digit found in string"},
        {"4294967296", "bad descriptor code \"4294967296\": number too large to fit in target type"},
        // The first fault met, reading left to right, decides.
        {"99999999999x", "bad descriptor code \"99999999999x\": number too large to fit in target type"},
    };
    for (const Failure& c : cases)
        EXPECT_EQ(error_text([&] { parse_code(c.input); }), std::string("csv/table parse error: ") + c.message) << c.input;
}

TEST(IntegerFields, AreReadWithoutTrimming) {
    EXPECT_EQ(parse_i32("+5"), 5);
    EXPECT_EQ(parse_i32("-2147483648"), -2147483648);
    EXPECT_EQ(parse_i32("2147483647"), 2147483647);
    EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_i64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parse_u16("+5"), 5);
    EXPECT_EQ(parse_u16("65535"), 65535);
    EXPECT_EQ(parse_code_figure("18446744073709551615"), UINT64_MAX);

    // Takes the parser itself as an argument, which works only while each parser name stands for a
    // single function; with overloads, `auto` could not be deduced.
    const auto text = [](auto parse, const char* input) { return error_text([&] { parse(input); }); };
    EXPECT_EQ(text(parse_i32, " 1"), "csv/table parse error: bad i32 \" 1\": invalid digit found in string");
    EXPECT_EQ(text(parse_i32, "2147483648"), "csv/table parse error: bad i32 \"2147483648\": " + std::string(kLarge));
    // Too small is a result of the signed parsers. For the unsigned ones below, a minus sign is
    // already an invalid digit, so -1 gets that text instead.
    EXPECT_EQ(text(parse_i32, "-2147483649"), "csv/table parse error: bad i32 \"-2147483649\": " + std::string(kSmall));
    EXPECT_EQ(text(parse_i64, "1 "), "csv/table parse error: bad i64 \"1 \": invalid digit found in string");
    EXPECT_EQ(text(parse_i64, ""), "csv/table parse error: bad i64 \"\": " + std::string(kEmpty));
    EXPECT_EQ(text(parse_i64, "-"), "csv/table parse error: bad i64 \"-\": " + std::string(kDigit));
    EXPECT_EQ(text(parse_u16, "-1"), "csv/table parse error: bad u16 \"-1\": " + std::string(kDigit));
    EXPECT_EQ(text(parse_u16, "65536"), "csv/table parse error: bad u16 \"65536\": " + std::string(kLarge));
    EXPECT_EQ(text(parse_code_figure, "-1"), "csv/table parse error: bad code table key \"-1\": " + std::string(kDigit));
    EXPECT_EQ(text(parse_code_figure, "18446744073709551616"),
              "csv/table parse error: bad code table key \"18446744073709551616\": " + std::string(kLarge));
}

class MatchingFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("quorva_matching_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted earlier run may have left under the same name; stale files
        // would change the listing.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The stream is a temporary, so the file is written and closed before the next statement lists
    // the directory.
    void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }

    std::filesystem::path dir_;
};

TEST_F(MatchingFiles, SortedByNameWhateverTheListingOrder) {
    // Created out of order. The suffix must end the name, which rules out a.tablex and a.table.bak
    // as well as c.txt.
    for (const char* name : {"b.table", "a.table", "ab.table", "a.tablex", "c.txt", "a.table.bak"}) touch(name);
    std::filesystem::create_directory(dir_ / "sub.table");  // directories are kept like files
    const std::string dir = dir_.string();
    const auto paths = matching_files(dir, "", ".table");
    // Names are ordered by character, and a.table precedes ab.table because the dot sorts before
    // b.
    const std::vector<std::string> expected = {dir + "/a.table", dir + "/ab.table", dir + "/b.table",
                                               dir + "/sub.table"};
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(matching_files(dir, "a", ".table").size(), 2u);
    // A slash at the end of the directory is not doubled in the returned paths.
    EXPECT_EQ(matching_files(dir + "/", "b", ".table"), std::vector<std::string>{dir + "/b.table"});
}

TEST_F(MatchingFiles, NotADirectoryIsAnIoError) {
    touch("file");
    const std::string text = error_text([&] { matching_files((dir_ / "file").string(), "", ""); });
    // `rfind` with position 0 can match only at the start, so this tests for a prefix. The
    // system's wording is left open and only the numbers are checked: 20 for a path that is not a
    // directory and 2 for one that does not exist, as on Linux.
    EXPECT_EQ(text.rfind("io error: ", 0), 0u) << text;
    EXPECT_NE(text.find("(os error 20)"), std::string::npos) << text;
    const std::string missing = error_text([&] { matching_files((dir_ / "missing").string(), "", ""); });
    EXPECT_NE(missing.find("(os error 2)"), std::string::npos) << missing;
}

}  // namespace
}  // namespace quorva
