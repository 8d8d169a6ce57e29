// The rows of the generic observation reader over whole inputs: every message
// decoded on worker threads, each subset run through the record (record.hpp),
// the rows gathered in input order.
#pragma once

#include <span>

#include "../inputs.hpp"
#include "../rules.hpp"
#include "../tables/message_tables.hpp"
#include "query.hpp"
#include "rows.hpp"

namespace quorva {

// Keys are those of ecCodes without rank: an element's abbreviation, the
// header keys of header_keys() (list-valued ones aside) and `count`, the
// message's 1-based number in its input. The tracked header keys enter every
// unit's record first, at level 0, `count` first. A unit is a subset; but an
// uncompressed message none of whose values has a tracked key is one unit.
// A filter on a header key or `count` that the message's header fails drops
// the message before its data are decoded. A message that fails (framing,
// tables, data), or an input that cannot be read, is a failure; the rest go on.
ObservationRows read_observations(std::span<const Input> inputs, MessageTables& tables, const ObservationQuery& query,
                                  unsigned workers, const Rules& rules = Rules::full());

}  // namespace quorva
