// Building columns row by row: the operations the builder and the merging of
// column sets share. While a column is built its validity bitmap always
// holds a bit per row; `finish_column` drops it when no row is null.
#pragma once

#include <cstdint>
#include <string_view>

#include "column_set.hpp"

namespace quorva {

Column new_column(std::string name, ColumnType type);

void append_null(Column& column);
void append_int32(Column& column, std::int32_t value);
void append_int64(Column& column, std::int64_t value);
void append_float64(Column& column, double value);
void append_text(Column& column, std::string_view text);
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

void finish_column(Column& column);

// A column of `rows` nulls.
Column null_column(std::string name, ColumnType type, std::size_t rows);

}  // namespace quorva
