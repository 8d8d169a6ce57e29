// The rows of an observation table as columns: for every tracked key, one
// state per row and the row's number or text; for every row, the input and
// message it came from. Rows are added a message at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "query.hpp"

namespace quorva {

struct ObservationColumn {
    std::vector<CellState> states;
    std::vector<std::int64_t> integers;  // every row; meaningful where the state is integer
    std::vector<double> reals;           // every row; meaningful where the state is real
    std::vector<std::string> texts;      // empty until some row holds a text, then every row
};

struct ObservationFailure {
    std::size_t input = 0;
    std::size_t count = 0;  // 1-based message number in its input; 0: the input itself
    std::string text;
};

class ObservationRows {
public:
    explicit ObservationRows(std::size_t keys = 0) : columns_(keys), seen_(keys, false) {}

    std::size_t size() const noexcept { return inputs_.size(); }
    std::size_t key_count() const noexcept { return columns_.size(); }
    const ObservationColumn& column(std::size_t key) const noexcept { return columns_[key]; }
    // The keys in the order they first appear in the rows (within a row, in
    // the record's order).
    const std::vector<std::size_t>& order() const noexcept { return order_; }
    const std::vector<std::int32_t>& inputs() const noexcept { return inputs_; }
    const std::vector<std::int64_t>& counts() const noexcept { return counts_; }
    const std::vector<ObservationFailure>& failures() const noexcept { return failures_; }

    // A key's values as the float64 column pandas makes of them: each row's
    // number, NaN where it has none. False (and `out` untouched) when pandas
    // makes another type: every row an integer (int64), or some row a text or
    // no row a number (objects).
    bool float_column(std::size_t key, std::vector<double>& out) const;

    // The message the rows added from now on come from: `input`'s message `count`.
    void set_source(std::size_t input, std::size_t count) noexcept {
        input_ = static_cast<std::int32_t>(input);
        count_ = static_cast<std::int64_t>(count);
    }
    // A row of `cells` (one per key), keys in the record in `record_order`.
    void add_row(std::span<const Cell> cells, std::span<const std::size_t> record_order);
    // Drops the rows from `rows` on; the order of keys stays.
    void truncate(std::size_t rows);

    // How far the rows and the order of keys have come, to go back to.
    struct Mark {
        std::size_t rows;
        std::size_t keys;
    };
    Mark mark() const noexcept { return {size(), order_.size()}; }
    // Drops the rows added since `mark`, and the keys they brought into the order.
    void roll_back(Mark mark);

    // Appends the rows that follow these.
    void append(ObservationRows&& more);
    void add_failure(ObservationFailure failure) { failures_.push_back(std::move(failure)); }

private:
    void note_order(std::size_t key);

    std::vector<ObservationColumn> columns_;
    std::vector<bool> seen_;
    std::vector<std::size_t> order_;
    std::vector<std::int32_t> inputs_;
    std::vector<std::int64_t> counts_;
    std::vector<ObservationFailure> failures_;
    std::int32_t input_ = 0;
    std::int64_t count_ = 0;
};

}  // namespace quorva
