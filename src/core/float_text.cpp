/*
 * Takes the shortest round-trip digits and the exponent from std::to_chars, then places the
 * decimal point itself.
 */
#include "float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorva {

std::string shortest_float_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    // signbit also sees the sign of negative zero, which x < 0 would miss: it gives "-0.0".
    std::string out = std::signbit(x) ? "-" : "";
    const double magnitude = std::fabs(x);
    if (magnitude == 0.0) return out + "0.0";

    // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    const std::size_t e = text.find('e');
    std::string digits = text.substr(0, 1);
    // A lone digit has no point, as in "5e+00" with e at 1. 273.15 arrives as "2.7315e+02": digits
    // "27315", exponent 2.
    if (e > 2) digits += text.substr(2, e - 2);
    const int exponent = std::atoi(text.c_str() + e + 1);

    if (magnitude >= 1e-4 && magnitude < 1e16) {
        const int point = exponent + 1;  // digits before the decimal point
        // 0.00123 has exponent -3, so point is -2 and two zeros precede "123".
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (static_cast<std::size_t>(point) >= digits.size()) {
            // 1500 has digits "15" and point 4: two zeros follow, then ".0".
            out += digits;
            out.append(static_cast<std::size_t>(point) - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(point));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(point));
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    // Printing the integer drops the plus sign and zero padding: "e-05" becomes "e-5".
    out += std::to_string(exponent);
    return out;
}

}  // namespace quorva
