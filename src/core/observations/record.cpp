/*
 * Keeps one unit's record from reset to final emission, adding a row to the shared rows whenever a
 * repeat or the unit's end finds the query's conditions met.
 */
#include "record.hpp"

namespace quorva {

RecordWalker::RecordWalker(const ObservationQuery& query, ObservationRows& rows)
    : query_(query), rows_(rows), key_count_(query.keys.size()), cells_(query.keys.size()),
      filtered_(query.keys.size(), false) {
    for (const KeyFilter& filter : query.filters) filtered_[filter.key] = true;
    levels_.reserve(64);
    order_.reserve(key_count_);
}

void RecordWalker::begin_unit() {
    // Only keys listed in order_ can have a filled cell, so resetting those leaves every cell
    // absent.
    for (const std::size_t key : order_) cells_[key] = Cell{};
    order_.clear();
    cut_stack(0);
    levels_.assign(1, 0);
}

void RecordWalker::emit_repeated(std::size_t key, std::size_t level) {
    emit();
    // levels_ starts one entry longer than order_ and stays at least that much longer, so its
    // back() exists even once order_ is empty. With levels 0, 1, 2 and keys a, b, an absent key at
    // level 1 drops only b.
    while (!order_.empty() && repeats(key, level)) {
        cells_[order_.back()] = Cell{};
        order_.pop_back();
        levels_.pop_back();
    }
}

bool RecordWalker::emits() const {
    for (const std::size_t key : query_.needs_value) {
        const CellState state = cells_[key].state;
        if (state == CellState::absent || state == CellState::missing) return false;
    }
    for (const std::size_t key : query_.required)
        if (cells_[key].state == CellState::absent) return false;
    // The filters last: they cost the most.
    for (const KeyFilter& filter : query_.filters)
        if (!filter.matches(cells_[filter.key])) return false;
    return true;
}

void RecordWalker::emit() {
    if (emits()) rows_.add_row(cells_, order_);
}

}  // namespace quorva
