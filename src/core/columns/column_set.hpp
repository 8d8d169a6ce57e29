// Decoded values as columns, in Arrow's memory layout so that they leave the
// core without a copy and without a Python object per value.
//
// Two shapes:
//   wide: one row per subset; columns "message" and "subset", then one column
//         per "#rank#key" (the rank counts the key's values within the
//         subset, from 1). Rows follow the input order. Subsets whose layouts
//         differ share a chunk: its columns are the union of theirs, a
//         subset without a column null in it.
//   long: one row per value: message, subset, descriptor, key, rank, value,
//         code, text.
//
// A chunk is a run of rows with one set of columns (an Arrow record batch).
// Compressed messages have chunks of their own, shared by those of one layout
// that follow one another; a column whose rows all hold one value (an element
// every subset shares, an increment width of 0) keeps that value once until
// asked for (`Column::constant`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorva {

enum class ColumnType : std::uint8_t {
    int32,    // data in `int32s`
    int64,    // data in `int64s`
    float64,  // data in `float64s`
    text,     // UTF-8: `offsets` (rows + 1 entries) into `bytes`
    key,      // int32 indices into ColumnSet::keys, in `int32s`
};

struct Column {
    std::string name;
    ColumnType type = ColumnType::float64;
    std::size_t length = 0;  // rows
    // Arrow's validity bitmap: bit i (least significant first) set when row i
    // has a value. Empty when no row is null.
    std::vector<std::uint8_t> validity;
    std::size_t null_count = 0;
    std::vector<std::int32_t> int32s;
    std::vector<std::int64_t> int64s;
    std::vector<double> float64s;
    std::vector<std::int64_t> offsets;
    std::string bytes;
    // Every row holds the same value, stored once: the data and validity
    // hold one row and `length` says how many rows it stands for.
    bool constant = false;

    bool is_valid(std::size_t row) const noexcept {
        if (constant) row = 0;
        return validity.empty() || (validity[row >> 3] >> (row & 7) & 1) != 0;
    }
    // Writes the shared value out to every row; nothing to do unless constant.
    void expand();
};

struct Chunk {
    std::size_t rows = 0;
    std::vector<Column> columns;
    // Gathers the subsets of uncompressed messages (and may take more);
    // else holds compressed messages of one layout.
    bool gathers_subsets = false;
};

// A message that did not decode: its index and the error's text.
struct MessageFailure {
    std::int64_t message;
    std::string text;
};

// The values of a subset in order, as the wide shape lays them out: each
// descriptor (operators included) and the wide column it went to, "" when
// none. Readers that need to tell a value that is missing from one that is
// not there at all, or a subset's own order of keys, read it here.
struct RowLayout {
    std::vector<std::uint32_t> codes;
    std::vector<std::string> names;
};

struct ColumnSet {
    std::vector<Chunk> wide;
    // The layout (an index in `layouts`) of each wide row, in row order.
    std::vector<RowLayout> layouts;
    std::vector<std::int32_t> row_layouts;
    std::vector<Chunk> long_rows;
    std::vector<std::string> keys;  // the long shape's key dictionary
    std::vector<MessageFailure> failures;
};

// The wide columns of every chunk together: each name once, in the order of
// first appearance, with one type (int64 and float64 give float64; text and
// a number give text).
struct WideField {
    std::string name;
    ColumnType type;
};
struct WideSchema {
    std::vector<WideField> fields;
    // For each chunk, for each field: the index of its column in the chunk,
    // or -1 when the chunk has none (all null there).
    std::vector<std::vector<std::int32_t>> columns_of_chunk;
};
WideSchema wide_schema(const ColumnSet& set);

// The column a chunk contributes to `field`, expanded and converted to the
// field's type; all null when the chunk has none.
Column wide_column(const ColumnSet& set, const WideSchema& schema, std::size_t chunk, std::size_t field);

}  // namespace quorva
