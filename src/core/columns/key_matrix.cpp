/*
 * Gathers the columns of one key, scattered over the wide chunks, into a single dense row-major
 * matrix. A first pass settles whether the key names a column exactly, then the rows, the highest
 * rank and one common type; the cells are allocated only after that. A second pass copies the
 * valid cells, setting each chunk's rows below those of the chunks before it. Both passes choose
 * columns through matrix_column, so a cell index stays within the size the first pass found.
 */
#include "key_matrix.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "column_ops.hpp"

namespace quorva {
namespace {

// The rank of `name` ("#<rank>#<key>") when its key is `key`, else 0.
std::size_t rank_of(std::string_view name, std::string_view key) {
    // The shortest match is two '#', one digit and the key: "pressure" needs 11 characters, as in
    // "#1#pressure".
    if (name.size() < key.size() + 3 || name.front() != '#') return 0;
    const std::size_t hash = name.find('#', 1);
    if (hash == std::string_view::npos || name.substr(hash + 1) != key) return 0;
    std::size_t rank = 0;
    const auto [end, error] = std::from_chars(name.data() + 1, name.data() + hash, rank);
    // The digits must run right up to the second '#'. "#2x#key" or a rank too large for size_t
    // counts as no match.
    if (error != std::errc{} || end != name.data() + hash) return 0;
    return rank;
}

// The matrix column of `column`: 1 for the column the key names exactly, the
// rank for one of its ranked columns, else 0.
std::size_t matrix_column(const Column& column, std::string_view key, bool exact) {
    if (exact) return column.name == key ? 1 : 0;
    return rank_of(column.name, key);
}

}  // namespace

std::optional<KeyMatrix> key_matrix(const ColumnSet& set, std::string_view key) {
    // Each chunk's columns are read directly: the union of every chunk's
    // columns can be far larger than the few a key has.
    KeyMatrix matrix;
    // Settled over all chunks first, because an exact match in the last chunk also changes how the
    // first is read.
    bool exact = false;
    for (const Chunk& chunk : set.wide)
        for (const Column& column : chunk.columns) exact |= column.name == key;
    matrix.ranked = !exact;
    // Overrides the default of 1, so that 0 can mean no column was found.
    matrix.ranks = 0;
    bool any_float = false;
    bool any_text = false;
    for (const Chunk& chunk : set.wide) {
        // Chunks without the key count too; their rows come out as missing.
        matrix.rows += chunk.rows;
        for (const Column& column : chunk.columns) {
            const std::size_t rank = matrix_column(column, key, exact);
            if (rank == 0) continue;
            matrix.ranks = std::max(matrix.ranks, rank);
            any_float |= column.type == ColumnType::float64;
            any_text |= column.type == ColumnType::text;
        }
    }
    if (matrix.ranks == 0) return std::nullopt;
    matrix.type = any_text ? KeyMatrix::Type::text : any_float ? KeyMatrix::Type::float64 : KeyMatrix::Type::int64;

    const std::size_t cells = matrix.rows * matrix.ranks;
    // Each cell starts as missing and only a valid value clears it, so an absent rank needs no
    // handling.
    std::vector<std::uint8_t> missing(cells, 1);
    switch (matrix.type) {
        case KeyMatrix::Type::int64:
            matrix.int64s.assign(cells, 0);
            break;
        case KeyMatrix::Type::float64:
            matrix.float64s.assign(cells, std::numeric_limits<double>::quiet_NaN());
            break;
        case KeyMatrix::Type::text:
            matrix.texts.resize(cells);
            break;
    }
    std::size_t first_row = 0;
    for (const Chunk& chunk : set.wide) {
        for (const Column& own : chunk.columns) {
            const std::size_t rank = matrix_column(own, key, exact);
            if (rank == 0) continue;
            // Expanding and converting work in place, and the set is const, hence the copy.
            Column column = own;
            column.expand();
            if (matrix.type == KeyMatrix::Type::text)
                convert_to(column, ColumnType::text);
            else if (matrix.type == KeyMatrix::Type::float64)
                convert_to(column, ColumnType::float64);
            for (std::size_t row = 0; row < column.length; ++row) {
                if (!column.is_valid(row)) continue;
                // With 3 ranks, first_row 10, row 2 and rank 2 this is 12 * 3 + 2 - 1 = 37.
                const std::size_t cell = (first_row + row) * matrix.ranks + rank - 1;
                missing[cell] = 0;
                switch (matrix.type) {
                    case KeyMatrix::Type::int64:
                        matrix.int64s[cell] = column.type == ColumnType::int64 ? column.int64s[row] : column.int32s[row];
                        break;
                    case KeyMatrix::Type::float64:
                        matrix.float64s[cell] = column.float64s[row];
                        break;
                    case KeyMatrix::Type::text: {
                        const auto begin = static_cast<std::size_t>(column.offsets[row]);
                        const auto end = static_cast<std::size_t>(column.offsets[row + 1]);
                        matrix.texts[cell] = column.bytes.substr(begin, end - begin);
                        break;
                    }
                }
            }
        }
        first_row += chunk.rows;
    }
    for (const std::uint8_t cell : missing) {
        if (cell != 0) {
            matrix.missing = std::move(missing);
            break;
        }
    }
    return matrix;
}

}  // namespace quorva
