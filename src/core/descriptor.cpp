/*
 * Restores the leading zeros that a code loses as a plain number.
 */
#include "descriptor.hpp"

namespace quorva {

std::string format_code(Code code) {
    std::string digits = std::to_string(code);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return digits;
}

}  // namespace quorva
