// The rows of the generic observation reader over whole inputs: runs of
// messages read on worker threads, each subset run through the record
// (record.hpp), the rows gathered in input order. Uncompressed data go into
// the record as they are read, only the values of tracked keys made into
// values; compressed data are decoded as columns first.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "../inputs.hpp"
#include "../rules.hpp"
#include "../tables/message_tables.hpp"
#include "query.hpp"
#include "rows.hpp"

namespace quorva {

// What read_observations works out from a query's keys: which key the values
// of each descriptor of each table set have.
struct ObservationKeys;

// The workings of earlier calls' keys, kept for the calls that ask for the
// same keys again (a few dozen key lists). Threads may share it. Its entries
// point into the table sets they were used with: give it only calls whose
// MessageTables outlives it, the same one every time.
class ObservationKeyCache {
public:
    std::shared_ptr<ObservationKeys> of(const std::vector<std::string>& keys);

private:
    static constexpr std::size_t kKept = 32;
    std::mutex mutex_;
    std::map<std::vector<std::string>, std::shared_ptr<ObservationKeys>> kept_;
};

// Keys are those of ecCodes without rank: an element's abbreviation, the
// header keys of header_keys() (list-valued ones aside) and `count`, the
// message's 1-based number in its input. The tracked header keys enter every
// unit's record first, at level 0, `count` first. A unit is a subset; but an
// uncompressed message none of whose values has a tracked key is one unit.
// A filter on a header key or `count` that the message's header fails drops
// the message before its data are decoded. A message that fails (framing,
// tables, data), or an input that cannot be read, is a failure; the rest go on.
// `cache`, when given, keeps the keys' workings for the next calls.
ObservationRows read_observations(std::span<const Input> inputs, MessageTables& tables, const ObservationQuery& query,
                                  unsigned workers, const Rules& rules = Rules::full(),
                                  ObservationKeyCache* cache = nullptr);

}  // namespace quorva
