#include "scan.hpp"

#include <algorithm>
#include <string_view>

#include "error.hpp"

namespace quorva {
namespace {

constexpr std::string_view kMarker = "BUFR";
// The longest a message can declare itself, in three bytes.
constexpr std::size_t kMaxLength = (std::size_t{1} << 24) - 1;

bool read_edition(std::uint8_t edition) { return edition >= 2 && edition <= 4; }

// The offset of the first marker lying wholly within [start, stop), or npos.
std::size_t find_marker(Bytes input, std::size_t start, std::size_t stop) {
    stop = std::min(stop, input.size());
    if (start >= stop) return std::string_view::npos;
    const std::string_view text(reinterpret_cast<const char*>(input.data()) + start, stop - start);
    const std::size_t found = text.find(kMarker);
    return found == std::string_view::npos ? found : start + found;
}

bool marker_at(Bytes input, std::size_t offset) {
    return find_marker(input, offset, offset + kMarker.size()) == offset;
}

// The engine's own text for bytes it refuses before reading any section.
std::string refusal_text(Bytes head, const Rules& rules) {
    try {
        parse_message(head, rules);
    } catch (const BufrError& error) {
        return error.display();
    }
    return "bytes without sections were parsed as a message";
}

// A marker refused on its first 8 bytes and the bytes after it alone. Its
// data are its declared bytes when scanning goes on after them, else the bytes
// up to the next marker, its declared end or the end of the input.
void refuse(ScannedMessage& message, Bytes input, std::size_t declared, bool trusted, const Rules& rules) {
    const std::size_t start = message.offset;
    const std::size_t rest = input.size() - start;
    const bool fits = declared >= 8 && declared <= rest;
    std::size_t stop = fits ? start + declared : std::min(start + kMaxLength, input.size());
    if (!trusted) {
        const std::size_t following = find_marker(input, start + 1, stop + kMarker.size() - 1);
        if (following != std::string_view::npos) stop = following;
    }
    message.data = input.subspan(start, std::min(stop, input.size()) - start);
    const Bytes head = input.subspan(start, std::min<std::size_t>(rest, 8));
    if (rest < 8 || !read_edition(head[7]))
        message.error = refusal_text(head, rules);
    else
        message.error = BufrError::length_mismatch(declared, rest).display();
}

// Where scanning goes on after a parsed message: its declared end, or a marker
// in the unread bytes after its "7777" (a declared length too long would
// otherwise swallow the start of the next message).
std::size_t after_parsed(Bytes input, std::size_t start, const BufrMessage& header, std::size_t end) {
    const std::size_t after_terminator =
        start + static_cast<std::size_t>(header.section4_data_offset - 4 + header.section4_length + 4);
    if (after_terminator >= end) return end;
    const std::size_t found = find_marker(input, after_terminator, end + kMarker.size() - 1);
    return found < end ? found : end;
}

}  // namespace

void scan_messages(Bytes input, const Rules& rules, const std::function<bool(ScannedMessage&)>& visit) {
    std::size_t position = 0;
    for (std::size_t index = 0;; ++index) {
        const std::size_t start = find_marker(input, position, input.size());
        if (start == std::string_view::npos) return;
        const std::size_t rest = input.size() - start;
        const std::size_t declared =
            rest >= 8 ? (std::size_t{input[start + 4]} << 16 | std::size_t{input[start + 5]} << 8 | input[start + 6])
                      : 0;
        const std::size_t end = start + declared;
        const bool fits = declared >= 8 && declared <= rest;
        ScannedMessage message;
        message.index = index;
        message.offset = start;
        bool parsed = false;
        if (fits && read_edition(input[start + 7])) {
            message.data = input.subspan(start, declared);
            try {
                message.header = parse_message(message.data, rules);
            } catch (const BufrError& error) {
                message.error = error.display();
            }
            parsed = true;
        }
        const bool trusted = fits && (message.header || end == input.size() || marker_at(input, end));
        if (!parsed) refuse(message, input, declared, trusted, rules);
        if (!trusted)
            position = start + 1;
        else
            position = message.header ? after_parsed(input, start, *message.header, end) : end;
        if (!visit(message)) return;
    }
}

}  // namespace quorva
