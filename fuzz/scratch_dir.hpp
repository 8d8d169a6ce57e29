// A private directory for the table-reader targets: the loaders read files, so
// each input is written to a file here first. One directory per process, so
// parallel fuzzers never share files; it is removed when the process exits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorva::fuzz {

// The directory, created on first use.
const std::string& scratch_dir();

// `dir/name` (dir is scratch_dir() when empty) holding exactly `data`; returns its path.
std::string write_scratch_file(const std::string& name, const std::uint8_t* data, std::size_t size,
                               const std::string& dir = {});

// Creates `scratch_dir()/name` as a directory if it is missing; returns its path.
std::string scratch_subdir(const std::string& name);

}  // namespace quorva::fuzz
