/*
 * Stores rows as parallel columns and joins the tables built from separate runs. Each added row
 * takes the source set last, and its keys enter the order on first sight, guarded by a flag per
 * key. States, integers and reals are as long as the row list, while a column's texts may stay
 * empty. A failed message is undone through a mark taken before it, which covers both rows and key
 * order.
 */
#include "rows.hpp"

#include <limits>

#include "../data/typed_value.hpp"

namespace quorva {

void ObservationRows::note_order(std::size_t key) {
    if (seen_[key]) return;
    seen_[key] = true;
    order_.push_back(key);
}

void ObservationRows::add_row(std::span<const Cell> cells, std::span<const std::size_t> record_order) {
    const std::size_t row = size();
    for (std::size_t key = 0; key < columns_.size(); ++key) {
        ObservationColumn& column = columns_[key];
        const Cell& cell = cells[key];
        column.states.push_back(cell.state);
        column.integers.push_back(cell.integer);
        column.reals.push_back(cell.real);
        if (cell.state == CellState::text) {
            // Pads the earlier rows with blanks when this is the column's first text: at row 3,
            // three blanks go in before it.
            column.texts.resize(row);
            column.texts.push_back(display_text(cell.text));
        } else if (!column.texts.empty()) {
            column.texts.emplace_back();
        }
    }
    inputs_.push_back(input_);
    counts_.push_back(count_);
    // Once every key has been seen the order is complete.
    if (order_.size() < columns_.size())
        for (const std::size_t key : record_order) note_order(key);
}

bool ObservationRows::float_column(std::size_t key, std::vector<double>& out) const {
    const ObservationColumn& column = columns_[key];
    bool any_number = false;
    bool all_integers = true;
    for (const CellState state : column.states) {
        if (state == CellState::text) return false;
        any_number |= state == CellState::integer || state == CellState::real;
        all_integers &= state == CellState::integer;
    }
    // Integer, missing, real passes and gives a NaN in the middle; integer, integer does not, nor
    // does a column of missing values or one without rows.
    if (!any_number || all_integers) return false;
    out.resize(column.states.size());
    for (std::size_t row = 0; row < out.size(); ++row) {
        switch (column.states[row]) {
            case CellState::integer:
                out[row] = static_cast<double>(column.integers[row]);
                break;
            case CellState::real:
                out[row] = column.reals[row];
                break;
            default:
                out[row] = std::numeric_limits<double>::quiet_NaN();
                break;
        }
    }
    return true;
}

void ObservationRows::truncate(std::size_t rows) {
    if (rows >= size()) return;
    for (ObservationColumn& column : columns_) {
        column.states.resize(rows);
        column.integers.resize(rows);
        column.reals.resize(rows);
        // An empty texts must stay empty: resizing it regardless would fill a column that has no
        // texts with blanks.
        if (column.texts.size() > rows) column.texts.resize(rows);
    }
    inputs_.resize(rows);
    counts_.resize(rows);
}

void ObservationRows::roll_back(Mark mark) {
    truncate(mark.rows);
    // Needed even when truncate found no rows to drop. The flags are cleared while order_ still
    // names the keys; a flag left set would keep its key out of the order for good.
    for (std::size_t i = mark.keys; i < order_.size(); ++i) seen_[order_[i]] = false;
    if (mark.keys < order_.size()) order_.resize(mark.keys);
}

void ObservationRows::append(ObservationRows&& more) {
    // Having no rows is not enough, since truncate can leave keys in order_ that a takeover would
    // lose.
    if (size() == 0 && order_.empty()) {
        // Nothing to join: take the rows over whole, behind the failures so far.
        std::vector<ObservationFailure> earlier = std::move(failures_);
        *this = std::move(more);
        failures_.insert(failures_.begin(), std::make_move_iterator(earlier.begin()),
                         std::make_move_iterator(earlier.end()));
        return;
    }
    const std::size_t before = size();
    const std::size_t added = more.size();
    for (std::size_t key = 0; key < columns_.size(); ++key) {
        ObservationColumn& column = columns_[key];
        ObservationColumn& next = more.columns_[key];
        column.states.insert(column.states.end(), next.states.begin(), next.states.end());
        column.integers.insert(column.integers.end(), next.integers.begin(), next.integers.end());
        column.reals.insert(column.reals.end(), next.reals.begin(), next.reals.end());
        if (!next.texts.empty() || !column.texts.empty()) {
            // Gives the earlier rows blanks if this column had no texts yet. With 2 rows here and
            // 3 joining, texts ends at 5 whichever side held them.
            column.texts.resize(before);
            if (next.texts.empty())
                column.texts.resize(before + added);
            else
                column.texts.insert(column.texts.end(), std::make_move_iterator(next.texts.begin()),
                                    std::make_move_iterator(next.texts.end()));
        }
    }
    inputs_.insert(inputs_.end(), more.inputs_.begin(), more.inputs_.end());
    counts_.insert(counts_.end(), more.counts_.begin(), more.counts_.end());
    // Keys new to this table go behind those already known, in the order the joining rows had
    // them.
    if (order_.size() < columns_.size())
        for (const std::size_t key : more.order_) note_order(key);
    for (ObservationFailure& failure : more.failures_) failures_.push_back(std::move(failure));
}

}  // namespace quorva
