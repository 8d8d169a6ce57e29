#include "dump.hpp"

#include <optional>

#include "../data/decode.hpp"
#include "../error.hpp"
#include "../parallel.hpp"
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

}  // namespace

std::vector<DumpFailure> write_dump(std::span<const DumpInput> inputs, DumpFormat format, const Rules& rules,
                                    unsigned workers, const DumpOutput& output) {
    Writer writer(output);
    // The texts of a message's descriptors are made for it alone: messages
    // have their own table sets, and a few hundred descriptors at most.
    const auto job = [&](std::size_t i) {
        DumpTexts texts(format);
        return make_record(inputs[i], format, rules, texts);
    };
    run_in_order(inputs.size(), workers, job,
                 [&](std::size_t i, JobOutcome<Record>&& outcome) {
                     Record record = outcome.take();
                     writer.add(record, i);
                 });
    return std::move(writer).finish();
}

}  // namespace quorva
