#include "inputs.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "file.hpp"
#include "scan.hpp"

namespace quorva {
namespace inputs_detail {
namespace {

// A batch ends after about this many bytes of messages, or this many messages.
constexpr std::size_t kBatchBytes = std::size_t{4} << 20;
constexpr std::size_t kBatchMessages = 1024;
// A worker takes messages until about this many bytes, or this many messages.
constexpr std::size_t kRunBytes = std::size_t{16} << 10;
constexpr std::size_t kRunMessages = 32;
// Each worker beyond the first wants about this much data, a byte of
// compressed data counting kCompressedWeight times: some 15 ms of decoding.
// Handing runs to a thread and back costs far more than the thread's start
// where the other cores sleep (hundreds of microseconds a hand-off), and
// below this a second worker made the call slower, not faster.
constexpr std::size_t kBytesPerWorker = std::size_t{1} << 20;
constexpr std::size_t kCompressedWeight = 8;

class Batcher {
public:
    Batcher(MessageTables& tables, const std::function<void(std::span<const InputMessage>)>& batch)
        : tables_(tables), batch_(batch) {}

    void input(std::size_t index, const Input& input, const Rules& rules) {
        Bytes bytes = input.bytes;
        std::shared_ptr<std::string> current;  // the file being scanned
        if (input.is_file) {
            auto held = std::make_shared<std::string>();
            if (const int error_number = read_file(input.path, *held); error_number != 0) {
                Pending& failed = pending_.emplace_back();
                failed.input = index;
                failed.unread = true;
                failed.message.error = input.path + ": " + std::strerror(error_number);
                if (pending_.size() >= kBatchMessages) flush();
                return;
            }
            bytes = Bytes(reinterpret_cast<const std::uint8_t*>(held->data()), held->size());
            current = held;
            held_.push_back(std::move(held));
        }
        scan_messages(bytes, rules, [&](ScannedMessage& message) {
            Pending& item = pending_.emplace_back();
            item.input = index;
            size_ += message.data.size();
            item.message = std::move(message);
            if (size_ >= kBatchBytes || pending_.size() >= kBatchMessages) flush(current);
            return true;
        });
    }

    // Hands the pending messages over; `keep` (the file being scanned) stays
    // held for the messages after them.
    void flush(std::shared_ptr<std::string> keep = nullptr) {
        if (pending_.empty()) return;
        std::vector<InputMessage> messages(pending_.size());
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            const Pending& item = pending_[i];
            InputMessage& out = messages[i];
            out.input = item.input;
            out.error = item.message.error;
            if (item.unread) continue;
            out.count = item.message.index + 1;
            out.offset = item.message.offset;
            out.data = item.message.data;
            if (item.message.header) {
                out.header = &*item.message.header;
                out.tables = tables_.for_message(*item.message.header, out.error);
            }
        }
        batch_(messages);
        pending_.clear();
        held_.clear();
        if (keep) held_.push_back(std::move(keep));
        size_ = 0;
    }

private:
    struct Pending {
        std::size_t input = 0;
        bool unread = false;  // a file that could not be read: `message` holds only the error
        ScannedMessage message;
    };

    MessageTables& tables_;
    const std::function<void(std::span<const InputMessage>)>& batch_;
    std::vector<Pending> pending_;
    std::vector<std::shared_ptr<std::string>> held_;  // the files the pending messages lie in
    std::size_t size_ = 0;
};

}  // namespace

std::vector<std::size_t> run_starts(std::span<const InputMessage> messages) {
    std::vector<std::size_t> starts;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (starts.empty() || bytes >= kRunBytes || i - starts.back() >= kRunMessages) {
            starts.push_back(i);
            bytes = 0;
        }
        bytes += messages[i].data.size();
    }
    return starts;
}

unsigned useful_workers(std::span<const InputMessage> messages, unsigned workers) {
    std::size_t weight = 0;
    for (const InputMessage& message : messages) {
        const bool compressed = message.header != nullptr && message.header->compressed_data;
        weight += message.data.size() * (compressed ? kCompressedWeight : 1);
    }
    return static_cast<unsigned>(std::clamp<std::size_t>(weight / kBytesPerWorker, 1, std::max(workers, 1u)));
}

void for_each_batch(std::span<const Input> inputs, MessageTables& tables, const Rules& rules,
                    const std::function<void(std::span<const InputMessage>)>& batch) {
    Batcher batcher(tables, batch);
    for (std::size_t i = 0; i < inputs.size(); ++i) batcher.input(i, inputs[i], rules);
    batcher.flush();
}

}  // namespace inputs_detail

std::uint64_t input_bytes(std::span<const Input> inputs) {
    std::uint64_t total = 0;
    for (const Input& input : inputs) {
        if (!input.is_file) {
            total += input.bytes.size();
            continue;
        }
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(input.path, error);
        if (!error) total += size;
    }
    return total;
}

}  // namespace quorva
