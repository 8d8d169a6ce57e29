// Long calls stop when their caller asks. The core knows no caller: whoever
// embeds it (the Python binding) installs one process-wide hook that says
// whether the running call must stop, and has already recorded why (a pending
// KeyboardInterrupt). Loops that can run long poll it every so often, often
// enough that a stop takes effect within a few milliseconds, and throw
// Interrupted; what the call built is released as the exception unwinds.
//
// The hook may only run where its owner allows (Python's needs the GIL), so a
// thread the core or the binding starts polls a stop flag of its own instead:
// whoever starts it sets the flag for it (StopFlagScope) and raises the flag
// to stop it. A thread with a flag never calls the hook.
#pragma once

#include <atomic>

namespace quorva {

// Not a BufrError and no std::exception: the reason lives with the hook's owner.
class Interrupted {};

// Returns true when the running call must stop.
using InterruptHook = bool (*)();

inline std::atomic<InterruptHook> interrupt_hook{nullptr};

inline void set_interrupt_hook(InterruptHook hook) noexcept { interrupt_hook.store(hook, std::memory_order_relaxed); }

// The stop flag of the running thread; none outside the scope of a StopFlagScope.
inline thread_local const std::atomic<bool>* thread_stop_flag = nullptr;

// Makes `flag` the running thread's stop flag for the life of the object.
class StopFlagScope {
public:
    explicit StopFlagScope(const std::atomic<bool>& flag) noexcept : previous_(thread_stop_flag) {
        thread_stop_flag = &flag;
    }
    ~StopFlagScope() { thread_stop_flag = previous_; }
    StopFlagScope(const StopFlagScope&) = delete;
    StopFlagScope& operator=(const StopFlagScope&) = delete;

private:
    const std::atomic<bool>* previous_;
};

// Whether the running call must stop: the thread's flag if it has one, else the hook.
inline bool stop_requested() {
    if (const std::atomic<bool>* flag = thread_stop_flag) return flag->load(std::memory_order_relaxed);
    const InterruptHook hook = interrupt_hook.load(std::memory_order_relaxed);
    return hook != nullptr && hook();
}

inline void poll_interrupt() {
    if (stop_requested()) throw Interrupted{};
}

}  // namespace quorva
