// A bound on the work and memory of one decoding. A few bits of a message can
// stand for far more work than they hold: a delayed replication of a group that
// reads nothing, 65535 compressed subsets sharing one reference value, nested
// sequences that read nothing. Every descriptor visited and every value emitted
// costs one unit; a message gets a fixed allowance plus an allowance per bit of
// its section 4, so no real message comes near it and a hostile one stops early.
// A ceiling caps the allowance of the largest messages (a section 4 can hold
// 16 MB) so that no single decoding can claim gigabytes.
//
// Units measure time; values also cost memory. Each value a caller gets costs
// about 80 bytes in Python (a 48-byte object, its 8-byte list slot and the
// core's 24-byte record) and 60 to 120 ns to make, so a ceiling on values
// keeps any decoding under about 1 GB and a second. The largest real messages
// hold a few hundred thousand values and satellite ones up to about 5.6 million
// (28,000 subsets of 200); 10 million leaves them room.
//
// The budget is also where a long decoding polls for an interrupt.
#pragma once

#include <algorithm>
#include <cstdint>

#include "../error.hpp"
#include "../interrupt.hpp"

namespace quorva {

class WorkBudget {
public:
    static constexpr std::uint64_t kFloor = 1'000'000;
    static constexpr std::uint64_t kPerBit = 16;
    static constexpr std::uint64_t kCeiling = 50'000'000;
    static constexpr std::uint64_t kMaxValues = 10'000'000;
    // About a millisecond of decoding between two polls.
    static constexpr std::uint64_t kPollEvery = 1u << 16;

    explicit WorkBudget(std::uint64_t section4_bits) noexcept
        : limit_(std::min(kCeiling, kFloor + kPerBit * section4_bits)) {}

    std::uint64_t limit() const noexcept { return limit_; }

    // Work that emits no value.
    void charge(std::uint64_t units) {
        if (units > limit_ - used_) exceeded();
        used_ += units;
        if (used_ >= next_poll_) {
            next_poll_ = used_ + kPollEvery;
            poll_interrupt();
        }
    }

    // Work that emits `count` values; charged before they are made, so that a
    // refusal comes before their memory is spent.
    void emit(std::uint64_t count) {
        if (count > kMaxValues - values_) exceeded();
        values_ += count;
        charge(count);
    }

private:
    [[noreturn]] static void exceeded() {
        throw BufrError::table("decoding exceeds the work limit for this message");
    }

    std::uint64_t limit_;
    std::uint64_t used_ = 0;
    std::uint64_t values_ = 0;
    std::uint64_t next_poll_ = kPollEvery;
};

}  // namespace quorva
