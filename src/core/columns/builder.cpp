#include "builder.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../data/typed_value.hpp"
#include "column_ops.hpp"

namespace quorva {
namespace {

// A chunk of uncompressed subsets also ends once it holds this many cells
// (rows times columns), so that the sparse union of many layouts stays small.
constexpr std::size_t kChunkCells = std::size_t{1} << 22;

// The long shape's columns, in their order.
enum LongColumn : std::size_t { kMessage, kSubset, kDescriptor, kKey, kRank, kValue, kCode, kText, kLongColumns };

Chunk new_long_chunk() {
    Chunk chunk;
    chunk.gathers_subsets = true;
    chunk.columns.push_back(new_column("message", ColumnType::int64));
    chunk.columns.push_back(new_column("subset", ColumnType::int32));
    chunk.columns.push_back(new_column("descriptor", ColumnType::int32));
    chunk.columns.push_back(new_column("key", ColumnType::key));
    chunk.columns.push_back(new_column("rank", ColumnType::int32));
    chunk.columns.push_back(new_column("value", ColumnType::float64));
    chunk.columns.push_back(new_column("code", ColumnType::int64));
    chunk.columns.push_back(new_column("text", ColumnType::text));
    return chunk;
}

Chunk new_wide_chunk(bool gathers_subsets) {
    Chunk chunk;
    chunk.gathers_subsets = gathers_subsets;
    chunk.columns.push_back(new_column("message", ColumnType::int64));
    chunk.columns.push_back(new_column("subset", ColumnType::int32));
    return chunk;
}

constexpr std::size_t kWideMessage = 0;
constexpr std::size_t kWideSubset = 1;

// The wide column type of a value type; none has no column.
bool wide_type_of(ValueType type, ColumnType& out) noexcept {
    switch (type) {
        case ValueType::integer:
            out = ColumnType::int64;
            return true;
        case ValueType::real:
            out = ColumnType::float64;
            return true;
        case ValueType::text:
            out = ColumnType::text;
            return true;
        case ValueType::none:
            break;
    }
    return false;
}

std::string number_text(const TypedValue& value) {
    char buffer[32];
    const auto result = value.kind == TypedValue::Kind::integer
                            ? std::to_chars(buffer, buffer + sizeof buffer, value.integer)
                            : std::to_chars(buffer, buffer + sizeof buffer, value.real);
    return std::string(buffer, result.ptr);
}

// "#rank#key", the name ecCodes gives the rank-th value of a key.
std::string ranked_name(std::int32_t rank, std::string_view key) {
    char buffer[16];
    buffer[0] = '#';
    char* end = std::to_chars(buffer + 1, buffer + sizeof buffer - 1, rank).ptr;
    *end++ = '#';
    std::string name(buffer, end);
    name.append(key);
    return name;
}

// Appends a value to a wide column, changing the column's type when the
// value does not fit it: a real number in an int64 column, a text in a
// numeric one or a number in a text one.
void put(Column& column, const TypedValue& value) {
    switch (value.kind) {
        case TypedValue::Kind::missing:
            append_null(column);
            return;
        case TypedValue::Kind::text:
            if (column.type != ColumnType::text) convert_to_text(column);
            append_text(column, display_text(value.text));
            return;
        case TypedValue::Kind::integer:
            if (column.type == ColumnType::int64)
                append_int64(column, value.integer);
            else if (column.type == ColumnType::float64)
                append_float64(column, static_cast<double>(value.integer));
            else
                append_text(column, number_text(value));
            return;
        case TypedValue::Kind::real:
            if (column.type == ColumnType::int64) convert_to_float64(column);
            if (column.type == ColumnType::float64)
                append_float64(column, value.real);
            else
                append_text(column, number_text(value));
            return;
    }
}

TypedValue typed_number_at(const DecodedValues::NumberColumn& numbers, std::size_t s, ValueType type) noexcept {
    return numbers.is_valid(s) ? typed_number(numbers.numbers[s], type) : TypedValue{};
}

// Appends a number column to a wide column of its type, `put` for each
// number without a typed value for each: numbers of a real type (the bulk of
// satellite data) into a float64 column, moved there when it is empty and
// `take` allows (nothing reads the numbers again); numbers of an integer type
// into an int64 column while they are whole. Returns how many were put, for
// `put` to take over the rest.
std::size_t put_numbers(Column& column, DecodedValues::NumberColumn& numbers, ValueType type, bool take) {
    const std::size_t count = numbers.numbers.size();
    if (column.type == ColumnType::float64 && type == ValueType::real) {
        if (take && column.length == 0) {
            column.float64s = std::move(numbers.numbers);
            column.validity = std::move(numbers.validity);
            column.null_count = numbers.null_count;
            column.length = count;
            return count;
        }
        reserve_rows(column, count);
        column.float64s.insert(column.float64s.end(), numbers.numbers.begin(), numbers.numbers.end());
    } else if (column.type == ColumnType::int64 && type == ValueType::integer) {
        reserve_rows(column, count);
        for (std::size_t s = 0; s < count; ++s) {
            const double number = numbers.numbers[s];
            if (!is_integer_number(number)) {
                for (std::size_t k = 0; k < s; ++k) push_bit(column, numbers.is_valid(k));
                return s;
            }
            column.int64s.push_back(static_cast<std::int64_t>(number));
        }
    } else {
        return 0;
    }
    if (numbers.null_count == 0 && column.null_count == 0) {
        column.length += count;
        return count;
    }
    for (std::size_t s = 0; s < count; ++s) push_bit(column, numbers.is_valid(s));
    return count;
}

DecodedValues::NumberColumn& numbers_of(DecodedValues& values, const DecodedValues::Column& column) {
    return values.number_columns[static_cast<std::size_t>(column.numbers)];
}

// Whether constant `column` already holds `value`, as `put` would store it.
// A false answer only costs the column its constancy.
bool holds(const Column& column, const TypedValue& value) {
    if (!column.is_valid(0)) return value.kind == TypedValue::Kind::missing;
    switch (value.kind) {
        case TypedValue::Kind::missing:
            return false;
        case TypedValue::Kind::integer:
            return column.type == ColumnType::int64 && column.int64s[0] == value.integer;
        case TypedValue::Kind::real:
            return column.type == ColumnType::float64 &&
                   std::bit_cast<std::uint64_t>(column.float64s[0]) == std::bit_cast<std::uint64_t>(value.real);
        case TypedValue::Kind::text:
            return column.type == ColumnType::text &&
                   std::string_view(column.bytes).substr(0, static_cast<std::size_t>(column.offsets[1])) ==
                       display_text(value.text);
    }
    return false;
}

// Adds `rows` rows of `value` after the `before` rows of `column`: a column
// of a chunk's first message stays one stored value, and so does one whose
// later messages share it.
void put_shared(Column& column, const TypedValue& value, std::size_t before, std::size_t rows) {
    if (before == 0 || (column.constant && holds(column, value))) {
        if (before == 0) put(column, value);
        column.constant = true;
        column.length = before + rows;
        if (column.null_count != 0) column.null_count = column.length;
        return;
    }
    column.expand();
    reserve_rows(column, rows);
    for (std::size_t row = 0; row < rows; ++row) put(column, value);
}

void finish_chunk(Chunk& chunk) {
    for (Column& column : chunk.columns)
        if (!column.constant) pad_column(column, chunk.rows);
}

// Where each value of a layout goes.
struct Position {
    std::int32_t wide;  // column in the wide chunk, -1: none
    std::int32_t key;   // in the key dictionary
    std::int32_t rank;
    ValueType type;
};

struct LayoutKey {
    const TableSet* tables;
    std::vector<Code> codes;
};

// A layout looked up without copying its codes into a key.
struct LayoutView {
    const TableSet* tables;
    std::span<const Code> codes;
};

struct LayoutHash {
    using is_transparent = void;
    std::size_t operator()(const LayoutView& key) const noexcept {
        std::size_t hash = std::hash<const void*>()(key.tables);
        for (const Code code : key.codes) hash = hash * 1000003u ^ code;
        return hash;
    }
    std::size_t operator()(const LayoutKey& key) const noexcept { return (*this)(LayoutView{key.tables, key.codes}); }
};

struct LayoutEqual {
    using is_transparent = void;
    static LayoutView view(const LayoutKey& key) noexcept { return {key.tables, key.codes}; }
    static LayoutView view(const LayoutView& key) noexcept { return key; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        const LayoutView x = view(a);
        const LayoutView y = view(b);
        return x.tables == y.tables && std::ranges::equal(x.codes, y.codes);
    }
};

template <class Value>
using LayoutMap = std::unordered_map<LayoutKey, Value, LayoutHash, LayoutEqual>;

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
};

using NameMap = std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>>;

// A chunk's wide columns by key (its index in the dictionary) and rank: the
// same as by name, without making the name, and without hashing: a message
// of tens of thousands of columns looks each up once.
class RankedColumns {
public:
    // The index of the column of `rank` (from 1) of `key`; -1 until set.
    std::int32_t& at(std::int32_t key, std::int32_t rank) {
        const auto k = static_cast<std::size_t>(key);
        if (k >= by_key_.size()) by_key_.resize(k + 1);
        std::vector<std::int32_t>& ranks = by_key_[k];
        if (ranks.empty()) used_.push_back(k);
        const auto r = static_cast<std::size_t>(rank - 1);
        if (r >= ranks.size()) ranks.resize(r + 1, -1);
        return ranks[r];
    }

    void clear() noexcept {
        for (const std::size_t k : used_) by_key_[k].clear();
        used_.clear();
    }

private:
    std::vector<std::vector<std::int32_t>> by_key_;
    std::vector<std::size_t> used_;
};

// What the builder needs of a descriptor under one table set.
struct CodeInfo {
    std::int32_t key;  // in the key dictionary
    ValueType type;
};

struct TablesCode {
    const TableSet* tables;
    Code code;
    bool operator==(const TablesCode&) const = default;
};

struct TablesCodeHash {
    std::size_t operator()(const TablesCode& key) const noexcept {
        return std::hash<const void*>()(key.tables) * 31u ^ key.code;
    }
};

}  // namespace

struct ColumnBuilder::State {
    ColumnOptions options;
    ColumnSet set;
    std::unordered_map<std::string, std::int32_t, StringHash, std::equal_to<>> key_index;
    // The chunk that gathers uncompressed subsets now (an index in set.wide),
    // its columns by name and the layouts seen in it.
    bool gathering = false;
    RankedColumns gathered_columns;
    struct GatheredLayout {
        std::vector<Position> positions;
        std::int32_t id;  // in set.layouts
    };
    LayoutMap<GatheredLayout> layouts;
    // Every layout recorded in set.layouts, kept for the whole input.
    LayoutMap<std::int32_t> layout_ids;
    // Compressed messages of one layout (a satellite product, message after
    // message) share their positions and their chunk's empty columns.
    struct CompressedLayout {
        std::vector<Position> positions;
        Chunk empty;
        std::int32_t id;  // in set.layouts
    };
    LayoutMap<CompressedLayout> compressed_layouts;
    // The last wide chunk holds compressed messages of this layout (null:
    // it does not), which the next of that layout joins.
    const CompressedLayout* open_layout = nullptr;
    std::vector<Code> codes;  // scratch
    std::unordered_map<TablesCode, CodeInfo, TablesCodeHash> code_infos;
    // Per key (its index in the dictionary), whether it gets wide columns.
    std::vector<bool> key_has_columns;
    // Per key, the count of its values so far in the layout being laid out.
    std::vector<std::int32_t> ranks;
    std::vector<std::int32_t> ranked;  // the keys counted there

    const CodeInfo& code_info(Code code, const TableSet& tables) {
        const auto [found, added] = code_infos.try_emplace(TablesCode{&tables, code});
        if (added) {
            const ValueDescription description = describe_value(code, tables);
            found->second = {key_of(description.key), description.type};
        }
        return found->second;
    }

    std::int32_t key_of(std::string_view key) {
        const auto found = key_index.find(key);
        if (found != key_index.end()) return found->second;
        const auto index = static_cast<std::int32_t>(set.keys.size());
        set.keys.emplace_back(key);
        key_has_columns.push_back(!options.wide_keys || options.wide_keys->contains(set.keys.back()));
        key_index.emplace(std::string(key), index);
        return index;
    }

    // The positions of `codes` in `chunk`, adding the wide columns they need.
    std::vector<Position> layout_of(const std::vector<Code>& layout_codes, const TableSet& tables, Chunk* chunk,
                                    RankedColumns& columns) {
        std::vector<Position> positions;
        positions.reserve(layout_codes.size());
        // Columns are big: grow their vector once rather than move them as it doubles.
        if (chunk != nullptr) {
            const std::size_t needed = chunk->columns.size() + layout_codes.size();
            if (needed > chunk->columns.capacity())
                chunk->columns.reserve(std::max(needed, 2 * chunk->columns.capacity()));
        }
        for (const Code code : layout_codes) {
            const CodeInfo info = code_info(code, tables);
            const auto key = static_cast<std::size_t>(info.key);
            if (key >= ranks.size()) ranks.resize(key + 1, 0);
            if (ranks[key] == 0) ranked.push_back(info.key);
            const std::int32_t rank = ++ranks[key];
            Position position{-1, info.key, rank, info.type};
            ColumnType type;
            if (chunk != nullptr && wide_type_of(info.type, type) && key_has_columns[key]) {
                std::int32_t& column = columns.at(info.key, rank);
                if (column < 0) {
                    column = static_cast<std::int32_t>(chunk->columns.size());
                    add_column(chunk->columns, ranked_name(rank, set.keys[key]), type);
                }
                position.wide = column;
            }
            positions.push_back(position);
        }
        for (const std::int32_t key : ranked) ranks[static_cast<std::size_t>(key)] = 0;
        ranked.clear();
        return positions;
    }

    // The index in set.layouts of the layout of `codes` (the scratch codes)
    // laid out as `positions`, recorded when first met.
    std::int32_t layout_id(const TableSet& tables, const std::vector<Position>& positions) {
        const auto found = layout_ids.find(LayoutView{&tables, codes});
        if (found != layout_ids.end()) return found->second;
        const auto id = static_cast<std::int32_t>(set.layouts.size());
        RowLayout& layout = set.layouts.emplace_back();
        layout.codes.assign(codes.begin(), codes.end());
        layout.names.reserve(positions.size());
        for (const Position& position : positions) {
            ColumnType type;
            layout.names.push_back(wide_type_of(position.type, type)
                                       ? ranked_name(position.rank, set.keys[static_cast<std::size_t>(position.key)])
                                       : std::string());
        }
        layout_ids.emplace(LayoutKey{&tables, codes}, id);
        return id;
    }

    Chunk& long_chunk() {
        if (set.long_rows.empty() || set.long_rows.back().rows >= options.chunk_rows) {
            if (!set.long_rows.empty()) finish_chunk(set.long_rows.back());
            set.long_rows.push_back(new_long_chunk());
        }
        return set.long_rows.back();
    }

    void add_long_row(std::int64_t message, std::size_t subset, Code code, const Position& position,
                      const TypedValue& value) {
        Chunk& chunk = long_chunk();
        std::vector<Column>& columns = chunk.columns;
        append_int64(columns[kMessage], message);
        append_int32(columns[kSubset], static_cast<std::int32_t>(subset + 1));
        append_int32(columns[kDescriptor], static_cast<std::int32_t>(code));
        append_int32(columns[kKey], position.key);
        append_int32(columns[kRank], position.rank);
        switch (value.kind) {
            case TypedValue::Kind::missing:
                append_null(columns[kValue]);
                append_null(columns[kCode]);
                append_null(columns[kText]);
                break;
            case TypedValue::Kind::integer:
                append_float64(columns[kValue], static_cast<double>(value.integer));
                append_int64(columns[kCode], value.integer);
                append_null(columns[kText]);
                break;
            case TypedValue::Kind::real:
                append_float64(columns[kValue], value.real);
                append_null(columns[kCode]);
                append_null(columns[kText]);
                break;
            case TypedValue::Kind::text:
                append_null(columns[kValue]);
                append_null(columns[kCode]);
                append_text(columns[kText], display_text(value.text));
                break;
        }
        ++chunk.rows;
    }

    void stop_gathering() {
        if (!gathering) return;
        finish_chunk(set.wide.back());
        gathering = false;
        gathered_columns.clear();
        layouts.clear();
    }

    Chunk& gathering_chunk() {
        if (gathering) {
            const Chunk& chunk = set.wide.back();
            if (chunk.rows < options.chunk_rows && chunk.rows * chunk.columns.size() < kChunkCells)
                return set.wide.back();
            stop_gathering();
        }
        set.wide.push_back(new_wide_chunk(true));
        gathering = true;
        return set.wide.back();
    }

    void add_uncompressed(std::int64_t message, DecodedValues& values, const TableSet& tables) {
        const std::size_t subsets = values.subset_starts.size();
        for (std::size_t s = 0; s < subsets; ++s) {
            const ValueRange range = subset_range(values, s);
            codes.clear();
            for (std::size_t i = range.begin; i < range.end; ++i) codes.push_back(values.values[i].descriptor());
            Chunk* chunk = options.wide ? &gathering_chunk() : nullptr;
            auto found = layouts.find(LayoutView{&tables, codes});
            if (found == layouts.end()) {
                GatheredLayout layout{layout_of(codes, tables, chunk, gathered_columns), -1};
                if (chunk != nullptr) layout.id = layout_id(tables, layout.positions);
                found = layouts.emplace(LayoutKey{&tables, codes}, std::move(layout)).first;
            }
            const std::vector<Position>& positions = found->second.positions;
            if (chunk != nullptr) {
                set.row_layouts.push_back(found->second.id);
                const std::size_t row = chunk->rows;
                append_int64(chunk->columns[kWideMessage], message);
                append_int32(chunk->columns[kWideSubset], static_cast<std::int32_t>(s + 1));
                for (std::size_t p = 0; p < positions.size(); ++p) {
                    if (positions[p].wide < 0) continue;
                    Column& column = chunk->columns[static_cast<std::size_t>(positions[p].wide)];
                    if (column.length < row) pad_column(column, row);
                    put(column, typed_value(values.values[range.begin + p], positions[p].type, values));
                }
                ++chunk->rows;
            }
            if (options.long_rows) {
                for (std::size_t p = 0; p < positions.size(); ++p) {
                    const DecodedValue& value = values.values[range.begin + p];
                    add_long_row(message, s, value.descriptor(), positions[p],
                                 typed_value(value, positions[p].type, values));
                }
            }
            values.values.release_before(range.end);
        }
    }

    // The layout of the compressed columns in `codes`.
    const CompressedLayout& compressed_layout(const TableSet& tables) {
        const auto found = compressed_layouts.find(LayoutView{&tables, codes});
        if (found != compressed_layouts.end()) return found->second;
        // Bounded: a stream of ever new layouts must not grow it for good.
        if (compressed_layouts.size() >= 256) {
            compressed_layouts.clear();
            open_layout = nullptr;
        }
        CompressedLayout layout;
        layout.empty = new_wide_chunk(false);
        RankedColumns columns;
        layout.positions = layout_of(codes, tables, options.wide ? &layout.empty : nullptr, columns);
        layout.id = options.wide ? layout_id(tables, layout.positions) : -1;
        return compressed_layouts.emplace(LayoutKey{&tables, codes}, std::move(layout)).first->second;
    }

    // The wide chunk a compressed message of `layout` goes into: the last
    // one while it holds messages of that layout and has room, else a new one.
    Chunk& compressed_chunk(const CompressedLayout& layout, std::size_t subsets) {
        if (open_layout == &layout && !set.wide.empty() && !set.wide.back().gathers_subsets &&
            set.wide.back().rows + subsets <= options.chunk_rows)
            return set.wide.back();
        set.wide.push_back(layout.empty);
        open_layout = &layout;
        return set.wide.back();
    }

    void add_compressed(std::int64_t message, DecodedValues& values, const TableSet& tables) {
        stop_gathering();
        const std::size_t subsets = values.column_length;
        const std::vector<DecodedValues::Column>& columns = values.columns;
        codes.clear();
        for (const DecodedValues::Column& column : columns)
            codes.push_back(column.numbers >= 0 ? numbers_of(values, column).code
                                                : values.values[column.first].descriptor());
        const CompressedLayout& layout = compressed_layout(tables);
        const std::vector<Position>& positions = layout.positions;
        if (options.wide) {
            Chunk& chunk = compressed_chunk(layout, subsets);
            set.row_layouts.insert(set.row_layouts.end(), subsets, layout.id);
            const std::size_t before = chunk.rows;
            TypedValue message_value;
            message_value.kind = TypedValue::Kind::integer;
            message_value.integer = message;
            put_shared(chunk.columns[kWideMessage], message_value, before, subsets);
            Column& subset_column = chunk.columns[kWideSubset];
            reserve_rows(subset_column, subsets);
            for (std::size_t s = 0; s < subsets; ++s) append_int32(subset_column, static_cast<std::int32_t>(s + 1));
            for (std::size_t c = 0; c < columns.size(); ++c) {
                if (positions[c].wide < 0) continue;
                Column& column = chunk.columns[static_cast<std::size_t>(positions[c].wide)];
                const DecodedValues::Column& source = columns[c];
                if (source.shared) {
                    put_shared(column, typed_value(values.values[source.first], positions[c].type, values), before,
                               subsets);
                } else if (source.numbers >= 0) {
                    column.expand();
                    DecodedValues::NumberColumn& numbers = numbers_of(values, source);
                    const std::size_t put_already = put_numbers(column, numbers, positions[c].type, !options.long_rows);
                    for (std::size_t s = put_already; s < subsets; ++s)
                        put(column, typed_number_at(numbers, s, positions[c].type));
                } else {
                    column.expand();
                    reserve_rows(column, subsets);
                    for (std::size_t s = 0; s < subsets; ++s)
                        put(column, typed_value(values.values[source.first + s], positions[c].type, values));
                }
                // Without the long shape each value is read once, in store order.
                if (!options.long_rows)
                    values.values.release_before(c + 1 < columns.size() ? columns[c + 1].first : values.values.size());
            }
            chunk.rows += subsets;
            finish_chunk(chunk);
        }
        if (options.long_rows) {
            for (std::size_t s = 0; s < subsets; ++s) {
                for (std::size_t c = 0; c < columns.size(); ++c) {
                    if (columns[c].numbers >= 0) {
                        add_long_row(message, s, codes[c], positions[c],
                                     typed_number_at(numbers_of(values, columns[c]), s, positions[c].type));
                        continue;
                    }
                    const DecodedValue& value = values.values[columns[c].first + (columns[c].shared ? 0 : s)];
                    add_long_row(message, s, value.descriptor(), positions[c],
                                 typed_value(value, positions[c].type, values));
                }
            }
        }
    }
};

ColumnBuilder::ColumnBuilder(ColumnOptions options) : state_(std::make_unique<State>()) {
    state_->options = options;
    if (state_->options.chunk_rows == 0) state_->options.chunk_rows = 1;
}

ColumnBuilder::~ColumnBuilder() = default;
ColumnBuilder::ColumnBuilder(ColumnBuilder&&) noexcept = default;
ColumnBuilder& ColumnBuilder::operator=(ColumnBuilder&&) noexcept = default;

void ColumnBuilder::add(std::int64_t message, DecodedValues&& values, const TableSet& tables) {
    DecodedValues consumed = std::move(values);
    if (consumed.column_length != 0)
        state_->add_compressed(message, consumed, tables);
    else
        state_->add_uncompressed(message, consumed, tables);
}

void ColumnBuilder::add_failure(std::int64_t message, std::string text) {
    state_->set.failures.push_back({message, std::move(text)});
}

ColumnSet ColumnBuilder::finish() && {
    state_->stop_gathering();
    if (!state_->set.long_rows.empty()) finish_chunk(state_->set.long_rows.back());
    return std::move(state_->set);
}

namespace {

NameMap names_of(const Chunk& chunk) {
    NameMap names;
    for (std::size_t c = 0; c < chunk.columns.size(); ++c) names.emplace(chunk.columns[c].name, c);
    return names;
}

// Appends the rows of `from` to `into`, both chunks that gather subsets:
// their columns are matched by name, new ones added, the rest padded.
void append_chunk(Chunk& into, const Chunk& from) {
    NameMap names = names_of(into);
    for (const Column& column : from.columns) {
        auto found = names.find(column.name);
        if (found == names.end()) {
            found = names.emplace(column.name, into.columns.size()).first;
            add_column(into.columns, column.name, column.type);
        }
        Column& target = into.columns[found->second];
        pad_column(target, into.rows);
        const ColumnType type = common_type(target.type, column.type);
        convert_to(target, type);
        if (column.type == type) {
            append_rows(target, column);
        } else {
            Column converted = column;
            convert_to(converted, type);
            append_rows(target, converted);
        }
    }
    into.rows += from.rows;
    finish_chunk(into);
}

void append_chunks(std::vector<Chunk>& into, std::vector<Chunk>&& later, const ColumnOptions& options) {
    std::size_t first = 0;
    if (!into.empty() && !later.empty() && into.back().gathers_subsets && later.front().gathers_subsets &&
        into.back().rows + later.front().rows <= options.chunk_rows) {
        append_chunk(into.back(), later.front());
        first = 1;
    }
    for (std::size_t k = first; k < later.size(); ++k) into.push_back(std::move(later[k]));
}

}  // namespace

void append_columns(ColumnSet& into, ColumnSet&& later, const ColumnOptions& options) {
    // Renumber the later keys into the dictionary of `into`.
    std::unordered_map<std::string, std::int32_t, StringHash, std::equal_to<>> index;
    for (std::size_t k = 0; k < into.keys.size(); ++k) index.emplace(into.keys[k], static_cast<std::int32_t>(k));
    std::vector<std::int32_t> renumbered;
    renumbered.reserve(later.keys.size());
    for (const std::string& key : later.keys) {
        const auto [found, added] = index.try_emplace(key, static_cast<std::int32_t>(into.keys.size()));
        if (added) into.keys.push_back(key);
        renumbered.push_back(found->second);
    }
    for (Chunk& chunk : later.long_rows)
        for (std::int32_t& key : chunk.columns[kKey].int32s) key = renumbered[static_cast<std::size_t>(key)];
    const auto layout_offset = static_cast<std::int32_t>(into.layouts.size());
    for (RowLayout& layout : later.layouts) into.layouts.push_back(std::move(layout));
    into.row_layouts.reserve(into.row_layouts.size() + later.row_layouts.size());
    for (const std::int32_t id : later.row_layouts) into.row_layouts.push_back(id + layout_offset);
    append_chunks(into.wide, std::move(later.wide), options);
    append_chunks(into.long_rows, std::move(later.long_rows), options);
    for (MessageFailure& failure : later.failures) into.failures.push_back(std::move(failure));
}

}  // namespace quorva
