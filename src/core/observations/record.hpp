// The record of one unit (a subset, mostly) and the rows it emits, as the
// generic observation reader builds them from the unit's values in order.
//
// Coordinates (elements of classes 00 to 09) form a stack of key names: a
// coordinate already on it cuts the stack back to just before itself, then is
// pushed; its level is the stack's height before the push. Any other value's
// level is the stack's height. Only tracked keys enter the record, an
// insertion-ordered map beside a list of levels starting at [0]. A tracked
// value at a level below the last one, or at the same level when its key is
// already in the record, is a repeat: the record is emitted, then its last
// inserted key and the last level are dropped while the value still repeats.
// The value then takes its key's place in the record (an existing key keeps
// its position) and its level is appended, even when it overwrote a key, so
// that after such an overwrite the two lists no longer pair up and later
// drops remove keys that were not the last to change. The end of the unit
// emits once more. A value that is not a coordinate and fails a filter on its
// key does not enter the record at all: the record keeps the key's earlier
// value (a later missing air temperature does not hide the first one).
//
// An emission adds a row when every key of `needs_value` is in the record and
// not missing, every filter's key is in the record, not missing and matches,
// and every key of `required` is in the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "query.hpp"
#include "rows.hpp"

namespace quorva {

class RecordWalker {
public:
    // Keys are the indices of the query's keys; coordinates that are not
    // tracked take ids from the query's key count on, one per name.
    RecordWalker(const ObservationQuery& query, ObservationRows& rows);

    void begin_unit();
    // A header key (or the message number): level 0, before any data value.
    void header(std::size_t key, const Cell& value) { put(key, 0, value); }
    // A data value of key `id`: a coordinate moves the stack; a tracked value
    // (id below the key count) enters the record.
    void value(std::size_t id, bool coordinate, const Cell& value) {
        std::size_t level = stack_.size();
        if (coordinate) {
            if (id >= in_stack_.size()) in_stack_.resize(id + 1, 0);
            if (const std::size_t place = in_stack_[id]; place != 0) cut_stack(place - 1);
            level = stack_.size();
            stack_.push_back(id);
            in_stack_[id] = stack_.size();
        }
        if (id < key_count_ && (coordinate || passes_filters(id, value))) put(id, level, value);
    }
    void end_unit() { emit(); }

private:
    // Inline, with the rare repeat out of line: it runs for every value.
    void put(std::size_t key, std::size_t level, const Cell& value) {
        if (repeats(key, level)) emit_repeated(key, level);
        if (cells_[key].state == CellState::absent) order_.push_back(key);
        cells_[key] = value;
        levels_.push_back(level);
    }
    bool repeats(std::size_t key, std::size_t level) const noexcept {
        return level < levels_.back() || (level == levels_.back() && cells_[key].state != CellState::absent);
    }
    // Emits the record, then drops its last keys while the value at `level` still repeats.
    void emit_repeated(std::size_t key, std::size_t level);
    bool passes_filters(std::size_t key, const Cell& value) const {
        if (!filtered_[key]) return true;
        for (const KeyFilter& filter : query_.filters)
            if (filter.key == key && !filter.matches(value)) return false;
        return true;
    }
    void emit();
    bool emits() const;
    // Drops the stack's entries from `size` on.
    void cut_stack(std::size_t size) {
        for (std::size_t i = size; i < stack_.size(); ++i) in_stack_[stack_[i]] = 0;
        stack_.resize(size);
    }

    const ObservationQuery& query_;
    ObservationRows& rows_;
    const std::size_t key_count_;
    std::vector<std::size_t> stack_;     // coordinate ids, each at most once
    std::vector<std::size_t> in_stack_;  // per id: 1 + its place in the stack, 0 if not in it
    std::vector<std::size_t> levels_;
    std::vector<std::size_t> order_;   // the record's keys in insertion order
    std::vector<Cell> cells_;          // per key; absent when not in the record
    std::vector<bool> filtered_;       // per key: whether a filter is on it
};

}  // namespace quorva
