// Whole-file reads and path tests shared by the table readers. Each read opens,
// reads and closes the file within the one call.
#pragma once

#include <string>

namespace quorva {

// Reads the whole file at `path` into `out`, a few MB per read call at most.
// Returns 0, or the errno of the failing open/read (a directory gives
// EISDIR). Throws Interrupted when the interrupt hook asks it to stop. The
// file is closed on every path.
int read_file(const std::string& path, std::string& out);

// The whole file as UTF-8 text; throws Io on a read failure or invalid UTF-8.
std::string read_utf8_file(const std::string& path);

// Status tests that follow symbolic links, as stat(2) does.
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);

// `dir` and `name` with one '/' between them (none added if `dir` ends in '/').
std::string join_path(const std::string& dir, std::string_view name);

}  // namespace quorva
