/*
 * Turns CSV rows into entries of one TableSet. Element rows are inserted one at a time as they are
 * read, while sequence rows are first gathered by code and inserted once their file has ended. The
 * public loader works through the element files before the sequence files, and both steps add to
 * the same set, which is returned by value.
 */
#include "wmo_csv.hpp"

#include <unordered_map>
#include <vector>

#include "csv.hpp"
#include "fields.hpp"

namespace quorva {
namespace {

constexpr CsvFormat kWmoCsv{',', false, true};

// Units are compared exactly, case included. A unit that is not listed, such as "m", falls through
// to "long".
std::string element_type_of(std::string_view unit) {
    if (unit == "Code table") return "code";
    if (unit == "Flag table") return "flags";
    if (unit == "CCITT IA5") return "string";
    return "long";
}

void load_table_b(TableSet& tables, const std::string& path) {
    const std::string content = read_csv_file(path);
    CsvReader reader(content, kWmoCsv);
    while (reader.next_row()) {
        const auto fields = reader.fields();
        // Column 7 is read below, so a row with fewer than eight columns is dropped before any
        // access.
        if (fields.size() < 8) continue;
        ElementDefinition element;
        element.code = parse_code(fields[2]);
        element.element_type = element_type_of(fields[4]);
        element.name = fields[3];
        element.unit = fields[4];
        element.scale = parse_i32(fields[5]);
        element.reference = parse_i64(fields[6]);
        element.width = parse_u16(fields[7]);
        tables.insert_element(std::move(element));
    }
}

void load_table_d(TableSet& tables, const std::string& path) {
    const std::string content = read_csv_file(path);
    CsvReader reader(content, kWmoCsv);
    // A sequence's rows need not be adjacent; within one file they form one
    // member list in row order. First-seen order keeps insertion predictable.
    std::unordered_map<Code, std::size_t> index_of;
    std::vector<SequenceDefinition> collected;
    while (reader.next_row()) {
        const auto fields = reader.fields();
        if (fields.size() < 6) continue;
        const Code code = parse_code(fields[2]);
        const Code member = parse_code(fields[5]);
        // try_emplace leaves an existing entry alone, so a repeated code yields its old index.
        // Codes A, B, A give indexes 0, 1, 0, and the third row's member joins A's list.
        const auto [found, added] = index_of.try_emplace(code, collected.size());
        if (added) collected.push_back(SequenceDefinition{code, {}});
        collected[found->second].members.push_back(member);
    }
    // A sequence defined again in a later file replaces the earlier one whole.
    for (SequenceDefinition& sequence : collected) tables.insert_sequence(std::move(sequence));
}

}  // namespace

TableSet from_bufr4_45_dir(const std::string& dir, const Rules& /*rules*/) {
    TableSet tables;
    for (const std::string& path : matching_files(dir, "BUFRCREX_TableB_en_", ".csv")) load_table_b(tables, path);
    for (const std::string& path : matching_files(dir, "BUFR_TableD_en_", ".csv")) load_table_d(tables, path);
    return tables;
}

}  // namespace quorva
