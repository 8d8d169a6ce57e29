#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/columns/builder.hpp"
#include "core/columns/column_ops.hpp"
#include "core/data/decode.hpp"
#include "decode_fixtures.hpp"

namespace quorva {
namespace {

using namespace test;

const Column& named(const Chunk& chunk, const std::string& name) {
    for (const Column& column : chunk.columns)
        if (column.name == name) return column;
    throw std::out_of_range(name);  // the test names a column the chunk lacks
}

std::vector<std::string> names_of(const Chunk& chunk) {
    std::vector<std::string> names;
    for (const Column& column : chunk.columns) names.push_back(column.name);
    return names;
}

// Two subsets of different layouts (a delayed replication of 1 and of 2) in
// one chunk: the union of their columns, nulls where a subset has none.
TEST(Columns, UncompressedSubsetsShareAChunkOfTheUnionOfTheirColumns) {
    const TableSet tables = tables_with({element(31001, 8), element(12101, 8, 1)});
    const BufrMessage message = message_of({101000, 31001, 12101}, 2);
    const auto data = Bits().uint(1, 8).uint(7, 8).uint(2, 8).uint(10, 8).ones(8).bytes();
    ColumnOptions options;
    options.long_rows = true;
    ColumnBuilder builder(options);
    builder.add(5, decode_uncompressed_values(message, tables, data, Rules::full()), tables);
    const ColumnSet set = std::move(builder).finish();

    ASSERT_EQ(set.wide.size(), 1u);
    const Chunk& chunk = set.wide[0];
    EXPECT_EQ(chunk.rows, 2u);
    EXPECT_EQ(names_of(chunk),
              (std::vector<std::string>{"message", "subset", "#1#k31001", "#1#k12101", "#2#k12101"}));
    EXPECT_EQ(named(chunk, "subset").int32s, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(named(chunk, "message").int64s, (std::vector<std::int64_t>{5, 5}));
    // Scale 1 makes an integer element's numbers real: the column turns float64.
    const Column& first = named(chunk, "#1#k12101");
    EXPECT_EQ(first.type, ColumnType::float64);
    EXPECT_EQ(first.float64s, (std::vector<double>{0.7, 1.0}));
    const Column& second = named(chunk, "#2#k12101");
    EXPECT_EQ(second.length, 2u);
    EXPECT_EQ(second.null_count, 2u);  // subset 1 has none, subset 2's is missing
    EXPECT_FALSE(second.is_valid(0));
    EXPECT_FALSE(second.is_valid(1));

    ASSERT_EQ(set.long_rows.size(), 1u);
    const Chunk& rows = set.long_rows[0];
    EXPECT_EQ(rows.rows, 5u);
    EXPECT_EQ(named(rows, "descriptor").int32s, (std::vector<std::int32_t>{31001, 12101, 31001, 12101, 12101}));
    EXPECT_EQ(named(rows, "rank").int32s, (std::vector<std::int32_t>{1, 1, 1, 1, 2}));
    EXPECT_EQ(named(rows, "code").int64s[0], 1);
    EXPECT_FALSE(named(rows, "value").is_valid(4));
    EXPECT_EQ(set.keys[static_cast<std::size_t>(named(rows, "key").int32s[1])], "k12101");
}

// A compressed element every subset shares is stored once.
TEST(Columns, CompressedSharedColumnsStayConstantUntilExpanded) {
    const TableSet tables = tables_with({element(1001, 8), element(1002, 8)});
    const BufrMessage message = message_of({1001, 1002}, 3, true);
    // 001001: R0 = 7, width 0. 001002: R0 = 1, width 2, increments 0, 1, 3 (missing).
    const auto data = Bits().uint(7, 8).uint(0, 6).uint(1, 8).uint(2, 6).uint(0, 2).uint(1, 2).uint(3, 2).bytes();
    ColumnBuilder builder;
    builder.add(0, decode_uncompressed_values(message, tables, data, Rules::full()), tables);
    ColumnSet set = std::move(builder).finish();

    ASSERT_EQ(set.wide.size(), 1u);
    Chunk& chunk = set.wide[0];
    EXPECT_FALSE(chunk.gathers_subsets);
    Column shared = named(chunk, "#1#k1001");
    EXPECT_TRUE(shared.constant);
    EXPECT_EQ(shared.length, 3u);
    EXPECT_EQ(shared.int64s.size(), 1u);
    shared.expand();
    EXPECT_EQ(shared.int64s, (std::vector<std::int64_t>{7, 7, 7}));
    const Column& varying = named(chunk, "#1#k1002");
    EXPECT_EQ(varying.int64s[0], 1);
    EXPECT_EQ(varying.int64s[1], 2);
    EXPECT_FALSE(varying.is_valid(2));
}

// Compressed messages of one layout, one after another, share a chunk: a
// value shared by every subset of each stays stored once while the messages
// agree on it, and is written out to every row once they do not. The same
// from the values and from the decoding for columns (numbers as columns).
TEST(Columns, CompressedMessagesOfOneLayoutJoinAChunk) {
    const TableSet tables = tables_with({element(1001, 8), element(1002, 8), element(1003, 8), element(1004, 8, 1)});
    const BufrMessage message = message_of({1001, 1002, 1003, 1004}, 2, true);
    // 001001 shared: 7, then 7. 001002 shared: 1, then missing. 001003: 4 + (0, 1), then shared 9.
    // 001004 (scale 1): 1 + (missing, 0), then 1 + (1, missing).
    const auto first = Bits()
                           .uint(7, 8).uint(0, 6)
                           .uint(1, 8).uint(0, 6)
                           .uint(4, 8).uint(2, 6).uint(0, 2).uint(1, 2)
                           .uint(1, 8).uint(2, 6).uint(3, 2).uint(0, 2)
                           .bytes();
    const auto second = Bits()
                            .uint(7, 8).uint(0, 6)
                            .ones(8).uint(0, 6)
                            .uint(9, 8).uint(0, 6)
                            .uint(1, 8).uint(2, 6).uint(1, 2).uint(3, 2)
                            .bytes();
    ColumnOptions options;
    options.long_rows = true;  // which reads the numbers again after the wide columns
    for (const auto decode : {&decode_values_for_columns, &decode_uncompressed_values}) {
        ColumnBuilder builder(options);
        builder.add(0, decode(message, tables, first, Rules::full()), tables);
        builder.add(1, decode(message, tables, second, Rules::full()), tables);
        ColumnSet set = std::move(builder).finish();

        ASSERT_EQ(set.wide.size(), 1u);
        Chunk& chunk = set.wide[0];
        EXPECT_EQ(chunk.rows, 4u);
        const Column& agreed = named(chunk, "#1#k1001");
        EXPECT_TRUE(agreed.constant);
        EXPECT_EQ(agreed.length, 4u);
        EXPECT_EQ(agreed.int64s, (std::vector<std::int64_t>{7}));
        const Column& differing = named(chunk, "#1#k1002");
        EXPECT_FALSE(differing.constant);
        EXPECT_EQ(differing.length, 4u);
        EXPECT_EQ(differing.null_count, 2u);
        EXPECT_EQ(differing.int64s[1], 1);
        EXPECT_FALSE(differing.is_valid(2));
        EXPECT_EQ(named(chunk, "#1#k1003").int64s, (std::vector<std::int64_t>{4, 5, 9, 9}));
        const Column& scaled = named(chunk, "#1#k1004");
        EXPECT_EQ(scaled.type, ColumnType::float64);
        EXPECT_EQ(scaled.null_count, 2u);
        EXPECT_EQ((std::vector<bool>{scaled.is_valid(0), scaled.is_valid(1), scaled.is_valid(2), scaled.is_valid(3)}),
                  (std::vector<bool>{false, true, true, false}));
        EXPECT_DOUBLE_EQ(scaled.float64s[1], 0.1);
        EXPECT_DOUBLE_EQ(scaled.float64s[2], 0.2);
        EXPECT_EQ(named(chunk, "message").int64s, (std::vector<std::int64_t>{0, 0, 1, 1}));
        EXPECT_EQ(named(chunk, "subset").int32s, (std::vector<std::int32_t>{1, 2, 1, 2}));
        ASSERT_EQ(set.long_rows.size(), 1u);
        const Column& numbers = named(set.long_rows[0], "value");
        EXPECT_EQ(numbers.length, 16u);
        EXPECT_DOUBLE_EQ(numbers.float64s[7], 0.1);
    }
}

// Padding with nulls all at once leaves a column as appending the nulls one
// by one does, bitmap included, so that the rows after it land right.
TEST(Columns, PaddingEqualsNullsAppendedOneByOne) {
    for (const ColumnType type : {ColumnType::int32, ColumnType::int64, ColumnType::float64, ColumnType::text}) {
        for (const std::size_t before : {0u, 1u, 7u, 8u, 9u}) {
            for (const bool earlier_null : {false, true}) {
                for (const std::size_t padding : {0u, 1u, 7u, 9u}) {
                    Column padded = new_column("c", type);
                    for (std::size_t row = 0; row < before; ++row) {
                        if (earlier_null && row == 0) {
                            append_null(padded);
                            continue;
                        }
                        switch (type) {
                            case ColumnType::int32:
                            case ColumnType::key:
                                append_int32(padded, 5);
                                break;
                            case ColumnType::int64:
                                append_int64(padded, 5);
                                break;
                            case ColumnType::float64:
                                append_float64(padded, 5.0);
                                break;
                            case ColumnType::text:
                                append_text(padded, "five");
                                break;
                        }
                    }
                    Column appended = padded;
                    pad_column(padded, before + padding);
                    for (std::size_t row = 0; row < padding; ++row) append_null(appended);
                    // A valid row and a null after the padding.
                    for (Column* column : {&padded, &appended}) {
                        if (type == ColumnType::text)
                            append_text(*column, "six");
                        else if (type == ColumnType::float64)
                            append_float64(*column, 6.0);
                        else if (type == ColumnType::int64)
                            append_int64(*column, 6);
                        else
                            append_int32(*column, 6);
                        append_null(*column);
                    }
                    const std::string where = std::to_string(static_cast<int>(type)) + "/" + std::to_string(before) +
                                              "/" + std::to_string(earlier_null) + "/" + std::to_string(padding);
                    EXPECT_EQ(padded.length, appended.length) << where;
                    EXPECT_EQ(padded.null_count, appended.null_count) << where;
                    EXPECT_EQ(padded.validity, appended.validity) << where;
                    EXPECT_EQ(padded.int32s, appended.int32s) << where;
                    EXPECT_EQ(padded.int64s, appended.int64s) << where;
                    EXPECT_EQ(padded.float64s, appended.float64s) << where;
                    EXPECT_EQ(padded.offsets, appended.offsets) << where;
                    EXPECT_EQ(padded.bytes, appended.bytes) << where;
                }
            }
        }
    }
}

// Merging the sets of two batches: gathering chunks join, keys renumber, and
// the union schema unifies the types of a name.
TEST(Columns, AppendedSetsJoinChunksAndRenumberKeys) {
    const TableSet integers = tables_with({element(1001, 8), element(1002, 8)});
    const TableSet reals = tables_with({element(1002, 8, 1)});
    ColumnOptions options;
    options.long_rows = true;
    ColumnBuilder first(options);
    first.add(0, decode_uncompressed_values(message_of({1001, 1002}, 1), integers, Bits().uint(1, 8).uint(2, 8).bytes(),
                                            Rules::full()),
              integers);
    ColumnBuilder second(options);
    second.add(1, decode_uncompressed_values(message_of({1002}, 1), reals, Bits().uint(5, 8).bytes(), Rules::full()),
               reals);
    ColumnSet set = std::move(first).finish();
    append_columns(set, std::move(second).finish(), options);

    ASSERT_EQ(set.wide.size(), 1u);
    const Chunk& chunk = set.wide[0];
    EXPECT_EQ(chunk.rows, 2u);
    const Column& shared = named(chunk, "#1#k1002");
    EXPECT_EQ(shared.type, ColumnType::float64);
    EXPECT_EQ(shared.float64s, (std::vector<double>{2.0, 0.5}));
    EXPECT_FALSE(named(chunk, "#1#k1001").is_valid(1));
    EXPECT_EQ(set.keys, (std::vector<std::string>{"k1001", "k1002"}));
    ASSERT_EQ(set.long_rows.size(), 1u);
    EXPECT_EQ(named(set.long_rows[0], "key").int32s, (std::vector<std::int32_t>{0, 1, 1}));

    const WideSchema schema = wide_schema(set);
    ASSERT_EQ(schema.fields.size(), 4u);
    EXPECT_EQ(schema.fields[3].type, ColumnType::float64);
}

// Each wide row names its layout: the second subset has no second value of
// k12101, where the first has one that is missing. Only the keys asked for
// get columns; the layouts still name every key.
TEST(Columns, RowsNameTheirLayoutsWhateverKeysHaveColumns) {
    const TableSet tables = tables_with({element(1001, 8), element(31001, 8), element(12101, 8)});
    const BufrMessage message = message_of({1001, 101000, 31001, 12101}, 3);
    // One subset a line: k1001, the replication factor, the k12101 values.
    const auto data = Bits()
                          .uint(1, 8).uint(2, 8).uint(7, 8).ones(8)
                          .uint(2, 8).uint(1, 8).uint(9, 8)
                          .uint(3, 8).uint(2, 8).uint(4, 8).uint(5, 8)
                          .bytes();
    ColumnOptions options;
    options.wide_keys = std::make_shared<const std::unordered_set<std::string>>(std::unordered_set<std::string>{"k1001"});
    ColumnBuilder builder(options);
    builder.add(0, decode_uncompressed_values(message, tables, data, Rules::full()), tables);
    ColumnSet set = std::move(builder).finish();

    EXPECT_EQ(set.row_layouts, (std::vector<std::int32_t>{0, 1, 0}));
    ASSERT_EQ(set.layouts.size(), 2u);
    EXPECT_EQ(set.layouts[0].codes, (std::vector<std::uint32_t>{1001, 31001, 12101, 12101}));
    EXPECT_EQ(set.layouts[0].names, (std::vector<std::string>{"#1#k1001", "#1#k31001", "#1#k12101", "#2#k12101"}));
    EXPECT_EQ(set.layouts[1].names, (std::vector<std::string>{"#1#k1001", "#1#k31001", "#1#k12101"}));
    ASSERT_EQ(set.wide.size(), 1u);
    EXPECT_EQ(names_of(set.wide[0]), (std::vector<std::string>{"message", "subset", "#1#k1001"}));

    // A later set's layouts follow the earlier ones.
    ColumnBuilder later(options);
    later.add(1, decode_uncompressed_values(message_of({1001}, 1), tables, Bits().uint(4, 8).bytes(), Rules::full()),
              tables);
    append_columns(set, std::move(later).finish(), options);
    EXPECT_EQ(set.row_layouts, (std::vector<std::int32_t>{0, 1, 0, 2}));
    ASSERT_EQ(set.layouts.size(), 3u);
    EXPECT_EQ(set.layouts[2].names, (std::vector<std::string>{"#1#k1001"}));
}

}  // namespace
}  // namespace quorva
