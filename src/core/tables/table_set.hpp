// The loaded BUFR tables: Table B elements, Table D sequences and code-table
// meanings, keyed by descriptor code, with what a lenient load had to work
// around. Loaders fill a table set; everything else only reads it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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
    TableSet() = default;
    // A copy points its direct lookups at its own entries; a move keeps the
    // entries (and so the pointers to them) where they are.
    TableSet(const TableSet& other)
        : elements_(other.elements_),
          sequences_(other.sequences_),
          code_tables_(other.code_tables_),
          warnings_(other.warnings_),
          missing_local_table_(other.missing_local_table_) {
        index_entries();
    }
    TableSet& operator=(const TableSet& other) {
        if (this != &other) *this = TableSet(other);
        return *this;
    }
    TableSet(TableSet&&) noexcept = default;
    TableSet& operator=(TableSet&&) noexcept = default;
    ~TableSet() = default;

    // Inserting under a present code replaces the stored entry whole.
    void insert_element(ElementDefinition element) {
        const Code code = element.code;
        index(element_index_, code, 0, &elements_.insert_or_assign(code, std::move(element)).first->second);
    }
    void insert_sequence(SequenceDefinition sequence) {
        const Code code = sequence.code;
        index(sequence_index_, code, 3, &sequences_.insert_or_assign(code, std::move(sequence)).first->second);
    }
    void insert_code_table(Code code, CodeTable table) { code_tables_.insert_or_assign(code, std::move(table)); }

    // Decoding looks an entry up for every value, so lookups go through a direct
    // index rather than the hash maps.
    const ElementDefinition* element(Code code) const noexcept {
        return has_code_slot(code, 0) ? found_in(element_index_, code) : found_in(elements_, code);
    }
    const SequenceDefinition* sequence(Code code) const noexcept {
        return has_code_slot(code, 3) ? found_in(sequence_index_, code) : found_in(sequences_, code);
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
    // One slot per code of one F (descriptor.hpp).
    template <typename Entry>
    using DirectIndex = std::unique_ptr<std::array<const Entry*, kCodeSlots>>;

    template <typename Entry>
    static void index(DirectIndex<Entry>& index, Code code, Code f, const Entry* entry) {
        if (!has_code_slot(code, f)) return;
        if (!index) index = std::make_unique<std::array<const Entry*, kCodeSlots>>();
        (*index)[code_slot(code)] = entry;
    }
    template <typename Entry>
    static const Entry* found_in(const DirectIndex<Entry>& index, Code code) noexcept {
        return index ? (*index)[code_slot(code)] : nullptr;
    }
    template <typename Entry>
    static const Entry* found_in(const std::unordered_map<Code, Entry>& map, Code code) noexcept {
        const auto found = map.find(code);
        return found == map.end() ? nullptr : &found->second;
    }
    void index_entries() {
        for (const auto& [code, element] : elements_) index(element_index_, code, 0, &element);
        for (const auto& [code, sequence] : sequences_) index(sequence_index_, code, 3, &sequence);
    }

    const std::string& missing_local_table_for(Code code) const noexcept {
        static const std::string none;
        return is_local_code(code) ? missing_local_table_ : none;
    }

    std::unordered_map<Code, ElementDefinition> elements_;
    std::unordered_map<Code, SequenceDefinition> sequences_;
    std::unordered_map<Code, CodeTable> code_tables_;
    std::vector<std::string> warnings_;
    std::string missing_local_table_;
    DirectIndex<ElementDefinition> element_index_;
    DirectIndex<SequenceDefinition> sequence_index_;
};

}  // namespace quorva
