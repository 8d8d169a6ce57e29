/*
 * Splits a buffer into records and hands out their fields as views. next_row() drives
 * read_record(), which first gathers every field of a record as an offset and length, then checks
 * encoding and field count, and only then builds the views. Fields that need unquoting are
 * collected in one string that each record clears, so their views last until the next row.
 */
#include "csv.hpp"

#include <algorithm>

#include "../error.hpp"
#include "../file.hpp"
#include "../text.hpp"

namespace quorva {
namespace {
constexpr bool is_terminator(char c) noexcept { return c == '\n' || c == '\r'; }
}  // namespace

std::string read_csv_file(const std::string& path) {
    std::string content;
    if (const int error_number = read_file(path, content); error_number != 0)
        throw BufrError::table(os_error_text(error_number));
    return content;
}

void CsvReader::skip_line() {
    while (position_ < buffer_.size() && !is_terminator(buffer_[position_])) ++position_;
}

std::size_t CsvReader::line_of(std::size_t position) const {
    std::size_t line = 1;
    // Counts from the start of the buffer, which is affordable because only a failure asks for it.
    // In a CRLF pair the CR is passed over and the LF counts, so the pair is one line end.
    for (std::size_t i = 0; i < position; ++i) {
        if (buffer_[i] == '\n' || (buffer_[i] == '\r' && (i + 1 >= buffer_.size() || buffer_[i + 1] != '\n'))) ++line;
    }
    return line;
}

void CsvReader::fail(std::size_t record_start, const std::string& what) const {
    throw BufrError::table("CSV error at line " + std::to_string(line_of(record_start)) + ": " + what);
}

// A field that opens with a quote. Its text runs to the matching closing quote
// with "" standing for one quote; anything between the closing quote and the
// next delimiter or line end is kept as written.
void CsvReader::quoted_field() {
    const std::size_t open = position_++;
    std::size_t close = buffer_.find('"', position_);
    // The common case: no doubled quote and the delimiter right after.
    if (close != std::string_view::npos) {
        const std::size_t after = close + 1;
        if (after == buffer_.size() || buffer_[after] == format_.delimiter || is_terminator(buffer_[after])) {
            // The text is viewed in the buffer without its quotes: "ab" opening at offset 10 gives
            // offset 11, length 2.
            spans_.push_back({open + 1, close - open - 1, false});
            position_ = after;
            return;
        }
    }
    // The slow path starts again just after the opening quote. For "a""b" it collects a"b, and for
    // "ab"c it collects abc. Delimiters and line ends inside the quotes are text, and a quote that
    // is never closed takes in the rest of the buffer.
    const std::size_t start = unquoted_.size();
    bool inside = true;
    while (position_ < buffer_.size()) {
        const char c = buffer_[position_];
        if (inside) {
            if (c == '"') {
                if (position_ + 1 < buffer_.size() && buffer_[position_ + 1] == '"') {
                    unquoted_ += '"';
                    position_ += 2;
                    continue;
                }
                inside = false;
            } else {
                unquoted_ += c;
            }
        } else {
            if (c == format_.delimiter || is_terminator(c)) break;
            unquoted_ += c;
        }
        ++position_;
    }
    spans_.push_back({start, unquoted_.size() - start, true});
}

bool CsvReader::read_record() {
    for (;;) {
        while (position_ < buffer_.size() && is_terminator(buffer_[position_])) ++position_;
        if (position_ >= buffer_.size()) return false;
        // Tested only at the start of a record, so a '#' further along, or one behind an opening
        // quote, is ordinary text.
        if (format_.hash_comments && buffer_[position_] == '#') {
            skip_line();
            continue;
        }
        break;
    }
    const std::size_t record_start = position_;
    spans_.clear();
    unquoted_.clear();
    for (;;) {
        if (position_ < buffer_.size() && buffer_[position_] == '"') {
            quoted_field();
        } else {
            const std::size_t start = position_;
            while (position_ < buffer_.size() && buffer_[position_] != format_.delimiter &&
                   !is_terminator(buffer_[position_]))
                ++position_;
            spans_.push_back({start, position_ - start, false});
        }
        if (position_ < buffer_.size() && buffer_[position_] == format_.delimiter) {
            // Going round again after a delimiter gives a trailing one its empty last field: "a,"
            // has two fields.
            ++position_;
            continue;
        }
        break;
    }
    // The line end is left in place: the next record skips it with any blank
    // lines that follow.
    const std::size_t record_end = position_;

    // Delimiters, quotes and line ends are ASCII, so the record is valid UTF-8
    // exactly when every field is.
    if (!is_valid_utf8(buffer_.substr(record_start, record_end - record_start))) fail(record_start, "invalid UTF-8");
    const std::size_t count = spans_.size();
    if (expected_fields_ == 0) {
        expected_fields_ = count;
    } else if (count != expected_fields_) {
        // One of the two counts must be the short form. With a short form of 3 and 5 fields
        // expected, a row of 3 passes and a row of 4 fails. If the short rows come first, the
        // first longer row raises the expected count, which never falls again.
        if (format_.short_row_fields == 0 || std::min(count, expected_fields_) != format_.short_row_fields)
            fail(record_start, "found record with " + std::to_string(count) + " fields, but the previous record has " +
                                   std::to_string(expected_fields_) + " fields");
        expected_fields_ = std::max(count, expected_fields_);
    }
    if (count == format_.short_row_fields) ++short_rows_;
    // Views are made only now that unquoted_ has stopped growing, since an append could move its
    // storage and leave earlier views dangling.
    fields_.clear();
    for (const FieldSpan& span : spans_) {
        fields_.push_back(span.unquoted ? std::string_view(unquoted_).substr(span.offset, span.length)
                                        : buffer_.substr(span.offset, span.length));
    }
    return true;
}

bool CsvReader::next_row() {
    // The expected count is zero only until a record has been read, and a record has at least one
    // field, so the header is skipped just once.
    if (format_.header_row && expected_fields_ == 0) {
        if (!read_record()) return false;
    }
    return read_record();
}

}  // namespace quorva
