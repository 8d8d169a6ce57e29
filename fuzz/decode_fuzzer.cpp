// Decoding of arbitrary messages against the real WMO tables: every message
// range found is parsed and its data section decoded, under the strict rules
// and under the full ones (203YYY, 205YYY, 221YYY acting), and every value
// read back, so that a name, meaning, text or subset start pointing outside
// its storage shows. Under the full rules the values are also made into
// columns, both shapes, whose every buffer must match its row count; and the
// whole input is read as an observation table, whose columns must match its
// rows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/columns/builder.hpp"
#include "core/data/decode.hpp"
#include "core/error.hpp"
#include "core/inputs.hpp"
#include "core/message.hpp"
#include "core/observations/read.hpp"
#include "core/rules.hpp"
#include "core/tables/message_tables.hpp"
#include "each_message.hpp"
#include "real_tables.hpp"

namespace {

// Reads every value the way the binding does, through both access paths, and
// checks that the runs cover each place of subset order exactly once.
std::size_t touch(const quorva::DecodedValues& decoded, const quorva::TableSet& tables) {
    std::size_t sum = 0;
    const std::size_t size = decoded.size();
    for (std::size_t i = 0; i < size; ++i) {
        const quorva::DecodedValue& value = decoded.at(i);
        if (const std::string* name = quorva::descriptor_name(value.descriptor(), tables)) sum += name->size();
        const quorva::CodeTable* table = quorva::meaning_table(value.descriptor(), tables);
        if (const std::string* meaning = quorva::value_meaning(value, table)) sum += meaning->size();
        if (value.has_text()) {
            const std::string_view text = decoded.text_of(value);
            if (text.size() != value.text_length()) __builtin_trap();
            for (const char c : text) sum += static_cast<unsigned char>(c);
        }
    }
    std::vector<bool> seen(size);
    decoded.for_each_run([&](std::size_t position, std::size_t stride, std::size_t count, const quorva::DecodedValue&) {
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t place = position + k * stride;
            if (place >= size || seen[place]) __builtin_trap();
            seen[place] = true;
        }
        return true;
    });
    for (std::size_t i = 0; i < size; ++i)
        if (!seen[i]) __builtin_trap();
    // Subset starts: none for compressed data, else one per subset, in order.
    std::size_t previous = 0;
    for (const std::size_t start : decoded.subset_starts) {
        if (start < previous || start > size || decoded.column_length != 0) __builtin_trap();
        previous = start;
    }
    return sum;
}

void check_chunk(const quorva::Chunk& chunk) {
    for (const quorva::Column& column : chunk.columns) {
        if (column.length != chunk.rows) __builtin_trap();
        const std::size_t stored = column.constant ? 1 : column.length;
        if (!column.validity.empty() && column.validity.size() != (stored + 7) / 8) __builtin_trap();
        if (column.null_count > column.length) __builtin_trap();
        std::size_t size = 0;
        switch (column.type) {
            case quorva::ColumnType::int32:
            case quorva::ColumnType::key:
                size = column.int32s.size();
                break;
            case quorva::ColumnType::int64:
                size = column.int64s.size();
                break;
            case quorva::ColumnType::float64:
                size = column.float64s.size();
                break;
            case quorva::ColumnType::text:
                size = column.offsets.size() - 1;
                if (column.offsets.empty() || static_cast<std::size_t>(column.offsets.back()) != column.bytes.size())
                    __builtin_trap();
                break;
        }
        if (size != stored) __builtin_trap();
    }
}

std::size_t make_columns(quorva::DecodedValues&& decoded, const quorva::TableSet& tables) {
    quorva::ColumnOptions options;
    options.long_rows = true;
    quorva::ColumnBuilder builder(options);
    builder.add(0, std::move(decoded), tables);
    const quorva::ColumnSet set = std::move(builder).finish();
    std::size_t rows = 0;
    for (const quorva::Chunk& chunk : set.wide) check_chunk(chunk);
    for (const quorva::Chunk& chunk : set.long_rows) {
        check_chunk(chunk);
        for (const std::int32_t key : chunk.columns[3].int32s)
            if (key < 0 || static_cast<std::size_t>(key) >= set.keys.size()) __builtin_trap();
        rows += chunk.rows;
    }
    return rows;
}

// Decoding may fail under one rule set and not the other; each failure is a
// BufrError of its own.
std::size_t decode_and_touch(const quorva::BufrMessage& record, quorva::Bytes message,
                             const quorva::TableSet& tables, const quorva::Rules& rules) {
    try {
        quorva::DecodedValues decoded =
            quorva::decode_uncompressed_values(record, tables, record.section4_data(message), rules);
        if (!record.compressed_data && decoded.subset_starts.size() != record.number_of_subsets) __builtin_trap();
        const std::size_t sum = touch(decoded, tables);
        if (!rules.full_operators) return sum;
        // Columns are made from the decoding for columns, which reads
        // compressed numbers as columns of numbers: the same values.
        const std::size_t values = decoded.size();
        if (make_columns(quorva::decode_values_for_columns(record, tables, record.section4_data(message), rules),
                         tables) != values)
            __builtin_trap();
        return sum;
    } catch (const quorva::BufrError&) {
        return 0;
    }
}

// Coordinates, tracked keys of both kinds, header keys and a filter: every
// path of the record walk.
const quorva::ObservationQuery& observation_query() {
    static const quorva::ObservationQuery query = [] {
        quorva::ObservationQuery made;
        made.keys = {"count", "edition", "latitude", "pressure", "airTemperature", "stationOrSiteName"};
        quorva::KeyFilter filter;
        filter.key = 3;
        filter.kind = quorva::KeyFilter::Kind::range;
        filter.low = quorva::FilterNumber::of_integer(10000);
        made.filters.push_back(filter);
        made.needs_value = {3};
        made.required = {2};
        return made;
    }();
    return query;
}

std::size_t read_table(quorva::Bytes buffer) {
    static quorva::MessageTables tables = quorva::MessageTables::directory(QUORVA_FUZZ_TABLE_DIR, quorva::Rules::full());
    const quorva::Input input = quorva::Input::buffer(buffer);
    const quorva::ObservationRows rows =
        quorva::read_observations({&input, 1}, tables, observation_query(), 1, quorva::Rules::full());
    for (std::size_t key = 0; key < rows.key_count(); ++key) {
        const quorva::ObservationColumn& column = rows.column(key);
        if (column.states.size() != rows.size() || column.integers.size() != rows.size() ||
            column.reals.size() != rows.size() || (!column.texts.empty() && column.texts.size() != rows.size()))
            __builtin_trap();
    }
    for (const std::size_t key : rows.order())
        if (key >= rows.key_count()) __builtin_trap();
    return rows.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quorva::TableSet& tables = quorva::fuzz::real_tables();
    const quorva::Bytes buffer(data, size);
    volatile std::size_t sink = 0;
    // Each rule set frames and decodes: the full rules reach editions 2 and 3.
    for (const quorva::Rules& rules : {quorva::Rules::strict(), quorva::Rules::full()})
        quorva::fuzz::for_each_message(
            buffer,
            [&](quorva::Bytes message, const quorva::BufrMessage& record) {
                sink = sink + decode_and_touch(record, message, tables, rules);
            },
            rules);
    sink = sink + read_table(buffer);
    return 0;
}
