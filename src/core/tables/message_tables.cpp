/*
 * Hands each message its table set. A fixed directory is loaded up front and serves every message;
 * under a definitions root, sets are loaded on first need and cached under the header fields that
 * choose them. Setup problems throw UnusableTables, while a load that fails for one message is
 * reported through its failure text.
 */
#include "message_tables.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "../error.hpp"
#include "../file.hpp"
#include "../text.hpp"
#include "definitions.hpp"
#include "eccodes.hpp"

namespace quorva {
namespace {

constexpr const char* kDebianDefinitions = "/usr/share/eccodes/definitions";

bool has_bufr_tables(const std::string& root) { return is_directory(join_path(join_path(root, "bufr"), "tables")); }

std::string loaded_failure(const BufrError& error) { return utf8_lossy(error.display()); }

}  // namespace

MessageTables MessageTables::directory(const std::string& dir, const Rules& rules) {
    if (!is_directory(dir)) throw UnusableTables{"table directory " + dir + ": no such directory"};
    // The empty root is not consulted, because for_message returns the fixed set before it reaches
    // the cache.
    MessageTables tables({}, rules);
    try {
        tables.fixed_ = std::make_unique<TableSet>(from_eccodes_dir(dir, rules));
    } catch (const BufrError& error) {
        throw UnusableTables{"table directory " + dir + ": " + loaded_failure(error)};
    }
    return tables;
}

MessageTables MessageTables::definitions(const std::string& root, const Rules& rules) {
    if (!is_directory(root)) throw UnusableTables{"definitions root " + root + ": no such directory"};
    if (!has_bufr_tables(root)) throw UnusableTables{"definitions root " + root + ": no bufr/tables directory in it"};
    return MessageTables(root, rules);
}

const TableSet* MessageTables::for_message(const BufrMessage& header, std::string& failure) {
    if (fixed_) return fixed_.get();
    // Without local tables the centre plays no part: such messages of all
    // centres share one table set.
    const int local = header.local_tables_version_number;
    // With local version 0, centres 98 and 7 share one key; with local version 1 they get separate
    // ones.
    const Key key{header.master_table_number, header.master_tables_version_number, local,
                  local ? header.originating_centre : 0, local ? header.originating_subcentre : 0};
    // Held during the load too, so a second thread wanting the same key waits and finds the entry
    // instead of loading it again.
    const std::lock_guard lock(*mutex_);
    auto found = by_key_.find(key);
    if (found == by_key_.end()) {
        Entry entry;
        try {
            entry = from_eccodes_definitions(root_, header, rules_);
        } catch (const BufrError& error) {
            // The failure is cached like a table set, so later messages with this key get the same
            // text without another attempt.
            entry = loaded_failure(error);
        }
        found = by_key_.emplace(key, std::move(entry)).first;
    }
    if (const auto* text = std::get_if<std::string>(&found->second)) {
        failure = *text;
        return nullptr;
    }
    // The pointer outlives the lock: map nodes stay in place as others are added, and entries are
    // not replaced or erased.
    return &std::get<TableSet>(found->second);
}

std::string standard_definitions_root() {
    const char* path = std::getenv("ECCODES_DEFINITION_PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        // Without a colon, find gives npos and min turns it into the full length. "/a::/b" is
        // tried as "/a", an empty place that is skipped, then "/b".
        const std::size_t colon = std::min(rest.find(':'), rest.size());
        const std::string place(rest.substr(0, colon));
        rest.remove_prefix(std::min(colon + 1, rest.size()));
        if (!place.empty() && has_bufr_tables(place)) return place;
    }
    return has_bufr_tables(kDebianDefinitions) ? kDebianDefinitions : "";
}

}  // namespace quorva
