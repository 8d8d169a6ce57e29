/*
 * Reads one ecCodes table directory into a table set. Element rows go from the CSV reader through
 * the field parsers into Table B entries, sequence entries are gathered over one or more lines
 * before they are parsed, and each code table file becomes one figure-to-meaning map. The loaders
 * share nothing but the caller's set, where inserting under a present code replaces the entry, so
 * a second directory loaded into the same set overlays the first. Malformed fields throw
 * BufrError, and whatever was inserted before the throw stays in the caller's set.
 */
#include "eccodes.hpp"

#include "../error.hpp"
#include "../file.hpp"
#include "../text.hpp"
#include "csv.hpp"
#include "fields.hpp"
#include "lines.hpp"

namespace quorva {
namespace {

std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

// One complete entry of sequence.def: `"code" = [member, member, ...]`.
void load_sequence_entry(TableSet& tables, std::string_view entry) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) return;  // not an entry at all
    SequenceDefinition sequence;
    // The quotes come off here before parse_code trims again, so blanks inside the quotes are
    // accepted too: `" 301001 "` becomes 301001.
    sequence.code = parse_code(strip_quotes(trim_whitespace(entry.substr(0, equals))));
    const std::string_view body = entry.substr(equals + 1);
    const std::size_t open = body.find('[');
    const std::size_t close = body.find(']');
    // A ']' before the '[' is as malformed as a missing bracket.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        throw BufrError::table(std::string(entry));
    std::string_view list = body.substr(open + 1, close - open - 1);
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view piece = trim_whitespace(list.substr(0, comma));
        // Without a further comma, substr above has taken the whole rest and the list is emptied,
        // which ends the loop.
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        // Empty pieces are passed over, so a trailing comma does no harm: `[001001, 001002, ]`
        // gives the two members 1001 and 1002, and `[]` gives a sequence without members.
        if (!piece.empty()) sequence.members.push_back(parse_code(piece));
    }
    tables.insert_sequence(std::move(sequence));
}

}  // namespace

void load_eccodes_element_table(TableSet& tables, const std::string& path, const Rules& rules) {
    // The 8 BUFR columns come first; the 3 CREX columns after them are never read.
    constexpr std::size_t kBufrColumns = 8;
    const bool lenient = rules.lenient_tables;
    const std::string content = read_csv_file(path);
    CsvReader reader(content, CsvFormat{'|', true, false, lenient ? kBufrColumns : 0});
    // Hand-written local tables sometimes leave a blank after a number.
    const auto number = [lenient](std::string_view field) { return lenient ? trim_whitespace(field) : field; };
    while (reader.next_row()) {
        const auto fields = reader.fields();
        // Guards the fixed indexes 0 to 7 below; a shorter row is skipped without an error.
        if (fields.size() < kBufrColumns) continue;
        ElementDefinition element;
        element.code = parse_code(fields[0]);
        element.abbreviation = fields[1];
        element.element_type = fields[2];
        element.name = fields[3];
        element.unit = fields[4];
        element.scale = parse_i32(number(fields[5]));
        element.reference = parse_i64(number(fields[6]));
        element.width = parse_u16(number(fields[7]));
        tables.insert_element(std::move(element));
    }
    // The second condition keeps a table quiet when it has just the 8 BUFR columns throughout,
    // since no CREX columns are then lacking.
    if (reader.short_rows() != 0 && reader.field_count() > kBufrColumns)
        tables.add_warning("element table " + utf8_lossy(path) + " has " + std::to_string(reader.short_rows()) +
                           " rows of " + std::to_string(kBufrColumns) + " fields among rows of " +
                           std::to_string(reader.field_count()) + "; they were read without the CREX columns");
}

void load_eccodes_sequence_def(TableSet& tables, const std::string& path) {
    const std::string text = read_utf8_file(path);
    // An entry runs from its first line to the line holding its first ']'.
    std::string pending;
    for_each_content_line(text, [&](std::string_view line) {
        // An entry that opens and closes on one line is parsed straight from the file text,
        // without a copy.
        if (pending.empty() && line.find(']') != std::string_view::npos) {
            load_sequence_entry(tables, line);
            return;
        }
        // The blank keeps the last number of one line and the first of the next apart. `"301001" =
        // [001001,` followed by `001002 ]` is parsed as `"301001" = [001001, 001002 ]`.
        if (!pending.empty()) pending += ' ';
        pending += line;
        if (line.find(']') != std::string_view::npos) {
            load_sequence_entry(tables, pending);
            pending.clear();
        }
    });
    // An entry never closed by ']' is dropped.
}

void load_eccodes_code_tables(TableSet& tables, const std::string& dir) {
    std::string text;
    // Paths come sorted by name bytes, so the result is repeatable when two stems give the same
    // code: 001001.table is read before 1001.table, and the latter's table replaces the former's.
    for (const std::string& path : matching_files(dir, "", ".table")) {
        const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
        // The stem is the name without its final extension; a name that is
        // only a dot and an extension is its own stem.
        const std::size_t dot = name.rfind('.');
        const std::string_view stem = dot == 0 ? name : name.substr(0, dot);
        if (!is_valid_utf8(stem)) continue;
        // A stem that is not a number throws and so ends the whole load; "001003" gives code 1003.
        const Code code = parse_code(stem);

        if (const int error_number = read_file(path, text); error_number != 0) throw BufrError::io(error_number);
        if (!is_valid_utf8(text)) throw BufrError::io("stream did not contain valid UTF-8");

        CodeTable figures;
        for_each_content_line(text, [&](std::string_view line) {
            std::string_view rest = line;
            const std::string_view figure = next_word(rest);
            // Lines of fewer than three words are left out before the figure is parsed, so a bad
            // figure on such a line does not throw.
            if (next_word(rest).empty()) return;  // the second word is never read
            std::string meaning;
            meaning.reserve(rest.size());
            // Rejoining word by word turns each run of whitespace into one blank: the line `3 3
            // Reserved   value` stores "Reserved value" under figure 3.
            for (std::string_view word = next_word(rest); !word.empty(); word = next_word(rest)) {
                if (!meaning.empty()) meaning += ' ';
                meaning += word;
            }
            if (meaning.empty()) return;
            // A figure given twice in one file keeps its last meaning.
            figures.insert_or_assign(parse_code_figure(figure), std::move(meaning));
        });
        tables.insert_code_table(code, std::move(figures));
    }
}

void load_eccodes_dir(TableSet& tables, const std::string& dir, const Rules& rules) {
    load_eccodes_element_table(tables, join_path(dir, "element.table"), rules);
    load_eccodes_sequence_def(tables, join_path(dir, "sequence.def"));
    const std::string code_tables = join_path(dir, "codetables");
    // The check makes the directory optional; listing a directory that cannot be opened would
    // throw.
    if (path_exists(code_tables)) load_eccodes_code_tables(tables, code_tables);
}

// The set is local here, so a failed load leaves nothing half filled behind.
TableSet from_eccodes_dir(const std::string& dir, const Rules& rules) {
    TableSet tables;
    load_eccodes_dir(tables, dir, rules);
    return tables;
}

}  // namespace quorva
