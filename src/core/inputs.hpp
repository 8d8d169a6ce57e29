// The messages of several inputs (files, read whole once, or buffers in
// memory), each with its tables, handed to a job on a few worker threads and
// to a consumer on the calling thread in input order.
//
// for_each_message(inputs, tables, rules, workers, job, consume) scans each
// input for messages (scan.hpp) and chooses each message's tables on the
// calling thread (MessageTables is not shared between threads), then runs
// job(message) for every message on up to `workers` threads and calls
// consume(message, outcome) on the calling thread, in input order, with what
// the job returned or threw (parallel.hpp). A message that did not parse, or
// whose tables did not load, still reaches the job, with `error` saying why;
// so does an input file that cannot be read, as a message numbered 0 without
// bytes. Inputs are taken in batches of a few MB, so that many large files
// need no more memory than one batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "message.hpp"
#include "parallel.hpp"
#include "rules.hpp"
#include "tables/message_tables.hpp"

namespace quorva {

// A file to read, or bytes the caller keeps alive and unchanged for the call.
struct Input {
    static Input file(std::string path) { return {std::move(path), {}, true}; }
    static Input buffer(Bytes bytes) { return {{}, bytes, false}; }

    std::string path;
    Bytes bytes;
    bool is_file = false;
};

struct InputMessage {
    std::size_t input = 0;  // which of the inputs
    std::size_t count = 0;  // 1-based within its input; 0: the input itself failed
    std::size_t offset = 0;
    Bytes data;                          // its own bytes
    const BufrMessage* header = nullptr;  // nullptr when it did not parse
    const TableSet* tables = nullptr;     // nullptr when `error` says why not
    std::string error;
};

// The bytes the inputs hold, files by their size on disk (0 for one that
// cannot be looked at): what a caller weighs the work of a call by.
std::uint64_t input_bytes(std::span<const Input> inputs);

namespace inputs_detail {

// Scans the inputs and calls `batch` with each batch of messages, in order;
// the messages and the bytes they point into live until `batch` returns.
void for_each_batch(std::span<const Input> inputs, MessageTables& tables, const Rules& rules,
                    const std::function<void(std::span<const InputMessage>)>& batch);

// Where each run of messages handed to a worker at once begins.
std::vector<std::size_t> run_starts(std::span<const InputMessage> messages);

// How many of `workers` a batch keeps busy: each one beyond the first costs a
// thread and its hand-offs, worth it only for enough data. Compressed data
// holds many values per byte and counts for more.
unsigned useful_workers(std::span<const InputMessage> messages, unsigned workers);

}  // namespace inputs_detail

// The same a run of messages at a time: job(run) gets a few consecutive
// messages of one batch (std::span<const InputMessage>) and makes one result,
// which consume(run, outcome) gets on the calling thread, runs in order. A job
// that keeps state for a run (buffers, a record) sets it up once per run.
template <class RunJob, class Consume>
void for_each_message_run(std::span<const Input> inputs, MessageTables& tables, const Rules& rules, unsigned workers,
                          RunJob&& job, Consume&& consume) {
    inputs_detail::for_each_batch(inputs, tables, rules, [&](std::span<const InputMessage> messages) {
        // Small messages go to the workers a run at a time: handing each over
        // alone would cost about as much as decoding it.
        const std::vector<std::size_t> starts = inputs_detail::run_starts(messages);
        const auto run_at = [&](std::size_t run) {
            const std::size_t first = starts[run];
            const std::size_t end = run + 1 < starts.size() ? starts[run + 1] : messages.size();
            return messages.subspan(first, end - first);
        };
        run_in_order(
            starts.size(), inputs_detail::useful_workers(messages, workers),
            [&](std::size_t run) { return job(run_at(run)); },
            [&](std::size_t run, auto&& outcome) { consume(run_at(run), std::move(outcome)); });
    });
}

template <class Job, class Consume>
void for_each_message(std::span<const Input> inputs, MessageTables& tables, const Rules& rules, unsigned workers,
                      Job&& job, Consume&& consume) {
    using Result = std::invoke_result_t<Job&, const InputMessage&>;
    for_each_message_run(
        inputs, tables, rules, workers,
        [&](std::span<const InputMessage> run) {
            const auto one = [&](std::size_t i) { return job(run[i]); };
            std::vector<JobOutcome<Result>> outcomes(run.size());
            for (std::size_t i = 0; i < run.size(); ++i) outcomes[i].run(one, i);
            return outcomes;
        },
        [&](std::span<const InputMessage> run, JobOutcome<std::vector<JobOutcome<Result>>>&& outcome) {
            std::vector<JobOutcome<Result>> outcomes = outcome.take();
            for (std::size_t i = 0; i < outcomes.size(); ++i) consume(run[i], std::move(outcomes[i]));
        });
}

}  // namespace quorva
