/*
 * Reads files, finds their messages and queues each with its record's opening text already built,
 * then passes the queue in batches to write_dump. Header warnings are told as a message is queued;
 * warnings about its tables, and its error, wait until its batch is written. One Run serves all
 * paths: begin() comes first, then file() for each path, then end(), which writes what is still
 * queued. The running message count outlives the batches because it decides the commas between
 * JSON records.
 */
#include "dump_files.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "../descriptor.hpp"
#include "../error.hpp"
#include "../file.hpp"
#include "../scan.hpp"
#include "../text.hpp"
#include "dump_text.hpp"

namespace quorva {
namespace {

// How the framing's warning for a skipped section 3 pad byte begins.
constexpr std::string_view kPadByte = "section 3 has a pad byte";

// Messages are handed to the engine in batches of about this many bytes, or
// this many messages, so that large files need no more memory than a few
// messages' values.
constexpr std::size_t kBatchBytes = std::size_t{4} << 20;
// Messages that will not be decoded add nothing to the byte total, so this second bound is what
// limits a run of them.
constexpr std::size_t kBatchMessages = 1024;

// One message read, waiting in a batch for the engine.
struct Queued {
    // Shared, because the scan works on this string's bytes and a batch can outlast the file()
    // call that read them.
    std::shared_ptr<const std::string> input;  // the bytes of its file
    ScannedMessage message;
    std::string where;
    const TableSet* tables = nullptr;
    std::string error;              // why it is not decoded, when `tables` is nullptr
    std::vector<std::string> late;  // its tables' warnings, which stand when it decodes
    // `head` also lists the late warnings and serves a message that decodes; `failed_head` leaves
    // them out. In CSV the two are equal.
    std::string head, failed_head;
};

// Holds references to the tables, rules and report, which must outlive it.
class Run {
public:
    Run(DumpFormat format, MessageTables& tables, const Rules& rules, unsigned workers, const DumpReport& report)
        : format_(format), tables_(tables), rules_(rules), workers_(workers), report_(report) {}

    // The bracket has no line break after it because each record brings its own; a run without
    // records gives "[", then "\n]\n".
    void begin() { report_.frame(format_ == DumpFormat::json ? "[" : kCsvHeader); }
    void end() {
        // The last batch must be out before the closing bracket.
        flush();
        if (format_ == DumpFormat::json) report_.frame("\n]\n");
    }

    void file(const std::string& path, std::optional<std::int64_t> only) {
        auto input = std::make_shared<std::string>();
        bool found = false;
        if (const int error_number = read_file(path, *input); error_number != 0) {
            report_.error(path + ": " + std::strerror(error_number));
            // Keeps an unreadable file from also being reported as holding no message.
            found = true;
        } else {
            const Bytes bytes(reinterpret_cast<const std::uint8_t*>(input->data()), input->size());
            // The callback returns false only after queuing the one message asked for; messages
            // passed over return true.
            scan_messages(bytes, rules_, [&](ScannedMessage& message) {
                if (only && static_cast<std::int64_t>(message.index) != *only) return true;
                found = true;
                add(path, input, std::move(message));
                return !only;
            });
        }
        if (!found)
            report_.error(only ? path + ": no message " + std::to_string(*only) : path + ": no BUFR message found");
    }

private:
    static constexpr const char* kCsvHeader = "file,message,subset,descriptor,name,value,unit,meaning,key\n";

    void add(const std::string& path, const std::shared_ptr<const std::string>& input, ScannedMessage&& message) {
        Queued& item = batch_.emplace_back();
        item.input = input;
        // Built before the message is moved from on the next statement.
        item.where = path + ": message " + std::to_string(message.index) + " at offset " + std::to_string(message.offset);
        item.message = std::move(message);
        const ScannedMessage& scanned = item.message;
        std::vector<std::string> warnings;
        if (scanned.header)
            for (const std::string& text : scanned.header->warnings) warnings.push_back(item.where + ": " + text);
        // These come from the header alone and stand whether or not the data decodes, so they need
        // not wait for the batch.
        for (const std::string& text : warnings) report_.warning(text);
        item.error = scanned.error;
        if (scanned.header) {
            item.tables = tables_.for_message(*scanned.header, item.error);
            if (item.tables != nullptr) {
                const std::vector<std::string>& own = scanned.header->warnings;
                for (const std::string& text : item.tables->warnings()) {
                    const std::string shown = item.where + ": " + text;
                    // The header's warnings are bare texts while the late ones carry the message's
                    // place, so each list is searched for its own form. A text found in either is
                    // not added again.
                    if (std::find(own.begin(), own.end(), text) == own.end() &&
                        std::find(item.late.begin(), item.late.end(), shown) == item.late.end())
                        item.late.push_back(shown);
                }
            }
        }
        // Both heads are made before `count_` goes up, since head() takes a count of zero to mean
        // the first record, which has no comma before it.
        item.failed_head = head(path, scanned, warnings);
        if (item.tables != nullptr) {
            if (!item.late.empty()) {
                warnings.insert(warnings.end(), item.late.begin(), item.late.end());
                item.head = head(path, scanned, warnings);
            } else {
                item.head = item.failed_head;
            }
            size_ += scanned.data.size();
        }
        ++count_;
        // Checked after adding, so a batch can pass the byte limit by part of its last message:
        // three messages of 1.5 MiB go out together at 4.5 MiB. `item` must not be used after
        // this, as flush() empties the queue.
        if (size_ >= kBatchBytes || batch_.size() >= kBatchMessages) flush();
    }

    // What the record (JSON) or each row (CSV) of a message begins with.
    std::string head(const std::string& path, const ScannedMessage& message,
                     const std::vector<std::string>& warnings) const {
        std::string out;
        // CSV has no place for warnings, so they are ignored here. File "a.bufr" and message 3
        // give "a.bufr,3,".
        if (format_ == DumpFormat::csv) {
            append_csv_field(out, path);
            out += ',' + std::to_string(message.index) + ',';
            return out;
        }
        out += count_ != 0 ? ",\n{\"file\": " : "\n{\"file\": ";
        append_json_string(out, path);
        out += ", \"index\": " + std::to_string(message.index) + ", \"offset\": " + std::to_string(message.offset);
        out += ", \"header\": ";
        bool pad_byte_removed = false;
        if (message.header) {
            const BufrMessage& h = *message.header;
            append_header_fields(out, h);
            // The pad byte is known only from the wording of its warning, so kPadByte has to match
            // how that text begins.
            for (const std::string& text : h.warnings) pad_byte_removed |= text.starts_with(kPadByte);
        } else {
            out += "null";
        }
        out += pad_byte_removed ? ", \"pad_byte_removed\": true" : ", \"pad_byte_removed\": false";
        out += ", \"warnings\": [";
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            if (i != 0) out += ", ";
            append_json_string(out, warnings[i]);
        }
        // The object is left open: append_json_record goes on with ", \"error\": " and closes it.
        out += ']';
        return out;
    }

    static void append_header_fields(std::string& out, const BufrMessage& h) {
        const auto number = [&](const char* name, std::uint64_t value, bool last = false) {
            out += '"';
            out += name;
            out += "\": " + std::to_string(value) + (last ? "" : ", ");
        };
        // Pads to two digits: 7 gives "07", 12 stays "12".
        const auto two = [](unsigned value) { return std::string(value < 10 ? "0" : "") + std::to_string(value); };
        out += '{';
        number("edition", h.edition);
        number("master_table_number", h.master_table_number);
        number("originating_centre", h.originating_centre);
        number("originating_subcentre", h.originating_subcentre);
        number("update_sequence_number", h.update_sequence_number);
        number("data_category", h.data_category);
        number("international_data_subcategory", h.international_data_subcategory);
        number("local_data_subcategory", h.local_data_subcategory);
        number("master_tables_version_number", h.master_tables_version_number);
        number("local_tables_version_number", h.local_tables_version_number);
        std::string year = std::to_string(h.typical_year);
        // Pads to four digits, so 987 becomes "0987". The size test comes first because 4 minus a
        // larger unsigned size would wrap round to a huge count.
        year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');
        out += "\"typical_datetime\": \"" + year + '-' + two(h.typical_month) + '-' + two(h.typical_day) + 'T' +
               two(h.typical_hour) + ':' + two(h.typical_minute) + ':' + two(h.typical_second) + "\", ";
        number("number_of_subsets", h.number_of_subsets);
        out += std::string("\"observed_data\": ") + (h.observed_data ? "true" : "false");
        out += std::string(", \"compressed_data\": ") + (h.compressed_data ? "true" : "false");
        out += ", \"unexpanded_descriptors\": [";
        for (std::size_t i = 0; i < h.unexpanded_descriptors.size(); ++i)
            out += (i != 0 ? ", \"" : "\"") + format_code(h.unexpanded_descriptors[i]) + '"';
        out += "]}";
    }

    // Writes the batch, then reports each message's late warnings (when it
    // decoded) or its error.
    void flush() {
        if (batch_.empty()) return;
        // Taking the queue into a local leaves the member empty for the next batch, even if an
        // exception leaves this function. `count_` is not reset, so the next batch's first record
        // still gets its comma.
        std::vector<Queued> batch;
        batch.swap(batch_);
        size_ = 0;
        // The inputs hold views of and pointers into the elements of `batch`, which must stay
        // unchanged until write_dump returns.
        std::vector<DumpInput> inputs(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const Queued& item = batch[i];
            DumpInput& input = inputs[i];
            input.failed_head = item.failed_head;
            if (item.tables != nullptr) {
                input.head = item.head;
                input.data = item.message.data;
                input.header = &*item.message.header;
                input.tables = item.tables;
            } else {
                input.head = item.failed_head;
                input.header = nullptr;
                input.tables = nullptr;
                input.error = item.error;
            }
        }
        // Sets only the receiver; the piece size keeps its default.
        const DumpOutput output{report_.write};
        const std::vector<DumpFailure> failures = write_dump(inputs, format_, rules_, workers_, output);
        // Failures come in input order, so one iterator keeps step with the loop. With failures at
        // 1 and 3 in a batch of four, it moves on at i = 1 and i = 3, while messages 0 and 2 fall
        // through to their own error or late warnings.
        auto failure = failures.begin();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const Queued& item = batch[i];
            const std::string* error = item.tables == nullptr ? &item.error : nullptr;
            if (failure != failures.end() && failure->input == i) error = &(failure++)->text;
            if (error != nullptr)
                report_.error(item.where + ": " + *error);
            else
                for (const std::string& text : item.late) report_.warning(text);
        }
    }

    DumpFormat format_;
    MessageTables& tables_;
    const Rules& rules_;
    unsigned workers_;
    const DumpReport& report_;
    std::vector<Queued> batch_;
    std::size_t size_ = 0;   // the bytes of the batch's messages to decode
    std::size_t count_ = 0;  // messages queued so far
};

}  // namespace

void dump_files(std::span<const std::string> paths, std::optional<std::int64_t> only, DumpFormat format,
                MessageTables& tables, const Rules& rules, unsigned workers, const DumpReport& report) {
    Run run(format, tables, rules, workers, report);
    run.begin();
    // A batch may hold messages of several files, as nothing is flushed between paths.
    for (const std::string& path : paths) run.file(path, only);
    run.end();
}

}  // namespace quorva
