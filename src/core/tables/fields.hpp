// Field parsers shared by every table reader, and the directory listing that
// finds table files. Failures throw BufrError (Table for fields, Io for
// listing) with the texts that reach Python unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../descriptor.hpp"

namespace quorva {

// Trims whitespace, then double quotes, then reads an unsigned decimal code.
Code parse_code(std::string_view text);
// Read exactly as given: an optional sign and decimal digits, nothing else.
std::int32_t parse_i32(std::string_view text);
std::int64_t parse_i64(std::string_view text);
std::uint16_t parse_u16(std::string_view text);
// A code-table figure: "bad code table key {text}: {reason}" on failure.
std::uint64_t parse_code_figure(std::string_view text);

// Paths `dir`/name of the entries of `dir` (one level) whose names begin with
// `prefix` and end with `suffix`, sorted by name bytes. Entry types are not
// looked at.
std::vector<std::string> matching_files(const std::string& dir, std::string_view prefix, std::string_view suffix);

}  // namespace quorva
