// One decoded value as the core produces it: 24 bytes, nothing owned. Its name
// and code meaning are not stored: both follow from its descriptor (and raw
// integer) and the table set it was decoded with, which outlives the decoding
// (see descriptor_name, meaning_table and value_meaning). Texts live in the decoding's arena.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "../descriptor.hpp"
#include "../tables/table_set.hpp"

namespace quorva {

class DecodedValue {
public:
    static constexpr std::uint8_t kHasRawValue = 1;
    static constexpr std::uint8_t kHasRaw = 2;
    static constexpr std::uint8_t kHasText = 4;

    static DecodedValue numeric(Code code, std::uint64_t raw, const double* number) noexcept {
        DecodedValue value(code);
        value.raw_ = raw;
        value.flags_ = kHasRaw;
        if (number != nullptr) {
            value.raw_value_ = *number;
            value.flags_ |= kHasRawValue;
        }
        return value;
    }

    // `text_length` < 0: the text is missing.
    static DecodedValue text(Code code, double text_number, std::uint32_t text_offset,
                             std::int64_t text_length) noexcept {
        DecodedValue value(code);
        value.raw_value_ = text_number;
        value.flags_ = kHasRawValue;
        if (text_length >= 0) {
            value.text_[0] = text_offset;
            value.text_[1] = static_cast<std::uint32_t>(text_length);
            value.flags_ |= kHasText;
        }
        return value;
    }

    // A value whose element carries no data here (221YYY): neither a number,
    // nor a raw integer, nor a text.
    static DecodedValue absent(Code code) noexcept { return DecodedValue(code); }

    Code descriptor() const noexcept { return descriptor_; }
    bool has_raw_value() const noexcept { return flags_ & kHasRawValue; }
    double raw_value() const noexcept { return raw_value_; }
    bool has_raw() const noexcept { return flags_ & kHasRaw; }
    std::uint64_t raw() const noexcept { return raw_; }
    bool has_text() const noexcept { return flags_ & kHasText; }
    std::uint32_t text_offset() const noexcept { return text_[0]; }
    std::uint32_t text_length() const noexcept { return text_[1]; }

private:
    explicit DecodedValue(Code code) noexcept : descriptor_(code) {}

    double raw_value_ = 0.0;
    // A text value has no raw integer and a numeric one no text: they share room.
    union {
        std::uint64_t raw_ = 0;
        std::uint32_t text_[2];  // offset and length in the arena
    };
    Code descriptor_;
    std::uint8_t flags_ = 0;
};

static_assert(sizeof(DecodedValue) == 24);

// What a value's descriptor stands for. Associated fields carry the pseudo-code
// 999999 and operator values their operator's code (F = 2), neither of which
// is ever read as a Table B element; every other value was read with the
// table set's element of its code.
enum class ValueKind : std::uint8_t { element, associated_field, operator_value };

constexpr ValueKind kind_of(Code code) noexcept {
    if (code == kAssociatedFieldCode) return ValueKind::associated_field;
    if (code_f(code) == 2) return ValueKind::operator_value;
    return ValueKind::element;
}

// The fixed names of the values that do not come from Table B.
const std::string& associated_field_name();
const std::string& operator_name();

// The name of a value's descriptor: the element's name, "associatedField" or
// "operator". nullptr only for a code the table set has no element for, which
// decoding never produces.
inline const std::string* descriptor_name(Code code, const TableSet& tables) noexcept {
    switch (kind_of(code)) {
        case ValueKind::associated_field:
            return &associated_field_name();
        case ValueKind::operator_value:
            return &operator_name();
        case ValueKind::element:
            break;
    }
    const ElementDefinition* element = tables.element(code);
    return element == nullptr ? nullptr : &element->name;
}

// The code table that gives a value's meanings: every numeric element value,
// present or missing, is looked up by its whole raw integer; texts,
// associated fields and operator values have none.
inline const CodeTable* meaning_table(Code code, const TableSet& tables) noexcept {
    return kind_of(code) == ValueKind::element ? tables.code_table(code) : nullptr;
}

// The meaning of a value: its raw integer looked up in that table. Only
// numeric values have a raw integer.
inline const std::string* value_meaning(const DecodedValue& value, const CodeTable* table) noexcept {
    return value.has_raw() ? TableSet::meaning_in(table, value.raw()) : nullptr;
}

// The values of one decoding, in blocks of fixed size: appending never moves
// or copies the values already stored, and memory grows a block at a time.
// A message of a few hundred thousand values would otherwise copy and touch
// about twice its values' memory while a single array doubles.
class ValueStore {
public:
    static constexpr std::size_t kBlockBits = 10;
    static constexpr std::size_t kBlock = std::size_t{1} << kBlockBits;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const DecodedValue& operator[](std::size_t i) const noexcept {
        return blocks_[i >> kBlockBits][i & (kBlock - 1)];
    }
    const DecodedValue& back() const noexcept { return (*this)[size_ - 1]; }

    void push_back(const DecodedValue& value) {
        if ((size_ & (kBlock - 1)) == 0 && (size_ >> kBlockBits) == blocks_.size()) add_block();
        std::construct_at(&blocks_[size_ >> kBlockBits][size_ & (kBlock - 1)], value);
        ++size_;
    }

    // Frees the blocks that hold only values before `index`, which must not
    // be read again: a reader going through the values once keeps memory flat.
    void release_before(std::size_t index) noexcept {
        const std::size_t blocks = std::min(index >> kBlockBits, blocks_.size());
        for (std::size_t b = released_; b < blocks; ++b) blocks_[b].reset();
        if (blocks > released_) released_ = blocks;
    }

private:
    struct FreeBlock {
        void operator()(DecodedValue* block) const noexcept { std::allocator<DecodedValue>().deallocate(block, kBlock); }
    };

    void add_block() { blocks_.emplace_back(std::allocator<DecodedValue>().allocate(kBlock)); }

    // DecodedValue is trivially destructible: a block is released without
    // destroying its values one by one.
    static_assert(std::is_trivially_destructible_v<DecodedValue>);
    std::vector<std::unique_ptr<DecodedValue[], FreeBlock>> blocks_;
    std::size_t size_ = 0;
    std::size_t released_ = 0;
};

// The result of decoding one message: the values and the bytes of their texts.
// Uncompressed data stores the values subset after subset. Compressed data
// keeps its columns, one per element, each holding one value per subset, or a
// single value that every subset shares (an increment width of 0: most columns
// of real messages); they are read in subset order through `at` and
// `for_each_run`, so no value is copied or repeated before the caller's own copy.
struct DecodedValues {
    struct Column {
        std::size_t first;  // index of its first value in `values`
        bool shared;        // one value for all subsets
        // >= 0: its values are not in `values` but numbers in
        // `number_columns[numbers]` (decoding for columns only, see
        // NumberColumn).
        std::int32_t numbers = -1;
    };

    // A compressed numeric column as numbers alone, one per subset: what a
    // column of Arrow's layout takes, without a 24-byte value for each. Only
    // the decoding for columns asks for them (decode_values_for_columns); no
    // other reader of decoded values meets one.
    struct NumberColumn {
        Code code;
        std::vector<double> numbers;          // 0.0 where missing
        std::vector<std::uint8_t> validity;   // Arrow's bitmap; empty: none missing
        std::size_t null_count = 0;

        bool is_valid(std::size_t subset) const noexcept {
            return validity.empty() || (validity[subset >> 3] >> (subset & 7) & 1) != 0;
        }
    };

    ValueStore values;
    std::vector<NumberColumn> number_columns;
    std::string texts;
    // Compressed data: the columns in reading order and the number of values
    // each stands for (the number of subsets). 0: `values` is in subset order.
    std::vector<Column> columns;
    std::size_t column_length = 0;
    // Uncompressed data: where each subset's values begin in `values`, one
    // entry per subset. Replications and bitmaps make subsets differ in
    // length, so this is the only way to tell them apart. Compressed data
    // leaves it empty: every subset has one value per column.
    std::vector<std::size_t> subset_starts;

    // A column whose every subset has `value`.
    void add_shared_column(const DecodedValue& value) {
        columns.push_back({values.size(), true});
        values.push_back(value);
    }
    // A column whose values, one per subset, are appended next.
    void start_column() { columns.push_back({values.size(), false}); }
    // A column of numbers alone, filled by the caller.
    NumberColumn& add_number_column(Code code) {
        columns.push_back({values.size(), false, static_cast<std::int32_t>(number_columns.size())});
        NumberColumn& column = number_columns.emplace_back();
        column.code = code;
        return column;
    }

    std::size_t size() const noexcept {
        return column_length == 0 ? values.size() : columns.size() * column_length;
    }

    // The i-th value in subset order: all of subset 1, then subset 2, ...
    const DecodedValue& at(std::size_t i) const noexcept {
        if (column_length == 0) return values[i];
        const Column& column = columns[i % columns.size()];
        return values[column.first + (column.shared ? 0 : i / columns.size())];
    }

    // Calls `visit(position, stride, count, value)` for runs of values:
    // `value` stands at the `count` places position, position + stride, ... of
    // subset order (a shared column gives runs longer than one). Every place
    // is visited once; stops when `visit` returns false. Compressed columns
    // are visited a block of subsets at a time, so that both the columns and
    // the places are walked through memory in short runs.
    template <class Visit>
    bool for_each_run(Visit&& visit) const {
        if (column_length == 0) {
            for (std::size_t i = 0; i < values.size(); ++i)
                if (!visit(i, 0, 1, values[i])) return false;
            return true;
        }
        constexpr std::size_t kBlock = 16;
        const std::size_t count = columns.size();
        for (std::size_t first = 0; first < column_length; first += kBlock) {
            const std::size_t last = std::min(first + kBlock, column_length);
            for (std::size_t c = 0; c < count; ++c) {
                const Column& column = columns[c];
                if (column.shared) {
                    if (!visit(first * count + c, count, last - first, values[column.first])) return false;
                    continue;
                }
                for (std::size_t s = first; s < last; ++s)
                    if (!visit(s * count + c, 0, 1, values[column.first + s])) return false;
            }
        }
        return true;
    }

    std::string_view text_of(const DecodedValue& value) const noexcept {
        return std::string_view(texts).substr(value.text_offset(), value.text_length());
    }
};

}  // namespace quorva
