// Most-significant-bit-first reader over the section 4 data of one message.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"

namespace quorva {

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> buffer) noexcept
        : data_(buffer.data()), available_bits_(static_cast<std::uint64_t>(buffer.size()) * 8) {}

    std::uint64_t position() const noexcept { return position_; }
    std::uint64_t available_bits() const noexcept { return available_bits_; }

    // The next `width` bits as an unsigned integer; width 0 reads nothing and
    // gives 0. Fails (position unchanged) for widths above 64 or past the end.
    std::uint64_t read_u64(std::uint16_t width) {
        if (width == 0) return 0;
        if (width > 64) [[unlikely]]
            throw_too_wide(width);
        if (position_ + width > available_bits_) [[unlikely]]
            throw_shortage(width);
        std::size_t byte = static_cast<std::size_t>(position_ >> 3);
        const unsigned skip = static_cast<unsigned>(position_ & 7);
        // Eight whole bytes ahead hold any width up to 57 at any offset: one
        // load instead of a loop over bytes.
        if (width <= 57 && byte + 8 <= available_bits_ >> 3) {
            const std::uint64_t word = big_endian_word(data_ + byte);
            position_ += width;
            return (word << skip) >> (64 - width);
        }
        position_ += width;
        const unsigned first_bits = 8 - skip;
        const std::uint64_t first = data_[byte] & (0xFFu >> skip);
        if (width <= first_bits) return first >> (first_bits - width);
        std::uint64_t value = first;
        unsigned need = width - first_bits;
        ++byte;
        while (need >= 8) {
            value = (value << 8) | data_[byte++];
            need -= 8;
        }
        if (need != 0) value = (value << need) | (static_cast<std::uint64_t>(data_[byte]) >> (8 - need));
        return value;
    }

    // The next `width` bits as ceil(width / 8) bytes, a partial last byte
    // left-aligned. Each whole byte is checked on its own: a shortage part-way
    // leaves the bytes before it consumed.
    void read_bytes(std::uint16_t width, std::string& out) {
        out.clear();
        if (width == 0) return;
        out.reserve((width + 7u) / 8u);
        unsigned remaining = width;
        while (remaining >= 8) {
            if (position_ + 8 > available_bits_) [[unlikely]]
                throw_shortage(8);
            out.push_back(static_cast<char>(read_u64(8)));
            remaining -= 8;
        }
        if (remaining != 0) {
            const auto r = static_cast<std::uint16_t>(remaining);
            out.push_back(static_cast<char>(read_u64(r) << (8 - r)));
        }
    }

    // Passes over what read_u64(width) would read, failing as it would.
    void skip(std::uint16_t width) {
        if (width > 64) [[unlikely]]
            throw_too_wide(width);
        if (position_ + width > available_bits_) [[unlikely]]
            throw_shortage(width);
        position_ += width;
    }

    // Passes over what read_bytes(width, out) would read, failing as it would.
    void skip_bytes(std::uint16_t width) {
        const std::uint64_t whole_bits = width & ~7u;
        if (position_ + whole_bits > available_bits_) [[unlikely]] {
            position_ += (available_bits_ - position_) & ~std::uint64_t{7};
            throw_shortage(8);
        }
        position_ += whole_bits;
        skip(width & 7u);
    }

    std::vector<std::uint8_t> read_bytes(std::uint16_t width) {
        std::string bytes;
        read_bytes(width, bytes);
        return {bytes.begin(), bytes.end()};
    }

private:
    static std::uint64_t big_endian_word(const std::uint8_t* bytes) noexcept {
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        return word;
    }

    // Out of line and cold, so that the reads themselves stay small enough to
    // inline where every value is read.
    [[noreturn, gnu::cold, gnu::noinline]] static void throw_too_wide(unsigned width) {
        throw BufrError::table("cannot read " + std::to_string(width) + " bits into u64");
    }
    [[noreturn, gnu::cold, gnu::noinline]] void throw_shortage(unsigned width) const {
        throw BufrError::table("not enough bits while reading section 4 at bit " + std::to_string(position_) +
                                " for width " + std::to_string(width) + " (" + std::to_string(available_bits_) +
                                " bits available)");
    }

    const std::uint8_t* data_;
    std::uint64_t available_bits_;
    std::uint64_t position_ = 0;
};

}  // namespace quorva
