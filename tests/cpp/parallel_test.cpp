#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/interrupt.hpp"
#include "core/parallel.hpp"

namespace quorva {
namespace {

using namespace std::chrono_literals;

// Every fifth job takes a while, so that jobs finish out of order.
int uneven_square(std::size_t i) {
    if (i % 5 == 0) std::this_thread::sleep_for(200us);
    return static_cast<int>(i * i);
}

class InOrder : public testing::TestWithParam<std::tuple<std::size_t, unsigned>> {};

TEST_P(InOrder, EveryResultArrivesOnceInInputOrder) {
    const auto [count, workers] = GetParam();
    std::vector<std::size_t> seen;
    std::set<std::thread::id> job_threads;
    std::mutex threads_mutex;
    run_in_order(
        count, workers,
        [&](std::size_t i) {
            {
                const std::lock_guard lock(threads_mutex);
                job_threads.insert(std::this_thread::get_id());
            }
            return uneven_square(i);
        },
        [&](std::size_t i, JobOutcome<int>&& outcome) {
            EXPECT_FALSE(outcome.failed());
            EXPECT_EQ(outcome.take(), static_cast<int>(i * i));
            seen.push_back(i);
        });
    ASSERT_EQ(seen.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i], i);
    // One worker (or one job) runs on the calling thread, more never do.
    const bool inline_run = workers <= 1 || count <= 1;
    if (count > 0) {
        EXPECT_EQ(job_threads.count(std::this_thread::get_id()), inline_run ? 1u : 0u);
    }
    if (!inline_run) {
        EXPECT_LE(job_threads.size(), std::min<std::size_t>(workers, count));
    }
}

INSTANTIATE_TEST_SUITE_P(CountsAndWorkers, InOrder,
                         testing::Values(std::make_tuple(0, 4), std::make_tuple(1, 4), std::make_tuple(5, 0),
                                         std::make_tuple(5, 1), std::make_tuple(3, 8), std::make_tuple(40, 2),
                                         std::make_tuple(200, 3), std::make_tuple(1000, 7)));

TEST(Parallel, AFailingJobFailsAlone) {
    for (const unsigned workers : {1u, 3u}) {
        std::vector<std::string> outcomes;
        run_in_order(
            10, workers,
            [](std::size_t i) {
                if (i % 3 == 1) throw std::runtime_error("job " + std::to_string(i));
                return std::to_string(i);
            },
            [&](std::size_t, JobOutcome<std::string>&& outcome) {
                try {
                    outcomes.push_back(outcome.take());
                } catch (const std::runtime_error& error) {
                    EXPECT_TRUE(outcome.failed());
                    outcomes.push_back(std::string("! ") + error.what());
                }
            });
        const std::vector<std::string> expected{"0", "! job 1", "2", "3", "! job 4", "5", "6", "! job 7", "8", "9"};
        EXPECT_EQ(outcomes, expected) << workers << " workers";
    }
}

// Runs until told to stop, counting the jobs started and stopped.
struct StoppableJobs {
    std::atomic<std::size_t> started{0};
    std::atomic<std::size_t> stopped{0};

    int run() {
        ++started;
        try {
            for (;;) {
                poll_interrupt();
                std::this_thread::sleep_for(100us);
            }
        } catch (const Interrupted&) {
            ++stopped;
            throw;
        }
    }
};

// When the consumer throws, later jobs never start and the running ones are
// told to stop; the exception comes out once every thread has been joined.
TEST(Parallel, AThrowingConsumerStopsTheRest) {
    for (const unsigned workers : {1u, 2u, 4u}) {
        StoppableJobs jobs;
        EXPECT_THROW(run_in_order(
                         10000, workers, [&](std::size_t i) { return i == 0 ? 0 : jobs.run(); },
                         [&](std::size_t, JobOutcome<int>&&) { throw std::logic_error("enough"); }),
                     std::logic_error)
            << workers << " workers";
        EXPECT_EQ(jobs.started.load(), jobs.stopped.load());
        EXPECT_LE(jobs.started.load(), std::size_t{4} * workers);
    }
}

// A flag raised on the calling thread stops the whole run: the caller stops
// waiting, the workers see their own flag raised.
TEST(Parallel, RaisingTheCallersStopFlagStopsEveryWorker) {
    for (const unsigned workers : {1u, 2u, 5u}) {
        std::atomic<bool> stop{false};
        StoppableJobs jobs;
        std::thread stopper([&] {
            while (jobs.started.load() == 0) std::this_thread::yield();
            stop.store(true);
        });
        {
            const StopFlagScope scope(stop);
            EXPECT_THROW(run_in_order(
                             1000, workers, [&](std::size_t) { return jobs.run(); },
                             [](std::size_t, JobOutcome<int>&& outcome) { outcome.take(); }),
                         Interrupted)
                << workers << " workers";
        }
        stopper.join();
        EXPECT_EQ(thread_stop_flag, nullptr);
        EXPECT_EQ(jobs.started.load(), jobs.stopped.load());
        EXPECT_LE(jobs.started.load(), std::size_t{4} * workers);
    }
}

// The process-wide hook may need what only the calling thread holds (Python's
// needs the GIL): a worker never calls it, the caller may.
TEST(Parallel, WorkersPollTheirFlagNeverTheHook) {
    static std::atomic<std::thread::id> caller;
    static std::atomic<int> calls_elsewhere;
    caller = std::this_thread::get_id();
    calls_elsewhere = 0;
    set_interrupt_hook([] {
        if (std::this_thread::get_id() != caller.load()) ++calls_elsewhere;
        return false;
    });
    std::size_t consumed = 0;
    run_in_order(
        50, 3,
        [](std::size_t i) {
            for (int poll = 0; poll < 20; ++poll) poll_interrupt();
            return i;
        },
        [&](std::size_t, JobOutcome<std::size_t>&& outcome) {
            outcome.take();
            ++consumed;
        });
    set_interrupt_hook(nullptr);
    EXPECT_EQ(consumed, 50u);
    EXPECT_EQ(calls_elsewhere.load(), 0);
}

TEST(Interrupt, AThreadsFlagStandsForTheHookWithinItsScope) {
    static std::atomic<int> hook_calls;
    hook_calls = 0;
    set_interrupt_hook([] {
        ++hook_calls;
        return true;
    });
    std::atomic<bool> flag{false};
    {
        const StopFlagScope scope(flag);
        EXPECT_NO_THROW(poll_interrupt());
        flag.store(true);
        EXPECT_THROW(poll_interrupt(), Interrupted);
        {
            std::atomic<bool> inner{false};
            const StopFlagScope nested(inner);
            EXPECT_NO_THROW(poll_interrupt());
        }
        EXPECT_THROW(poll_interrupt(), Interrupted);
    }
    EXPECT_EQ(hook_calls.load(), 0);
    EXPECT_THROW(poll_interrupt(), Interrupted);
    EXPECT_EQ(hook_calls.load(), 1);
    set_interrupt_hook(nullptr);
}

}  // namespace
}  // namespace quorva
