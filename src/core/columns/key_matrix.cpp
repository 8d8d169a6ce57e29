#include "key_matrix.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "column_ops.hpp"

namespace quorva {
namespace {

// The rank of `field` ("#<rank>#<key>") when its key is `key`, else 0.
std::size_t rank_of(std::string_view field, std::string_view key) {
    if (field.size() < key.size() + 3 || field.front() != '#') return 0;
    const std::size_t hash = field.find('#', 1);
    if (hash == std::string_view::npos || field.substr(hash + 1) != key) return 0;
    std::size_t rank = 0;
    const auto [end, error] = std::from_chars(field.data() + 1, field.data() + hash, rank);
    if (error != std::errc{} || end != field.data() + hash) return 0;
    return rank;
}

KeyMatrix::Type matrix_type(ColumnType type) {
    switch (type) {
        case ColumnType::float64:
            return KeyMatrix::Type::float64;
        case ColumnType::text:
            return KeyMatrix::Type::text;
        case ColumnType::int32:
        case ColumnType::int64:
        case ColumnType::key:
            break;
    }
    return KeyMatrix::Type::int64;
}

std::int64_t integer_at(const Column& column, std::size_t row) {
    return column.type == ColumnType::int64 ? column.int64s[row] : column.int32s[row];
}

}  // namespace

std::optional<KeyMatrix> key_matrix(const ColumnSet& set, std::string_view key) {
    const WideSchema schema = wide_schema(set);
    // The field of each matrix column, -1 for a rank no chunk has.
    std::vector<std::int64_t> fields;
    KeyMatrix matrix;
    const auto exact = std::find_if(schema.fields.begin(), schema.fields.end(),
                                    [&](const WideField& field) { return field.name == key; });
    if (exact != schema.fields.end()) {
        fields.assign(1, exact - schema.fields.begin());
    } else {
        for (std::size_t f = 0; f < schema.fields.size(); ++f) {
            if (const std::size_t rank = rank_of(schema.fields[f].name, key); rank != 0) {
                if (fields.size() < rank) fields.resize(rank, -1);
                fields[rank - 1] = static_cast<std::int64_t>(f);
            }
        }
        matrix.ranked = true;
    }
    if (fields.empty()) return std::nullopt;

    bool any_float = false;
    bool any_text = false;
    for (const std::int64_t f : fields) {
        if (f < 0) continue;
        const KeyMatrix::Type type = matrix_type(schema.fields[static_cast<std::size_t>(f)].type);
        any_float |= type == KeyMatrix::Type::float64;
        any_text |= type == KeyMatrix::Type::text;
    }
    matrix.type = any_text ? KeyMatrix::Type::text : any_float ? KeyMatrix::Type::float64 : KeyMatrix::Type::int64;
    for (const Chunk& chunk : set.wide) matrix.rows += chunk.rows;
    matrix.ranks = fields.size();
    const std::size_t cells = matrix.rows * matrix.ranks;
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
    for (std::size_t c = 0; c < set.wide.size(); ++c) {
        for (std::size_t rank = 0; rank < fields.size(); ++rank) {
            if (fields[rank] < 0 || schema.columns_of_chunk[c][static_cast<std::size_t>(fields[rank])] < 0) continue;
            Column column = wide_column(set, schema, c, static_cast<std::size_t>(fields[rank]));
            if (matrix.type == KeyMatrix::Type::text)
                convert_to(column, ColumnType::text);
            else if (matrix.type == KeyMatrix::Type::float64)
                convert_to(column, ColumnType::float64);
            for (std::size_t row = 0; row < column.length; ++row) {
                if (!column.is_valid(row)) continue;
                const std::size_t cell = (first_row + row) * matrix.ranks + rank;
                missing[cell] = 0;
                switch (matrix.type) {
                    case KeyMatrix::Type::int64:
                        matrix.int64s[cell] = integer_at(column, row);
                        break;
                    case KeyMatrix::Type::float64:
                        matrix.float64s[cell] = column.float64s[row];
                        break;
                    case KeyMatrix::Type::text:
                        matrix.texts[cell] = column.bytes.substr(
                            static_cast<std::size_t>(column.offsets[row]),
                            static_cast<std::size_t>(column.offsets[row + 1] - column.offsets[row]));
                        break;
                }
            }
        }
        first_row += set.wide[c].rows;
    }
    bool any_missing = false;
    for (const std::uint8_t cell : missing) any_missing |= cell != 0;
    if (any_missing) matrix.missing = std::move(missing);
    return matrix;
}

}  // namespace quorva
