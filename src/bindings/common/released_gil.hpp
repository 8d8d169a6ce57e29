// Core work with the GIL released, so that other Python threads run meanwhile
// and Ctrl-C still stops it.
//
// run_without_gil(job) runs `job()` on a thread of its own and returns what it
// returns (or rethrows what it throws). The calling thread, which holds the
// GIL, lets go of it and waits; every 20 ms it takes the GIL back to run the
// signal handlers (PyErr_CheckSignals). When one raises (KeyboardInterrupt),
// the job's stop flag is raised, the job is awaited (it stops at its next
// poll_interrupt, within milliseconds) and Interrupted is thrown with the
// Python exception pending, which the error boundary (entry.hpp) lets stand.
//
// The job's thread has a stop flag (interrupt.hpp), never the Python hook, and
// so do the pool threads it starts (parallel.hpp). Call it from an entry body:
//
//     PyObject* decode_columns(PyObject* messages, ...) {
//         // Everything from Python first, with the GIL: buffers (held with
//         // PyObject_GetBuffer until the job ends), headers, tables.
//         std::vector<MessageInput> inputs = ...;
//         ColumnSet set = run_without_gil([&] { return decode_to_columns(inputs, options, rules, workers); });
//         // With the GIL again: wrap `set` in a Python object.
//     }
//
// The job must not touch any Python object, nor the reference counts of any:
// it reads only C++ data, and memory the caller keeps alive and unchanged for
// the whole call.
//
// run_without_gil(input_bytes, job) runs a job over that much input as above,
// or, for a job of a few milliseconds at most (kBriefInputBytes or less), on
// the calling thread with the GIL released; Ctrl-C then takes effect once it
// returns. Starting a thread and waking the caller again cost more than such a
// job, most of all while the other cores sleep (hundreds of microseconds).
#pragma once

#include "handle.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "../../core/interrupt.hpp"

namespace quorva::py {

// About 5 ms of decoding, or a few tens for compressed data.
inline constexpr std::uint64_t kBriefInputBytes = std::uint64_t{256} << 10;

template <class Job>
std::invoke_result_t<Job&> run_without_gil(Job&& job) {
    using Result = std::invoke_result_t<Job&>;
    static_assert(!std::is_void_v<Result>, "the job returns its result");
    constexpr auto kSignalPeriod = std::chrono::milliseconds(20);

    std::optional<Result> result;
    std::exception_ptr error;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished_signal;
    bool finished = false;

    std::thread worker([&]() noexcept {
        {
            const StopFlagScope stop_flag(stop);
            try {
                result.emplace(job());
            } catch (...) {
                error = std::current_exception();
            }
        }
        const std::lock_guard lock(mutex);
        finished = true;
        finished_signal.notify_one();
    });

    bool interrupted = false;
    PyThreadState* state = PyEval_SaveThread();
    for (;;) {
        {
            std::unique_lock lock(mutex);
            if (finished_signal.wait_for(lock, kSignalPeriod, [&] { return finished; })) break;
        }
        if (interrupted) continue;  // the job is stopping: wait for it
        PyEval_RestoreThread(state);
        interrupted = PyErr_CheckSignals() != 0;
        state = PyEval_SaveThread();
        if (interrupted) stop.store(true);
    }
    PyEval_RestoreThread(state);
    worker.join();

    // A handler's exception is pending even when the job finished first.
    if (interrupted) throw Interrupted{};
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

template <class Job>
std::invoke_result_t<Job&> run_here_without_gil(Job&& job) {
    using Result = std::invoke_result_t<Job&>;
    static_assert(!std::is_void_v<Result>, "the job returns its result");
    // A flag that is never raised: with one, the job never calls the Python
    // hook, which needs the GIL.
    const std::atomic<bool> stop{false};
    const StopFlagScope stop_flag(stop);
    std::optional<Result> result;
    std::exception_ptr error;
    PyThreadState* state = PyEval_SaveThread();
    try {
        result.emplace(job());
    } catch (...) {
        error = std::current_exception();
    }
    PyEval_RestoreThread(state);
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

template <class Job>
std::invoke_result_t<Job&> run_without_gil(std::uint64_t input_bytes, Job&& job) {
    return input_bytes <= kBriefInputBytes ? run_here_without_gil(job) : run_without_gil(job);
}

}  // namespace quorva::py
