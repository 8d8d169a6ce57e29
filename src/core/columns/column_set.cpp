/*
 * Builds, converts and merges columns row by row, and presents the wide chunks of a ColumnSet as
 * one table. Appending stores a value, or a placeholder for a null, and then its validity bit, so
 * that data, bitmap and row count stay in step. Chunks may differ in columns and types:
 * wide_schema first settles the fields over the whole set, then wide_column follows that schema to
 * bring one chunk's column to the agreed form.
 */
#include "column_set.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <string_view>
#include <unordered_map>

#include "column_ops.hpp"

namespace quorva {
namespace {

// Takes a stored row: unlike Column::is_valid it does not map a constant column to row 0, so
// callers pass 0 themselves. Row 10 is bit 2 of byte 1.
bool has_bit(const Column& column, std::size_t row) noexcept {
    return column.validity.empty() || (column.validity[row >> 3] >> (row & 7) & 1) != 0;
}

// Without a precision, to_chars gives the shortest text that reads back as the same double, at
// most 24 characters: 1e5 becomes 1e+05. It writes no terminator, hence result.ptr.
std::string number_text(double number) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

std::string number_text(std::int64_t number) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

// The view points into `bytes` and lasts only until the column changes. With offsets 0, 3, 3, 7
// row 1 is empty and row 2 has four bytes.
std::string_view text_at(const Column& column, std::size_t row) noexcept {
    const auto begin = static_cast<std::size_t>(column.offsets[row]);
    const auto end = static_cast<std::size_t>(column.offsets[row + 1]);
    return std::string_view(column.bytes).substr(begin, end - begin);
}

// Appends row `row` of `from` (stored rows, not expanded) to `into`, same type.
void append_row(Column& into, const Column& from, std::size_t row) {
    if (!has_bit(from, row)) {
        append_null(into);
        return;
    }
    switch (from.type) {
        case ColumnType::int32:
        case ColumnType::key:
            append_int32(into, from.int32s[row]);
            break;
        case ColumnType::int64:
            append_int64(into, from.int64s[row]);
            break;
        case ColumnType::float64:
            append_float64(into, from.float64s[row]);
            break;
        case ColumnType::text:
            append_text(into, text_at(from, row));
            break;
    }
}

}  // namespace

namespace {

void set_up(Column& column, std::string name, ColumnType type) {
    column.name = std::move(name);
    column.type = type;
    // Row r spans offsets[r] to offsets[r + 1], so a text column without rows already needs its
    // first offset.
    if (type == ColumnType::text) column.offsets.push_back(0);
}

}  // namespace

Column new_column(std::string name, ColumnType type) {
    Column column;
    set_up(column, std::move(name), type);
    return column;
}

Column& add_column(std::vector<Column>& columns, std::string name, ColumnType type) {
    Column& column = columns.emplace_back();
    set_up(column, std::move(name), type);
    return column;
}

// The placeholder keeps later values at the index of their row; a null text repeats the last
// offset and so spans no bytes.
void append_null(Column& column) {
    switch (column.type) {
        case ColumnType::int32:
        case ColumnType::key:
            column.int32s.push_back(0);
            break;
        case ColumnType::int64:
            column.int64s.push_back(0);
            break;
        case ColumnType::float64:
            column.float64s.push_back(0.0);
            break;
        case ColumnType::text:
            column.offsets.push_back(static_cast<std::int64_t>(column.bytes.size()));
            break;
    }
    push_bit(column, false);
}

void push_null_bit(Column& column, std::size_t row) {
    if (column.null_count == 0) {
        // Every row before this one is valid.
        column.validity.assign(row / 8 + 1, 0xFF);
        // A first null at row 10 gives the bytes 0xFF and 0x03: rows 8 and 9 are valid, row 10 and
        // the bits after it clear.
        column.validity.back() = static_cast<std::uint8_t>((1u << (row & 7)) - 1);
    } else if ((row & 7) == 0) {
        // In a byte already started the null's bit is clear; only every eighth row needs a new
        // byte.
        column.validity.push_back(0);
    }
    ++column.null_count;
}

void pad_column(Column& column, std::size_t rows) {
    if (column.length >= rows) return;
    // All at once: a chunk that gathers many layouts pads most of its cells.
    const std::size_t from = column.length;
    switch (column.type) {
        case ColumnType::int32:
        case ColumnType::key:
            column.int32s.resize(rows, 0);
            break;
        case ColumnType::int64:
            column.int64s.resize(rows, 0);
            break;
        case ColumnType::float64:
            column.float64s.resize(rows, 0.0);
            break;
        case ColumnType::text:
            column.offsets.resize(rows + 1, static_cast<std::int64_t>(column.bytes.size()));
            break;
    }
    if (column.null_count == 0) {
        // Every row so far is valid; the bits past them stay clear.
        column.validity.assign((from + 7) / 8, 0xFF);
        // Padding from 10 rows to 20 makes 0xFF and 0x03 here, and the resize below adds a clear
        // third byte. From 0 rows the bitmap is empty and has no last byte to trim, so the test
        // must come first.
        if ((from & 7) != 0) column.validity.back() = static_cast<std::uint8_t>((1u << (from & 7)) - 1);
    }
    column.validity.resize((rows + 7) / 8, 0);
    column.null_count += rows - from;
    column.length = rows;
}

namespace {

// Room for `total` items, growing at least twofold so that a column filled
// message after message moves its values a bounded number of times.
template <class Vector>
void reserve_growing(Vector& items, std::size_t total) {
    // With a capacity of 100, a total of 101 reserves 200 and a total of 500 reserves 500.
    if (total > items.capacity()) items.reserve(std::max(total, 2 * items.capacity()));
}

}  // namespace

void reserve_rows(Column& column, std::size_t rows) {
    const std::size_t total = column.length + rows;
    switch (column.type) {
        case ColumnType::int32:
        case ColumnType::key:
            reserve_growing(column.int32s, total);
            break;
        case ColumnType::int64:
            reserve_growing(column.int64s, total);
            break;
        case ColumnType::float64:
            reserve_growing(column.float64s, total);
            break;
        case ColumnType::text:
            reserve_growing(column.offsets, total + 1);
            break;
    }
}

// The bitmap is left alone, as each value keeps its place. Integers beyond 2^53 in size may round
// to a neighbouring double.
void convert_to_float64(Column& column) {
    if (column.type != ColumnType::int64) return;
    column.float64s.reserve(column.int64s.size());
    for (const std::int64_t value : column.int64s) column.float64s.push_back(static_cast<double>(value));
    column.int64s = {};
    column.type = ColumnType::float64;
}

void convert_to_text(Column& column) {
    if (column.type == ColumnType::text) return;
    const std::size_t stored = column.constant ? 1 : column.length;
    std::vector<std::int64_t> offsets{0};
    std::string bytes;
    offsets.reserve(stored + 1);
    for (std::size_t row = 0; row < stored; ++row) {
        if (has_bit(column, row)) {
            if (column.type == ColumnType::float64)
                bytes += number_text(column.float64s[row]);
            else if (column.type == ColumnType::int64)
                bytes += number_text(column.int64s[row]);
            else
                bytes += number_text(std::int64_t{column.int32s[row]});
        }
        // Pushed for a null too: its row repeats the offset, and the bitmap, left as it was, still
        // marks it.
        offsets.push_back(static_cast<std::int64_t>(bytes.size()));
    }
    column.int32s = {};
    column.int64s = {};
    column.float64s = {};
    column.offsets = std::move(offsets);
    column.bytes = std::move(bytes);
    column.type = ColumnType::text;
}

// Text absorbs whatever it meets, so a fold over many chunks never leaves it again: int64, text,
// float64 end as text.
ColumnType common_type(ColumnType a, ColumnType b) noexcept {
    if (a == b) return a;
    if (a == ColumnType::text || b == ColumnType::text) return ColumnType::text;
    return ColumnType::float64;
}

void convert_to(Column& column, ColumnType type) {
    if (column.type == type) return;
    if (type == ColumnType::text)
        convert_to_text(column);
    else if (type == ColumnType::float64)
        convert_to_float64(column);
}

// `into` must not be constant: an appended value would land in stored row 1 while `length` already
// counts many rows.
void append_rows(Column& into, const Column& from) {
    reserve_rows(into, from.length);
    for (std::size_t row = 0; row < from.length; ++row) append_row(into, from, from.constant ? 0 : row);
}

Column null_column(std::string name, ColumnType type, std::size_t rows) {
    Column column = new_column(std::move(name), type);
    pad_column(column, rows);
    return column;
}

// Row 0 of this column is read for each new row, so the result grows in a separate column and
// replaces this one last, which also clears `constant`.
void Column::expand() {
    if (!constant) return;
    Column expanded = new_column(name, type);
    const std::size_t rows = length;
    reserve_rows(expanded, rows);
    for (std::size_t row = 0; row < rows; ++row) append_row(expanded, *this, 0);
    *this = std::move(expanded);
}

WideSchema wide_schema(const ColumnSet& set) {
    WideSchema schema;
    // The keys view the literals and the names in `set`, not those in `schema.fields`, whose
    // strings move when that vector grows.
    std::unordered_map<std::string_view, std::size_t> field_of;
    // The place of the rows leads every wide table, one without rows too.
    constexpr std::pair<std::string_view, ColumnType> kLeading[] = {{"message", ColumnType::int64},
                                                                     {"subset", ColumnType::int32}};
    for (const auto& [name, type] : kLeading) {
        field_of.emplace(name, schema.fields.size());
        schema.fields.push_back({std::string(name), type});
    }
    schema.columns_of_chunk.reserve(set.wide.size());
    for (const Chunk& chunk : set.wide) {
        for (const Column& column : chunk.columns) {
            const auto [found, added] = field_of.try_emplace(column.name, schema.fields.size());
            if (added)
                schema.fields.push_back({column.name, column.type});
            else
                schema.fields[found->second].type = common_type(schema.fields[found->second].type, column.type);
        }
    }
    // A second pass, since the number of fields is known only after the first. Chunks with
    // message, subset, A and message, subset, B, A give the fields message, subset, A, B and the
    // indices 0, 1, 2, -1 and 0, 1, 3, 2.
    for (const Chunk& chunk : set.wide) {
        std::vector<std::int32_t> columns(schema.fields.size(), -1);
        for (std::size_t c = 0; c < chunk.columns.size(); ++c)
            columns[field_of.at(chunk.columns[c].name)] = static_cast<std::int32_t>(c);
        schema.columns_of_chunk.push_back(std::move(columns));
    }
    return schema;
}

// `schema` must come from wide_schema for this same set, unchanged since: its indices are used
// without a check.
Column wide_column(const ColumnSet& set, const WideSchema& schema, std::size_t chunk, std::size_t field) {
    const WideField& wanted = schema.fields[field];
    const std::int32_t index = schema.columns_of_chunk[chunk][field];
    if (index < 0) {
        return null_column(wanted.name, wanted.type, set.wide[chunk].rows);
    }
    Column column = set.wide[chunk].columns[static_cast<std::size_t>(index)];
    column.expand();
    convert_to(column, wanted.type);
    return column;
}

}  // namespace quorva
