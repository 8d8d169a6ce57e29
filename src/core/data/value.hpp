// One decoded value as the core produces it. Names and meanings point into the
// table set (which outlives the decoding); texts live in the decoding's arena.
// Nothing here allocates per value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../descriptor.hpp"

namespace quorva {

class DecodedValue {
public:
    static constexpr std::uint8_t kHasRawValue = 1;
    static constexpr std::uint8_t kHasRaw = 2;
    static constexpr std::uint8_t kHasText = 4;

    static DecodedValue numeric(Code code, const std::string* name, std::uint64_t raw, const double* number,
                                const std::string* meaning) noexcept {
        DecodedValue value(code, name);
        value.raw_ = raw;
        value.flags_ = kHasRaw;
        if (number != nullptr) {
            value.raw_value_ = *number;
            value.flags_ |= kHasRawValue;
        }
        value.meaning_ = meaning;
        return value;
    }

    // `text_length` < 0: the text is missing.
    static DecodedValue text(Code code, const std::string* name, double text_number, std::uint32_t text_offset,
                             std::int64_t text_length) noexcept {
        DecodedValue value(code, name);
        value.raw_value_ = text_number;
        value.flags_ = kHasRawValue;
        if (text_length >= 0) {
            value.text_[0] = text_offset;
            value.text_[1] = static_cast<std::uint32_t>(text_length);
            value.flags_ |= kHasText;
        }
        return value;
    }

    Code descriptor() const noexcept { return descriptor_; }
    const std::string& name() const noexcept { return *name_; }
    const std::string* name_pointer() const noexcept { return name_; }
    bool has_raw_value() const noexcept { return flags_ & kHasRawValue; }
    double raw_value() const noexcept { return raw_value_; }
    bool has_raw() const noexcept { return flags_ & kHasRaw; }
    std::uint64_t raw() const noexcept { return raw_; }
    bool has_text() const noexcept { return flags_ & kHasText; }
    std::uint32_t text_offset() const noexcept { return text_[0]; }
    std::uint32_t text_length() const noexcept { return text_[1]; }
    // nullptr when the table set has no meaning for `raw`.
    const std::string* meaning() const noexcept { return meaning_; }

private:
    DecodedValue(Code code, const std::string* name) noexcept : name_(name), descriptor_(code) {}

    double raw_value_ = 0.0;
    // A text value has no raw integer and a numeric one no text: they share room.
    union {
        std::uint64_t raw_ = 0;
        std::uint32_t text_[2];  // offset and length in the arena
    };
    const std::string* name_;
    const std::string* meaning_ = nullptr;
    Code descriptor_;
    std::uint8_t flags_ = 0;
};

// The result of decoding one message: the values, subset after subset, and the
// bytes of their texts.
struct DecodedValues {
    std::vector<DecodedValue> values;
    std::string texts;

    std::string_view text_of(const DecodedValue& value) const noexcept {
        return std::string_view(texts).substr(value.text_offset(), value.text_length());
    }
};

// The fixed names of the values that do not come from Table B.
const std::string& associated_field_name();
const std::string& operator_name();

}  // namespace quorva
