// What both dump formats write of a value: the texts its descriptor gives
// (code, key, name, unit), its code meaning, its typed value. The texts of a
// descriptor and of a meaning are made once per table set, already quoted for
// the format, since the same few recur through every subset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "../data/typed_value.hpp"
#include "../data/value.hpp"
#include "../tables/table_set.hpp"
#include "dump.hpp"

namespace quorva {

class DumpTexts {
public:
    explicit DumpTexts(DumpFormat format) : format_(format) {}

    struct Descriptor {
        // Quoted for the format: "012101", "airTemperature", ...
        std::string code, key, name, unit;
        ValueType type;
        const CodeTable* meanings;
    };

    // The texts of `code` in `tables`; the table set of a call stays the
    // same from one call to the next for all values of a message.
    const Descriptor& descriptor(Code code, const TableSet& tables);

    // The quoted meaning of `value` (of a descriptor whose meanings are
    // `table`), or nullptr when it has none.
    const std::string* meaning(const DecodedValue& value, const CodeTable* table);

    // Appends the value as the format writes it: JSON null, a number or a
    // string; CSV an empty field, a number or a text field.
    void append_value(std::string& out, const TypedValue& value) const;

private:
    std::string quote(std::string_view text) const;

    DumpFormat format_;
    const TableSet* tables_ = nullptr;
    std::unordered_map<Code, Descriptor> descriptors_;
    std::unordered_map<const std::string*, std::string> meanings_;
};

// Whether every subset has the same value in `column` of compressed values:
// stored once, or stored alike for each.
bool same_in_every_subset(const DecodedValues& values, const DecodedValues::Column& column);

}  // namespace quorva
