// Every prefix of every real message, and every message with a header byte
// changed, framed and parsed from a heap buffer of exactly its size: under the
// sanitizer build any read outside the range is caught. The full rules reach
// the edition 2 and 3 layouts the strict ones refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "core/error.hpp"
#include "core/message.hpp"

namespace quorva {
namespace {

std::vector<std::vector<std::uint8_t>> corpus_messages() {
    std::vector<std::vector<std::uint8_t>> messages;
    const std::filesystem::path dir = QUORVA_CORPUS_DIR;
    if (!std::filesystem::is_directory(dir)) return messages;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".bufr") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
        std::size_t at = 0;
        for (;;) {
            const auto found = std::search(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), "BUFR", "BUFR" + 4);
            if (found == data.end()) break;
            const std::size_t start = static_cast<std::size_t>(found - data.begin());
            if (start + 8 > data.size()) break;
            const std::size_t length = (std::size_t{data[start + 4]} << 16) | (std::size_t{data[start + 5]} << 8) | data[start + 6];
            const std::size_t end = std::min(data.size(), start + length);
            messages.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(start), data.begin() + static_cast<std::ptrdiff_t>(end));
            at = start + std::max<std::size_t>(length, 4);
            if (at >= data.size()) break;
        }
    }
    return messages;
}

// Framing and parsing, under the strict and the full rules, must either
// succeed or throw the decoder's own error.
void frame_and_parse(const std::uint8_t* data, std::size_t size) {
    const Bytes buffer(data, size);
    for (const Rules& rules : {Rules::strict(), Rules::full()}) {
        try {
            parse_message(buffer, rules);
        } catch (const BufrError&) {
        }
        try {
            for (const MessageRange& range : split_messages(buffer))
                parse_message(buffer.subspan(range.offset, range.length), rules);
        } catch (const BufrError&) {
        }
    }
}

TEST(CorpusFraming, PrefixesAndHeaderByteChangesStayInsideTheBuffer) {
    const auto messages = corpus_messages();
    ASSERT_FALSE(messages.empty()) << "no messages found in " << QUORVA_CORPUS_DIR;
    for (const auto& message : messages) {
        // One heap copy; for each prefix the bytes after it are poisoned, so a
        // read past the prefix is reported by AddressSanitizer.
        const std::size_t n = message.size();
        std::vector<std::uint8_t> changed = message;
        for (std::size_t end = 0; end <= n; ++end) {
            ASAN_POISON_MEMORY_REGION(changed.data() + end, n - end);
            frame_and_parse(changed.data(), end);
            ASAN_UNPOISON_MEMORY_REGION(changed.data() + end, n - end);
        }
        const std::size_t header_end = std::min<std::size_t>(message.size(), 512);
        for (std::size_t position = 0; position < header_end; ++position) {
            for (const std::uint8_t value : {std::uint8_t(message[position] ^ 0xFF), std::uint8_t(0), std::uint8_t(0xFF),
                                             std::uint8_t(message[position] + 1)}) {
                changed[position] = value;
                frame_and_parse(changed.data(), changed.size());
            }
            changed[position] = message[position];
        }
    }
}

}  // namespace
}  // namespace quorva
