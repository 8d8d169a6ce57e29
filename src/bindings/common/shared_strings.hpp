// Strings shared by the objects one call makes.
#pragma once

#include "handle.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace quorva::py {

// One str per distinct key within a call. The keys are the addresses of texts
// that stay put for the whole call (table entries) or arena positions. A small
// direct-mapped cache in front of the map serves the few keys that alternate
// from one value to the next (the elements of a subset, their meanings).
template <class Key>
class SharedStrings {
public:
    SharedStrings() = default;
    SharedStrings(const SharedStrings&) = delete;
    SharedStrings& operator=(const SharedStrings&) = delete;
    ~SharedStrings() {
        for (auto& entry : strings_) Py_DECREF(entry.second);
    }

    // A borrowed reference, or nullptr with an exception set; `make` makes
    // the str (a new reference) the first time a key is met.
    template <class Make>
    PyObject* get(Key key, Make&& make) {
        Slot& slot = recent_[slot_of(key)];
        if (slot.text != nullptr && slot.key == key) return slot.text;
        auto found = strings_.find(key);
        if (found == strings_.end()) {
            PyObject* text = make();
            if (text == nullptr) return nullptr;
            found = strings_.emplace(key, text).first;
        }
        slot = {key, found->second};
        return slot.text;
    }

private:
    static constexpr std::size_t kSlots = 256;

    struct Slot {
        Key key{};
        PyObject* text = nullptr;  // borrowed from strings_
    };

    static std::size_t slot_of(const std::string* key) noexcept {
        const auto bits = reinterpret_cast<std::uintptr_t>(key);
        return ((bits >> 4) ^ (bits >> 12)) % kSlots;
    }
    static std::size_t slot_of(std::uint64_t key) noexcept { return ((key >> 32) ^ key) % kSlots; }

    std::unordered_map<Key, PyObject*> strings_;
    std::array<Slot, kSlots> recent_{};
};

}  // namespace quorva::py
