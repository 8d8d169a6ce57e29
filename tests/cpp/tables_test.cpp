// Choosing and loading a message's tables under a definitions root, strictly
// and leniently: the master version fallback, missing local tables and
// element tables that mix short and long rows.
#include <gtest/gtest.h>

#include "error_text.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/tables/definitions.hpp"
#include "core/tables/eccodes.hpp"
#include "core/tables/expand.hpp"

namespace quorva {
namespace {

namespace fs = std::filesystem;

// The two rule sets most tests compare: under kStrict a missing master version or a row of another
// length is an error.
constexpr Rules kStrict = Rules::strict();
// Of the four flags just the last is set. The tests below rely on it for the fallback to the
// newest master version, for the warnings about missing local tables and for short rows among long
// ones.
constexpr Rules kLenient{false, false, false, true};
// A plain pointer, which is why the text added to it is wrapped in std::string: two character
// pointers cannot be added.
constexpr const char* kPrefix = "csv/table parse error: ";
constexpr const char* kHeader = "#code|abbreviation|type|name|unit|scale|reference|width|crex_unit|crex_scale|crex_width\n";

// Creates the directories on the way. The stream is a temporary, closed at the end of the
// statement, so the file is complete before a test loads it; binary mode keeps the line ends as
// given.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// One element row of the long form (with the CREX columns) or the short one.
std::string row(Code code, const std::string& name, const std::string& width = "7", bool crex = true) {
    // Up to the width a row has 8 fields, and the CREX part adds 3 to make 11. The width is a
    // string so that a case can write it with a blank, as in "3 ".
    std::string text = format_code(code) + "|x|long|" + name + "|Numeric|0|0|" + width;
    return text + (crex ? "|Numeric|0|3\n" : "\n");
}

// By default the header names local version 0, which asks for no local tables. The version numbers
// are cut to one byte, so a test must stay at 255 or below.
BufrMessage header(unsigned master_version, unsigned local_version = 0, unsigned centre = 98, unsigned subcentre = 0,
                   unsigned master_table = 0) {
    BufrMessage message;
    message.edition = 4;
    message.master_table_number = static_cast<std::uint8_t>(master_table);
    message.master_tables_version_number = static_cast<std::uint8_t>(master_version);
    message.local_tables_version_number = static_cast<std::uint8_t>(local_version);
    message.originating_centre = static_cast<std::uint16_t>(centre);
    message.originating_subcentre = static_cast<std::uint16_t>(subcentre);
    return message;
}

std::string name_of(const TableSet& tables, Code code) {
    // A null pointer becomes the text "none", so a test can compare names without checking for the
    // entry first.
    const ElementDefinition* element = tables.element(code);
    return element == nullptr ? "none" : element->name;
}

// A definitions root with master versions 37 (a directory) and 38 (an alias
// of it), and the local tables of centre 98, sub-centre 0, local version 1.
class DefinitionsRoot : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory is named after the running test, so two tests that run at the same time do
        // not write into each other's files.
        root_ = fs::temp_directory_path() /
                ("quorva_tables_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an earlier run left if it ended before TearDown.
        fs::remove_all(root_);
        write(wmo() / "37" / "element.table", kHeader + row(1001, "WMO 37"));
        write(wmo() / "37" / "sequence.def", "\"301001\" = [001001]\n");
        // An alias is a file named like a version whose text is the version to read instead; 38
        // therefore leads to the files of 37.
        write(wmo() / "38", "37\n");
        // Stands next to the versions to check that a name which is no number is passed over in
        // the search for the newest.
        write(wmo() / "README", "not a version\n");
        write(local(1, 98, 0) / "element.table", kHeader + row(1192, "LOCAL"));
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path wmo(unsigned master_table = 0) const {
        return root_ / "bufr" / "tables" / std::to_string(master_table) / "wmo";
    }
    // Local tables are laid out as version, centre, sub-centre, here under master table 0.
    fs::path local(unsigned version, unsigned centre, unsigned subcentre) const {
        return root_ / "bufr" / "tables" / "0" / "local" / std::to_string(version) / std::to_string(centre) /
               std::to_string(subcentre);
    }
    TableSet load(const BufrMessage& message, const Rules& rules) const {
        return from_eccodes_definitions(root_.string(), message, rules);
    }

    fs::path root_;
};

TEST_F(DefinitionsRoot, MasterVersionNewerThanInstalledFallsBackToTheNewest) {
    const std::string fallback = "master table version 45 is not installed under " + wmo().string() +
                                 "; read with version 38, the newest installed (later versions only add entries)";
    // 45 is above 38, the newest installed, so 38 is read, and through the alias the element of 37
    // is found. The warning still names 38.
    const TableSet tables = load(header(45), kLenient);
    EXPECT_EQ(name_of(tables, 1001), "WMO 37");  // 38 is an alias of 37
    EXPECT_EQ(tables.warnings(), std::vector<std::string>{fallback});

    // Names that are not one-byte versions do not count as installed.
    write(wmo() / "1000" / "element.table", kHeader);
    // Either name would win over 38 if it counted: 1000 does not fit into a byte, and 039x is no
    // number although it starts with one.
    write(wmo() / "039x", "37\n");
    EXPECT_EQ(load(header(45), kLenient).warnings(), std::vector<std::string>{fallback});
}

// The fallback needs the lenient rules, a version above all installed ones and at least one
// installed version. Each case breaks one of these, and the error names the directory first asked
// for.
TEST_F(DefinitionsRoot, OtherMissingMasterVersionsStayErrors) {
    struct Case {
        const char* name;
        BufrMessage message;
        Rules rules;
        std::string missing;
    };
    const Case cases[] = {
        {"newer, strict", header(45), kStrict, (wmo() / "45").string()},
        {"older than all installed", header(12), kLenient, (wmo() / "12").string()},
        {"no version of the master table", header(45, 0, 98, 0, 1), kLenient, (wmo(1) / "45").string()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_text([&] { load(c.message, c.rules); }),
                  kPrefix + std::string("ecCodes table directory does not exist: ") + c.missing)
            << c.name;
    }
    // A gap below the newest is not filled either.
    write(wmo() / "40", "37\n");
    // With 40 installed, 39 lies below the newest, so it is an error although 38 would be there to
    // read.
    EXPECT_EQ(error_text([&] { load(header(39), kLenient); }),
              kPrefix + std::string("ecCodes table directory does not exist: ") + (wmo() / "39").string());
}

TEST_F(DefinitionsRoot, InstalledTablesLoadWithoutWarnings) {
    // Where everything asked for exists, both rule sets must give the same tables and no warning.
    for (const Rules& rules : {kStrict, kLenient}) {
        const TableSet with_local = load(header(38, 1), rules);
        EXPECT_EQ(name_of(with_local, 1192), "LOCAL");
        EXPECT_TRUE(with_local.warnings().empty());
        EXPECT_EQ(with_local.missing_local_table(), "");
        // Local version 0 means no local tables are looked for.
        const TableSet master_only = load(header(38, 0, 7, 3), rules);
        EXPECT_EQ(name_of(master_only, 1192), "none");
        EXPECT_TRUE(master_only.warnings().empty());
    }
}

TEST_F(DefinitionsRoot, MissingLocalTablesLeaveTheMasterTablesWithAWarning) {
    // Puts a plain file where sub-centre 5 would have its directory. Sub-centre 3 has nothing
    // there, and both must count as missing.
    write(local(1, 98, 5), "a file, not a table directory");
    for (const unsigned subcentre : {3u, 5u}) {
        const std::string missing = local(1, 98, subcentre).string();
        const TableSet tables = load(header(38, 1, 98, subcentre), kLenient);
        EXPECT_EQ(name_of(tables, 1001), "WMO 37");
        EXPECT_EQ(tables.warnings(), std::vector<std::string>{"local table " + missing +
                                                              " does not exist; read with the master tables alone"});
        // The path is kept apart from the warning, so that a later error about a local descriptor
        // can name it.
        EXPECT_EQ(tables.missing_local_table(), missing);
    }
    // Strictly, the same headers give the master tables and nothing more.
    const TableSet strict = load(header(38, 1, 98, 3), kStrict);
    EXPECT_EQ(name_of(strict, 1001), "WMO 37");
    EXPECT_TRUE(strict.warnings().empty());
    EXPECT_EQ(strict.missing_local_table(), "");
}

// The longer error needs two things: a descriptor from the local range and a local table that was
// looked for and not found under the lenient rules.
TEST_F(DefinitionsRoot, LocalCodesMissingForWantOfLocalTablesNameThem) {
    const TableSet lenient = load(header(38, 1, 98, 3), kLenient);
    const TableSet strict = load(header(38, 1, 98, 3), kStrict);
    const std::string local_table =
        "; it is a local descriptor and the local table " + local(1, 98, 3).string() + " does not exist";
    struct Case {
        Code code;
        bool local;
    };
    // A descriptor is local if its class XX is 48 to 63 or its entry YYY is 192 to 255. 001192 and
    // 048001 sit just inside these limits, 001191 and 047001 just outside.
    const Case cases[] = {{1192, true}, {48001, true}, {63255, true}, {1191, false}, {47001, false}};
    for (const Case& c : cases) {
        const std::string plain = "descriptor " + format_code(c.code) + " was not found in Table B";
        EXPECT_EQ(lenient.missing_element_error(c.code).display(), plain + (c.local ? local_table : "")) << c.code;
        EXPECT_EQ(strict.missing_element_error(c.code).display(), plain) << c.code;
    }
    // Expansion meets sequences: a local one names the table, a WMO one does not.
    const std::vector<Code> local_sequence{301192};
    // Entry 002 lies in the WMO range, while the 192 of the sequence above is local. Neither
    // sequence is in the test's Table D, so both expansions fail and only the hint can differ.
    const std::vector<Code> wmo_sequence{301002};
    EXPECT_EQ(error_text([&] { expand_descriptors(lenient, local_sequence); }),
              "descriptor 301192 was not found in Table D" + local_table);
    EXPECT_EQ(error_text([&] { expand_descriptors(lenient, wmo_sequence); }),
              "descriptor 301002 was not found in Table D");
    EXPECT_EQ(error_text([&] { expand_descriptors(strict, local_sequence); }),
              "descriptor 301192 was not found in Table D");
}

// ---- element tables of short and long rows ---------------------------------

class ElementTable : public DefinitionsRoot {
protected:
    // Kept as a member because the expected warnings contain the full path.
    fs::path table_;
    // Loads one element table by itself, without a header or master version. Each call overwrites
    // the same file, so a test can load several texts in turn.
    TableSet load_table(const std::string& text, const Rules& rules) {
        table_ = root_ / "element.table";
        write(table_, text);
        TableSet tables;
        load_eccodes_element_table(tables, table_.string(), rules);
        return tables;
    }
};

TEST_F(ElementTable, ShortRowsAmongLongOnesLoadLenientlyWithAWarning) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t short_rows;
    };
    // The same three rows in two orders: the form of the first row must decide neither which rows
    // are accepted nor how they are counted. `short_rows` is the number of 8-field rows the
    // warning has to give.
    const Case cases[] = {
        {"long rows first", kHeader + row(1001, "A") + row(1002, "B", "3 ", false) + row(1003, "C", "9", false), 2},
        {"a short row first", kHeader + row(1002, "B", "3 ", false) + row(1001, "A") + row(1003, "C", "9", false), 2},
    };
    for (const Case& c : cases) {
        const TableSet tables = load_table(c.text, kLenient);
        // All three are kept, the short rows as well as the long one.
        EXPECT_EQ(tables.element_count(), 3u) << c.name;
        ASSERT_NE(tables.element(1002), nullptr) << c.name;
        EXPECT_EQ(tables.element(1002)->width, 3u) << c.name;  // the blank after the number is ignored
        EXPECT_EQ(tables.element(1003)->name, "C") << c.name;
        // One warning for the file with the number of short rows in it, not one for each row.
        EXPECT_EQ(tables.warnings(),
                  std::vector<std::string>{"element table " + table_.string() + " has " +
                                           std::to_string(c.short_rows) +
                                           " rows of 8 fields among rows of 11; they were read without the CREX "
                                           "columns"})
            << c.name;
    }
    // Strictly, the first row of the other length is refused.
    EXPECT_EQ(error_text([&] { load_table(cases[0].text, kStrict); }),
              kPrefix + std::string("CSV error at line 3: found record with 8 fields, but the previous record has 11 "
                                    "fields"));
}

TEST_F(ElementTable, UniformOrOtherRowsAreReadAsStrictly) {
    // Every row short: one form, read the same way under both rules, silently.
    const std::string all_short = kHeader + row(1001, "A", "7", false) + row(1002, "B", "7", false);
    // The header line has 11 names and every row 8 fields, so the length of the header alone
    // causes neither an error nor a warning.
    for (const Rules& rules : {kStrict, kLenient}) {
        const TableSet tables = load_table(all_short, rules);
        EXPECT_EQ(tables.element_count(), 2u);
        EXPECT_TRUE(tables.warnings().empty());
    }
    // Rows of other lengths than the two forms stay refused.
    const std::string seven = kHeader + row(1001, "A") + "001002|x|long|B|Numeric|0|0\n";
    const std::string twelve = kHeader + row(1001, "A") + "001002|x|long|B|Numeric|0|0|7|Numeric|0|3|z\n";
    // The lenient rules accept 8 fields among 11 and no other mix, so the error is the same kind
    // as under the strict ones.
    EXPECT_EQ(error_text([&] { load_table(seven, kLenient); }),
              kPrefix + std::string("CSV error at line 3: found record with 7 fields, but the previous record has 11 "
                                    "fields"));
    EXPECT_EQ(error_text([&] { load_table(twelve, kLenient); }),
              kPrefix + std::string("CSV error at line 3: found record with 12 fields, but the previous record has 11 "
                                    "fields"));
    // Strictly, a blank after a number is part of the number.
    EXPECT_EQ(error_text([&] { load_table(kHeader + row(1001, "A", "3 "), kStrict); }),
              kPrefix + std::string("bad u16 \"3 \": invalid digit found in string"));
}

// ---- the definitions Debian ships ------------------------------------------

constexpr const char* kDebianDefinitions = "/usr/share/eccodes/definitions";

class DebianDefinitions : public ::testing::Test {
protected:
    // Skipping in SetUp also skips the test body, so the tests below can take the directory for
    // granted.
    void SetUp() override {
        if (!fs::is_directory(fs::path(kDebianDefinitions) / "bufr" / "tables" / "0" / "wmo"))
            GTEST_SKIP() << "no ecCodes definitions at " << kDebianDefinitions;
    }
    static fs::path tables_dir() { return fs::path(kDebianDefinitions) / "bufr" / "tables" / "0"; }
    static std::optional<unsigned> newest_master() {
        std::optional<unsigned> newest;
        for (const auto& entry : fs::directory_iterator(tables_dir() / "wmo")) {
            const std::string name = entry.path().filename().string();
            // Takes names made of digits alone, so any other file beside the versions is ignored
            // and std::stoul has a number to read.
            if (name.find_first_not_of("0123456789") == std::string::npos)
                newest = std::max(newest.value_or(0), static_cast<unsigned>(std::stoul(name)));
        }
        return newest;
    }
};

TEST_F(DebianDefinitions, EveryLocalTableLoadsLeniently) {
    // Each local/<version>/<centre>/<sub-centre> directory, read through a
    // header that selects it; only the two files that mix short and long rows warn.
    const std::vector<std::string> uneven = {"local/19-1/254/0", "local/4/98/0"};
    std::size_t loaded = 0;
    for (const auto& version : fs::directory_iterator(tables_dir() / "local")) {
        const std::string version_name = version.path().filename().string();
        // A version directory named "19-1" belongs to master version 19 and local version 1, so
        // the number is read after the first 3 characters. A plain "4" is local version 4, read
        // here with master 38.
        const bool master19 = version_name.starts_with("19-");
        const unsigned local_version = static_cast<unsigned>(std::stoul(version_name.substr(master19 ? 3 : 0)));
        for (const auto& centre : fs::directory_iterator(version.path())) {
            for (const auto& subcentre : fs::directory_iterator(centre.path())) {
                const std::string relative = fs::relative(subcentre.path(), tables_dir()).string();
                // The centre and sub-centre are read back from the directory names, so the loader
                // has to arrive at the very directory the loop is looking at.
                const BufrMessage message =
                    header(master19 ? 19 : 38, local_version, static_cast<unsigned>(std::stoul(centre.path().filename())),
                           static_cast<unsigned>(std::stoul(subcentre.path().filename())));
                const TableSet tables = from_eccodes_definitions(kDebianDefinitions, message, kLenient);
                const bool warns = std::find(uneven.begin(), uneven.end(), relative) != uneven.end();
                EXPECT_EQ(tables.warnings().size(), warns ? 1u : 0u) << relative;
                // Checks that the local directory was really found; without this, a wrong path
                // would show up only as a warning.
                EXPECT_EQ(tables.missing_local_table(), "") << relative;
                ++loaded;
            }
        }
    }
    // If the loops met hardly any directories, the checks inside them would prove nothing, so a
    // minimum number is asked for.
    EXPECT_GT(loaded, 10u);
}

TEST_F(DebianDefinitions, UnevenLocalTablesReadTheirShortRows) {
    struct Case {
        BufrMessage message;
        const char* table;
        std::size_t short_rows;
        Code code;
        std::uint16_t width;
    };
    // Each case has a header that selects the table, the number of short rows its warning must
    // give, and one element from a short row with its width. The sub-centre is the default 0.
    const Case cases[] = {
        {header(19, 1, 254), "local/19-1/254/0/element.table", 26, 40231, 3},  // written "3 "
        {header(38, 4, 98), "local/4/98/0/element.table", 8, 21197, 18},
    };
    for (const Case& c : cases) {
        const TableSet tables = from_eccodes_definitions(kDebianDefinitions, c.message, kLenient);
        const std::string path = (tables_dir() / c.table).string();
        EXPECT_EQ(tables.warnings(), std::vector<std::string>{"element table " + path + " has " +
                                                              std::to_string(c.short_rows) +
                                                              " rows of 8 fields among rows of 11; they were read "
                                                              "without the CREX columns"});
        // Stops the test if the entry is missing, because the next line reads through the pointer.
        ASSERT_NE(tables.element(c.code), nullptr) << c.table;
        EXPECT_EQ(tables.element(c.code)->width, c.width) << c.table;
    }
}

TEST_F(DebianDefinitions, ANewerMasterVersionReadsTheNewestInstalled) {
    const std::optional<unsigned> newest = newest_master();
    // One more than the newest must still fit into the header's one byte; at 255 it would wrap to
    // 0.
    ASSERT_TRUE(newest.has_value() && *newest < 255);
    // The newest master tables without local ones, as the measure for the element count below.
    const TableSet expected = from_eccodes_definitions(kDebianDefinitions, header(*newest), kStrict);
    // Asks for a version that is not installed and for local tables at once, so the fallback and
    // the local lookup must work in the same load.
    const TableSet tables = from_eccodes_definitions(kDebianDefinitions, header(*newest + 1, 1, 98), kLenient);
    ASSERT_EQ(tables.warnings().size(), 1u);
    EXPECT_EQ(tables.warnings()[0], "master table version " + std::to_string(*newest + 1) +
                                        " is not installed under " + (tables_dir() / "wmo").string() +
                                        "; read with version " + std::to_string(*newest) +
                                        ", the newest installed (later versions only add entries)");
    // The local tables of centre 98 are laid over it as usual.
    EXPECT_GT(tables.element_count(), expected.element_count());
    EXPECT_EQ(tables.missing_local_table(), "");
}

// Lookups go through a direct index for the codes a descriptor can hold and
// through the maps for any other code a table file may name; a copy looks
// its entries up in itself, and an entry inserted again replaces the first.
TEST(TableSetLookup, EveryCodeIsFoundWhereverItIsIndexed) {
    // Filled with codes of both kinds: 012101 and 063255 have a class up to 63 and an entry up to
    // 255, while 1300 (entry 300), 99001 (class 99) and 112101 (a leading 1) lie outside.
    TableSet tables;
    const auto element = [](Code code, std::string name) {
        ElementDefinition definition;
        definition.code = code;
        definition.name = std::move(name);
        return definition;
    };
    for (const Code code : {Code{12101}, Code{63255}, Code{1300}, Code{99001}, Code{112101}})
        tables.insert_element(element(code, "e" + std::to_string(code)));
    tables.insert_sequence({301011, {4001, 4002, 4003}});
    // Class 99 and entry 300 are both too large for a descriptor, so this sequence is the
    // counterpart of the elements outside the direct index.
    tables.insert_sequence({399300, {4001}});
    // The same code as in the loop above, inserted after other entries, so a lookup must not
    // return the earlier one.
    tables.insert_element(element(12101, "replaced"));

    // Taken after all insertions, so it has to bring along the direct index as well as the
    // entries.
    TableSet copy(tables);
    tables = TableSet();  // the copy must not point into the original
    for (const Code code : {Code{63255}, Code{1300}, Code{99001}, Code{112101}}) {
        ASSERT_NE(copy.element(code), nullptr) << code;
        EXPECT_EQ(copy.element(code)->name, "e" + std::to_string(code));
    }
    EXPECT_EQ(copy.element(12101)->name, "replaced");
    // 001300 must not be taken for 001044, which shares its low 8 bits.
    EXPECT_EQ(copy.element(1044), nullptr);
    // The neighbour of a stored code must not be found. For the check above, 300 - 256 = 44 shows
    // how the two codes would meet in a one-byte entry.
    EXPECT_EQ(copy.element(12102), nullptr);
    // Elements and sequences are looked up apart: the code of a sequence is no element, and
    // further down the code of an element is no sequence.
    EXPECT_EQ(copy.element(301011), nullptr);
    ASSERT_NE(copy.sequence(301011), nullptr);
    EXPECT_EQ(copy.sequence(301011)->members.size(), 3u);
    ASSERT_NE(copy.sequence(399300), nullptr);
    EXPECT_EQ(copy.sequence(12101), nullptr);

    // After a move the lookups must work on the new object, for the replaced element as for the
    // sequence.
    TableSet moved(std::move(copy));
    EXPECT_EQ(moved.element(12101)->name, "replaced");
    EXPECT_EQ(moved.sequence(301011)->code, Code{301011});
}

}  // namespace
}  // namespace quorva
