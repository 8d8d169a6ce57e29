/*
 * Table-driven checks of CsvReader: which records it yields, which texts it refuses and with what
 * exact message, and how it counts short rows. Most cases go through read_all, which runs a reader
 * to the end of the text; error_text wraps it and turns a thrown BufrError into its display text,
 * so successes and refusals are both compared as plain values. The three format constants select
 * the dialect under test. The last test leaves the reader aside and checks the error for a file
 * that cannot be opened.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/tables/csv.hpp"

namespace quorva {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Copies the fields of each row into strings of its own before next_row() is called again, so the
// result does not depend on what the reader keeps between rows.
Rows read_all(std::string_view text, CsvFormat format) {
    CsvReader reader(text, format);
    Rows rows;
    while (reader.next_row()) rows.emplace_back(reader.fields().begin(), reader.fields().end());
    return rows;
}

// Only BufrError is turned into text; another exception type escapes and fails the test. A text
// that reads without error gives "no error", so a refusal that stops happening shows up as a
// mismatch.
std::string error_text(std::string_view text, CsvFormat format) {
    try {
        read_all(text, format);
    } catch (const BufrError& error) {
        return error.display();
    }
    return "no error";
}

// The flags after the delimiter turn on comment lines and a skipped header row, in that order.
constexpr CsvFormat kElementTable{'|', true, false};
constexpr CsvFormat kWmo{',', false, true};
// The trailing 2 is the short row width. Rows of two fields may stand beside rows of one longer
// width, which the first longer row fixes: after c|d|e, a row of four fields is refused.
constexpr CsvFormat kShortForm{'|', true, false, 2};

struct Case {
    const char* name;
    std::string_view text;
    CsvFormat format;
    Rows rows;
};

TEST(CsvReader, ReadsRecords) {
    const Case cases[] = {
        {"plain, fields untrimmed", "a| b |c\n", kElementTable, {{"a", " b ", "c"}}},
        {"comment lines give no row", "#x|y\na|b\n#only one\nc|d", kElementTable, {{"a", "b"}, {"c", "d"}}},
        {"an indented # is data", " #x|y\n", kElementTable, {{" #x", "y"}}},
        {"a # later is data", "a|#b\n", kElementTable, {{"a", "#b"}}},
        {"LF, CR and CRLF end records", "a|1\rb|2\r\nc|3\nd|4", kElementTable,
         {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
        {"blank lines are skipped", "\n\r\n\na|1\n\n\r\rb|2\n\n", kElementTable, {{"a", "1"}, {"b", "2"}}},
        {"quotes enclose delimiters and line ends", "\"a|b\"|\"c\nd\"\n", kElementTable, {{"a|b", "c\nd"}}},
        {"doubled quotes stand for one", "\"say \"\"hi\"\"\"|\"\"\n", kElementTable, {{"say \"hi\"", ""}}},
        {"text after the closing quote is kept", "\"ab\"cd|e\n", kElementTable, {{"abcd", "e"}}},
        {"a quote inside a field is literal", "a\"b|c\n", kElementTable, {{"a\"b", "c"}}},
        {"empty fields", "||\n", kElementTable, {{"", "", ""}}},
        {"header row is skipped", "h1,h2\n\"0\",x\n1,\"y,z\"\n", kWmo, {{"0", "x"}, {"1", "y,z"}}},
        {"header only", "h1,h2\n", kWmo, {}},
        {"empty file", "", kWmo, {}},
        {"UTF-8 text", "\xC3\xA9t\xC3\xA9|\xE2\x84\x83\n", kElementTable, {{"\xC3\xA9t\xC3\xA9", "\xE2\x84\x83"}}},
        {"no comments in WMO files", "h\n#a\n", kWmo, {{"#a"}}},
        {"short rows among long ones", "a|b|c\nd|e\nf|g|h\n", kShortForm, {{"a", "b", "c"}, {"d", "e"}, {"f", "g", "h"}}},
        {"long rows after a short one", "a|b\nc|d|e|f\n", kShortForm, {{"a", "b"}, {"c", "d", "e", "f"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(read_all(c.text, c.format), c.rows) << c.name;
}

// Each field holds a doubled quote, so its value, such as a"1, is not a contiguous piece of the
// input and has to be built separately.
TEST(CsvReader, UnquotedFieldsStayValidForTheirRow) {
    // Several unquoted fields in one row must not overwrite each other.
    const Rows rows = read_all("\"a\"\"1\"|\"b\"\"2\"|\"c\"\"3\"\n", kElementTable);
    EXPECT_EQ(rows, (Rows{{"a\"1", "b\"2", "c\"3"}}));
}

TEST(CsvReader, Refusals) {
    struct Refusal {
        std::string_view text;
        CsvFormat format;
        const char* message;
    };
    const Refusal cases[] = {
        {"a|b|c\n#comment\n\nd|e\n", kElementTable,
         "csv/table parse error: CSV error at line 4: found record with 2 fields, but the previous record has 3 fields"},
        {"h1,h2,h3\na,b\n", kWmo,
         "csv/table parse error: CSV error at line 2: found record with 2 fields, but the previous record has 3 fields"},
        {"a|b\r\nc|\xFF\n", kElementTable, "csv/table parse error: CSV error at line 2: invalid UTF-8"},
        {"h\n\xC3\n", kWmo, "csv/table parse error: CSV error at line 2: invalid UTF-8"},
        // The short form admits one longer form beside it, and nothing shorter.
        {"a|b\nc|d|e\nf|g|h|i\n", kShortForm,
         "csv/table parse error: CSV error at line 3: found record with 4 fields, but the previous record has 3 fields"},
        {"a|b|c\nd\n", kShortForm,
         "csv/table parse error: CSV error at line 2: found record with 1 fields, but the previous record has 3 fields"},
        {"a|b|c\nd|e|f|g\n", kShortForm,
         "csv/table parse error: CSV error at line 2: found record with 4 fields, but the previous record has 3 fields"},
    };
    for (const Refusal& c : cases) EXPECT_EQ(error_text(c.text, c.format), c.message) << c.text;
}

TEST(CsvReader, CountsShortRowsAndReportsTheLongForm) {
    CsvReader reader("a|b\nc|d|e\nf|g\n", kShortForm);
    // Both figures are read after the last row. The rows have 2, 3 and 2 fields, so two are short,
    // and field_count() stays at 3 although the final row has 2.
    while (reader.next_row()) {
    }
    EXPECT_EQ(reader.short_rows(), 2u);
    EXPECT_EQ(reader.field_count(), 3u);
}

TEST(CsvReader, ReadingAMissingFileCarriesTheSystemText) {
    try {
        read_csv_file("/nonexistent/element.table");
        FAIL() << "no error";
    } catch (const BufrError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::Table);
        // The expected text is the POSIX wording for error number 2, so this check depends on the
        // platform's message.
        EXPECT_EQ(error.display(), "csv/table parse error: No such file or directory (os error 2)");
    }
}

}  // namespace
}  // namespace quorva
