/*
 * Decodes messages on several workers and gathers their values into one ColumnSet, in two ways.
 * decode_to_columns cuts the input into batches, builds a set for each and appends the sets in
 * batch order. decode_inputs_to_columns has its jobs decode single messages, while one builder,
 * filled as the outcomes are consumed, makes the columns next to a record per message. In both, a
 * BufrError from decoding becomes that message's failure and the rest go on.
 */
#include "decode_columns.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "../data/decode.hpp"
#include "../error.hpp"
#include "../interrupt.hpp"
#include "../parallel.hpp"

namespace quorva {
namespace {

// Batches hold contiguous runs of messages: thousands of small messages must
// not cost a hand-off between threads each. About eight batches per worker
// keep the workers evenly busy when messages differ in size.
constexpr std::size_t kBatchesPerWorker = 8;
// Below this much data a batch decodes faster than a hand-off costs.
constexpr std::size_t kMinBatchBytes = std::size_t{32} << 10;

// Half-open: `end` is one past the last message.
struct Batch {
    std::size_t begin;
    std::size_t end;
};

constexpr unsigned kMostWorkers = 256;

std::vector<Batch> make_batches(std::span<const MessageInput> inputs, unsigned workers) {
    std::vector<Batch> batches;
    if (inputs.empty()) return batches;
    if (workers <= 1) {
        batches.push_back({0, inputs.size()});
        return batches;
    }
    std::size_t total = 0;
    for (const MessageInput& input : inputs) total += input.data.size();
    // With 4 workers, 64 MiB of input gives a target of 2 MiB; 512 KiB would give 16 KiB and is
    // raised to the minimum of 32 KiB.
    const std::size_t target = std::max(kMinBatchBytes, total / (std::size_t{workers} * kBatchesPerWorker));
    std::size_t begin = 0;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        bytes += inputs[i].data.size();
        // The message that reaches the target still joins the batch, so none is split. The last
        // message closes its batch whatever the size, or the tail would be lost.
        if (bytes >= target || i + 1 == inputs.size()) {
            batches.push_back({begin, i + 1});
            begin = i + 1;
            bytes = 0;
        }
    }
    return batches;
}

ColumnSet decode_batch(std::span<const MessageInput> inputs, const ColumnOptions& options, const Rules& rules) {
    ColumnBuilder builder(options);
    for (const MessageInput& input : inputs) {
        poll_interrupt();
        // Only the decoding's own failures belong to the message; running out
        // of memory or being stopped ends the whole call.
        DecodedValues values;
        try {
            values = decode_values_for_columns(*input.header, *input.tables, input.header->section4_data(input.data),
                                               rules);
        } catch (const BufrError& error) {
            builder.add_failure(input.index, error.display());
            continue;
        }
        // Outside the try, so that an exception from building columns is not recorded as the
        // message's failure.
        builder.add(input.index, std::move(values), *input.tables);
    }
    return std::move(builder).finish();
}

}  // namespace

ColumnSet decode_to_columns(std::span<const MessageInput> inputs, const ColumnOptions& options, const Rules& rules,
                            unsigned workers) {
    // More threads than this only cost their stacks.
    workers = std::min(workers, kMostWorkers);
    const std::vector<Batch> batches = make_batches(inputs, workers);
    ColumnSet columns;
    run_in_order(
        batches.size(), workers,
        [&](std::size_t batch) {
            return decode_batch(inputs.subspan(batches[batch].begin, batches[batch].end - batches[batch].begin),
                                options, rules);
        },
        [&](std::size_t batch, JobOutcome<ColumnSet>&& outcome) {
            // Batch 0 must be consumed first: its set is assigned over `columns`, and later ones
            // are appended to it, which keeps the rows in input order.
            if (batch == 0)
                columns = outcome.take();
            else
                append_columns(columns, outcome.take(), options);
        });
    return columns;
}

namespace {

// What a worker makes of one message: its values, or why it has none.
struct DecodedMessage {
    DecodedValues values;
    std::string failure;
    bool decoded = false;
};

}  // namespace

InputColumns decode_inputs_to_columns(std::span<const Input> inputs, MessageTables& tables,
                                      const ColumnOptions& options, const Rules& rules, unsigned workers) {
    workers = std::clamp(workers, 1u, kMostWorkers);
    InputColumns result;
    ColumnBuilder builder(options);
    // Captures only `rules`; `result` and `builder` have no lock and are touched by `consume`
    // alone.
    const auto job = [&rules](const InputMessage& message) {
        poll_interrupt();
        DecodedMessage out;
        // Returns with `decoded` false and no failure text; `consume` then takes the error the
        // message itself carries, if any.
        if (message.header == nullptr || message.tables == nullptr) return out;
        try {
            out.values = decode_values_for_columns(*message.header, *message.tables,
                                                   message.header->section4_data(message.data), rules);
            out.decoded = true;
        } catch (const BufrError& error) {
            out.failure = error.display();
        }
        return out;
    };
    const auto consume = [&](const InputMessage& message, JobOutcome<DecodedMessage>&& outcome) {
        DecodedMessage decoded = outcome.take();
        // Taken before the record is added, so it is the record's own index. The builder gets the
        // same number, which ties its rows and failures to `result.messages`.
        const auto number = static_cast<std::int64_t>(result.messages.size());
        InputRecord& record = result.messages.emplace_back();
        record.input = message.input;
        record.count = message.count;
        record.offset = message.offset;
        if (message.header != nullptr) record.header = *message.header;
        if (message.tables != nullptr) record.table_warnings = message.tables->warnings();
        if (decoded.decoded) {
            builder.add(number, std::move(decoded.values), *message.tables);
            return;
        }
        record.error = !message.error.empty() ? message.error : decoded.failure;
        builder.add_failure(number, record.error);
    };
    for_each_message(inputs, tables, rules, workers, job, consume);
    result.set = std::move(builder).finish();
    return result;
}

}  // namespace quorva
