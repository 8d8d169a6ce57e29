/*
 * Workers claim job numbers in ascending order, run them unlocked and flag them done by slot; the
 * caller collects them in the same order. For each index the caller must call wait_for(), take the
 * result, then release(), which lets the workers claim further. mutex_ guards the counters and the
 * flags.
 */
#include "parallel.hpp"

#include <algorithm>

namespace quorva::parallel_detail {

JobPool::JobPool(std::size_t count, unsigned workers, std::function<void(std::size_t)> run)
    : count_(count), window_(window_for(count, workers)), run_(std::move(run)), done_(window_, 0) {
    threads_.reserve(workers);
    try {
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread terminates the program.
        stop_and_join();
        throw;
    }
}

JobPool::~JobPool() { stop_and_join(); }

std::size_t JobPool::window_for(std::size_t count, unsigned workers) noexcept {
    // Enough that a worker rarely waits for the caller.
    return std::min(count, std::size_t{4} * workers);
}

void JobPool::work() noexcept {
    const StopFlagScope stop_flag(stop_);
    std::unique_lock lock(mutex_);
    for (;;) {
        // With 100 jobs and 4 workers the window is 16: jobs 0 to 15 may start at once, but job 16
        // shares slot 0 and waits for release(0).
        slot_free_.wait(lock, [&] { return stop_.load() || next_ >= count_ || next_ < released_ + window_; });
        if (stop_.load() || next_ >= count_) return;
        const std::size_t job = next_++;
        lock.unlock();
        run_(job);
        lock.lock();
        done_[job % window_] = 1;
        job_done_.notify_one();
    }
}

void JobPool::wait_for(std::size_t index) {
    poll_interrupt();
    std::unique_lock lock(mutex_);
    unsigned char& done = done_[index % window_];
    while (!job_done_.wait_for(lock, kPollPeriod, [&] { return done != 0; })) {
        lock.unlock();
        poll_interrupt();
        lock.lock();
    }
}

void JobPool::release(std::size_t index) {
    {
        const std::lock_guard lock(mutex_);
        done_[index % window_] = 0;
        released_ = index + 1;
    }
    slot_free_.notify_one();
}

void JobPool::stop_and_join() noexcept {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, so that no worker can miss the wake-up between testing its
        // condition and going to sleep.
        stop_.store(true);
    }
    slot_free_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

}  // namespace quorva::parallel_detail
