// `quorva dump --format json|csv FILE...` as a whole: each file's messages
// found (scan.hpp), their tables chosen by their headers, and the messages
// decoded and written in batches (dump.hpp), with every warning and error
// told to the caller in the order the package's own command tells them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "../message.hpp"
#include "../rules.hpp"
#include "../tables/message_tables.hpp"
#include "dump.hpp"

namespace quorva {

struct DumpReport {
    // The text the output begins and ends with (the JSON array's brackets,
    // the CSV header line).
    std::function<void(std::string_view)> frame;
    // The records, as the engine writes them.
    std::function<void(std::string_view)> write;
    std::function<void(std::string_view)> warning;
    std::function<void(std::string_view)> error;
};

// Dumps every message of the files at `paths` (only message `only` of each,
// when given) on `workers` threads. A file that cannot be read, or holds no
// (such) message, is an error and the run goes on. An exception of `report`
// stops the run.
void dump_files(std::span<const std::string> paths, std::optional<std::int64_t> only, DumpFormat format,
                MessageTables& tables, const Rules& rules, unsigned workers, const DumpReport& report);

}  // namespace quorva
