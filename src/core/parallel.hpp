// Independent jobs on a few native threads, their results taken in order.
//
// run_in_order(count, workers, job, consume) runs job(i) for every i below
// `count` on up to `workers` threads and hands each outcome to consume(i,
// outcome) on the calling thread, i ascending, as soon as it and every earlier
// one are done. A job that throws fails alone: its outcome carries the
// exception, which take() rethrows. With one worker (or one job) the jobs run
// on the calling thread, one after the other.
//
// Stopping: when `consume` throws, or the calling thread is asked to stop
// (poll_interrupt, which it checks while it waits), the jobs not yet started
// never start, the running ones see their thread's stop flag raised
// (interrupt.hpp) and the exception leaves run_in_order once every thread has
// been joined. Threads never outlive the call.
//
// Workers run at most a few jobs ahead of the one `consume` waits for, so that
// finished results waiting their turn stay few.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "interrupt.hpp"

namespace quorva {

// What one job made, or the exception it threw.
template <class Result>
class JobOutcome {
public:
    bool failed() const noexcept { return error_ != nullptr; }
    const std::exception_ptr& error() const noexcept { return error_; }
    // The result; rethrows the job's exception.
    Result take() {
        if (error_) std::rethrow_exception(error_);
        return std::move(*value_);
    }

    // Runs job(index) and keeps what comes of it.
    template <class Job>
    void run(Job& job, std::size_t index) noexcept {
        value_.reset();
        error_ = nullptr;
        try {
            value_.emplace(job(index));
        } catch (...) {
            error_ = std::current_exception();
        }
    }

private:
    std::optional<Result> value_;
    std::exception_ptr error_;
};

namespace parallel_detail {

// The threads and their hand-offs, whatever the jobs make. Results live with
// the caller in `window()` slots, job i in slot i % window().
class JobPool {
public:
    // How often a waiting caller polls for an interrupt.
    static constexpr auto kPollPeriod = std::chrono::milliseconds(10);

    // Starts `workers` threads (at least 2) that call run(i), which must not
    // throw, for each job i.
    JobPool(std::size_t count, unsigned workers, std::function<void(std::size_t)> run);
    // Stops the jobs not yet started and joins every thread.
    ~JobPool();
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    static std::size_t window_for(std::size_t count, unsigned workers) noexcept;
    std::size_t window() const noexcept { return window_; }

    // Returns once job `index` is done; throws Interrupted when the calling
    // thread is asked to stop meanwhile.
    void wait_for(std::size_t index);
    // The result of job `index` has been taken: its slot serves a later job.
    void release(std::size_t index);

private:
    void work() noexcept;
    void stop_and_join() noexcept;

    const std::size_t count_;
    const std::size_t window_;
    const std::function<void(std::size_t)> run_;
    std::mutex mutex_;
    std::condition_variable slot_free_;  // workers wait for room
    std::condition_variable job_done_;   // the caller waits for its job
    std::vector<unsigned char> done_;    // per slot
    std::size_t next_ = 0;               // the next job to start
    std::size_t released_ = 0;           // jobs whose result was taken
    std::atomic<bool> stop_{false};      // the workers' stop flag
    std::vector<std::thread> threads_;
};

}  // namespace parallel_detail

template <class Job, class Consume>
void run_in_order(std::size_t count, unsigned workers, Job&& job, Consume&& consume) {
    using Result = std::invoke_result_t<Job&, std::size_t>;
    static_assert(!std::is_void_v<Result>, "a job returns its result");
    if (count == 0) return;
    if (workers > count) workers = static_cast<unsigned>(count);
    if (workers <= 1) {
        JobOutcome<Result> outcome;
        for (std::size_t i = 0; i < count; ++i) {
            poll_interrupt();
            outcome.run(job, i);
            consume(i, std::move(outcome));
        }
        return;
    }
    std::vector<JobOutcome<Result>> slots(parallel_detail::JobPool::window_for(count, workers));
    parallel_detail::JobPool pool(count, workers, [&](std::size_t i) { slots[i % slots.size()].run(job, i); });
    for (std::size_t i = 0; i < count; ++i) {
        pool.wait_for(i);
        JobOutcome<Result> outcome = std::move(slots[i % slots.size()]);
        pool.release(i);
        consume(i, std::move(outcome));
    }
}

}  // namespace quorva
