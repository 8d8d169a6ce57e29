// Long calls stop when their caller asks. The core knows no caller: whoever
// embeds it (the Python binding) installs one process-wide hook that says
// whether the running call must stop, and has already recorded why (a pending
// KeyboardInterrupt). Loops that can run long poll it every so often, often
// enough that a stop takes effect within a few milliseconds, and throw
// Interrupted; what the call built is released as the exception unwinds.
#pragma once

#include <atomic>

namespace quorva {

// Not a BufrError and no std::exception: the reason lives with the hook's owner.
class Interrupted {};

// Returns true when the running call must stop.
using InterruptHook = bool (*)();

inline std::atomic<InterruptHook> interrupt_hook{nullptr};

inline void set_interrupt_hook(InterruptHook hook) noexcept { interrupt_hook.store(hook, std::memory_order_relaxed); }

inline void poll_interrupt() {
    const InterruptHook hook = interrupt_hook.load(std::memory_order_relaxed);
    if (hook != nullptr && hook()) throw Interrupted{};
}

}  // namespace quorva
