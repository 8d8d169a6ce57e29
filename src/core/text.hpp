// Small text helpers shared by the table readers and the printed forms.
#pragma once

#include <string>
#include <string_view>

namespace quorva {

// The quoted form used wherever a message or representation shows input text:
// double quotes around it, backslash escapes for \ " tab CR LF NUL, \u{hex} for
// other control characters, everything else unchanged.
std::string quoted(std::string_view text);

// Trims Unicode White_Space from both ends of UTF-8 text.
std::string_view trim_whitespace(std::string_view text);

// Length of the Unicode White_Space character that starts `text` (0 if none).
std::size_t leading_whitespace_length(std::string_view text);

// Length of the Unicode White_Space character that ends `text` (0 if none).
std::size_t trailing_whitespace_length(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quorva
