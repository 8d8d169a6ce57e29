// What an observation table asks for: the keys it tracks, the filters on
// them, and the keys a row needs. Values are compared as Python compares
// them: integers and reals by their exact numbers, texts only with texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorva {

// The state of a key in the record: the byte each row stores per key.
enum class CellState : std::uint8_t { absent = 0, missing = 1, integer = 2, real = 3, text = 4 };

// A key's value in the record. A text is the decoder's bytes as decoded
// (display_text makes them readable); they outlive the record's use.
struct Cell {
    CellState state = CellState::absent;
    std::int64_t integer = 0;
    double real = 0.0;
    std::string_view text;

    static Cell missing() noexcept { return {CellState::missing, 0, 0.0, {}}; }
    static Cell of_integer(std::int64_t value) noexcept { return {CellState::integer, value, 0.0, {}}; }
    static Cell of_real(double value) noexcept { return {CellState::real, 0, value, {}}; }
    static Cell of_text(std::string_view value) noexcept { return {CellState::text, 0, 0.0, value}; }
};

// A number of a filter: a Python int (within 64 bits) or float.
struct FilterNumber {
    bool is_integer = true;
    std::int64_t integer = 0;
    double real = 0.0;

    static FilterNumber of_integer(std::int64_t value) noexcept { return {true, value, 0.0}; }
    static FilterNumber of_real(double value) noexcept { return {false, 0, value}; }
};

struct KeyFilter {
    // test: the caller's own condition, asked about present, non-missing values.
    enum class Kind : std::uint8_t { in, range, test };

    std::size_t key = 0;
    Kind kind = Kind::in;
    // in: the numbers and texts a value may equal.
    std::vector<FilterNumber> numbers;
    std::vector<std::string> texts;
    // range: inclusive bounds, each optional.
    std::optional<FilterNumber> low, high;
    std::function<bool(const Cell&)> test;

    // Whether a present, non-missing value passes.
    bool matches(const Cell& cell) const;
};

struct ObservationQuery {
    std::vector<std::string> keys;
    std::vector<KeyFilter> filters;
    std::vector<std::size_t> needs_value;  // in the record, not missing
    std::vector<std::size_t> required;     // in the record, missing or not
};

}  // namespace quorva
