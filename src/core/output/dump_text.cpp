/*
 * Appends numbers and strings to a caller's string in the forms the JSON and CSV output need. The
 * float writers share append_float_repr, which takes the shortest digits from std::to_chars and
 * lays them out again as Python's repr does; the others settle their special cases first and leave
 * the rest to it.
 */
#include "dump_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace quorva {
namespace {

// Python's threshold for writing a whole float as an integer in the text dump.
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2**53

// Writes at least two exponent digits, as Python does: 5 gives "e+05", -7 gives "e-07", 100 gives
// "e+100".
void append_exponent(std::string& out, int exponent) {
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    append_integer(out, magnitude);
}

}  // namespace

void append_integer(std::string& out, std::int64_t value) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_float_repr(std::string& out, double x) {
    if (std::isnan(x)) {
        out += "nan";
        return;
    }
    // The sign is written once here, and all that follows works on the magnitude; negative zero
    // therefore gives "-0.0".
    if (std::signbit(x)) out += '-';
    const double magnitude = std::fabs(x);
    if (std::isinf(magnitude)) {
        out += "inf";
        return;
    }
    if (magnitude == 0.0) {
        out += "0.0";
        return;
    }
    // The shortest round-trip digits, as d[.ddd]e±XX.
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = text.find('e');
    char digits[24];
    std::size_t count = 0;
    // Drops the point, leaving digits and exponent apart: 1234.5 arrives as "1.2345e+03" and gives
    // "12345" and 3.
    for (std::size_t i = 0; i < e; ++i)
        if (text[i] != '.') digits[count++] = text[i];
    int exponent = 0;
    // std::from_chars accepts a minus but no plus, so a plus is skipped along with the 'e'.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);

    // 0.0001 and 1e15 are still written out in full; 0.00001 becomes "1e-05" and 1e16 "1e+16".
    if (exponent < -4 || exponent >= 16) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits + 1, count - 1);
        }
        append_exponent(out, exponent);
        return;
    }
    if (exponent < 0) {
        out += "0.";
        // For 0.0012 the digits are "12" and the exponent -3, so two zeros go in between.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits, count);
        return;
    }
    const auto whole = static_cast<std::size_t>(exponent) + 1;  // digits before the point
    // 1500 has digits "15" and four places before the point, so two zeros are added: "1500.0".
    if (whole >= count) {
        out.append(digits, count);
        out.append(whole - count, '0');
        out += ".0";
        return;
    }
    out.append(digits, whole);
    out += '.';
    out.append(digits + whole, count - whole);
}

void append_json_float(std::string& out, double x) {
    if (std::isnan(x))
        out += "NaN";
    else if (std::isinf(x))
        out += x < 0 ? "-Infinity" : "Infinity";
    else
        append_float_repr(out, x);
}

void append_number_text(std::string& out, double x) {
    // NaN and infinity fail the first test, so the cast sees only whole values that fit. 3.0 gives
    // "3", 2.5 stays "2.5".
    if (std::fabs(x) < kExactIntegerLimit && x == std::trunc(x))
        append_integer(out, static_cast<std::int64_t>(x));
    else
        append_float_repr(out, x);
}

void append_json_string(std::string& out, std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // the start of the run not yet copied
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Unsigned, so that bytes of multi-byte UTF-8 characters compare as 0x80 and above and are
        // copied as they are.
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(utf8.data() + plain, i - plain);
        plain = i + 1;
        out += '\\';
        switch (c) {
            case '"':
            case '\\':
                out += static_cast<char>(c);
                break;
            case '\n':
                out += 'n';
                break;
            case '\r':
                out += 'r';
                break;
            case '\t':
                out += 't';
                break;
            case '\b':
                out += 'b';
                break;
            case '\f':
                out += 'f';
                break;
            default:
                out += "u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
        }
    }
    out.append(utf8.data() + plain, utf8.size() - plain);
    out += '"';
}

void append_csv_field(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        // A quote inside a quoted field is doubled.
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace quorva
