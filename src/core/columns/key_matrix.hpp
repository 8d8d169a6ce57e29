// The values of one key in the wide columns as a rows × ranks matrix: what a
// user means by a key. "#3#brightnessTemperature" (or "message") names one
// column, a vector of rows; "brightnessTemperature" names every rank of the
// key, one matrix column per rank in rank order, null where a subset has
// fewer values of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "column_set.hpp"

namespace quorva {

struct KeyMatrix {
    enum class Type : std::uint8_t { int64, float64, text };
    // int64 when every column is an integer one, text when any holds text,
    // float64 otherwise.
    Type type = Type::float64;
    std::size_t rows = 0;
    std::size_t ranks = 1;
    // False when the key named one column: the matrix is then a vector.
    bool ranked = false;
    // Row-major, rows × ranks cells, in the vector of `type`. A missing cell
    // is NaN in float64s, 0 in int64s and empty in texts, and marked in
    // `missing`.
    std::vector<std::int64_t> int64s;
    std::vector<double> float64s;
    std::vector<std::string> texts;
    // One byte per cell, 1 where missing; empty when no cell is.
    std::vector<std::uint8_t> missing;
};

// The matrix of `key` over the wide chunks of `set`; nothing when no wide
// column has that key.
std::optional<KeyMatrix> key_matrix(const ColumnSet& set, std::string_view key);

}  // namespace quorva
