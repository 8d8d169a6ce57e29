// Walks the lines of a line-oriented table file: split at line feeds, each
// line trimmed of Unicode whitespace (which also drops a CR before the LF);
// empty lines and lines starting with '#' are skipped.
#pragma once

#include <string_view>

#include "../text.hpp"

namespace quorva {

template <class OnLine>
void for_each_content_line(std::string_view text, OnLine&& on_line) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line = trim_whitespace(line);
        if (line.empty() || line.front() == '#') continue;
        on_line(line);
    }
}

// Length of the whitespace run at the start of `text`.
inline std::size_t whitespace_run(std::string_view text) {
    std::size_t skipped = 0;
    while (const std::size_t n = leading_whitespace_length(text.substr(skipped))) skipped += n;
    return skipped;
}

// The next word of `rest` (words are separated by runs of whitespace), which
// is advanced past it; empty when no word is left.
inline std::string_view next_word(std::string_view& rest) {
    rest.remove_prefix(whitespace_run(rest));
    std::size_t end = 0;
    while (end < rest.size()) {
        const auto byte = static_cast<unsigned char>(rest[end]);
        if (byte < 0x80) {
            if (byte == ' ' || (byte >= '\t' && byte <= '\r')) break;
            ++end;
        } else if (leading_whitespace_length(rest.substr(end)) != 0) {
            break;
        } else {
            ++end;
        }
    }
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

}  // namespace quorva
