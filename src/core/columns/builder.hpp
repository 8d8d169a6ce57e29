// Turns decoded messages into columns (column_set.hpp), message after message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "../data/value.hpp"
#include "../tables/table_set.hpp"
#include "column_set.hpp"

namespace quorva {

struct ColumnOptions {
    bool wide = true;
    bool long_rows = false;
    // The most rows a chunk of uncompressed subsets gathers before the next
    // starts: a bound on the memory that growing a chunk moves.
    std::size_t chunk_rows = 65536;
    // When set, only these keys get wide columns (every rank of each); the
    // rows' layouts still name every key.
    std::shared_ptr<const std::unordered_set<std::string>> wide_keys;
};

class ColumnBuilder {
public:
    explicit ColumnBuilder(ColumnOptions options = {});
    ~ColumnBuilder();
    ColumnBuilder(ColumnBuilder&&) noexcept;
    ColumnBuilder& operator=(ColumnBuilder&&) noexcept;

    // Adds the values of message `message` (its index in the input). Their
    // memory is released as they are read, so that a message is never held
    // twice over. `tables` gives their keys and types; it must outlive the
    // builder, which remembers what it read there.
    void add(std::int64_t message, DecodedValues&& values, const TableSet& tables);
    void add_failure(std::int64_t message, std::string text);

    ColumnSet finish() &&;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Appends `later`, the columns of messages that follow those of `into`:
// chunks of uncompressed subsets merge up to `options.chunk_rows`, keys
// are renumbered into `into`'s dictionary.
void append_columns(ColumnSet& into, ColumnSet&& later, const ColumnOptions& options);

}  // namespace quorva
