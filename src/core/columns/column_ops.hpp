// Building columns row by row: the operations the builder and the merging of
// column sets share.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "column_set.hpp"

namespace quorva {

Column new_column(std::string name, ColumnType type);
// The same made in place at the end of `columns`: a column is too big to move
// for nothing, tens of thousands of times in a message.
Column& add_column(std::vector<Column>& columns, std::string name, ColumnType type);

// One more row's bit. A column has no bitmap while every row is valid: the
// first null makes one.
void push_null_bit(Column& column, std::size_t row);

inline void push_bit(Column& column, bool valid) {
    const std::size_t row = column.length++;
    if (valid && column.null_count == 0) return;
    if (!valid) {
        push_null_bit(column, row);
        return;
    }
    if ((row & 7) == 0) column.validity.push_back(0);
    column.validity.back() = static_cast<std::uint8_t>(column.validity.back() | (1u << (row & 7)));
}

void append_null(Column& column);

inline void append_int32(Column& column, std::int32_t value) {
    column.int32s.push_back(value);
    push_bit(column, true);
}

inline void append_int64(Column& column, std::int64_t value) {
    column.int64s.push_back(value);
    push_bit(column, true);
}

inline void append_float64(Column& column, double value) {
    column.float64s.push_back(value);
    push_bit(column, true);
}

inline void append_text(Column& column, std::string_view text) {
    column.bytes.append(text);
    column.offsets.push_back(static_cast<std::int64_t>(column.bytes.size()));
    push_bit(column, true);
}

// Nulls up to `rows` rows.
void pad_column(Column& column, std::size_t rows);
// Room for `rows` more rows without moving.
void reserve_rows(Column& column, std::size_t rows);

// In place: int64 numbers become float64, numbers become their shortest
// decimal texts. Constant columns stay constant.
void convert_to_float64(Column& column);
void convert_to_text(Column& column);
// The type two columns of one name take together (see WideField).
ColumnType common_type(ColumnType a, ColumnType b) noexcept;
void convert_to(Column& column, ColumnType type);

// Appends the rows of `from`, of the same type, expanding a constant one.
void append_rows(Column& into, const Column& from);


// A column of `rows` nulls.
Column null_column(std::string name, ColumnType type, std::size_t rows);

}  // namespace quorva
