// A column set leaves through the Arrow C Data and C Stream Interfaces: the
// structs below are their stable ABI, as Arrow's format documentation defines
// it. Buffers point into the column set itself wherever its columns already
// have Arrow's layout; every exported struct keeps the set alive until its
// consumer releases it. Nothing here knows Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../core/columns/column_set.hpp"

extern "C" {

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
    const char* format;
    const char* name;
    const char* metadata;
    int64_t flags;
    int64_t n_children;
    struct ArrowSchema** children;
    struct ArrowSchema* dictionary;
    void (*release)(struct ArrowSchema*);
    void* private_data;
};

struct ArrowArray {
    int64_t length;
    int64_t null_count;
    int64_t offset;
    int64_t n_buffers;
    int64_t n_children;
    const void** buffers;
    struct ArrowArray** children;
    struct ArrowArray* dictionary;
    void (*release)(struct ArrowArray*);
    void* private_data;
};

#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

struct ArrowArrayStream {
    int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
    int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
    const char* (*get_last_error)(struct ArrowArrayStream*);
    void (*release)(struct ArrowArrayStream*);
    void* private_data;
};

#endif  // ARROW_C_STREAM_INTERFACE

}  // extern "C"

namespace quorva::arrow {

enum class Shape : std::uint8_t { wide, long_rows };

// The long shape's key dictionary, as a utf8 array's offsets and bytes.
struct KeyDictionary;

// One shape of a column set as an Arrow table: a struct schema of its fields
// and one record batch per chunk. Copies share the set.
class TableExport {
public:
    TableExport(std::shared_ptr<const ColumnSet> set, Shape shape);

    std::size_t num_rows() const noexcept;
    const std::vector<WideField>& fields() const noexcept { return fields_; }

    // Each fills `out`, which the caller then owns and must release; throws
    // (std::bad_alloc) leaving `out` untouched.
    void schema(ArrowSchema* out) const;
    void stream(ArrowArrayStream* out) const;
    // Every row in one struct array: the chunks concatenated.
    void array(ArrowArray* out) const;
    // The record batch of chunk `chunk`.
    void batch(std::size_t chunk, ArrowArray* out) const;
    std::size_t batches() const noexcept { return chunks().size(); }

    // Whether `requested` describes the table's own schema: the same formats,
    // names and dictionaries, field by field (flags and metadata aside).
    bool has_schema(const ArrowSchema& requested) const;

private:
    const std::vector<Chunk>& chunks() const noexcept;
    // The index of `field`'s column in chunk `chunk`, or -1 when it has none.
    std::int32_t column_of(std::size_t chunk, std::size_t field) const;
    struct FieldColumn;
    FieldColumn field_column(std::size_t chunk, std::size_t field) const;

    std::shared_ptr<const ColumnSet> set_;
    Shape shape_;
    std::vector<WideField> fields_;
    std::shared_ptr<const WideSchema> wide_;  // the wide shape only
    std::shared_ptr<const KeyDictionary> dictionary_;  // the long shape only
};

}  // namespace quorva::arrow
