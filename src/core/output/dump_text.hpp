// The text pieces of the dump formats, written as Python writes them, so that
// a dump reads back to the same values whichever side wrote it: numbers as
// Python's repr, strings as its json and csv modules quote them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorva {

// repr(float(x)): the shortest digits that read back as `x`, plain for
// 1e-4 <= |x| < 1e16 (with ".0" when whole), else with an exponent of at
// least two digits (1e+16, 2.5e-05); nan, inf and -inf.
void append_float_repr(std::string& out, double x);

// The float as the json module writes it: its repr, but NaN, Infinity and
// -Infinity for the values JSON has no number for.
void append_json_float(std::string& out, double x);

void append_integer(std::string& out, std::int64_t value);

// A number as the text dump shows it: a whole float below 2**53 in magnitude
// as an integer, any other as its repr.
void append_number_text(std::string& out, double x);

// A JSON string of UTF-8 text, escaped as json.dumps(..., ensure_ascii=False)
// escapes it: quote, backslash and control characters only.
void append_json_string(std::string& out, std::string_view utf8);

// A CSV field, quoted (quotes doubled) only when it holds a comma, a quote or
// a line break.
void append_csv_field(std::string& out, std::string_view text);

}  // namespace quorva
