// The shortest decimal text that reads back as the same double, written plain
// (273.15, 0.0, -0.5) for zero and 1e-4 <= |x| < 1e16, and in exponent form
// (1e16, 2.5e-5) otherwise.
#pragma once

#include <string>

namespace quorva {

std::string shortest_float_text(double x);

}  // namespace quorva
