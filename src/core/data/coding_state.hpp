// What the data description operators, associated fields and bitmaps have set
// up so far while one subset (uncompressed) or one message (compressed) is
// decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "../error.hpp"
#include "../tables/table_set.hpp"

namespace quorva {

struct ValueCodingState {
    // Data present indicators recorded after 236000 (0: present, 1: not present).
    std::vector<std::uint8_t> bitmap;
    // The elements decoded so far. The table set outlives the decoding and is
    // never changed, so its entries stand in for copies.
    std::vector<const ElementDefinition*> history;
    std::int64_t reference_multiplier = 1;
    std::uint64_t bitmap_cursor = 0;
    std::uint64_t bitmap_base = 0;
    bool bitmap_recording = false;
    std::uint8_t associated_width = 0;
    std::optional<std::uint16_t> width_override;
    std::optional<std::uint16_t> text_width_override;
    std::int32_t width_delta = 0;
    std::int32_t scale_delta = 0;
    std::uint64_t text_ordinal = 0;
    std::uint64_t text_column_count = 0;
    // 203YYY: while non-zero, each element read is the YYY-bit new reference
    // of its descriptor rather than data.
    std::uint8_t reference_definition_width = 0;
    // The new references in force, by element code.
    std::unordered_map<Code, std::int64_t> new_references;
    // 221YYY: how many of the next element descriptors carry no data.
    std::uint8_t absent_data_count = 0;

    // Back to the initial values, keeping the lists' memory for the next subset.
    void reset(std::uint64_t carried_text_ordinal) noexcept {
        bitmap.clear();
        history.clear();
        reference_multiplier = 1;
        bitmap_cursor = 0;
        bitmap_base = 0;
        bitmap_recording = false;
        associated_width = 0;
        width_override.reset();
        text_width_override.reset();
        width_delta = 0;
        scale_delta = 0;
        text_ordinal = carried_text_ordinal;
        text_column_count = 0;
        reference_definition_width = 0;
        if (!new_references.empty()) new_references.clear();
        absent_data_count = 0;
    }
};

// The element bound to the next bitmap entry that marks data as present, or
// nullptr when the bitmap has none left.
inline const ElementDefinition* next_bitmap_element(ValueCodingState& state) {
    const std::uint64_t n = state.bitmap.size();
    if (n == 0 || state.bitmap_cursor >= n) return nullptr;
    // The n entries stand for the n elements just before recording started.
    const std::uint64_t offset = state.bitmap_base >= n ? state.bitmap_base - n : 0;
    for (std::uint64_t i = state.bitmap_cursor; i < n; ++i) {
        if (state.bitmap[i] == 1) continue;
        state.bitmap_cursor = i + 1;
        const std::uint64_t index = offset + i;
        if (index >= state.history.size()) throw BufrError::table("bitmap reference is outside descriptor history");
        return state.history[index];
    }
    state.bitmap_cursor = n;
    return nullptr;
}

// The indicator a 031031 value enters the bitmap with: clamped to 0..255,
// truncated toward zero.
inline std::uint8_t bitmap_indicator(double number) noexcept {
    if (!(number > 0.0)) return 0;
    if (number >= 255.0) return 255;
    return static_cast<std::uint8_t>(number);
}

}  // namespace quorva
