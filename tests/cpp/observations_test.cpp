// The record of the generic observation reader on hand-made value sequences
// (short names, one unit per "/"-separated part), then the filters' Python
// comparisons. Each case gives the rows as "key=value" of the columns, in
// the columns' order ("None": missing; absent keys left out).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/observations/read.hpp"
#include "core/observations/record.hpp"

namespace quorva {
namespace {

// The short names and whether each is a coordinate (class below 10).
const std::map<std::string, std::pair<std::string, bool>> kNames = {
    {"st", {"stationNumber", true}},                      // 001002
    {"h", {"heightOfSensorAboveLocalGroundOrDeckOfMarinePlatform", true}},  // 007032
    {"p", {"pressure", true}},                            // 007004
    {"stat", {"firstOrderStatistics", true}},             // 008023
    {"vs", {"verticalSignificanceSurfaceObservations", true}},  // 008003
    {"cf", {"cloudDetectionFlag", true}},                 // 002153
    {"mf", {"measurementFlag", true}},                    // 008011
    {"T", {"airTemperature", false}},                     // 012101
    {"W", {"windSpeed", false}},                          // 011002
    {"Z", {"nonCoordinateGeopotentialHeight", false}},    // 010009
};

// One case, filled positionally in the order of the fields, so a new field belongs at the end or
// every case below changes meaning. Blanks around "/" do not matter, since words() drops them.
struct Lab {
    std::string units;    // "st=1 T=280 / st=2 W=5"
    // The tracked keys, in query order; the expected row texts list their cells in this same
    // order, not in the order of the units.
    std::string columns;  // "st T"
    // Applies to all of `columns` at once: a row then comes out only if it has a cell for each of
    // them, and a missing value ("None") counts as a cell.
    bool required = true;
    std::string filter_key;  // a tracked key that must be present, not missing and in `filter_values`
    // Compared as reals; left empty when `filter_any` is set.
    std::vector<double> filter_values;
    bool filter_any = false;  // the filter is an open range instead
    // The expected rows in the order they are emitted; an empty text stands for a row in which
    // every column is absent.
    std::vector<std::string> rows;
};

// Splits on runs of whitespace, so leading, trailing and doubled blanks give no empty words.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// The caller must leave out absent cells first, as they would print like a real number here. %g
// keeps six significant digits, so the case values have to stay short to be told apart.
std::string shown(const Cell& cell) {
    if (cell.state == CellState::missing) return "None";
    char text[32];
    std::snprintf(text, sizeof text, "%g", cell.state == CellState::integer ? double(cell.integer) : cell.real);
    return text;
}

// Runs the units through the record; returns the rows shown and the keys' order.
std::pair<std::vector<std::string>, std::string> run(const Lab& lab) {
    // The position of a key in `query.keys` is its id everywhere below: in the filter, in
    // `required`, in the walker's values and in the rows' columns.
    ObservationQuery query;
    const std::vector<std::string> columns = words(lab.columns);
    for (const std::string& column : columns) query.keys.push_back(column);
    // A filter key that is also a column shares that column's id. Another one is appended behind
    // the columns, which keeps ids 0 to columns.size() - 1 for the columns that are shown.
    if (!lab.filter_key.empty()) {
        auto at = std::find(query.keys.begin(), query.keys.end(), lab.filter_key);
        // The insertion may move the vector's storage, so `at` takes the iterator that insert
        // returns before the subtraction below uses it.
        if (at == query.keys.end()) at = query.keys.insert(query.keys.end(), lab.filter_key);
        const std::size_t key = static_cast<std::size_t>(at - query.keys.begin());
        KeyFilter filter;
        filter.key = key;
        // With `filter_any` neither `low` nor `high` is set, which makes the range open at both
        // ends.
        filter.kind = lab.filter_any ? KeyFilter::Kind::range : KeyFilter::Kind::in;
        for (const double value : lab.filter_values) filter.numbers.push_back(FilterNumber::of_real(value));
        query.filters.push_back(filter);
        query.needs_value.push_back(key);
    }
    // Runs over the columns and not over query.keys, so an appended filter key does not become a
    // required one.
    if (lab.required)
        for (std::size_t i = 0; i < columns.size(); ++i) query.required.push_back(i);

    ObservationRows rows(query.keys.size());
    RecordWalker walker(query, rows);
    std::map<std::string, std::size_t> other_ids;  // untracked coordinates, by name
    // std::getline cuts at "/", and each piece is one begin_unit/end_unit pair on the same walker,
    // so leftovers of one unit would show up in the rows of the next.
    std::istringstream units(lab.units);
    for (std::string unit; std::getline(units, unit, '/');) {
        walker.begin_unit();
        for (const std::string& item : words(unit)) {
            const std::size_t equals = item.find('=');
            const std::string name = item.substr(0, equals), value = item.substr(equals + 1);
            const bool coordinate = kNames.at(name).second;
            const auto tracked = std::find(query.keys.begin(), query.keys.end(), name);
            // For a name that is not tracked this is query.keys.size(), a value that is never
            // passed on: the branch below either skips the item or gives it another id.
            std::size_t id = static_cast<std::size_t>(tracked - query.keys.begin());
            if (tracked == query.keys.end()) {
                // An untracked value such as Z is dropped before the walker sees it. Untracked
                // coordinates still have to go in, because they change the level at which later
                // values stand.
                if (!coordinate) continue;
                // Ids of untracked coordinates follow those of the tracked keys. With the columns
                // "st T", h gets 2 + 0 = 2 and stat then 2 + 1 = 3; a second h finds its entry,
                // emplace changes nothing, and it keeps 2.
                id = other_ids.emplace(name, query.keys.size() + other_ids.size()).first->second;
            }
            // Every number goes in as a real, even "1"; integer cells are covered by the header
            // test further down.
            walker.value(id, coordinate, value == "None" ? Cell::missing() : Cell::of_real(std::stod(value)));
        }
        walker.end_unit();
    }
    std::vector<std::string> shown_rows;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        std::string text;
        // Stops at columns.size(), so a filter key that is not a column never appears in the text.
        for (std::size_t key = 0; key < columns.size(); ++key) {
            const ObservationColumn& column = rows.column(key);
            // Absent and missing differ: an absent cell leaves no trace in the text, while a
            // missing one is printed as "T=None".
            if (column.states[row] == CellState::absent) continue;
            Cell cell{column.states[row], column.integers[row], column.reals[row], {}};
            text += (text.empty() ? "" : " ") + query.keys[key] + "=" + shown(cell);
        }
        shown_rows.push_back(text);
    }
    std::string order;
    // Turns the key ids back into short names, joined by blanks, so a case can compare the order
    // as one string.
    for (const std::size_t key : rows.order()) order += (order.empty() ? "" : " ") + query.keys[key];
    return {shown_rows, order};
}

class Record : public ::testing::TestWithParam<Lab> {};

// Looks at the rows alone; the key order, the second half of what run() returns, is tested under
// RecordOrder.
TEST_P(Record, EmitsTheRowsOfTheGenericReader) { EXPECT_EQ(run(GetParam()).first, GetParam().rows); }

using Rows = std::vector<std::string>;

// A key that comes again at the same level closes the row. In "st=1 T=280 W=5 W=6 T=300" the
// second W closes T=280 W=5 and keeps T, giving T=280 W=6; T=300 then closes that row, finds no W
// after it and adds nothing when all columns are required.
INSTANTIATE_TEST_SUITE_P(
    SameLevel, Record,
    ::testing::Values(
        Lab{"st=1 T=280 T=290", "st T", true, "", {}, false, Rows{"st=1 T=280", "st=1 T=290"}},
        Lab{"st=1 h=2 T=280 h=3 T=290", "st T", true, "", {}, false, Rows{"st=1 T=280", "st=1 T=290"}},
        Lab{"st=1 T=280 Z=5 T=300", "T", true, "", {}, false, Rows{"T=280", "T=300"}},
        // A repeat whose row never completes gives nothing for the tail.
        Lab{"st=1 T=280 W=5 T=300", "st T W", true, "", {}, false, Rows{"st=1 T=280 W=5"}},
        Lab{"st=1 T=280 W=5 T=300", "T W", false, "", {}, false, Rows{"T=280 W=5", "T=300"}},
        Lab{"st=1 T=280 W=5 W=6 T=300", "st T W", true, "", {}, false, Rows{"st=1 T=280 W=5", "st=1 T=280 W=6"}},
        Lab{"st=1 T=280 h=2 W=5 T=300", "st T W", true, "", {}, false, Rows{"st=1 T=280 W=5"}}));

// A value that comes again below a further coordinate replaces the earlier one without closing a
// row: in "h=1.5 T=280 stat=1 T=300" the 300 stands under stat and takes the place of 280. With
// h=10 T=290 in between, 290 is at the level of 280 and closes that row first, so 280 and 300 come
// out. Where h is a column, its repeat closes the row too.
INSTANTIATE_TEST_SUITE_P(
    DeeperRepeat, Record,
    ::testing::Values(
        Lab{"st=1 h=1.5 T=280 stat=1 T=300", "st T", true, "", {}, false, Rows{"st=1 T=300"}},
        Lab{"st=1 h=1.5 T=280 h=10 stat=1 T=300", "st T", true, "", {}, false, Rows{"st=1 T=300"}},
        Lab{"st=1 h=1.5 T=280 h=10 T=290 stat=1 T=300", "st T", true, "", {}, false, Rows{"st=1 T=280", "st=1 T=300"}},
        Lab{"st=1 h=1.5 T=280 stat=1 T=285 h=10 T=300", "st T", true, "", {}, false, Rows{"st=1 T=285", "st=1 T=300"}},
        Lab{"st=1 h=1.5 T=280 h=10 stat=1 T=300", "st h T", true, "", {}, false,
            Rows{"st=1 h=1.5 T=280", "st=1 h=10 T=300"}},
        Lab{"st=1 h=1.5 T=280 h=10 stat=1 W=5", "st h T", true, "", {}, false, Rows{"st=1 h=1.5 T=280"}},
        Lab{"st=1 h=1.5 T=280 h=10 W=5 stat=None W=None T=None", "st T", true, "", {}, false, Rows{"st=1 T=None"}},
        Lab{"st=1 h=1.5 T=280 h=10 W=5 stat=None W=None T=None", "st W T", true, "", {}, false,
            Rows{"st=1 W=None T=280"}},
        Lab{"st=1 h=1.5 T=280 h=10 W=5 stat=None W=None T=None", "st h T", true, "", {}, false,
            Rows{"st=1 h=1.5 T=280", "st=1 h=10 T=None"}},
        Lab{"st=1 T=280 W=5 stat=1 T=300", "st T W", true, "", {}, false, Rows{"st=1 T=300 W=5"}},
        Lab{"st=1 T=280 W=5 stat=1 W=6 T=300", "st T W", true, "", {}, false, Rows{"st=1 T=280 W=6"}},
        Lab{"st=1 h=1.5 T=280 h=10 W=5 stat=1 T=300 W=6", "st T W", true, "", {}, false,
            Rows{"st=1 T=300 W=5", "st=1 T=300 W=6"}},
        Lab{"st=1 h=2 T=280 p=3 T=290 h=4 T=300", "T p", true, "", {}, false, Rows{"T=290 p=3"}}));

// An overwrite in place still appends a level: later drops take the station.
INSTANTIATE_TEST_SUITE_P(
    Drift, Record,
    ::testing::Values(
        Lab{"st=1 vs=1 cf=1 T=1 mf=1 T=2 vs=2 T=3 T=4", "st T", true, "", {}, false, Rows{"st=1 T=2"}},
        Lab{"st=1 vs=1 cf=1 T=1 mf=1 T=2 vs=2 T=3 T=4", "st T", false, "", {}, false, Rows{"st=1 T=2", "T=3", "T=4"}},
        Lab{"st=1 vs=1 cf=1 T=1 mf=1 T=2 vs=2 T=3 T=4", "T", true, "", {}, false, Rows{"T=2", "T=3", "T=4"}},
        Lab{"st=1 vs=1 T=1 cf=1 T=2 vs=2 T=3 T=4", "st T", true, "", {}, false,
            Rows{"st=1 T=2", "st=1 T=3", "st=1 T=4"}}));

// Values carry over inside a unit, never between units.
INSTANTIATE_TEST_SUITE_P(
    CarryOver, Record,
    ::testing::Values(Lab{"st=1 T=280 st=2 W=5", "T W", true, "", {}, false, Rows{"T=280 W=5"}},
                      Lab{"st=1 T=280 st=2 W=5", "st T W", true, "", {}, false, Rows{}},
                      Lab{"st=1 T=280 / W=5", "T W", true, "", {}, false, Rows{}},
                      Lab{"st=1 T=280 / st=2 W=5 T=300 / st=3 W=6", "st T W", false, "", {}, false,
                          Rows{"st=1 T=280", "st=2 T=300 W=5", "st=3 W=6"}},
                      // Without required keys a unit without any column still gives a row.
                      Lab{"st=1 Z=5 / st=2 T=280", "T W", false, "", {}, false, Rows{"", "T=280"}}));

// The filter key W is not among the columns, so it decides on the rows without showing in them. In
// the last case T is both column and filter: 280 and 300 pass the open range, and the None after
// them gives no row.
INSTANTIATE_TEST_SUITE_P(
    Filters, Record,
    ::testing::Values(Lab{"st=1 T=280 W=5 T=300 W=6", "T", true, "W", {5}, false, Rows{"T=280"}},
                      Lab{"st=1 T=280 W=5 T=300 W=6", "T", true, "W", {6}, false, Rows{"T=300"}},
                      // A missing value never matches, not even an open range.
                      Lab{"st=1 W=None T=280", "T", true, "W", {}, true, Rows{}},
                      Lab{"st=1 T=280 T=300 T=None", "T", true, "T", {}, true, Rows{"T=280", "T=300"}}));

// The order is built over all rows, not taken from the query or from the first row alone. With
// st=1 T=280 first, the next row adds W behind T; with st=2 W=5 T=300 first, W comes before T.
TEST(RecordOrder, KeysComeInTheOrderTheyFirstAppearInRows) {
    Lab lab{"st=1 T=280 / st=2 W=5 T=300 / st=3 W=6", "st T W", false, "", {}, false, {}};
    EXPECT_EQ(run(lab).second, "st T W");
    lab.units = "st=2 W=5 T=300 / st=1 T=280 / st=3 W=6";
    EXPECT_EQ(run(lab).second, "st W T");
    // Keys of the record that reach no row are left out.
    lab = {"st=1 T=280 W=5 T=300", "st T W", true, "", {}, false, {}};
    EXPECT_EQ(run(lab).second, "st T W");
    // The second st drops T=280, so W=5 completes no row with T. Without rows the order is empty,
    // although three keys had values.
    lab = {"st=1 T=280 st=2 W=5", "st T W", true, "", {}, false, {}};
    EXPECT_EQ(run(lab).second, "");
}

// A header key is given once, before the unit's values, and has to appear in each row of that
// unit.
TEST(RecordHeader, HeaderKeysComeFirstAtLevelZero) {
    ObservationQuery query;
    query.keys = {"count", "T"};
    query.required = {0, 1};
    ObservationRows rows(2);
    RecordWalker walker(query, rows);
    walker.begin_unit();
    // Must come after begin_unit and before the first value.
    walker.header(0, Cell::of_integer(7));
    walker.value(1, false, Cell::of_real(280));
    // T at the same level again closes the first row; end_unit closes the second. The count of 7
    // survives the repeat and is in both.
    walker.value(1, false, Cell::of_real(290));
    walker.end_unit();
    ASSERT_EQ(rows.size(), 2u);
    // An integer cell stays in the integer column and a real one in the real column; neither is
    // converted.
    EXPECT_EQ(rows.column(0).integers, (std::vector<std::int64_t>{7, 7}));
    EXPECT_EQ(rows.column(1).reals, (std::vector<double>{280, 290}));
}

// ---- filters: Python's comparisons ---------------------------------------------

struct Match {
    Cell cell;
    KeyFilter filter;
    // What filter.matches(cell) has to return.
    bool matches;
};

// Leaves `kind` at its default, which the cases below use as the list form. Numbers and texts are
// separate lists, so a case can offer one without the other.
KeyFilter in(std::vector<FilterNumber> numbers, std::vector<std::string> texts = {}) {
    KeyFilter filter;
    filter.numbers = std::move(numbers);
    filter.texts = std::move(texts);
    return filter;
}

// std::nullopt leaves that end open; an end that is given belongs to the range itself, as the
// 273.15 cases show.
KeyFilter range(std::optional<FilterNumber> low, std::optional<FilterNumber> high) {
    KeyFilter filter;
    filter.kind = KeyFilter::Kind::range;
    filter.low = low;
    filter.high = high;
    return filter;
}

class FilterMatch : public ::testing::TestWithParam<Match> {};

TEST_P(FilterMatch, ComparesAsPythonDoes) { EXPECT_EQ(GetParam().filter.matches(GetParam().cell), GetParam().matches); }

const auto I = FilterNumber::of_integer;
const auto R = FilterNumber::of_real;
// The value is 9007199254740993; converted to double it becomes 9007199254740992, which is kBig -
// 1. The cases on it fail if an integer cell is converted to double before it is compared.
constexpr std::int64_t kBig = (std::int64_t{1} << 53) + 1;  // no double holds it
const double kNan = std::numeric_limits<double>::quiet_NaN();

// An integer equals a real only if their exact values agree: kBig is not equal to double(kBig),
// yet lies above it as a lower bound. A NaN passes a range without bounds, as nothing is compared,
// and fails as soon as there is one. A text passes no range, and blanks at its end do not keep it
// from matching "AB".
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterMatch,
    ::testing::Values(Match{Cell::of_integer(489), in({I(489)}), true},
                      Match{Cell::of_integer(489), in({R(489.0)}), true},
                      Match{Cell::of_real(489.0), in({I(489)}), true},
                      Match{Cell::of_real(489.5), in({I(489)}), false},
                      Match{Cell::of_integer(kBig), in({R(double(kBig))}), false},
                      Match{Cell::of_integer(kBig - 1), in({R(double(kBig - 1))}), true},
                      // No coercion between texts and numbers.
                      Match{Cell::of_text("060000"), in({I(60000)}), false},
                      Match{Cell::of_text("060000"), in({}, {"060000"}), true},
                      Match{Cell::of_text("AB  \0\0"), in({}, {"AB"}), true},
                      Match{Cell::of_integer(60000), in({}, {"60000"}), false},
                      Match{Cell::missing(), in({I(0)}), false},
                      Match{Cell::missing(), range(std::nullopt, std::nullopt), false},
                      Match{Cell::of_real(kNan), range(std::nullopt, std::nullopt), true},
                      Match{Cell::of_real(kNan), range(R(0), std::nullopt), false},
                      Match{Cell::of_real(270.0), range(I(270), R(273.15)), true},
                      Match{Cell::of_real(273.15), range(I(270), R(273.15)), true},
                      Match{Cell::of_real(273.16), range(I(270), R(273.15)), false},
                      Match{Cell::of_integer(kBig), range(R(double(kBig)), std::nullopt), true},
                      Match{Cell::of_integer(kBig - 2), range(R(double(kBig - 1)), std::nullopt), false},
                      Match{Cell::of_integer(5), range(std::nullopt, R(4.5)), false},
                      Match{Cell::of_text("a"), range(std::nullopt, std::nullopt), false}));

// ---- whole files ----------------------------------------------------------------

constexpr const char* kDebianDefinitions = "/usr/share/eccodes/definitions";

struct FileCase {
    // Relative to QUORVA_CORPUS_DIR.
    const char* file;
    // All of them are required, so `rows` counts the rows that have a cell for each key.
    std::vector<std::string> keys;
    std::size_t rows;
    // The order in which the keys turn up in the rows, which may differ from that of `keys`: the
    // second file is asked for latitude and count and gives count first.
    std::vector<std::string> order;
};

class ReadObservations : public ::testing::TestWithParam<FileCase> {};

TEST_P(ReadObservations, GivesTheGenericReadersRows) {
    namespace fs = std::filesystem;
    const fs::path path = fs::path(QUORVA_CORPUS_DIR) / GetParam().file;
    // Both the definitions and the corpus file come from outside the build, so a machine without
    // them skips the case and does not fail it.
    if (!fs::is_directory(fs::path(kDebianDefinitions) / "bufr" / "tables") || !fs::is_regular_file(path))
        GTEST_SKIP() << "no ecCodes definitions or corpus";
    MessageTables tables = MessageTables::definitions(kDebianDefinitions, Rules::full());
    ObservationQuery query;
    query.keys = GetParam().keys;
    for (std::size_t i = 0; i < query.keys.size(); ++i) query.required.push_back(i);
    const std::vector<Input> inputs = {Input::file(path.string())};
    ObservationKeyCache cache;  // the second call takes what the first kept
    // The first call fills the cache, the next two read through it with two workers and with one,
    // and the last does without. All four must agree. The cast is needed because a bare nullptr
    // would give the last pair another type than the others, and the list could not be deduced.
    for (const auto& [workers, kept] : {std::pair{1u, &cache}, std::pair{2u, &cache}, std::pair{1u, &cache},
                                        std::pair{2u, static_cast<ObservationKeyCache*>(nullptr)}}) {
        const ObservationRows rows = read_observations(inputs, tables, query, workers, Rules::full(), kept);
        EXPECT_EQ(rows.size(), GetParam().rows);
        std::vector<std::string> order;
        for (const std::size_t key : rows.order()) order.push_back(query.keys[key]);
        EXPECT_EQ(order, GetParam().order);
        EXPECT_TRUE(rows.failures().empty());
    }
}

// Row counts as pdbufr's generic reader gives them.
INSTANTIATE_TEST_SUITE_P(
    Corpus, ReadObservations,
    ::testing::Values(
        FileCase{"bssh_170.bufr", {"airTemperature", "latitude", "longitude"}, 42,
                 {"latitude", "longitude", "airTemperature"}},
        FileCase{"ISMD01_OKPR.bufr", {"latitude", "count"}, 28, {"count", "latitude"}},
        FileCase{"ISND02_LLBD.bufr", {"typicalDate", "wigosLocalIdentifierCharacter"}, 2,
                 {"typicalDate", "wigosLocalIdentifierCharacter"}},
        FileCase{"amsa_55.bufr", {"latitude", "longitude", "brightnessTemperature"}, 12540,
                 {"latitude", "longitude", "brightnessTemperature"}}));

// A cache asked for more key lists than it keeps starts over, and still
// gives each call its own keys' rows.
TEST(ReadObservations, AKeyCacheServesEveryKeyList) {
    namespace fs = std::filesystem;
    const fs::path path = fs::path(QUORVA_CORPUS_DIR) / "bssh_170.bufr";
    if (!fs::is_directory(fs::path(kDebianDefinitions) / "bufr" / "tables") || !fs::is_regular_file(path))
        GTEST_SKIP() << "no ecCodes definitions or corpus";
    MessageTables tables = MessageTables::definitions(kDebianDefinitions, Rules::full());
    const std::vector<Input> inputs = {Input::file(path.string())};
    ObservationKeyCache cache;
    // The second round asks for the same 40 lists again, after others have passed through the
    // cache.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 40; ++i) {
            ObservationQuery query;
            // The tracked key moves: a kept entry of another list would give the wrong column.
            query.keys = {"unknownKey" + std::to_string(i), "latitude"};
            // Even numbers keep latitude at index 1, odd ones move it to index 0, so neighbouring
            // lists differ in position as well as in name.
            if (i % 2 == 1) std::swap(query.keys[0], query.keys[1]);
            const std::size_t latitude = i % 2 == 1 ? 0 : 1;
            // The made-up key occurs in no message; if it were required too, no row would be left
            // to count.
            query.required = {latitude};
            const ObservationRows rows = read_observations(inputs, tables, query, 1, Rules::full(), &cache);
            ASSERT_EQ(rows.size(), 42u) << "key list " << i;
            // A key without a cell in any row is not part of the order, so latitude's index stands
            // alone.
            EXPECT_EQ(rows.order(), std::vector<std::size_t>{latitude}) << "key list " << i;
        }
    }
}

}  // namespace
}  // namespace quorva
