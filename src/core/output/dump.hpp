// `quorva dump --format json|csv`: messages decoded and written as text, on
// several threads, in input order, in pieces of about a megabyte.
//
// What the caller knows of a message before its data is decoded (its file,
// place and header fields) arrives as finished text, the `head` of its record;
// the values, and a decoding error, are written here.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../message.hpp"
#include "../rules.hpp"
#include "../tables/table_set.hpp"

namespace quorva {

enum class DumpFormat { json, csv };

struct DumpInput {
    Bytes data;                 // the whole message
    const BufrMessage* header;  // parsed from `data`; nullptr: not decoded, `error` says why
    const TableSet* tables;     // its tables (nullptr with `header`)
    // JSON: the record up to its "error" member; CSV: what each row begins with.
    std::string_view head;
    // The head instead when the message was not decoded (it failed, or has no header).
    std::string_view failed_head;
    std::string_view error;  // why it was not decoded, when `header` is nullptr
};

// A message whose data could not be decoded: its place in the inputs and the
// error's text.
struct DumpFailure {
    std::size_t input;
    std::string text;
};

struct DumpOutput {
    // Receives the text in order, in pieces of about `piece` bytes, on the
    // calling thread.
    std::function<void(std::string_view)> write;
    std::size_t piece = std::size_t{1} << 20;
};

// Decodes and writes every input in order on `workers` threads (parallel.hpp;
// with 1, all on the calling thread, which polls for interruption while it
// waits). Returns the failures of decoding, in order. An exception of
// `output` or of the work (other than a decoding error) stops the dump and
// leaves once every worker has stopped.
std::vector<DumpFailure> write_dump(std::span<const DumpInput> inputs, DumpFormat format, const Rules& rules,
                                    unsigned workers, const DumpOutput& output);

}  // namespace quorva
