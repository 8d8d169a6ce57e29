// The one CSV reader of the table loaders, set up per file format: the
// delimiter, whether '#' lines are comments, whether the first row is a header.
// Standard double-quote quoting ("" inside a quoted field is one quote),
// records end at LF, CR or CRLF, blank lines give no row, fields are not
// trimmed, every row must have as many fields as the first row (unless the
// format admits a short form), and field text must be UTF-8. Failures throw
// BufrError::table with the reader's description.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorva {

struct CsvFormat {
    char delimiter = ',';
    bool hash_comments = false;  // a record whose first byte is '#' is skipped
    bool header_row = false;     // the first row is read for its field count only
    // When non-zero, rows of this many fields may stand among rows of one
    // longer form: a file that leaves out trailing columns on some rows.
    std::size_t short_row_fields = 0;
};

// Rows over a buffer that the caller keeps alive. Fields are views into the
// buffer; only a field holding doubled quotes, or text after its closing
// quote, is unquoted into storage owned by the reader, valid until the next row.
class CsvReader {
public:
    CsvReader(std::string_view buffer, CsvFormat format) : buffer_(buffer), format_(format) {}

    // Advances to the next data row; false at the end of the buffer.
    bool next_row();
    std::span<const std::string_view> fields() const noexcept { return fields_; }
    // The field count of the rows read so far: the first row's, or the longer
    // form once a short row has met it.
    std::size_t field_count() const noexcept { return expected_fields_; }
    // How many rows so far had exactly the format's short_row_fields fields.
    std::size_t short_rows() const noexcept { return short_rows_; }

private:
    struct FieldSpan {
        std::size_t offset;
        std::size_t length;
        bool unquoted;  // lives in unquoted_ rather than in the buffer
    };

    bool read_record();
    void skip_line();
    void quoted_field();
    std::size_t line_of(std::size_t position) const;
    [[noreturn]] void fail(std::size_t record_start, const std::string& what) const;

    std::string_view buffer_;
    CsvFormat format_;
    std::size_t position_ = 0;
    std::size_t expected_fields_ = 0;  // 0 until the first row has been read
    std::size_t short_rows_ = 0;
    std::vector<FieldSpan> spans_;
    std::vector<std::string_view> fields_;
    std::string unquoted_;
};

// The whole file at `path`, for a CsvReader; an unreadable file throws Table
// carrying the operating system's description.
std::string read_csv_file(const std::string& path);

}  // namespace quorva
