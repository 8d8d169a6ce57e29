#include <gtest/gtest.h>

#include "decode_fixtures.hpp"
#include "error_text.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/data/decode.hpp"
#include "core/data/element.hpp"
#include "core/data/work_budget.hpp"
#include "core/float_text.hpp"

namespace quorva {
namespace {

using namespace test;

TEST(ShortestFloatText, PlainInsideTheRangeExponentOutside) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},      {-0.0, "-0.0"},        {5.0, "5.0"},         {273.15, "273.15"},
        {-0.5, "-0.5"},    {1e-4, "0.0001"},      {1e16, "1e16"},       {2.5e-5, "2.5e-5"},
        {1234.5, "1234.5"}, {9999999999999998.0, "9999999999999998.0"}, {1.5e300, "1.5e300"},
        {0.1 + 0.2, "0.30000000000000004"}, {-1e-7, "-1e-7"},
    };
    for (const auto& [x, text] : cases) EXPECT_EQ(shortest_float_text(x), text) << x;
}

TEST(Ia5Text, MissingTrimmingAndNonAscii) {
    EXPECT_EQ(decode_ia5_text(std::string("\xFF\xFF", 2)), std::nullopt);
    EXPECT_EQ(decode_ia5_text(""), std::nullopt);
    EXPECT_EQ(decode_ia5_text("AB "), "AB");
    EXPECT_EQ(decode_ia5_text("   "), "");
    EXPECT_EQ(decode_ia5_text("A\xE9"), "A?");
    EXPECT_EQ(decode_ia5_text(std::string("A\0", 2)), std::string("A\0", 2));
    EXPECT_EQ(decode_ia5_text(" A\t\n"), " A");
    EXPECT_EQ(decode_ia5_text(std::string("\0\0", 2)), std::string("\0\0", 2));
}

// The full rules keep every byte and read a text of NULs only as missing, as ecCodes does.
TEST(Ia5Text, FullRulesKeepBytesAndMissNuls) {
    const Rules full = Rules::full();
    EXPECT_EQ(decode_ia5_text(std::string("\0\0", 2), full), std::nullopt);
    EXPECT_EQ(decode_ia5_text(std::string("\xFF\xFF", 2), full), std::nullopt);
    EXPECT_EQ(decode_ia5_text("A\xC3\xA9\xFF ", full), "A\xC3\xA9\xFF");
    EXPECT_EQ(decode_ia5_text("   ", full), "");
    EXPECT_EQ(decode_ia5_text(std::string(" \0", 2), full), std::string(" \0", 2));
}

TEST(ScaledNumber, PowersAndExactSums) {
    EXPECT_EQ(scaled_number(-40, 1234, scaling_of(1)), 119.4);
    EXPECT_EQ(scaled_number(0, 3, scaling_of(-2)), 300.0);
    EXPECT_EQ(scaled_number(INT64_MIN, UINT64_MAX, scaling_of(0)), 9223372036854775807.0);
    // Negative scales multiply: dividing by the reciprocal of 10^5 gave 99999.99999999999.
    for (const std::int32_t scale : {-5, -9, -11, -15})
        EXPECT_EQ(scaled_number(0, 1, scaling_of(scale)), std::pow(10.0, -scale)) << scale;
}

TEST(Decode, UncompressedOperatorsAndSubsetReset) {
    const TableSet tables = tables_with({element(12101, 10, 0, 0)});
    // 201130 at the end of subset 1 does not widen the element of subset 2.
    const auto data = Bits().uint(7, 10).uint(9, 10).bytes();
    const DecodedValues out = decode_uncompressed_values(message_of({12101, 201130}, 2), tables, data);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out.at(0).raw(), 7u);
    EXPECT_EQ(out.at(1).raw(), 9u);
}

TEST(Decode, CompressedColumnsAreTransposedToSubsetOrder) {
    const TableSet tables = tables_with({element(1001, 12, 1), element(1002, 8)});
    // 001001: R0 100, NBINC 4, increments 0 5 15; 001002: R0 3, NBINC 0.
    const auto data = Bits().uint(100, 12).uint(4, 6).uint(0, 4).uint(5, 4).uint(15, 4).uint(3, 8).uint(0, 6).bytes();
    const DecodedValues out = decode_uncompressed_values(message_of({1001, 1002}, 3, true), tables, data);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out.at(0).raw_value(), 10.0);
    EXPECT_EQ(out.at(1).raw(), 3u);
    EXPECT_EQ(out.at(2).raw_value(), 10.5);
    EXPECT_FALSE(out.at(4).has_raw_value());
    EXPECT_EQ(out.at(4).raw(), 100u);
}

TEST(DecodedValues, SubsetOrderAcrossStorageBlocks) {
    // Uncompressed: stored order is subset order.
    const std::size_t count = 3 * ValueStore::kBlock + 5;
    DecodedValues flat;
    for (std::size_t k = 0; k < count; ++k) flat.values.push_back(DecodedValue::numeric(1, k, nullptr));
    ASSERT_EQ(flat.size(), count);
    EXPECT_EQ(flat.at(ValueStore::kBlock).raw(), ValueStore::kBlock);
    EXPECT_EQ(flat.values.back().raw(), count - 1);

    // Compressed, 1001 subsets: columns 0 and 2 hold raw c * 10000 + s for
    // subset s, column 1 holds 7 for every subset. Position s * 3 + c holds
    // column c's value of subset s, whichever order for_each_run visits them in.
    const std::size_t subsets = 1001;
    DecodedValues columns;
    columns.column_length = subsets;
    for (std::size_t c = 0; c < 3; ++c) {
        if (c == 1) {
            columns.add_shared_column(DecodedValue::numeric(1, 7, nullptr));
            continue;
        }
        columns.start_column();
        for (std::size_t s = 0; s < subsets; ++s) columns.values.push_back(DecodedValue::numeric(1, c * 10000 + s, nullptr));
    }
    ASSERT_EQ(columns.size(), 3 * subsets);
    const auto expected = [](std::size_t s, std::size_t c) { return c == 1 ? 7 : c * 10000 + s; };
    std::vector<std::uint64_t> by_position(columns.size(), UINT64_MAX);
    columns.for_each_run([&](std::size_t position, std::size_t stride, std::size_t run, const DecodedValue& value) {
        for (std::size_t k = 0; k < run; ++k) {
            EXPECT_EQ(by_position[position + k * stride], UINT64_MAX);  // each place once
            by_position[position + k * stride] = value.raw();
        }
        return true;
    });
    for (std::size_t s = 0; s < subsets; ++s)
        for (std::size_t c = 0; c < 3; ++c) {
            ASSERT_EQ(by_position[s * 3 + c], expected(s, c));
            ASSERT_EQ(columns.at(s * 3 + c).raw(), expected(s, c));
        }
}

TEST(Decode, BitmapOutsideHistoryFails) {
    const TableSet tables = tables_with({element(1001, 4), element(31031, 1)});
    // One element, then two indicators: the second is bound past the history.
    const auto data = Bits().uint(1, 4).uint(0, 1).uint(0, 1).uint(2, 4).bytes();
    EXPECT_EQ(error_text([&] {
                  decode_uncompressed_values(message_of({1001, 236000, 31031, 31031, 223000, 223255, 223255}, 1),
                                             tables, data);
              }),
              "csv/table parse error: bitmap reference is outside descriptor history");
}

// Data behind an empty descriptor list: the strict rules read it as nothing,
// the full rules refuse it instead of dropping it.
TEST(Decode, NoDataDescriptors) {
    const TableSet tables = tables_with({});
    const auto data = Bits().uint(0xAB, 8).bytes();
    EXPECT_EQ(decode_uncompressed_values(message_of({}, 1), tables, data).size(), 0u);
    EXPECT_EQ(error_text([&] { decode_uncompressed_values(message_of({}, 1), tables, data, Rules::full()); }),
              "section 3 has no data descriptors");
}

// Hostile messages whose few bits stand for unbounded work end on the budget.
TEST(Decode, WorkBudgetEndsRunawayReplications) {
    const std::string limit = "csv/table parse error: decoding exceeds the work limit for this message";
    const TableSet tables = tables_with({element(31002, 16), element(1001, 8), element(12101, 8)});
    const auto factor = Bits().uint(65535, 16).bytes();
    // 65535 x 255 passes over one operator that reads nothing.
    EXPECT_EQ(error_text([&] {
                  decode_uncompressed_values(message_of({102000, 31002, 101255, 201130}, 1), tables, factor);
              }),
              limit);
    // 65535 compressed subsets sharing one reference value per element.
    std::vector<Code> many(2000, 1001);
    const auto columns = std::vector<std::uint8_t>(2000 * 2, 0);
    EXPECT_EQ(error_text([&] { decode_uncompressed_values(message_of(many, 65535, true), tables, columns); }),
              limit);
    // Many subsets of descriptors that read nothing.
    std::vector<Code> operators(500, 201130);
    EXPECT_EQ(error_text([&] { decode_uncompressed_values(message_of(operators, 65535), tables, factor); }), limit);
    // 65535 passes of 255 elements that 221255 leaves without data.
    EXPECT_EQ(error_text([&] {
                  decode_uncompressed_values(message_of({103000, 31002, 221255, 101255, 12101}, 1), tables, factor,
                                             Rules::full());
              }),
              limit);
}

// Values cost their caller memory: a decoding yields at most 10 million,
// however few bits stand for them. Compressed columns of width 0 read 6 bits
// each and stand for one value per subset.
TEST(Decode, ValueCeiling) {
    const std::string limit = "csv/table parse error: decoding exceeds the work limit for this message";
    const TableSet tables = tables_with({element(1001, 0)});
    const std::vector<std::uint8_t> data(1 << 20, 0);
    const auto decode = [&](std::size_t columns, std::uint16_t subsets) {
        return decode_uncompressed_values(message_of(std::vector<Code>(columns, 1001), subsets, true), tables, data);
    };
    static_assert(WorkBudget::kMaxValues == 50000 * 200);
    EXPECT_EQ(decode(200, 50000).size(), WorkBudget::kMaxValues);
    EXPECT_EQ(error_text([&] { decode(201, 50000); }), limit);
    // Satellite messages: about 28,000 subsets of 200 values.
    EXPECT_EQ(decode(200, 28000).size(), 28000u * 200u);
}

DecodedValues decode_full(const BufrMessage& message, const TableSet& tables, const std::vector<std::uint8_t>& data) {
    return decode_uncompressed_values(message, tables, data, Rules::full());
}

std::string text_of(const DecodedValues& out, std::size_t i) { return std::string(out.text_of(out.at(i))); }

// 203YYY: the elements up to 203255 are YYY-bit references (sign bit, then
// magnitude) for later reads, not values; 203000 cancels them. Compressed
// data holds each reference once, as its bare bits.
TEST(FullOperators, NewReferenceValues) {
    const TableSet tables = tables_with({element(12101, 16, 2, 0)});
    const std::vector<Code> codes = {203010, 12101, 203255, 12101, 12101, 203000, 12101};
    // Reference -500 (sign bit and 500), then 700, a missing value, and 2900
    // read with the table's reference again.
    const auto data = Bits().uint(512 | 500, 10).uint(700, 16).ones(16).uint(2900, 16).bytes();
    const DecodedValues out = decode_full(message_of(codes, 1), tables, data);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out.at(0).raw_value(), 2.0);
    EXPECT_FALSE(out.at(1).has_raw_value());
    EXPECT_EQ(out.at(2).raw_value(), 29.0);

    // Compressed, two subsets: reference +500, then R0 700, increments 0 and 2.
    const auto columns = Bits().uint(500, 10).uint(700, 16).uint(2, 6).uint(0, 2).uint(2, 2).bytes();
    const DecodedValues compressed = decode_full(message_of({203010, 12101, 203255, 12101}, 2, true), tables, columns);
    ASSERT_EQ(compressed.size(), 2u);
    EXPECT_EQ(compressed.at(0).raw_value(), 12.0);
    EXPECT_EQ(compressed.at(1).raw_value(), 12.02);

    // References wider than a 64-bit integer are refused by name.
    EXPECT_EQ(error_text([&] { decode_full(message_of({203065, 12101, 203255}, 1), tables, data); }),
              "csv/table parse error: operator 203065: references wider than 64 bits are not supported");
}

// 205YYY: YYY characters as one text value under the operator's code, beside
// the elements around it; 208YYY does not widen it. Compressed: a text column.
TEST(FullOperators, TextOperator) {
    const TableSet tables = tables_with({element(1001, 7)});
    const auto data = Bits().uint('A', 8).uint('B', 8).uint('C', 8).uint(3, 7).ones(16).bytes();
    const DecodedValues out = decode_full(message_of({208010, 205003, 1001, 205002}, 1), tables, data);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out.at(0).descriptor(), 205003u);
    EXPECT_EQ(text_of(out, 0), "ABC");
    EXPECT_EQ(out.at(1).raw(), 3u);
    EXPECT_EQ(out.at(2).descriptor(), 205002u);
    EXPECT_FALSE(out.at(2).has_text());  // all one-bits: missing

    // Compressed, two subsets of two characters each.
    const auto columns = Bits().uint(0, 16).uint(2, 6).uint('A', 8).uint('B', 8).uint('C', 8).uint('D', 8).bytes();
    const DecodedValues compressed = decode_full(message_of({205002}, 2, true), tables, columns);
    ASSERT_EQ(compressed.size(), 2u);
    EXPECT_EQ(text_of(compressed, 0), "AB");
    EXPECT_EQ(text_of(compressed, 1), "CD");
}

// 221YYY: the next YYY elements carry no data, except those of classes 1 to 9
// and 31, which count among them and are read as usual.
TEST(FullOperators, DataNotPresent) {
    const TableSet tables = tables_with({element(12101, 16), element(1002, 10), element(31001, 8)});
    const auto data = Bits().uint(5, 10).uint(2, 8).uint(2900, 16).bytes();
    const DecodedValues out = decode_full(message_of({221003, 12101, 1002, 31001, 12101}, 1), tables, data);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out.at(0).descriptor(), 12101u);
    EXPECT_FALSE(out.at(0).has_raw_value() || out.at(0).has_raw() || out.at(0).has_text());
    EXPECT_EQ(out.at(1).raw(), 5u);
    EXPECT_EQ(out.at(2).raw(), 2u);
    EXPECT_EQ(out.at(3).raw(), 2900u);

    // Compressed: an absent element is a column every subset shares.
    const auto columns = Bits().uint(5, 10).uint(0, 6).bytes();
    const DecodedValues compressed = decode_full(message_of({221001, 12101, 1002}, 3, true), tables, columns);
    ASSERT_EQ(compressed.size(), 6u);
    EXPECT_FALSE(compressed.at(2).has_raw_value());
    EXPECT_EQ(compressed.at(3).raw(), 5u);
}

// 206YYY under the full rules: the next element's YYY bits are its number,
// without the table's scale and reference; the strict rules keep them.
TEST(FullOperators, LocalWidthReadsAPlainCount) {
    const TableSet tables = tables_with({element(12101, 16, 2, -100)});
    const auto data = Bits().uint(2900, 12).uint(2900, 16).bytes();
    const BufrMessage message = message_of({206012, 12101, 12101}, 1);
    const DecodedValues full = decode_full(message, tables, data);
    EXPECT_EQ(full.at(0).raw_value(), 2900.0);
    EXPECT_EQ(full.at(1).raw_value(), 28.0);
    EXPECT_EQ(decode_uncompressed_values(message, tables, data).at(0).raw_value(), 28.0);
}

// Under the full rules 201YYY, 202YYY and 207YYY leave code and flag figures
// as the table has them; the strict rules change every numeric element.
TEST(FullOperators, FiguresKeepTheirWidthAndScale) {
    const TableSet tables = tables_with({element(8072, 3, 0, 0, "CODE TABLE"), element(8042, 18, 0, 0, "Flag table"),
                                         element(12101, 16, 2, 0)});
    // The figure is 5, then 12101 holds 2900 in the width the operators give it.
    struct Case {
        std::vector<Code> codes;
        unsigned figure_width;
        unsigned number_width;
    };
    const Case cases[] = {
        {{201131, 8072, 12101}, 3, 19},
        {{201131, 8042, 12101}, 18, 19},
        {{202129, 207001, 8072, 12101}, 3, 20},
    };
    for (const Case& c : cases) {
        const auto data = Bits().uint(5, c.figure_width).uint(2900, c.number_width).bytes();
        const DecodedValues out = decode_full(message_of(c.codes, 1), tables, data);
        ASSERT_EQ(out.size(), 2u) << c.codes[1];
        EXPECT_EQ(out.at(0).raw(), 5u) << c.codes[1];
        EXPECT_EQ(out.at(1).raw(), 2900u) << c.codes[1];
    }
    // Strict: 201131 widens the code table element to 6 bits.
    const auto strict_bits = Bits().uint(5, 6).uint(2900, 19).bytes();
    EXPECT_EQ(decode_uncompressed_values(message_of({201131, 8072, 12101}, 1), tables, strict_bits).at(0).raw(), 5u);
}

// The strict rules keep 203YYY, 205YYY, 221YYY and unknown operators without
// effect; the full rules refuse an operator they do not implement by name.
TEST(FullOperators, UnknownOperatorsFailByName) {
    const TableSet tables = tables_with({element(1001, 7)});
    const auto data = Bits().uint(3, 7).bytes();
    for (const Code op : {203008u, 205002u, 221001u, 209032u, 228000u, 243000u, 250000u, 200000u}) {
        const DecodedValues strict = decode_uncompressed_values(message_of({op, 1001}, 1), tables, data);
        ASSERT_EQ(strict.size(), 1u) << op;
        EXPECT_EQ(strict.at(0).raw(), 3u) << op;
    }
    for (const Code op : {209032u, 228000u, 243000u, 250000u, 200000u})
        EXPECT_EQ(error_text([&] { decode_full(message_of({op, 1001}, 1), tables, data); }),
                  "csv/table parse error: operator " + format_code(op) + " is not supported");
}

// Every subset's first value is recorded, whatever its replications; compressed
// data needs none.
TEST(Decode, SubsetStarts) {
    const TableSet tables = tables_with({element(1001, 4), element(31001, 8)});
    // Subset 1 replicates twice, subset 2 not at all, subset 3 once.
    const auto data = Bits().uint(2, 8).uint(1, 4).uint(2, 4).uint(0, 8).uint(1, 8).uint(3, 4).bytes();
    for (const Rules& rules : {Rules::strict(), Rules::full()}) {
        const DecodedValues out =
            decode_uncompressed_values(message_of({101000, 31001, 1001}, 3), tables, data, rules);
        EXPECT_EQ(out.subset_starts, (std::vector<std::size_t>{0, 3, 4}));
        ASSERT_EQ(out.size(), 6u);
    }
    const auto columns = Bits().uint(1, 4).uint(0, 6).bytes();
    EXPECT_TRUE(decode_uncompressed_values(message_of({1001}, 3, true), tables, columns).subset_starts.empty());
}

TEST(Decode, SelfReferencingSequenceHitsTheDepthLimit) {
    TableSet tables;
    tables.insert_sequence({300002, {300002}});
    EXPECT_EQ(error_text([&] { decode_uncompressed_values(message_of({300002}, 1), tables, {}); }),
              "csv/table parse error: descriptor decode exceeded recursion depth");
    EXPECT_EQ(error_text([&] { decode_uncompressed_values(message_of({300002}, 1, true), tables, {}); }),
              "csv/table parse error: compressed descriptor decode exceeded recursion depth");
}

}  // namespace
}  // namespace quorva
