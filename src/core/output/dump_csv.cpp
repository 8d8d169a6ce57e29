/*
 * Turns one message's decoded values into CSV rows appended to the caller's string. Values without
 * columns are walked through each subset's range; values in columns take two passes, linked by a
 * flag per column that says whether the first pass has already written it. Both ways build their
 * rows in one helper, which takes the descriptor's texts from the DumpTexts passed in.
 */
#include "dump_csv.hpp"

#include <vector>

#include "dump_text.hpp"

namespace quorva {
namespace {

// One row: head, subset (0: empty, every subset), then the value's fields.
void append_row(std::string& out, DumpTexts& texts, const DumpInput& input, const DecodedValues& values,
                std::size_t subset, const DecodedValue& value) {
    const DumpTexts::Descriptor& descriptor = texts.descriptor(value.descriptor(), *input.tables);
    // The head ends in a comma of its own, so the subset follows it directly.
    out += input.head;
    if (subset != 0) append_integer(out, static_cast<std::int64_t>(subset));
    out += ',';
    out += descriptor.code;
    out += ',';
    out += descriptor.name;
    out += ',';
    texts.append_value(out, typed_value(value, descriptor.type, values));
    out += ',';
    out += descriptor.unit;
    out += ',';
    // Without a meaning the field stays empty but keeps its commas, so later fields do not shift.
    if (const std::string* meaning = texts.meaning(value, descriptor.meanings)) out += *meaning;
    out += ',';
    out += descriptor.key;
    out += '\n';
}

}  // namespace

void append_csv_rows(std::string& out, DumpTexts& texts, const DumpInput& input, const DecodedValues& values) {
    if (values.column_length == 0) {
        for (std::size_t i = 0; i < input.header->number_of_subsets; ++i) {
            const ValueRange range = subset_range(values, i);
            for (std::size_t v = range.begin; v < range.end; ++v) append_row(out, texts, input, values, i + 1, values.at(v));
        }
        return;
    }
    // The values every subset shares first, once each, then subset by subset.
    std::vector<bool> same(values.columns.size());
    for (std::size_t c = 0; c < values.columns.size(); ++c) {
        const DecodedValues::Column& column = values.columns[c];
        same[c] = same_in_every_subset(values, column);
        if (same[c]) append_row(out, texts, input, values, 0, values.values[column.first]);
    }
    // A column's values lie side by side, one per subset: with `first` 6, subset 3 (s = 2) is at
    // index 8.
    for (std::size_t s = 0; s < values.column_length; ++s)
        for (std::size_t c = 0; c < values.columns.size(); ++c)
            if (!same[c]) append_row(out, texts, input, values, s + 1, values.values[values.columns[c].first + s]);
}

}  // namespace quorva
