/*
 * Runs jobs on several worker threads and checks that their results still reach the caller in
 * input order, that a failing job fails alone, and that a stop request ends the run with no job
 * left running. Jobs and consumer are lambdas handed to run_in_order, and what they count is
 * compared after it returns or throws. Stopping works through a flag set for a thread by
 * StopFlagScope, or through one hook for the whole process, so each test that sets the hook clears
 * it again. The last part decodes made-up messages with different numbers of workers and compares
 * the rows with those of a single ColumnBuilder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/columns/decode_columns.hpp"
#include "core/data/decode.hpp"
#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "core/parallel.hpp"
#include "decode_fixtures.hpp"

namespace quorva {
namespace {

using namespace std::chrono_literals;

// Every fifth job takes a while, so that jobs finish out of order.
int uneven_square(std::size_t i) {
    if (i % 5 == 0) std::this_thread::sleep_for(200us);
    return static_cast<int>(i * i);
}

// The parameters are the number of jobs and the number of workers.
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
                // Jobs on different workers insert at the same time. `seen` below has no lock, so
                // the consumer must not be called by two threads at once.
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
    // Has to stop the test when it fails, since the loop below indexes `seen` up to count.
    ASSERT_EQ(seen.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i], i);
    // One worker (or one job) runs on the calling thread, more never do.
    const bool inline_run = workers <= 1 || count <= 1;
    // Without jobs no thread id was recorded, so there is nothing to expect of the calling thread.
    if (count > 0) {
        EXPECT_EQ(job_threads.count(std::this_thread::get_id()), inline_run ? 1u : 0u);
    }
    if (!inline_run) {
        // Just an upper bound, because one quick worker may take several jobs. With 3 jobs and 8
        // workers, at most 3 threads can have run one.
        EXPECT_LE(job_threads.size(), std::min<std::size_t>(workers, count));
    }
}

// Covers no jobs at all, a single job for four workers, zero workers (treated like one), more
// workers than jobs, and runs long enough for finished results to wait for slower ones.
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
                // Hits jobs 1, 4 and 7, so failures fall between successes and the order of both
                // is checked.
                if (i % 3 == 1) throw std::runtime_error("job " + std::to_string(i));
                return std::to_string(i);
            },
            [&](std::size_t, JobOutcome<std::string>&& outcome) {
                try {
                    // take() throws the job's own exception on the consumer's side. It is caught
                    // here, so the consumer returns normally and the run goes on with the next
                    // job.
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
    // Atomic, as the jobs count from several threads while the test or its stopper thread reads.
    std::atomic<std::size_t> started{0};
    std::atomic<std::size_t> stopped{0};

    // Has no normal way out: the loop ends only by an exception from poll_interrupt. The int
    // result is there to fit the outcome type of the consumers.
    int run() {
        ++started;
        try {
            for (;;) {
                poll_interrupt();
                std::this_thread::sleep_for(100us);
            }
        } catch (const Interrupted&) {
            // Counted and thrown on, so the job still ends as interrupted for whoever runs it.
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
        // Job 0 returns at once, which gets the consumer called, and the consumer throws on that
        // first outcome. Any other job that has started spins until it is stopped, so a run that
        // did not stop its workers would hang here.
        EXPECT_THROW(run_in_order(
                         10000, workers, [&](std::size_t i) { return i == 0 ? 0 : jobs.run(); },
                         [&](std::size_t, JobOutcome<int>&&) { throw std::logic_error("enough"); }),
                     std::logic_error)
            << workers << " workers";
        // Equal counts mean that each started job has also been unwound. They can be compared here
        // because no worker is running any more.
        EXPECT_EQ(jobs.started.load(), jobs.stopped.load());
        // Limits how far the workers run ahead of the consumer: with 4 workers at most 16 of the
        // 10000 jobs may have started.
        EXPECT_LE(jobs.started.load(), std::size_t{4} * workers);
    }
}

// A flag raised on the calling thread stops the whole run: the caller stops
// waiting, the workers see their own flag raised.
TEST(Parallel, RaisingTheCallersStopFlagStopsEveryWorker) {
    for (const unsigned workers : {1u, 2u, 5u}) {
        std::atomic<bool> stop{false};
        StoppableJobs jobs;
        // Waits for the first job before raising the flag, so that the stop meets a job in
        // progress and not a run that has yet to begin.
        std::thread stopper([&] {
            while (jobs.started.load() == 0) std::this_thread::yield();
            stop.store(true);
        });
        {
            // Set on the calling thread before the run starts. The inner block ends the scope
            // before thread_stop_flag is checked below.
            const StopFlagScope scope(stop);
            EXPECT_THROW(run_in_order(
                             1000, workers, [&](std::size_t) { return jobs.run(); },
                             [](std::size_t, JobOutcome<int>&& outcome) { outcome.take(); }),
                         Interrupted)
                << workers << " workers";
        }
        // The thread uses `stop` and `jobs` by reference, so it must end before they go out of
        // scope.
        stopper.join();
        EXPECT_EQ(thread_stop_flag, nullptr);
        EXPECT_EQ(jobs.started.load(), jobs.stopped.load());
        EXPECT_LE(jobs.started.load(), std::size_t{4} * workers);
    }
}

// The process-wide hook may need what only the calling thread holds (Python's
// needs the GIL): a worker never calls it, the caller may.
TEST(Parallel, WorkersPollTheirFlagNeverTheHook) {
    // The hook is a lambda without captures, so it can reach only static variables. They outlive
    // the test and are therefore set anew at its start.
    static std::atomic<std::thread::id> caller;
    static std::atomic<int> calls_elsewhere;
    caller = std::this_thread::get_id();
    calls_elsewhere = 0;
    set_interrupt_hook([] {
        if (std::this_thread::get_id() != caller.load()) ++calls_elsewhere;
        // False means no interruption, so the jobs run to their end and all 50 are consumed.
        return false;
    });
    std::size_t consumed = 0;
    run_in_order(
        50, 3,
        [](std::size_t i) {
            // Polls 20 times per job, 1000 times in all, to give a worker many chances to reach
            // the hook by mistake.
            for (int poll = 0; poll < 20; ++poll) poll_interrupt();
            return i;
        },
        [&](std::size_t, JobOutcome<std::size_t>&& outcome) {
            outcome.take();
            ++consumed;
        });
    // The hook holds for the whole process; left in place, it would be called by later tests.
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
        // The hook would interrupt, but the scope's flag is down and is the only thing asked.
        EXPECT_NO_THROW(poll_interrupt());
        flag.store(true);
        EXPECT_THROW(poll_interrupt(), Interrupted);
        {
            std::atomic<bool> inner{false};
            const StopFlagScope nested(inner);
            // The inner flag hides the raised outer one; the outer one counts again once `nested`
            // has ended.
            EXPECT_NO_THROW(poll_interrupt());
        }
        EXPECT_THROW(poll_interrupt(), Interrupted);
    }
    EXPECT_EQ(hook_calls.load(), 0);
    // Without a flag on the thread the hook is asked, and its true becomes the exception.
    EXPECT_THROW(poll_interrupt(), Interrupted);
    EXPECT_EQ(hook_calls.load(), 1);
    set_interrupt_hook(nullptr);
}

// Messages of several layouts, compressed and not, every seventh failing
// (its section 4 too short). Each message's bytes are 1 KiB whatever its
// section 4 holds, so that the inputs fill several batches.
class ManyMessages {
public:
    explicit ManyMessages(std::size_t count)
        : tables_(test::tables_with({test::element(1001, 8), test::element(1002, 8, 1), test::element(31001, 8)})) {
        headers_.reserve(count);
        data_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Stays at 249 or below, so value + 1 is at most 250 and never the all-ones 255 that
            // means missing in BUFR.
            const auto value = static_cast<std::uint64_t>(i % 250);
            std::vector<std::uint8_t> section4;
            switch (i % 3) {
            case 0:
                headers_.push_back(test::message_of({1001, 1002}, 1));
                section4 = test::Bits().uint(value, 8).uint(value + 1, 8).bytes();
                break;
            case 1:  // a delayed replication of i % 4 values
                headers_.push_back(test::message_of({101000, 31001, 1002}, 1));
                // Three values are written whatever the count; those beyond i % 4 are not part of
                // the message's data.
                section4 = test::Bits().uint(i % 4, 8).uint(value, 8).uint(value, 8).uint(value, 8).bytes();
                break;
            default:  // compressed: 1001 shared by 3 subsets, 1002 varies
                headers_.push_back(test::message_of({1001, 1002}, 3, true));
                // Each element is a base value, a 6-bit width and one increment per subset. 1001
                // has width 0, so all three share the base; 1002 has base 1 and the 2-bit
                // increments 0, 1 and 3, which gives raw 1, raw 2 and, for all ones, missing.
                section4 = test::Bits().uint(value, 8).uint(0, 6).uint(1, 8).uint(2, 6).uint(0, 2).uint(1, 2).uint(3, 2).bytes();
            }
            BufrMessage& header = headers_.back();
            // Must be set before the padding below, as it records where the real data ends.
            header.section4_data_length = i % 7 == 3 ? 1 : section4.size();
            section4.resize(1024, 0);
            data_.push_back(std::move(section4));
        }
        // A loop of its own, because the inputs point into headers_ and data_, which must have
        // stopped growing. The index starts at 100, so a failure reported by position would not
        // pass for one reported by index.
        for (std::size_t i = 0; i < count; ++i)
            inputs_.push_back({data_[i], &headers_[i], &tables_, static_cast<std::int64_t>(i) + 100});
    }

    std::span<const MessageInput> inputs() const { return inputs_; }

private:
    TableSet tables_;
    std::vector<BufrMessage> headers_;
    std::vector<std::vector<std::uint8_t>> data_;
    // Points at the members above: the inputs are valid while this object lives, and a copy's
    // inputs would still refer to the original.
    std::vector<MessageInput> inputs_;
};

// The cells of every row, one text per row ("name=value;" for each cell that
// has a value), whatever the chunks and their layout.
std::vector<std::string> rows_of(const std::vector<Chunk>& chunks, const std::vector<std::string>& keys) {
    std::vector<std::string> rows;
    for (const Chunk& chunk : chunks) {
        // A copy, since expand() changes the columns and the chunks are const.
        std::vector<Column> columns = chunk.columns;
        for (Column& column : columns) column.expand();
        for (std::size_t row = 0; row < chunk.rows; ++row) {
            std::string text;
            for (const Column& column : columns) {
                if (!column.is_valid(row)) continue;
                text += column.name + '=';
                switch (column.type) {
                case ColumnType::int32:
                    text += std::to_string(column.int32s[row]);
                    break;
                case ColumnType::int64:
                    text += std::to_string(column.int64s[row]);
                    break;
                case ColumnType::float64: {
                    char number[32];
                    // 17 significant digits tell any two different doubles apart, so equal texts
                    // mean equal values.
                    std::snprintf(number, sizeof number, "%.17g", column.float64s[row]);
                    text += number;
                    break;
                }
                case ColumnType::text:
                    // A text runs from its own offset to the next row's, so there is one offset
                    // more than there are rows.
                    text += column.bytes.substr(static_cast<std::size_t>(column.offsets[row]),
                                                static_cast<std::size_t>(column.offsets[row + 1] - column.offsets[row]));
                    break;
                case ColumnType::key:
                    // The cell is an index into `keys`. Its text is compared, so two column sets
                    // may number their keys differently.
                    text += keys[static_cast<std::size_t>(column.int32s[row])];
                    break;
                }
                text += ';';
            }
            rows.push_back(std::move(text));
        }
    }
    return rows;
}

// However many workers decode them, the messages give the same columns as
// one builder fed in order, and each failure stays with its message.
TEST(DecodeToColumns, AnyNumberOfWorkersGivesTheColumnsOfOneBuilder) {
    const ManyMessages messages(700);
    ColumnOptions options;
    options.long_rows = true;
    options.chunk_rows = 100;
    ColumnBuilder builder(options);
    std::vector<std::string> failures;
    for (const MessageInput& input : messages.inputs()) {
        // One try per message, so a failure is noted under that message's index and the next one
        // is still added.
        try {
            builder.add(input.index,
                        decode_uncompressed_values(*input.header, *input.tables, input.header->section4_data(input.data),
                                                   Rules::full()),
                        *input.tables);
        } catch (const BufrError& error) {
            builder.add_failure(input.index, error.display());
        }
    }
    const ColumnSet expected = std::move(builder).finish();
    // Of the 700 messages, 100 have i % 7 == 3 and so one byte of data. Eight of them (52, 136 and
    // so on) are replications with count 0, need no more than that byte and decode, which leaves
    // 92.
    ASSERT_GE(expected.failures.size(), 90u);
    for (const unsigned workers : {1u, 2u, 3u, 64u}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        const ColumnSet got = decode_to_columns(messages.inputs(), options, Rules::full(), workers);
        // Compares rows and not chunks, because where one chunk ends and the next begins may
        // depend on the workers.
        EXPECT_EQ(rows_of(got.wide, got.keys), rows_of(expected.wide, expected.keys));
        EXPECT_EQ(rows_of(got.long_rows, got.keys), rows_of(expected.long_rows, expected.keys));
        ASSERT_EQ(got.failures.size(), expected.failures.size());
        for (std::size_t i = 0; i < got.failures.size(); ++i) {
            EXPECT_EQ(got.failures[i].message, expected.failures[i].message);
            EXPECT_EQ(got.failures[i].text, expected.failures[i].text);
        }
    }
}

TEST(DecodeToColumns, NoMessagesGiveNoColumns) {
    const ColumnSet set = decode_to_columns({}, ColumnOptions{}, Rules::full(), 4);
    EXPECT_TRUE(set.wide.empty());
    EXPECT_TRUE(set.long_rows.empty());
    EXPECT_TRUE(set.failures.empty());
}

TEST(DecodeToColumns, ARaisedStopFlagStopsTheDecoding) {
    const ManyMessages messages(300);
    for (const unsigned workers : {1u, 3u}) {
        // Raised before the call, so decoding must poll at least once, with a single worker too.
        std::atomic<bool> stop{true};
        const StopFlagScope scope(stop);
        EXPECT_THROW(decode_to_columns(messages.inputs(), ColumnOptions{}, Rules::full(), workers), Interrupted)
            << workers << " workers";
    }
}

}  // namespace
}  // namespace quorva
