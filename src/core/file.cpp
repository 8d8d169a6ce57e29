#include "file.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "error.hpp"
#include "interrupt.hpp"
#include "text.hpp"

namespace quorva {

namespace {

// One read call: a few milliseconds at most, so that an interrupt between two
// of them takes effect promptly.
constexpr std::size_t kReadStep = std::size_t{4} << 20;
// Beyond its first buffer a file is read into chunks of this size. Above the C
// library's largest mmap threshold, each is a mapping of its own that goes back
// to the system as soon as it is freed.
constexpr std::size_t kChunk = std::size_t{64} << 20;

// Appends to `buffer` until it holds `limit` bytes or the file ends. Returns 0
// or the errno of the failing read.
int read_up_to(int fd, std::string& buffer, std::size_t limit) {
    buffer.reserve(limit);
    while (buffer.size() < limit) {
        poll_interrupt();
        const std::size_t filled = buffer.size();
        buffer.resize(filled + std::min(kReadStep, limit - filled));
        const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        buffer.resize(filled + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got < 0 && errno != EINTR) return errno;
        if (got == 0) break;
    }
    return 0;
}

}  // namespace

int read_file(const std::string& path, std::string& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    // A regular file is read into a buffer of its size plus one byte, so that
    // the end shows without a second allocation.
    const std::size_t expected = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    const std::size_t first = std::max<std::size_t>(expected + 1, 4096);
    if (const int error_number = read_up_to(fd, out, first); error_number != 0) return error_number;
    if (out.size() < first) return 0;
    // Anything else (a pipe, a device, a file that grew) goes on in chunks
    // joined once at the end: doubling one buffer would copy it again and
    // again, each copy of a large one long enough to hold up an interrupt.
    std::vector<std::string> chunks;
    std::size_t total = out.size();
    for (;;) {
        std::string& chunk = chunks.emplace_back();
        if (const int error_number = read_up_to(fd, chunk, kChunk); error_number != 0) return error_number;
        total += chunk.size();
        if (chunk.size() < kChunk) break;
    }
    out.reserve(total);
    for (std::string& chunk : chunks) {
        poll_interrupt();
        out += chunk;
        std::string().swap(chunk);
    }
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
