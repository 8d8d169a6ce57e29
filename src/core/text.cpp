/*
 * Handles text as raw UTF-8 bytes with a single strict decoder, which reads one sequence at an
 * index and returns its length. Escaping, trimming, validation and lossy replacement are loops
 * over that decoder. They differ in what they do with a returned length of 0: escaping shows the
 * byte as a character of its own, trimming stops, validation fails, and the lossy form writes a
 * replacement character.
 */
#include "text.hpp"

#include <cstdint>

namespace quorva {
namespace {

// Decodes one UTF-8 sequence at `text[i]`; returns its length, 0 when invalid.
// On failure `bad` is the length of the maximal invalid prefix (at least 1),
// which lossy decoding replaces with one U+FFFD.
std::size_t utf8_sequence(std::string_view text, std::size_t i, char32_t& out, std::size_t* bad = nullptr) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (bad) *bad = 1;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    // These bounds apply to the second byte only. The narrower ranges set below for E0 and F0
    // exclude overlong forms, the one for ED excludes surrogates, and the one for F4 excludes
    // values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only begin overlong forms, so they end in the final branch together with
    // stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        // Text that stops inside a sequence is invalid, and bad keeps the count accepted so far:
        // E2 82 at the end gives 2.
        if (i + k >= text.size()) return 0;
        const unsigned char b = byte(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
        if (bad) *bad = k + 1;
    }
    out = cp;
    return len;
}

// Chooses the length from the size of cp alone, so cp must already be a valid code point.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    static const char hex[] = "0123456789abcdef";
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        std::size_t len = utf8_sequence(text, i, cp);
        if (len == 0) {  // not UTF-8: show the byte as its Latin-1 character
            cp = static_cast<unsigned char>(text[i]);
            len = 1;
        }
        switch (cp) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case 0: out += "\\0"; break;
        default:
            if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                out += "\\u{";
                bool started = false;
                for (int shift = 28; shift >= 0; shift -= 4) {
                    const unsigned digit = (cp >> shift) & 0xF;
                    if (digit != 0 || started || shift == 0) {
                        out += hex[digit];
                        started = true;
                    }
                }
                out += '}';
            } else if (len == 1 && cp >= 0x80) {
                // Length 1 with cp at 0x80 or above can only come from the invalid-byte path,
                // since a valid one-byte sequence is ASCII. Byte E9 is written as C3 A9, which
                // keeps the output valid UTF-8.
                append_utf8(out, cp);
            } else {
                out.append(text.substr(i, len));
            }
        }
        i += len;
    }
    out += '"';
    return out;
}

// Invalid UTF-8 at the start counts as no white space.
std::size_t leading_whitespace_length(std::string_view text) {
    if (text.empty()) return 0;
    char32_t cp;
    const std::size_t len = utf8_sequence(text, 0, cp);
    return (len != 0 && is_white_space(cp)) ? len : 0;
}

// Steps back to the lead byte, then requires its sequence to reach exactly to the end. For U+3000
// (E3 80 80) two continuation bytes are passed over and the third step decodes all three.
std::size_t trailing_whitespace_length(std::string_view text) {
    // White_Space characters are at most three bytes long in UTF-8.
    for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
        const std::size_t start = text.size() - len;
        const unsigned char first = static_cast<unsigned char>(text[start]);
        if ((first & 0xC0) == 0x80) continue;  // continuation byte: look further back
        char32_t cp;
        if (utf8_sequence(text, start, cp) == len && is_white_space(cp)) return len;
        return 0;
    }
    return 0;
}

// Removes one character per pass until a length of 0 comes back, which empty text also gives. The
// result is a view into the caller's storage and must not outlive it.
std::string_view trim_whitespace(std::string_view text) {
    while (std::size_t n = leading_whitespace_length(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_whitespace_length(text)) text.remove_suffix(n);
    return text;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        const std::size_t len = utf8_sequence(text, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp;
        std::size_t bad;
        const std::size_t len = utf8_sequence(bytes, i, cp, &bad);
        if (len != 0) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // bad is at least 1, so the loop moves on. The byte that broke the sequence is decoded
            // afresh: E2 41 gives U+FFFD and then "A".
            i += bad;
        }
    }
    return out;
}

}  // namespace quorva
