#include "file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.hpp"
#include "text.hpp"

namespace quorva {

int read_file(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    // A regular file is read in one call into a buffer of its size plus one
    // byte, so that the end shows without a second allocation; anything else
    // grows as it is read.
    const std::size_t expected = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    out.resize(expected + 1 > 4096 ? expected + 1 : 4096);
    std::size_t filled = 0;
    for (;;) {
        if (filled == out.size()) out.resize(out.size() * 2);
        const ssize_t got = ::read(fd, out.data() + filled, out.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    out.resize(filled);
    return 0;
}

std::string read_utf8_file(const std::string& path) {
    std::string text;
    if (const int error_number = read_file(path, text); error_number != 0) throw BufrError::io(error_number);
    if (!is_valid_utf8(text)) throw BufrError::io("stream did not contain valid UTF-8");
    return text;
}

namespace {
bool stat_mode(const std::string& path, mode_t& mode) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    mode = info.st_mode;
    return true;
}
}  // namespace

bool path_exists(const std::string& path) {
    mode_t mode = 0;
    return stat_mode(path, mode);
}

bool is_directory(const std::string& path) {
    mode_t mode = 0;
    return stat_mode(path, mode) && S_ISDIR(mode);
}

bool is_regular_file(const std::string& path) {
    mode_t mode = 0;
    return stat_mode(path, mode) && S_ISREG(mode);
}

std::string join_path(const std::string& dir, std::string_view name) {
    std::string joined;
    joined.reserve(dir.size() + 1 + name.size());
    joined = dir;
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

}  // namespace quorva
