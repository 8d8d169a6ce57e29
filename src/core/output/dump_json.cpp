#include "dump_json.hpp"

#include <unordered_set>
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

// A compressed message: one object whose entries of "values" are the one
// every subset has, or the list of one per subset, and of "meanings" the one
// every subset has, or the meaning of each of the column's values.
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
            append_values(out, c, descriptors[c]->type);
        }
        out += kMeanings;
        for (std::size_t c = 0; c < descriptors.size(); ++c) {
            if (c != 0) out += ", ";
            const CodeTable* table = descriptors[c]->meanings;
            if (same_meaning(c, table))
                append_meaning(out, texts_.meaning(values_.values[values_.columns[c].first], table));
            else
                append_meaning_table(out, c, *descriptors[c]);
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

    // The meanings of column `c` whose subsets' differ: an object from each
    // of its values (as its JSON text, "null" when missing) to the meaning,
    // in order of first appearance. A value has one meaning within a column,
    // and few values recur through many subsets.
    void append_meaning_table(std::string& out, std::size_t c, const DumpTexts::Descriptor& descriptor) {
        const DecodedValues::Column& column = values_.columns[c];
        seen_.clear();
        out += '{';
        for (std::size_t s = 0; s < values_.column_length; ++s) {
            const DecodedValue& value = values_.values[column.first + s];
            scratch_.clear();
            texts_.append_value(scratch_, typed_value(value, descriptor.type, values_));
            if (!seen_.insert(scratch_).second) continue;
            if (seen_.size() > 1) out += ", ";
            append_json_string(out, scratch_);
            out += ": ";
            append_meaning(out, texts_.meaning(value, descriptor.meanings));
        }
        out += '}';
    }

    // The values of column `c`: the one every subset has, else the list of them.
    void append_values(std::string& out, std::size_t c, ValueType type) {
        const DecodedValues::Column& column = values_.columns[c];
        if (same_in_every_subset(values_, column)) {
            texts_.append_value(out, typed_value(values_.values[column.first], type, values_));
            return;
        }
        out += '[';
        for (std::size_t s = 0; s < values_.column_length; ++s) {
            if (s != 0) out += ", ";
            texts_.append_value(out, typed_value(values_.values[column.first + s], type, values_));
        }
        out += ']';
    }

    DumpTexts& texts_;
    const TableSet& tables_;
    const DecodedValues& values_;
    std::string scratch_;
    std::unordered_set<std::string> seen_;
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
