#include "read.hpp"

#include <algorithm>
#include <forward_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "../data/decode.hpp"
#include "../data/subset_reading.hpp"
#include "../data/typed_value.hpp"
#include "../error.hpp"
#include "../header_keys.hpp"
#include "../text.hpp"
#include "record.hpp"

namespace quorva {
namespace {

constexpr std::string_view kCount = "count";

// What the values of one descriptor are to the record.
struct KeyInfo {
    static constexpr std::size_t kNothing = static_cast<std::size_t>(-1);
    std::size_t id = kNothing;  // a tracked key, a coordinate's name, or nothing
    bool coordinate = false;
    ValueType type = ValueType::integer;
};

// The query's keys by name, and what the header offers of them. Its names
// point into its own list: it stays where it is made.
class TrackedKeys {
public:
    explicit TrackedKeys(const std::vector<std::string>& keys)
        : keys_(keys), count_(keys.size()), header_like_(count_, false) {
        for (std::size_t i = 0; i < count_; ++i) by_name_.emplace(keys_[i], i);
        // Editions 2 and 3 name some header keys otherwise than edition 4.
        for (const std::uint8_t edition : {std::uint8_t{3}, std::uint8_t{4}}) {
            BufrMessage sample;
            sample.edition = edition;
            for (const HeaderKey& key : header_keys(sample)) any_header_key_ |= mark_header_like(key.name);
        }
        mark_header_like(kCount);
    }
    TrackedKeys(const TrackedKeys&) = delete;
    TrackedKeys& operator=(const TrackedKeys&) = delete;

    std::size_t count() const noexcept { return count_; }
    std::size_t find(std::string_view name) const {
        const auto found = by_name_.find(name);
        return found == by_name_.end() ? KeyInfo::kNothing : found->second;
    }
    // Whether the key may come from the header (or be the message number).
    bool header_like(std::size_t key) const noexcept { return header_like_[key]; }
    // Whether any key may come from the header itself.
    bool any_header_key() const noexcept { return any_header_key_; }

private:
    bool mark_header_like(std::string_view name) {
        const std::size_t key = find(name);
        if (key == KeyInfo::kNothing) return false;
        header_like_[key] = true;
        return true;
    }

    const std::vector<std::string> keys_;
    std::size_t count_;
    std::unordered_map<std::string_view, std::size_t> by_name_;
    std::vector<bool> header_like_;
    bool any_header_key_ = false;
};

// The KeyInfo of every descriptor of one table set, worked out on first use.
// Element codes of section 3's range find theirs through a flat array of
// small indices: the lookup runs once per value.
class KeyMap {
public:
    KeyMap(const TableSet& tables, const TrackedKeys& tracked)
        : tables_(tables), tracked_(tracked), next_id_(tracked.count()), dense_(kCodeSlots, 0) {}

    KeyInfo of(Code code) {
        if (has_code_slot(code, 0)) {
            std::uint16_t& slot = dense_[code_slot(code)];
            if (slot == 0) {
                infos_.push_back(describe(code));
                slot = static_cast<std::uint16_t>(infos_.size());
            }
            return infos_[slot - 1];
        }
        auto found = sparse_.find(code);
        if (found == sparse_.end()) found = sparse_.emplace(code, describe(code)).first;
        return found->second;
    }

private:
    KeyInfo describe(Code code) {
        KeyInfo info;
        // Associated fields are attributes of the element they precede, and
        // operator values no keys at all.
        if (kind_of(code) == ValueKind::associated_field) return info;
        const ValueDescription description = describe_value(code, tables_);
        if (description.key.empty() || description.type == ValueType::none) return info;
        info.type = description.type;
        // ecCodes gives every scaled number, a negative scale too, as a real.
        if (const ElementDefinition* element = tables_.element(code);
            element != nullptr && element->element_type == "long" && element->scale != 0)
            info.type = ValueType::real;
        info.coordinate = code_f(code) == 0 && code_x(code) < 10;
        info.id = tracked_.find(description.key);
        if (info.id == KeyInfo::kNothing && info.coordinate) {
            const auto [found, added] = coordinates_.emplace(description.key, next_id_);
            if (added) ++next_id_;
            info.id = found->second;
        }
        return info;
    }

    const TableSet& tables_;
    const TrackedKeys& tracked_;
    std::size_t next_id_;
    std::vector<std::uint16_t> dense_;  // 0: not yet described, else 1 + its index in infos_
    std::vector<KeyInfo> infos_;
    std::unordered_map<Code, KeyInfo> sparse_;
    std::unordered_map<std::string_view, std::size_t> coordinates_;  // untracked coordinates' names
};

// The key maps of one worker, one per table set met.
class KeyMaps {
public:
    KeyMap& of(const TableSet& tables, const TrackedKeys& tracked) {
        auto found = maps_.find(&tables);
        if (found == maps_.end()) found = maps_.emplace(&tables, std::make_unique<KeyMap>(tables, tracked)).first;
        return *found->second;
    }

private:
    std::unordered_map<const TableSet*, std::unique_ptr<KeyMap>> maps_;
};

// Key maps lent to the jobs, one set at a time, so that no two threads fill
// the same one.
class KeyMapPool {
public:
    std::unique_ptr<KeyMaps> take() {
        const std::lock_guard lock(mutex_);
        if (free_.empty()) return std::make_unique<KeyMaps>();
        std::unique_ptr<KeyMaps> maps = std::move(free_.back());
        free_.pop_back();
        return maps;
    }
    void give_back(std::unique_ptr<KeyMaps> maps) {
        const std::lock_guard lock(mutex_);
        free_.push_back(std::move(maps));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<KeyMaps>> free_;
};

}  // namespace

struct ObservationKeys {
    explicit ObservationKeys(const std::vector<std::string>& keys) : tracked(keys) {}

    const TrackedKeys tracked;
    KeyMapPool pool;
};

std::shared_ptr<ObservationKeys> ObservationKeyCache::of(const std::vector<std::string>& keys) {
    const std::lock_guard lock(mutex_);
    if (const auto found = kept_.find(keys); found != kept_.end()) return found->second;
    // Queries of ever new keys: start over rather than grow.
    if (kept_.size() >= kKept) kept_.clear();
    return kept_.emplace(keys, std::make_shared<ObservationKeys>(keys)).first->second;
}

namespace {

Cell cell_of(const DecodedValue& value, ValueType type, std::string_view texts) {
    const TypedValue typed = typed_value(value, type, texts);
    switch (typed.kind) {
        case TypedValue::Kind::integer:
            return Cell::of_integer(typed.integer);
        case TypedValue::Kind::real:
            return Cell::of_real(typed.real);
        case TypedValue::Kind::text:
            return Cell::of_text(typed.text);
        case TypedValue::Kind::missing:
            break;
    }
    return Cell::missing();
}

// The tracked header keys of a message, in header order with `count` first.
using HeaderEntries = std::vector<std::pair<std::size_t, Cell>>;

void begin_unit(RecordWalker& walker, const HeaderEntries& entries) {
    walker.begin_unit();
    for (const auto& [key, cell] : entries) walker.header(key, cell);
}

// The values of an uncompressed message taken as they are read: each subset
// a unit, the values of tracked keys read straight into its record, the
// coordinates entering it by name, every other value passed over unread. When
// no value of the message has a tracked key, the message is one unit.
class SubsetRecords {
public:
    SubsetRecords(RecordWalker& walker, KeyMap& keys, std::size_t tracked, const HeaderEntries& entries,
                  ObservationRows& rows)
        : walker_(walker), keys_(keys), tracked_(tracked), entries_(entries), rows_(rows) {}

    std::string& texts() noexcept { return texts_; }

    void begin_subset() {
        if (units_ != 0) end_unit();
        ++units_;
        kept_texts_.clear();
        begin_unit(walker_, entries_);
    }

    // Only tracked keys are read. A coordinate no key asks for still moves the
    // record's levels, by its name alone.
    bool reads(Code code) {
        const KeyInfo info = keys_.of(code);
        if (info.id < tracked_) return true;
        if (info.id != KeyInfo::kNothing) walker_.value(info.id, true, Cell{});
        return false;
    }

    void take(const DecodedValue& value) {
        const KeyInfo info = keys_.of(value.descriptor());
        if (info.id < tracked_) {
            any_tracked_ = true;
            Cell cell = cell_of(value, info.type, texts_);
            // The record outlives the read buffer: its texts are kept until the unit ends.
            if (cell.state == CellState::text) cell.text = kept_texts_.emplace_front(cell.text);
            walker_.value(info.id, info.coordinate, cell);
        } else if (info.id != KeyInfo::kNothing) {
            walker_.value(info.id, true, Cell{});
        }
        texts_.clear();
    }

    // After the last value.
    void finish() {
        if (units_ == 0) begin_subset();
        end_unit();
        if (!any_tracked_) rows_.truncate(first_unit_rows_);
    }

private:
    void end_unit() {
        walker_.end_unit();
        if (units_ == 1) first_unit_rows_ = rows_.size();
    }

    RecordWalker& walker_;
    KeyMap& keys_;
    const std::size_t tracked_;
    const HeaderEntries& entries_;
    ObservationRows& rows_;
    std::string texts_;
    std::forward_list<std::string> kept_texts_;
    std::size_t units_ = 0;
    std::size_t first_unit_rows_ = 0;
    bool any_tracked_ = false;
};

// Reads runs of messages, each run into rows of its own with one record.
class MessageReader {
public:
    MessageReader(const ObservationQuery& query, const TrackedKeys& tracked, const Rules& rules, KeyMapPool& pool)
        : query_(query), tracked_(tracked), rules_(rules), pool_(pool) {}

    ObservationRows operator()(std::span<const InputMessage> run) const {
        ObservationRows rows(tracked_.count());
        RecordWalker walker(query_, rows);
        ValueCodingState state;
        std::unique_ptr<KeyMaps> maps = pool_.take();
        for (const InputMessage& message : run) read(message, *maps, walker, state, rows);
        pool_.give_back(std::move(maps));
        return rows;
    }

private:
    void read(const InputMessage& message, KeyMaps& maps, RecordWalker& walker, ValueCodingState& state,
              ObservationRows& rows) const {
        rows.set_source(message.input, message.count);
        if (message.count == 0) {
            rows.add_failure({message.input, 0, message.error});
            return;
        }
        std::vector<HeaderKey> header;  // the texts of `entries` lie in it
        if (message.header != nullptr && tracked_.any_header_key()) header = header_keys(*message.header);
        const HeaderEntries entries = header_entries(message, header);
        if (!header_may_match(entries)) return;
        if (message.tables == nullptr) {
            rows.add_failure({message.input, message.count, message.error});
            return;
        }
        KeyMap& keys = maps.of(*message.tables, tracked_);
        const ObservationRows::Mark mark = rows.mark();
        try {
            const Bytes data = message.header->section4_data(message.data);
            if (message.header->compressed_data) {
                read_compressed(decode_uncompressed_values(*message.header, *message.tables, data, rules_), keys,
                                entries, walker);
            } else {
                SubsetRecords records(walker, keys, tracked_.count(), entries, rows);
                read_subsets(*message.header, *message.tables, data, rules_, records, state);
                records.finish();
            }
        } catch (const BufrError& error) {
            // Nothing of a message that fails is kept.
            rows.roll_back(mark);
            rows.add_failure({message.input, message.count, utf8_lossy(error.display())});
        }
    }

    HeaderEntries header_entries(const InputMessage& message, const std::vector<HeaderKey>& header) const {
        HeaderEntries entries;
        if (const std::size_t key = tracked_.find(kCount); key != KeyInfo::kNothing)
            entries.emplace_back(key, Cell::of_integer(static_cast<std::int64_t>(message.count)));
        for (const HeaderKey& item : header) {
            const std::size_t key = tracked_.find(item.name);
            if (key == KeyInfo::kNothing) continue;
            // List-valued keys (the unexpanded descriptors) are left out.
            if (const auto* number = std::get_if<std::int64_t>(&item.value))
                entries.emplace_back(key, Cell::of_integer(*number));
            else if (const auto* text = std::get_if<std::string>(&item.value))
                entries.emplace_back(key, Cell::of_text(*text));
        }
        return entries;
    }

    // False when a filter on a header key fails on this message's header.
    bool header_may_match(const HeaderEntries& entries) const {
        for (const KeyFilter& filter : query_.filters) {
            if (!tracked_.header_like(filter.key)) continue;
            for (const auto& [key, cell] : entries)
                if (key == filter.key && !filter.matches(cell)) return false;
        }
        return true;
    }

    // Each subset a unit; only the columns of coordinates and tracked keys
    // are read, subset after subset, so that the rows go straight into
    // `rows` in subset order. The few columns wanted are read side by side,
    // each one value further per subset.
    void read_compressed(const DecodedValues& values, KeyMap& keys, const HeaderEntries& entries,
                         RecordWalker& walker) const {
        struct Wanted {
            std::size_t first;
            bool shared;
            KeyInfo info;
        };
        std::vector<Wanted> wanted;
        for (const DecodedValues::Column& column : values.columns) {
            const KeyInfo info = keys.of(values.values[column.first].descriptor());
            if (info.id != KeyInfo::kNothing) wanted.push_back({column.first, column.shared, info});
        }
        const std::size_t tracked = tracked_.count();
        for (std::size_t subset = 0; subset < values.column_length; ++subset) {
            begin_unit(walker, entries);
            for (const Wanted& column : wanted) {
                const DecodedValue& value = values.values[column.first + (column.shared ? 0 : subset)];
                walker.value(column.info.id, column.info.coordinate,
                             column.info.id < tracked ? cell_of(value, column.info.type, values.texts) : Cell{});
            }
            walker.end_unit();
        }
    }

    const ObservationQuery& query_;
    const TrackedKeys& tracked_;
    const Rules& rules_;
    KeyMapPool& pool_;
};

}  // namespace

ObservationRows read_observations(std::span<const Input> inputs, MessageTables& tables, const ObservationQuery& query,
                                  unsigned workers, const Rules& rules, ObservationKeyCache* cache) {
    const std::shared_ptr<ObservationKeys> keys =
        cache != nullptr ? cache->of(query.keys) : std::make_shared<ObservationKeys>(query.keys);
    const MessageReader reader(query, keys->tracked, rules, keys->pool);
    ObservationRows rows(keys->tracked.count());
    for_each_message_run(inputs, tables, rules, workers, reader,
                         [&](std::span<const InputMessage>, JobOutcome<ObservationRows>&& outcome) {
                             rows.append(outcome.take());
                         });
    return rows;
}

}  // namespace quorva
