/*
 * Turns a column set into Arrow C structs: a struct schema, a struct array per chunk, one struct
 * array of every row, or a stream over the chunks. The constructor fixes the field list, and every
 * export walks that list, so schema children and array children match by position. Each struct is
 * built from a heap node that owns its strings or buffer pointers, its children and its
 * dictionary; publish stores the node in private_data, and the release callback deletes it. Column
 * memory is borrowed from the set when it already has the field's type, or made for the export,
 * and a shared pointer in the node keeps it alive either way.
 */
#include "arrow_export.hpp"

#include "../../core/columns/column_ops.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace quorva::arrow {

// The long shape's columns, always in this order.
const WideField kLongFields[] = {
    {"message", ColumnType::int64}, {"subset", ColumnType::int32}, {"descriptor", ColumnType::int32},
    {"key", ColumnType::key},       {"rank", ColumnType::int32},   {"value", ColumnType::float64},
    {"code", ColumnType::int64},    {"text", ColumnType::text},
};

// Entry i is the bytes from offsets[i] up to offsets[i + 1], so there is one more offset than
// there are keys. Keys "ab" and "c" give the offsets 0, 2, 3 and the bytes "abc".
struct KeyDictionary {
    std::vector<std::int32_t> offsets;
    std::string bytes;
};

namespace {

// What a buffer of no bytes points to: consumers may read a null pointer as
// an absent buffer, so a mandatory one is never null.
alignas(64) constexpr std::uint8_t kNoBytes[64]{};

// The data() of an empty vector may be null, which is the case this replaces.
const void* mandatory(const void* buffer) noexcept { return buffer != nullptr ? buffer : kNoBytes; }

const char* format_of(ColumnType type) {
    switch (type) {
        case ColumnType::int32:
        case ColumnType::key:  // the indices; the dictionary says the rest
            return "i";
        case ColumnType::int64:
            return "l";
        case ColumnType::float64:
            return "g";
        case ColumnType::text:
            return "U";  // int64 offsets, as the core keeps them
    }
    return "";
}

// ---- schemas ------------------------------------------------------------------

// What a schema struct owns. Children a consumer moved out have a null
// release and are left alone.
struct SchemaNode {
    std::string format;
    std::string name;
    std::vector<ArrowSchema> children;
    std::vector<ArrowSchema*> child_pointers;
    std::unique_ptr<ArrowSchema> dictionary;

    // Each child has a node of its own that only its callback frees; the vector frees just the
    // structs. Slots not yet filled when a build throws are still zeroed, so their null release
    // skips them too.
    ~SchemaNode() {
        for (ArrowSchema& child : children)
            if (child.release != nullptr) child.release(&child);
        if (dictionary && dictionary->release != nullptr) dictionary->release(dictionary.get());
    }
};

// Deleting the node frees the strings, the children and the dictionary. The struct itself belongs
// to whoever holds it, and its null release marks it as released.
void release_schema(ArrowSchema* schema) noexcept {
    delete static_cast<SchemaNode*>(schema->private_data);
    schema->release = nullptr;
}

// Fills `out` from `node` and hands the node over to it.
void publish(std::unique_ptr<SchemaNode> node, std::int64_t flags, ArrowSchema* out) noexcept {
    // The pointers are taken once the children no longer move. The capacity was reserved by
    // new_schema_node, so push_back cannot allocate, which this noexcept function depends on.
    for (ArrowSchema& child : node->children) node->child_pointers.push_back(&child);
    *out = ArrowSchema{
        node->format.c_str(),
        node->name.c_str(),
        nullptr,
        flags,
        static_cast<std::int64_t>(node->children.size()),
        node->children.empty() ? nullptr : node->child_pointers.data(),
        node->dictionary.get(),
        release_schema,
        node.get(),
    };
    // private_data now holds the node, so the unique_ptr must give it up without deleting it. The
    // node stays at the same heap address, which keeps the format and name pointers valid.
    node.release();
}

// The children start zeroed so that the node can be destroyed at any point of the build, and the
// pointer space is reserved here because publish must not throw.
std::unique_ptr<SchemaNode> new_schema_node(std::string format, std::string name, std::size_t children) {
    auto node = std::make_unique<SchemaNode>();
    node->format = std::move(format);
    node->name = std::move(name);
    node->children.resize(children, ArrowSchema{});
    node->child_pointers.reserve(children);
    return node;
}

// A key field is dictionary-encoded: its own format "i" describes the int32 indices, and the
// attached "u" schema describes the strings they select, with the 32-bit offsets that
// KeyDictionary keeps.
void field_schema(const WideField& field, ArrowSchema* out) {
    auto node = new_schema_node(format_of(field.type), field.name, 0);
    if (field.type == ColumnType::key) {
        node->dictionary = std::make_unique<ArrowSchema>();
        publish(new_schema_node("u", "", 0), ARROW_FLAG_NULLABLE, node->dictionary.get());
    }
    publish(std::move(node), ARROW_FLAG_NULLABLE, out);
}

// A null string counts as empty, so a schema that leaves out a name equals one that has an empty
// name.
bool same_text(const char* a, const char* b) {
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// The child counts are compared before the loop, so it never indexes past the children of `b`.
// Children match by position: the same fields in another order are a different schema.
bool same_schema(const ArrowSchema& a, const ArrowSchema& b) {
    if (!same_text(a.format, b.format) || !same_text(a.name, b.name) || a.n_children != b.n_children) return false;
    for (std::int64_t i = 0; i < a.n_children; ++i)
        if (!same_schema(*a.children[i], *b.children[i])) return false;
    // Either both sides are dictionary-encoded or neither is; only then can both dictionaries be
    // followed.
    if ((a.dictionary == nullptr) != (b.dictionary == nullptr)) return false;
    return a.dictionary == nullptr || same_schema(*a.dictionary, *b.dictionary);
}

// ---- arrays -------------------------------------------------------------------

// What an array struct owns: `keep` holds its buffers' memory (the column
// set, or columns made for the export).
struct ArrayNode {
    // Null for the struct array of a table, whose children each hold their own memory.
    std::shared_ptr<const void> keep;
    // The exported struct points at this array, so it has to live in the node. Slot 0 is the
    // validity bitmap; the values, or the offsets and then the bytes, follow.
    std::array<const void*, 3> buffers{};
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_pointers;
    std::unique_ptr<ArrowArray> dictionary;

    ~ArrayNode() {
        for (ArrowArray& child : children)
            if (child.release != nullptr) child.release(&child);
        if (dictionary && dictionary->release != nullptr) dictionary->release(dictionary.get());
    }
};

void release_array(ArrowArray* array) noexcept {
    delete static_cast<ArrayNode*>(array->private_data);
    array->release = nullptr;
}

// `buffers` is how many slots of the node's array the consumer may read, and the offset is 0
// because every export starts at the first row of its buffers.
void publish(std::unique_ptr<ArrayNode> node, std::size_t length, std::size_t null_count, std::size_t buffers,
             ArrowArray* out) noexcept {
    for (ArrowArray& child : node->children) node->child_pointers.push_back(&child);
    *out = ArrowArray{
        static_cast<std::int64_t>(length),
        static_cast<std::int64_t>(null_count),
        0,
        static_cast<std::int64_t>(buffers),
        static_cast<std::int64_t>(node->children.size()),
        node->buffers.data(),
        node->children.empty() ? nullptr : node->child_pointers.data(),
        node->dictionary.get(),
        release_array,
        node.get(),
    };
    node.release();
}

std::unique_ptr<ArrayNode> new_array_node(std::shared_ptr<const void> keep, std::size_t children) {
    auto node = std::make_unique<ArrayNode>();
    node->keep = std::move(keep);
    node->children.resize(children, ArrowArray{});
    node->child_pointers.reserve(children);
    return node;
}

// Text has validity, offsets and bytes; the other types have validity and values. A key column
// counts 2 as well, since its strings sit in the dictionary's own array.
std::size_t buffer_count(ColumnType type) { return type == ColumnType::text ? 3 : 2; }

// `column` (not constant, of its field's type) as it is; `keep` holds it.
void column_array(const Column& column, std::shared_ptr<const void> keep,
                  const std::shared_ptr<const KeyDictionary>& dictionary, ArrowArray* out);

// `rows` nulls of `type`, every buffer `zeros` (at least (rows + 1) * 8 bytes).
void null_array(ColumnType type, std::size_t rows, const std::shared_ptr<const std::vector<std::uint64_t>>& zeros,
                ArrowArray* out) {
    // One block of zeros serves in every role: cleared validity bits mean null, and zero offsets
    // mean empty strings. For 3 rows it has 4 words, or 32 bytes, which is just enough for the 4
    // int64 offsets of a text column.
    auto node = new_array_node(zeros, 0);
    const void* zero = mandatory(zeros->data());
    node->buffers = {rows == 0 ? nullptr : zero, zero, zero};
    publish(std::move(node), rows, rows, buffer_count(type), out);
}

}  // namespace

// ---- TableExport --------------------------------------------------------------

TableExport::TableExport(std::shared_ptr<const ColumnSet> set, Shape shape) : set_(std::move(set)), shape_(shape) {
    // The wide shape takes its fields from the set's own schema and leaves dictionary_ null.
    if (shape_ == Shape::wide) {
        wide_ = std::make_shared<const WideSchema>(wide_schema(*set_));
        fields_ = wide_->fields;
        return;
    }
    fields_.assign(std::begin(kLongFields), std::end(kLongFields));
    // Every chunk is checked once here because column_of later uses the field index as the column
    // index without looking again.
    for (const Chunk& chunk : set_->long_rows) {
        bool same = chunk.columns.size() == fields_.size();
        for (std::size_t f = 0; same && f < fields_.size(); ++f)
            same = chunk.columns[f].name == fields_[f].name && chunk.columns[f].type == fields_[f].type;
        if (!same) throw std::logic_error("a chunk of the long shape lacks its fixed columns");
    }
    // The entries follow the order of set_->keys, so index i in a key column selects keys[i].
    auto dictionary = std::make_shared<KeyDictionary>();
    dictionary->offsets.reserve(set_->keys.size() + 1);
    dictionary->offsets.push_back(0);
    for (const std::string& key : set_->keys) {
        dictionary->bytes += key;
        // Checked after each key and before the cast below, so no offset is ever narrowed to a
        // wrong value. A total of exactly INT32_MAX bytes still fits.
        if (dictionary->bytes.size() > static_cast<std::size_t>(INT32_MAX))
            throw std::length_error("the key dictionary outgrows 32-bit offsets");
        dictionary->offsets.push_back(static_cast<std::int32_t>(dictionary->bytes.size()));
    }
    dictionary_ = std::move(dictionary);
}

const std::vector<Chunk>& TableExport::chunks() const noexcept {
    return shape_ == Shape::wide ? set_->wide : set_->long_rows;
}

std::size_t TableExport::num_rows() const noexcept {
    std::size_t rows = 0;
    for (const Chunk& chunk : chunks()) rows += chunk.rows;
    return rows;
}

// In the long shape fields and columns have the same order, which the constructor has verified.
// Neither index is range-checked here.
std::int32_t TableExport::column_of(std::size_t chunk, std::size_t field) const {
    return shape_ == Shape::wide ? wide_->columns_of_chunk[chunk][field] : static_cast<std::int32_t>(field);
}

// The column of a field in a chunk in the field's own type and written out in
// full: the set's own column when it already is, else one made from it.
struct TableExport::FieldColumn {
    const Column* column = nullptr;  // null: the chunk has none
    // Set only when a column was made for the export; it then owns what `column` points to. When
    // it is null, a column found belongs to the set.
    std::shared_ptr<const Column> made;
};

// There are three outcomes: no column, the set's own column without a copy, or a new one. batch
// relies on `made` to tell the last two apart when it chooses what keeps the memory alive.
TableExport::FieldColumn TableExport::field_column(std::size_t chunk, std::size_t field) const {
    const std::int32_t index = column_of(chunk, field);
    if (index < 0) return {};
    const Column& own = chunks()[chunk].columns[static_cast<std::size_t>(index)];
    if (own.type == fields_[field].type && !own.constant) return {&own, nullptr};
    std::shared_ptr<Column> made;
    // A wide column may differ from its field in type as well as being constant. In the long shape
    // the types were checked, so only a constant column gets here and expanding it is enough.
    if (shape_ == Shape::wide) {
        made = std::make_shared<Column>(wide_column(*set_, *wide_, chunk, field));
    } else {
        // The set is const and shared with other exports, so a copy is expanded instead of the
        // original.
        made = std::make_shared<Column>(own);
        made->expand();
    }
    return {made.get(), made};
}

void TableExport::schema(ArrowSchema* out) const {
    // If a field throws, the node's destructor releases the children already filled, and `out` has
    // not been written yet.
    auto node = new_schema_node("+s", "", fields_.size());
    for (std::size_t f = 0; f < fields_.size(); ++f) field_schema(fields_[f], &node->children[f]);
    publish(std::move(node), 0, out);
}

bool TableExport::has_schema(const ArrowSchema& requested) const {
    ArrowSchema own;
    schema(&own);
    const bool same = same_schema(own, requested);
    // `own` is a plain struct on the stack with no destructor, so its node has to be released by
    // hand.
    own.release(&own);
    return same;
}

namespace {

void column_array(const Column& column, std::shared_ptr<const void> keep,
                  const std::shared_ptr<const KeyDictionary>& dictionary, ArrowArray* out) {
    auto node = new_array_node(std::move(keep), 0);
    // The bitmap is left out when nothing is null, and the null count published below is then 0 to
    // agree with it.
    const void* validity = column.validity.empty() || column.null_count == 0 ? nullptr : column.validity.data();
    switch (column.type) {
        case ColumnType::int32:
            node->buffers = {validity, mandatory(column.int32s.data()), nullptr};
            break;
        case ColumnType::key: {
            node->buffers = {validity, mandatory(column.int32s.data()), nullptr};
            // Each key column gets its own dictionary struct, since a consumer releases each one
            // separately, but they all point into the one shared KeyDictionary.
            node->dictionary = std::make_unique<ArrowArray>();
            auto entry = new_array_node(dictionary, 0);
            entry->buffers = {nullptr, dictionary->offsets.data(), mandatory(dictionary->bytes.data())};
            // One entry fewer than there are offsets: 0, 2, 3 describe two strings. The
            // constructor's first offset means the list is never empty, so an empty dictionary has
            // length 0.
            publish(std::move(entry), dictionary->offsets.size() - 1, 0, 3, node->dictionary.get());
            break;
        }
        case ColumnType::int64:
            node->buffers = {validity, mandatory(column.int64s.data()), nullptr};
            break;
        case ColumnType::float64:
            node->buffers = {validity, mandatory(column.float64s.data()), nullptr};
            break;
        case ColumnType::text:
            node->buffers = {validity, mandatory(column.offsets.data()), mandatory(column.bytes.data())};
            break;
    }
    publish(std::move(node), column.length, validity == nullptr ? 0 : column.null_count, buffer_count(column.type),
            out);
}

}  // namespace

// `chunk` must be below batches(); it is not checked. If a field throws, the children already
// built are released with the node and `out` stays as it was.
void TableExport::batch(std::size_t chunk, ArrowArray* out) const {
    const std::size_t rows = chunks()[chunk].rows;
    auto node = new_array_node(nullptr, fields_.size());
    std::shared_ptr<const std::vector<std::uint64_t>> zeros;
    for (std::size_t f = 0; f < fields_.size(); ++f) {
        FieldColumn found = field_column(chunk, f);
        if (found.column == nullptr) {
            // Made for the first field the chunk lacks and shared by the others, each of which
            // holds its own reference.
            if (!zeros) zeros = std::make_shared<const std::vector<std::uint64_t>>(rows + 1, 0);
            null_array(fields_[f].type, rows, zeros, &node->children[f]);
        } else if (found.made) {
            // This column exists only for the export, so it keeps itself alive; the borrowed one
            // below needs the whole set.
            column_array(*found.column, found.made, dictionary_, &node->children[f]);
        } else {
            column_array(*found.column, set_, dictionary_, &node->children[f]);
        }
    }
    // A struct array has one buffer, its validity. It stays null here because a row is never null
    // as a whole, only its fields are.
    publish(std::move(node), rows, 0, 1, out);
}

void TableExport::array(ArrowArray* out) const {
    // A single chunk needs no joining, so it goes out without the copy made below. With no chunks
    // the loops add nothing and every column has length 0.
    if (batches() == 1) return batch(0, out);
    const std::size_t rows = num_rows();
    auto node = new_array_node(nullptr, fields_.size());
    for (std::size_t f = 0; f < fields_.size(); ++f) {
        auto all = std::make_shared<Column>(new_column(fields_[f].name, fields_[f].type));
        for (std::size_t c = 0; c < batches(); ++c) {
            const FieldColumn found = field_column(c, f);
            if (found.column != nullptr)
                append_rows(*all, *found.column);
            else
                pad_column(*all, all->length + chunks()[c].rows);
        }
        // `all` is passed twice: as the column to describe and as the owner that keeps its buffers
        // alive.
        column_array(*all, all, dictionary_, &node->children[f]);
    }
    publish(std::move(node), rows, 0, 1, out);
}

// ---- streams ------------------------------------------------------------------

namespace {

// Holds its own copy of the table, so the stream works on after the TableExport it came from is
// gone. `next` is the chunk to hand out next, and an empty `error` means that the last call
// succeeded.
struct StreamState {
    TableExport table;
    std::size_t next = 0;
    std::string error;
};

StreamState& state_of(ArrowArrayStream* stream) { return *static_cast<StreamState*>(stream->private_data); }

// Runs `step`; a failure becomes an errno value and the stream's last error.
template <class Step>
int guarded_step(ArrowArrayStream* stream, Step&& step) noexcept {
    // The callbacks are called through a C interface, so failures have to leave as return codes
    // and not as exceptions.
    StreamState& state = state_of(stream);
    try {
        step(state);
        state.error.clear();
        return 0;
    } catch (const std::bad_alloc&) {
        state.error.assign("out of memory");
        return ENOMEM;
    } catch (const std::exception& error) {
        // Copying the text can itself run out of memory; the caller then gets EIO with no message.
        try {
            state.error.assign(error.what());
        } catch (...) {
            state.error.clear();
        }
        return EIO;
    }
}

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) noexcept {
    return guarded_step(stream, [&](StreamState& state) { state.table.schema(out); });
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) noexcept {
    return guarded_step(stream, [&](StreamState& state) {
        if (state.next == state.table.batches()) {
            out->release = nullptr;  // the end of the stream
            return;
        }
        state.table.batch(state.next, out);
        // Advanced only after the batch was built, so a call that failed can be repeated for the
        // same chunk.
        ++state.next;
    });
}

const char* stream_get_last_error(ArrowArrayStream* stream) noexcept {
    const StreamState& state = state_of(stream);
    // The text belongs to the stream's state and is valid until the next call that changes it or
    // until release.
    return state.error.empty() ? nullptr : state.error.c_str();
}

void stream_release(ArrowArrayStream* stream) noexcept {
    delete &state_of(stream);
    stream->release = nullptr;
}

}  // namespace

void TableExport::stream(ArrowArrayStream* out) const {
    // Allocating the state is the step that can throw, and it comes before `out` is written.
    auto state = std::make_unique<StreamState>(StreamState{*this, 0, {}});
    *out = ArrowArrayStream{stream_get_schema, stream_get_next, stream_get_last_error, stream_release, state.release()};
}

}  // namespace quorva::arrow
