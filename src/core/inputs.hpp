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
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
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

namespace inputs_detail {

// Scans the inputs and calls `batch` with each batch of messages, in order;
// the messages and the bytes they point into live until `batch` returns.
void for_each_batch(std::span<const Input> inputs, MessageTables& tables, const Rules& rules,
                    const std::function<void(std::span<const InputMessage>)>& batch);

}  // namespace inputs_detail

template <class Job, class Consume>
void for_each_message(std::span<const Input> inputs, MessageTables& tables, const Rules& rules, unsigned workers,
                      Job&& job, Consume&& consume) {
    inputs_detail::for_each_batch(inputs, tables, rules, [&](std::span<const InputMessage> messages) {
        run_in_order(
            messages.size(), workers, [&](std::size_t i) { return job(messages[i]); },
            [&](std::size_t i, auto&& outcome) { consume(messages[i], std::move(outcome)); });
    });
}

}  // namespace quorva
