#include "definitions.hpp"

#include <algorithm>
#include <string>

#include "../error.hpp"
#include "../file.hpp"
#include "../text.hpp"
#include "eccodes.hpp"
#include "fields.hpp"

namespace quorva {
namespace {

std::string tables_path(const std::string& root, const BufrMessage& message) {
    return join_path(join_path(join_path(root, "bufr"), "tables"), std::to_string(message.master_table_number));
}

std::string wmo_dir(const std::string& root, const BufrMessage& message) {
    return join_path(join_path(tables_path(root, message), "wmo"),
                     std::to_string(message.master_tables_version_number));
}

// The highest version named by a decimal entry of `wmo`; 0 when `wmo` is not
// a directory or names no version.
unsigned newest_installed_version(const std::string& wmo) {
    if (!is_directory(wmo)) return 0;
    unsigned newest = 0;
    for (const std::string& path : matching_files(wmo, "", "")) {
        const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
        // Versions are one byte in the header; other names are not versions.
        if (name.empty() || name.size() > 3 || name.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        const auto version = static_cast<unsigned>(std::stoul(std::string(name)));
        if (version <= 255) newest = std::max(newest, version);
    }
    return newest;
}

// The master table directory to read: the message's version, or under lenient
// rules the newest installed when the message's is newer than all of them.
std::string master_dir(const std::string& root, const BufrMessage& message, const Rules& rules, TableSet& tables) {
    const std::string wanted = wmo_dir(root, message);
    if (!rules.lenient_tables || path_exists(wanted)) return wanted;
    const std::string wmo = join_path(tables_path(root, message), "wmo");
    const unsigned newest = newest_installed_version(wmo);
    const unsigned version = message.master_tables_version_number;
    if (newest == 0 || version <= newest) return wanted;  // a gap or an older version is not guessed at
    tables.add_warning("master table version " + std::to_string(version) + " is not installed under " +
                       utf8_lossy(wmo) + "; read with version " + std::to_string(newest) +
                       ", the newest installed (later versions only add entries)");
    return join_path(wmo, std::to_string(newest));
}

std::string local_dir(const std::string& root, const BufrMessage& message) {
    // Only master version 19 has local versions named "19-<local>".
    std::string version = std::to_string(message.local_tables_version_number);
    if (message.master_tables_version_number == 19) version = "19-" + version;
    std::string path = join_path(join_path(tables_path(root, message), "local"), version);
    path = join_path(path, std::to_string(message.originating_centre));
    return join_path(path, std::to_string(message.originating_subcentre));
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

std::string resolve_eccodes_table_dir(const std::string& path) {
    std::string current = path;
    for (int step = 0;; ++step) {
        if (is_directory(current)) return current;
        if (!is_regular_file(current))
            throw BufrError::table("ecCodes table directory does not exist: " + utf8_lossy(current));
        // An alias naming itself, or two naming each other, would never end.
        if (step == kMaxAliasSteps)
            throw BufrError::table("ecCodes table alias chain is longer than " + std::to_string(kMaxAliasSteps) +
                                   " steps at " + utf8_lossy(current));
        const std::string text = read_utf8_file(current);
        const std::string_view alias = trim_whitespace(text);
        if (alias.empty() || alias.find('/') != std::string_view::npos || alias.find('\\') != std::string_view::npos)
            throw BufrError::table("invalid ecCodes table alias " + utf8_lossy(current) + " -> " + quoted(alias));
        current = join_path(parent_of(current), alias);
    }
}

TableSet from_eccodes_definitions(const std::string& root, const BufrMessage& message, const Rules& rules) {
    TableSet tables;
    load_eccodes_dir(tables, resolve_eccodes_table_dir(master_dir(root, message, rules, tables)), rules);
    if (message.local_tables_version_number == 0) return tables;
    const std::string local = local_dir(root, message);
    if (rules.lenient_tables && !is_directory(local)) {
        const std::string shown = utf8_lossy(local);
        tables.add_warning("local table " + shown + " does not exist; read with the master tables alone");
        tables.set_missing_local_table(shown);
        return tables;
    }
    if (!path_exists(local)) return tables;
    // Local files are laid over the WMO tables: an entry for a known code
    // replaces it whole, new codes are added. A missing file adds nothing.
    if (const std::string path = join_path(local, "element.table"); path_exists(path))
        load_eccodes_element_table(tables, path, rules);
    if (const std::string path = join_path(local, "sequence.def"); path_exists(path))
        load_eccodes_sequence_def(tables, path);
    if (const std::string path = join_path(local, "codetables"); path_exists(path))
        load_eccodes_code_tables(tables, path);
    return tables;
}

}  // namespace quorva
