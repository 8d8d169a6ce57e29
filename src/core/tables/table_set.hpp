// The loaded BUFR tables: Table B elements, Table D sequences and code-table
// meanings, keyed by descriptor code. Loaders fill a table set; everything else
// only reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "../descriptor.hpp"

namespace quorva {

struct ElementDefinition {
    Code code = 0;
    std::string abbreviation;
    std::string element_type;
    std::string name;
    std::string unit;
    std::int32_t scale = 0;
    std::int64_t reference = 0;
    std::uint16_t width = 0;
};

struct SequenceDefinition {
    Code code = 0;
    std::vector<Code> members;
};

// Code figure -> meaning, for one descriptor.
using CodeTable = std::unordered_map<std::uint64_t, std::string>;

class TableSet {
public:
    // Inserting under a present code replaces the stored entry whole.
    void insert_element(ElementDefinition element) { elements_.insert_or_assign(element.code, std::move(element)); }
    void insert_sequence(SequenceDefinition sequence) {
        sequences_.insert_or_assign(sequence.code, std::move(sequence));
    }
    void insert_code_table(Code code, CodeTable table) { code_tables_.insert_or_assign(code, std::move(table)); }

    const ElementDefinition* element(Code code) const noexcept {
        const auto found = elements_.find(code);
        return found == elements_.end() ? nullptr : &found->second;
    }
    const SequenceDefinition* sequence(Code code) const noexcept {
        const auto found = sequences_.find(code);
        return found == sequences_.end() ? nullptr : &found->second;
    }
    // The meaning of a whole raw value; flag tables are not split into bits.
    const std::string* code_meaning(Code code, std::uint64_t value) const noexcept {
        return meaning_in(code_table(code), value);
    }
    // nullptr when the code has no table.
    const CodeTable* code_table(Code code) const noexcept {
        const auto table = code_tables_.find(code);
        return table == code_tables_.end() ? nullptr : &table->second;
    }
    static const std::string* meaning_in(const CodeTable* table, std::uint64_t value) noexcept {
        if (table == nullptr) return nullptr;
        const auto meaning = table->find(value);
        return meaning == table->end() ? nullptr : &meaning->second;
    }

    std::size_t element_count() const noexcept { return elements_.size(); }
    std::size_t sequence_count() const noexcept { return sequences_.size(); }

private:
    std::unordered_map<Code, ElementDefinition> elements_;
    std::unordered_map<Code, SequenceDefinition> sequences_;
    std::unordered_map<Code, CodeTable> code_tables_;
};

}  // namespace quorva
