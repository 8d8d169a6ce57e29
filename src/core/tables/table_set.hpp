// The loaded BUFR tables: Table B elements, Table D sequences and code-table
// meanings, keyed by descriptor code, with what a lenient load had to work
// around. Loaders fill a table set; everything else only reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "../descriptor.hpp"
#include "../error.hpp"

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

// Codes that WMO leaves to centres' local tables: classes 48 to 63, and
// entries 192 to 255 of every class.
constexpr bool is_local_code(Code code) noexcept { return code_x(code) >= 48 || code_y(code) >= 192; }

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

    // What a lenient load worked around, one text each (no file prefix), in the
    // order met; empty after a strict load.
    const std::vector<std::string>& warnings() const noexcept { return warnings_; }
    void add_warning(std::string text) { warnings_.push_back(std::move(text)); }

    // The local table directory a lenient load looked for and did not find;
    // empty when none was missing.
    const std::string& missing_local_table() const noexcept { return missing_local_table_; }
    void set_missing_local_table(std::string path) { missing_local_table_ = std::move(path); }

    // The errors for a code found in neither table. A local code met while the
    // local tables were missing names the directory looked for, since that is
    // where the definition would have come from.
    BufrError missing_element_error(Code code) const {
        return BufrError::missing_element(code, missing_local_table_for(code));
    }
    BufrError missing_sequence_error(Code code) const {
        return BufrError::missing_sequence(code, missing_local_table_for(code));
    }

private:
    const std::string& missing_local_table_for(Code code) const noexcept {
        static const std::string none;
        return is_local_code(code) ? missing_local_table_ : none;
    }

    std::unordered_map<Code, ElementDefinition> elements_;
    std::unordered_map<Code, SequenceDefinition> sequences_;
    std::unordered_map<Code, CodeTable> code_tables_;
    std::vector<std::string> warnings_;
    std::string missing_local_table_;
};

}  // namespace quorva
