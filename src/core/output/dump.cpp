#include "dump.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "../data/decode.hpp"
#include "../error.hpp"
#include "../text.hpp"
#include "dump_csv.hpp"
#include "dump_json.hpp"
#include "dump_values.hpp"

namespace quorva {
namespace {

// The text of one message and the failure of its decoding, if any.
struct Record {
    std::string text;
    std::optional<std::string> failure;
};

Record make_record(const DumpInput& input, DumpFormat format, const Rules& rules, DumpTexts& texts) {
    Record record;
    std::optional<DecodedValues> values;
    if (input.header != nullptr) {
        try {
            values = decode_uncompressed_values(*input.header, *input.tables, input.header->section4_data(input.data),
                                                rules);
        } catch (const BufrError& error) {
            record.failure = utf8_lossy(error.display());
        }
    }
    if (format == DumpFormat::json) {
        const std::string_view error = record.failure ? std::string_view(*record.failure) : input.error;
        append_json_record(record.text, texts, input, values ? &*values : nullptr, error);
    } else if (values) {
        append_csv_rows(record.text, texts, input, *values);
    }
    return record;
}

// Gathers the records' text in order and hands it on in pieces.
class Writer {
public:
    explicit Writer(const DumpOutput& output) : output_(output) {}

    void add(Record& record, std::size_t input) {
        if (record.failure) failures_.push_back({input, std::move(*record.failure)});
        if (pending_.empty())
            pending_.swap(record.text);
        else
            pending_ += record.text;
        if (pending_.size() >= output_.piece) flush();
    }

    std::vector<DumpFailure> finish() && {
        flush();
        return std::move(failures_);
    }

private:
    void flush() {
        if (pending_.empty()) return;
        output_.write(pending_);
        pending_.clear();
    }

    const DumpOutput& output_;
    std::string pending_;
    std::vector<DumpFailure> failures_;
};

// Workers take the next message, decode and write it into its own record;
// the calling thread hands the records on in order. The workers stay at most
// `kAhead` records per worker in front of it, so that memory holds a few
// messages' text whatever the number of inputs.
class Pool {
public:
    static constexpr std::size_t kAhead = 4;

    Pool(std::span<const DumpInput> inputs, DumpFormat format, const Rules& rules, unsigned workers)
        : inputs_(inputs), format_(format), rules_(rules), records_(inputs.size()), done_(inputs.size()),
          window_(kAhead * workers) {
        threads_.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }

    ~Pool() {
        stop();
        for (std::thread& thread : threads_) thread.join();
    }

    // The record of input `i`, once made; calls `waiting` while it waits.
    Record& take(std::size_t i, const std::function<void()>& waiting) {
        std::unique_lock lock(mutex_);
        while (!done_[i]) {
            if (error_) std::rethrow_exception(error_);
            made_.wait_for(lock, std::chrono::milliseconds(5));
            if (!done_[i] && waiting) {
                lock.unlock();
                waiting();
                lock.lock();
            }
        }
        taken_ = i + 1;
        wanted_.notify_all();
        return records_[i];
    }

    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        wanted_.notify_all();
    }

private:
    void work() {
        DumpTexts texts(format_);
        while (true) {
            std::size_t i = 0;
            {
                std::unique_lock lock(mutex_);
                wanted_.wait(lock, [&] { return stopped_ || next_ >= inputs_.size() || next_ < taken_ + window_; });
                if (stopped_ || next_ >= inputs_.size()) return;
                i = next_++;
            }
            try {
                Record record = make_record(inputs_[i], format_, rules_, texts);
                std::lock_guard lock(mutex_);
                records_[i] = std::move(record);
                done_[i] = true;
            } catch (...) {
                std::lock_guard lock(mutex_);
                if (!error_) error_ = std::current_exception();
                stopped_ = true;
                wanted_.notify_all();
            }
            made_.notify_all();
        }
    }

    std::span<const DumpInput> inputs_;
    DumpFormat format_;
    const Rules& rules_;
    std::vector<Record> records_;
    std::vector<bool> done_;
    std::size_t window_;
    std::mutex mutex_;
    std::condition_variable made_;
    std::condition_variable wanted_;
    std::size_t next_ = 0;
    std::size_t taken_ = 0;
    bool stopped_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;
};

}  // namespace

std::vector<DumpFailure> write_dump(std::span<const DumpInput> inputs, DumpFormat format, const Rules& rules,
                                    unsigned workers, const DumpOutput& output) {
    Writer writer(output);
    if (workers <= 1 || inputs.size() <= 1) {
        DumpTexts texts(format);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            Record record = make_record(inputs[i], format, rules, texts);
            writer.add(record, i);
        }
        return std::move(writer).finish();
    }
    Pool pool(inputs, format, rules, static_cast<unsigned>(std::min<std::size_t>(workers, inputs.size())));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Record record = std::move(pool.take(i, output.waiting));
        writer.add(record, i);
    }
    return std::move(writer).finish();
}

}  // namespace quorva
