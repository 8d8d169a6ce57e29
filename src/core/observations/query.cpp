/*
 * Decides whether one recorded value passes one filter. KeyFilter::matches branches on the
 * filter's kind and the cell's state: texts meet only the filter's texts, while numbers go through
 * the compare overloads, whose result 2 (unordered) satisfies neither equality nor a bound.
 */
#include "query.hpp"

#include <cmath>

#include "../data/typed_value.hpp"

namespace quorva {
namespace {

// Python's ordering of numbers: -1, 0 or 1, or 2 when unordered (a NaN).
int compare(std::int64_t a, std::int64_t b) noexcept { return a < b ? -1 : a > b ? 1 : 0; }

int compare(double a, double b) noexcept {
    if (std::isnan(a) || std::isnan(b)) return 2;
    return a < b ? -1 : a > b ? 1 : 0;
}

// Exact, as Python compares an int with a float: no rounding of the integer.
int compare(std::int64_t a, double b) noexcept {
    if (std::isnan(b)) return 2;
    // This is 2^63, one past the largest int64; the cast below would be undefined from here up.
    // -2^63 itself fits, so the lower check is strict.
    if (b >= 9223372036854775808.0) return -1;
    if (b < -9223372036854775808.0) return 1;
    const double whole = std::trunc(b);
    const auto whole_integer = static_cast<std::int64_t>(whole);
    if (a != whole_integer) return compare(a, whole_integer);
    // With equal whole parts the fraction decides: 3 against 3.5 leaves 0.5, giving -1; -3 against
    // -3.5 leaves -0.5, giving 1.
    const double fraction = b - whole;
    return fraction > 0 ? -1 : fraction < 0 ? 1 : 0;
}

// The number of a numeric cell against a filter number.
int compare(const Cell& cell, const FilterNumber& number) noexcept {
    if (cell.state == CellState::integer)
        return number.is_integer ? compare(cell.integer, number.integer) : compare(cell.integer, number.real);
    if (number.is_integer) {
        // Swapped to reuse the integer-first overload, so the sign is flipped back; 2 has no
        // direction and stays.
        const int reversed = compare(number.integer, cell.real);
        return reversed == 2 ? 2 : -reversed;
    }
    return compare(cell.real, number.real);
}

}  // namespace

bool KeyFilter::matches(const Cell& cell) const {
    if (kind == Kind::test) return cell.state != CellState::absent && cell.state != CellState::missing && test(cell);
    if (cell.state == CellState::text) {
        if (kind == Kind::range) return false;
        const std::string text = display_text(cell.text);
        for (const std::string& wanted : texts)
            if (wanted == text) return true;
        return false;
    }
    if (cell.state != CellState::integer && cell.state != CellState::real) return false;
    if (kind == Kind::in) {
        for (const FilterNumber& number : numbers)
            if (compare(cell, number) == 0) return true;
        return false;
    }
    // A NaN fails whichever bound is set, but passes when neither is.
    if (low) {
        const int order = compare(cell, *low);
        if (order != 0 && order != 1) return false;
    }
    if (high) {
        const int order = compare(cell, *high);
        if (order != 0 && order != -1) return false;
    }
    return true;
}

}  // namespace quorva
