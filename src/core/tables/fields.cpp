#include "fields.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <limits>

#include "../error.hpp"
#include "../file.hpp"
#include "../text.hpp"

namespace quorva {
namespace {

// Reason texts as users see them after the field; their wording is fixed.
constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kInvalidDigit = "invalid digit found in string";
constexpr const char* kTooLarge = "number too large to fit in target type";
constexpr const char* kTooSmall = "number too small to fit in target type";

// Reads `digits` (optional sign already removed) as a magnitude no greater
// than `limit`. Returns the reason on failure, nullptr on success.
const char* read_magnitude(std::string_view digits, std::uint64_t limit, bool negative, std::uint64_t& out) {
    if (digits.empty()) return kInvalidDigit;  // a sign standing alone
    // Digits are taken left to right and the first fault met decides, so an
    // overflow before a stray character reports the overflow.
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return kInvalidDigit;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10) return negative ? kTooSmall : kTooLarge;
        value = value * 10 + digit;
    }
    out = value;
    return nullptr;
}

// Parses a decimal integer into [-negative_limit, positive_limit]; the
// magnitude of the most negative value is one more than the positive limit
// for the signed types. Returns the reason on failure.
const char* parse_integer(std::string_view text, bool allow_minus, std::uint64_t positive_limit,
                          std::uint64_t negative_limit, std::int64_t& signed_out, std::uint64_t& unsigned_out) {
    if (text.empty()) return kEmpty;
    bool negative = false;
    if (text.front() == '+') {
        text.remove_prefix(1);
    } else if (text.front() == '-' && allow_minus) {
        negative = true;
        text.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    if (const char* reason = read_magnitude(text, negative ? negative_limit : positive_limit, negative, magnitude))
        return reason;
    unsigned_out = magnitude;
    signed_out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return nullptr;
}

[[noreturn]] void fail(const char* what, std::string_view text, const char* reason) {
    throw BufrError::table(std::string(what) + quoted(text) + ": " + reason);
}

template <class Signed>
Signed parse_signed(std::string_view text, const char* what) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<Signed>::max());
    std::int64_t value = 0;
    std::uint64_t unused = 0;
    if (const char* reason = parse_integer(text, true, max, max + 1, value, unused)) fail(what, text, reason);
    return static_cast<Signed>(value);
}

std::uint64_t parse_unsigned(std::string_view text, std::uint64_t max, const char* what) {
    std::int64_t unused = 0;
    std::uint64_t value = 0;
    if (const char* reason = parse_integer(text, false, max, 0, unused, value)) fail(what, text, reason);
    return value;
}

}  // namespace

Code parse_code(std::string_view text) {
    std::string_view digits = trim_whitespace(text);
    while (!digits.empty() && digits.front() == '"') digits.remove_prefix(1);
    while (!digits.empty() && digits.back() == '"') digits.remove_suffix(1);
    std::int64_t unused = 0;
    std::uint64_t value = 0;
    if (const char* reason = parse_integer(digits, false, std::numeric_limits<Code>::max(), 0, unused, value))
        fail("bad descriptor code ", text, reason);
    return static_cast<Code>(value);
}

std::int32_t parse_i32(std::string_view text) { return parse_signed<std::int32_t>(text, "bad i32 "); }

std::int64_t parse_i64(std::string_view text) { return parse_signed<std::int64_t>(text, "bad i64 "); }

std::uint16_t parse_u16(std::string_view text) {
    return static_cast<std::uint16_t>(parse_unsigned(text, std::numeric_limits<std::uint16_t>::max(), "bad u16 "));
}

std::uint64_t parse_code_figure(std::string_view text) {
    return parse_unsigned(text, std::numeric_limits<std::uint64_t>::max(), "bad code table key ");
}

std::vector<std::string> matching_files(const std::string& dir, std::string_view prefix, std::string_view suffix) {
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) throw BufrError::io(errno);
    struct Closer {
        DIR* stream;
        ~Closer() { ::closedir(stream); }
    } closer{stream};
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            if (errno != 0) throw BufrError::io(errno);
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // Names that are not UTF-8 are tested in their lossy form only.
        const bool valid = is_valid_utf8(name);
        const std::string lossy = valid ? std::string() : utf8_lossy(name);
        const std::string_view tested = valid ? name : std::string_view(lossy);
        if (tested.starts_with(prefix) && tested.ends_with(suffix)) names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const std::string& name : names) paths.push_back(join_path(dir, name));
    return paths;
}

}  // namespace quorva
