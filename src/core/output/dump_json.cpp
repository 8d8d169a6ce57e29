#include "dump_json.hpp"

#include <vector>

#include "dump_text.hpp"

namespace quorva {
namespace {

// The members of a subset's object, in order: lists of the same length.
constexpr std::string_view kDescriptors = "{\"descriptors\": [";
constexpr std::string_view kKeys = "], \"keys\": [";
constexpr std::string_view kNames = "], \"names\": [";
constexpr std::string_view kUnits = "], \"units\": [";
constexpr std::string_view kValues = "], \"values\": [";
constexpr std::string_view kMeanings = "], \"meanings\": [";
constexpr std::string_view kEnd = "]}";

using Descriptors = std::vector<const DumpTexts::Descriptor*>;

// The lists of the descriptors' own texts: descriptors, keys, names, units.
void append_layout(std::string& out, const Descriptors& descriptors) {
    using Member = std::string DumpTexts::Descriptor::*;
    constexpr std::pair<std::string_view, Member> members[] = {{kDescriptors, &DumpTexts::Descriptor::code},
                                                               {kKeys, &DumpTexts::Descriptor::key},
                                                               {kNames, &DumpTexts::Descriptor::name},
                                                               {kUnits, &DumpTexts::Descriptor::unit}};
    for (const auto& [start, member] : members) {
        out += start;
        for (std::size_t i = 0; i < descriptors.size(); ++i) {
            if (i != 0) out += ", ";
            out += descriptors[i]->*member;
        }
    }
}

void append_meaning(std::string& out, const std::string* meaning) {
    if (meaning == nullptr)
        out += "null";
    else
        out += *meaning;
}

void append_subset(std::string& out, DumpTexts& texts, const TableSet& tables, const DecodedValues& values,
                   ValueRange range, Descriptors& descriptors) {
    descriptors.clear();
    for (std::size_t i = range.begin; i < range.end; ++i)
        descriptors.push_back(&texts.descriptor(values.at(i).descriptor(), tables));
    append_layout(out, descriptors);
    out += kValues;
    for (std::size_t i = range.begin; i < range.end; ++i) {
        if (i != range.begin) out += ", ";
        texts.append_value(out, typed_value(values.at(i), descriptors[i - range.begin]->type, values));
    }
    out += kMeanings;
    for (std::size_t i = range.begin; i < range.end; ++i) {
        if (i != range.begin) out += ", ";
        append_meaning(out, texts.meaning(values.at(i), descriptors[i - range.begin]->meanings));
    }
    out += kEnd;
}

// A compressed message: one object whose entries of "values" and "meanings"
// are each the one every subset has, or the list of one per subset.
class CompressedColumns {
public:
    CompressedColumns(DumpTexts& texts, const TableSet& tables, const DecodedValues& values)
        : texts_(texts), tables_(tables), values_(values) {}

    void append(std::string& out) {
        Descriptors descriptors;
        for (const DecodedValues::Column& column : values_.columns)
            descriptors.push_back(&texts_.descriptor(values_.values[column.first].descriptor(), tables_));
        append_layout(out, descriptors);
        out += kValues;
        for (std::size_t c = 0; c < descriptors.size(); ++c) {
            if (c != 0) out += ", ";
            const bool same = same_in_every_subset(values_, values_.columns[c]);
            append_entry(out, c, same, [&](std::string& text, const DecodedValue& value) {
                texts_.append_value(text, typed_value(value, descriptors[c]->type, values_));
            });
        }
        out += kMeanings;
        for (std::size_t c = 0; c < descriptors.size(); ++c) {
            if (c != 0) out += ", ";
            const CodeTable* table = descriptors[c]->meanings;
            append_entry(out, c, same_meaning(c, table), [&](std::string& text, const DecodedValue& value) {
                append_meaning(text, texts_.meaning(value, table));
            });
        }
        out += kEnd;
    }

private:
    // Whether every subset's value in column `c` has the same meaning (or none).
    bool same_meaning(std::size_t c, const CodeTable* table) const {
        const DecodedValues::Column& column = values_.columns[c];
        if (table == nullptr || same_in_every_subset(values_, column)) return true;
        const std::string* first = value_meaning(values_.values[column.first], table);
        for (std::size_t s = 1; s < values_.column_length; ++s)
            if (value_meaning(values_.values[column.first + s], table) != first) return false;
        return true;
    }

    // The entry of column `c`: its one text when every subset has the same
    // (`same`), else the list of them.
    template <class Render>
    void append_entry(std::string& out, std::size_t c, bool same, Render&& render) {
        const DecodedValues::Column& column = values_.columns[c];
        if (same) {
            render(out, values_.values[column.first]);
            return;
        }
        out += '[';
        for (std::size_t s = 0; s < values_.column_length; ++s) {
            if (s != 0) out += ", ";
            render(out, values_.values[column.first + s]);
        }
        out += ']';
    }

    DumpTexts& texts_;
    const TableSet& tables_;
    const DecodedValues& values_;
};

}  // namespace

void append_json_record(std::string& out, DumpTexts& texts, const DumpInput& input, const DecodedValues* values,
                        std::string_view error) {
    out += values == nullptr ? input.failed_head : input.head;
    out += ", \"error\": ";
    if (values == nullptr) {
        append_json_string(out, error);
        out += '}';
        return;
    }
    out += "null";
    if (input.header->compressed_data) {
        out += ", \"columns\": ";
        CompressedColumns(texts, *input.tables, *values).append(out);
        out += '}';
        return;
    }
    out += ", \"subsets\": [";
    Descriptors descriptors;
    for (std::size_t i = 0; i < input.header->number_of_subsets; ++i) {
        if (i != 0) out += ", ";
        append_subset(out, texts, *input.tables, *values, subset_range(*values, i), descriptors);
    }
    out += "]}";
}

}  // namespace quorva
