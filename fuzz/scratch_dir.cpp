/*
 * Keeps one temporary directory per process and turns fuzz inputs into files in it. The first call
 * that needs the directory creates it, and a function-local static then holds its path until
 * normal exit, when the destructor removes the whole tree. File-system failures print the system's
 * error and abort, so they never pass for a loader's result.
 */
#include "scratch_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace quorva::fuzz {
namespace {

// Memory-backed when possible: rewriting a small file per input on a disk file
// system costs ten times more than the loaders themselves.
std::string base_directory() {
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
    struct stat status {};
    if (stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return "/tmp";
}

std::string make_directory() {
    std::string pattern = base_directory() + "/quorva-fuzz-XXXXXX";
    // mkdtemp writes the chosen name over the six X's in place, so `pattern` is the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

struct Directory {
    std::string path = make_directory();
    ~Directory() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& scratch_dir() {
    static const Directory directory;
    return directory.path;
}

std::string write_scratch_file(const std::string& name, const std::uint8_t* data, std::size_t size,
                               const std::string& dir) {
    const std::string path = (dir.empty() ? scratch_dir() : dir) + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // An empty input skips fwrite; fclose is checked too, because buffered bytes may only reach
    // the file there.
    if (file == nullptr || (size != 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

std::string scratch_subdir(const std::string& name) {
    const std::string path = scratch_dir() + "/" + name;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

}  // namespace quorva::fuzz
