// The display text of the BufrError that `action` throws, or "no error".
#pragma once

#include <string>

#include "core/error.hpp"

namespace quorva {

inline std::string error_text(auto&& action) {
    try {
        action();
    } catch (const BufrError& error) {
        return error.display();
    }
    return "no error";
}

}  // namespace quorva
