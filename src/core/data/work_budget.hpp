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

private:
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
};

}  // namespace quorva
