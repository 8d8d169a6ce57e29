// A bound on the work and memory of one decoding. A few bits of a message can
// stand for far more work than they hold: a delayed replication of a group that
// reads nothing, 65535 compressed subsets sharing one reference value, nested
// sequences that read nothing. Every descriptor visited and every value emitted
// costs one unit; a message gets a fixed allowance plus an allowance per bit of
// its section 4, so no real message comes near it and a hostile one stops early.
// A ceiling caps the allowance of the largest messages (a section 4 can hold
// 16 MB) so that no single decoding can claim gigabytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../error.hpp"

namespace quorva {

class WorkBudget {
public:
    static constexpr std::uint64_t kFloor = 1'000'000;
    static constexpr std::uint64_t kPerBit = 16;
    static constexpr std::uint64_t kCeiling = 50'000'000;

    explicit WorkBudget(std::uint64_t section4_bits) noexcept
        : limit_(std::min(kCeiling, kFloor + kPerBit * section4_bits)) {}

    std::uint64_t limit() const noexcept { return limit_; }

    void charge(std::uint64_t units) {
        if (units > limit_ - used_) throw BufrError::table("decoding exceeds the work limit for this message");
        used_ += units;
    }

    // Charges for `count` values about to be appended to `values`, and grows it
    // without overshooting what the budget can still allow.
    template <class T>
    void charge_values(std::vector<T>& values, std::uint64_t count) {
        charge(count);
        const std::uint64_t needed = values.size() + count;
        if (needed > values.capacity()) {
            const std::uint64_t doubled = std::max<std::uint64_t>(values.capacity() * 2, 256);
            const std::uint64_t ceiling = values.size() + (limit_ - used_) + count;
            values.reserve(static_cast<std::size_t>(std::max(needed, std::min(doubled, ceiling))));
        }
    }

private:
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
};

}  // namespace quorva
