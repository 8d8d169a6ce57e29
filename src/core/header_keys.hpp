// The header of a message as ecCodes reports it: its key names, and values of
// the types ecCodes gives them (typicalDate and typicalTime are texts).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "message.hpp"

namespace quorva {

struct HeaderKey {
    std::string_view name;
    std::variant<std::int64_t, std::string, std::vector<Code>> value;
};

// In ecCodes' order. Keys ecCodes does not report for an edition are left
// out: internationalDataSubCategory before edition 4, typicalDate in edition 2;
// editions 2 and 3 have typicalYearOfCentury and no typicalSecond.
std::vector<HeaderKey> header_keys(const BufrMessage& message);

}  // namespace quorva
