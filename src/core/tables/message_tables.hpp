// The tables of the messages of a run, chosen by each message's header under
// an ecCodes definitions root, or one table directory for all of them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <variant>

#include "../message.hpp"
#include "../rules.hpp"
#include "table_set.hpp"

namespace quorva {

// Tables named for a run that cannot serve at all; `text` says why.
struct UnusableTables {
    std::string text;
};

// The tables of a run of messages: one ecCodes table directory for all, or a
// definitions root from which each message's tables are chosen by its
// header. A table set, or the failure to load it, is kept for the next
// message that needs the same directories. Several threads may ask for
// tables at once: one run's tables can serve every later run.
class MessageTables {
public:
    // Both throw UnusableTables: a directory that does not exist or does not
    // load; a root that does not exist or holds no bufr/tables directory.
    static MessageTables directory(const std::string& dir, const Rules& rules);
    static MessageTables definitions(const std::string& root, const Rules& rules);

    // The table set of a message; nullptr when it cannot be loaded, with the
    // reason in `failure`. The table set stays as long as this object.
    const TableSet* for_message(const BufrMessage& header, std::string& failure);

private:
    using Key = std::tuple<int, int, int, int, int>;
    using Entry = std::variant<TableSet, std::string>;  // the tables, or why they did not load

    MessageTables(std::string root, const Rules& rules) : root_(std::move(root)), rules_(rules) {}

    std::string root_;  // empty for a fixed directory
    Rules rules_;
    std::unique_ptr<TableSet> fixed_;
    std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();  // guards by_key_
    std::map<Key, Entry> by_key_;
};

// The definitions root found without asking Python where it is installed: the
// first directory of $ECCODES_DEFINITION_PATH (':'-separated) that holds
// bufr/tables, else Debian's ecCodes definitions when they hold them. Empty
// when neither does: the package then looks further (beside the interpreter,
// in ecCodes' Python packages).
std::string standard_definitions_root();

}  // namespace quorva
