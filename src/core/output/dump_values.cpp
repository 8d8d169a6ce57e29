/*
 * Turns descriptors, code meanings and typed values into text quoted for one dump format.
 * Descriptor texts and meanings are kept in two maps that belong to the table set last passed to
 * descriptor(), the one method that empties them, so a new set must go through descriptor() before
 * meaning() is asked about its values. append_value() uses neither map and writes straight to the
 * output.
 */
#include "dump_values.hpp"

#include "../descriptor.hpp"
#include "../text.hpp"
#include "dump_text.hpp"

namespace quorva {

std::string DumpTexts::quote(std::string_view text) const {
    // Table texts are shown as Python reads them: invalid UTF-8 replaced.
    const std::string utf8 = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
    std::string out;
    if (format_ == DumpFormat::json)
        append_json_string(out, utf8);
    else
        append_csv_field(out, utf8);
    return out;
}

const DumpTexts::Descriptor& DumpTexts::descriptor(Code code, const TableSet& tables) {
    // Sets are told apart by address. Both maps are emptied together, because descriptors hold a
    // code table pointer and meanings are keyed by the address of their string, and neither may
    // outlast the set it came from.
    if (&tables != tables_) {
        descriptors_.clear();
        meanings_.clear();
        tables_ = &tables;
    }
    auto found = descriptors_.find(code);
    if (found == descriptors_.end()) {
        const ValueDescription description = describe_value(code, tables);
        Descriptor texts{quote(format_code(code)), quote(description.key),  quote(description.name),
                         quote(description.unit),  description.type,       description.meanings};
        found = descriptors_.emplace(code, std::move(texts)).first;
    }
    // An unordered_map keeps its elements in place when it rehashes, so this reference holds
    // through later insertions, until a change of table set clears the map.
    return found->second;
}

const std::string* DumpTexts::meaning(const DecodedValue& value, const CodeTable* table) {
    const std::string* meaning = value_meaning(value, table);
    if (meaning == nullptr) return nullptr;
    auto found = meanings_.find(meaning);
    if (found == meanings_.end()) found = meanings_.emplace(meaning, quote(*meaning)).first;
    return &found->second;
}

void DumpTexts::append_value(std::string& out, const TypedValue& value) const {
    const bool json = format_ == DumpFormat::json;
    switch (value.kind) {
        case TypedValue::Kind::integer:
            append_integer(out, value.integer);
            return;
        case TypedValue::Kind::real:
            // A real 3.0 is written as 3.0 in JSON but as 3 in CSV.
            if (json)
                append_json_float(out, value.real);
            else
                append_number_text(out, value.real);
            return;
        case TypedValue::Kind::text: {
            const std::string text = display_text(value.text);
            if (json)
                append_json_string(out, text);
            else
                append_csv_field(out, text);
            return;
        }
        case TypedValue::Kind::missing:
            if (json) out += "null";
            return;
    }
}

bool same_in_every_subset(const DecodedValues& values, const DecodedValues::Column& column) {
    if (column.shared) return true;
    const DecodedValue& first = values.values[column.first];
    for (std::size_t s = 1; s < values.column_length; ++s) {
        const DecodedValue& value = values.values[column.first + s];
        // Form is compared before content, so that the comparison below reads the same kind of
        // value on both sides.
        if (value.has_text() != first.has_text() || value.has_raw() != first.has_raw() ||
            value.has_raw_value() != first.has_raw_value())
            return false;
        if (value.has_text() ? values.text_of(value) != values.text_of(first)
                             : value.raw() != first.raw() || (value.has_raw_value() &&
                                                               value.raw_value() != first.raw_value()))
            return false;
    }
    return true;
}

}  // namespace quorva
