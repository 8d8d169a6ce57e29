// The walk over several inputs: files read whole and buffers, their messages
// numbered within each input, handed to the consumer in input order whatever
// the number of workers, with the failures of files, framing and jobs each
// kept to its own message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/inputs.hpp"

namespace quorva {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDebianDefinitions = "/usr/share/eccodes/definitions";

std::string corpus_file(const char* name) { return (fs::path(QUORVA_CORPUS_DIR) / name).string(); }

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Seen {
    std::size_t input, count;
    bool header, tables, failed;
    std::string error;
};

class Inputs : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        if (!fs::is_directory(fs::path(kDebianDefinitions) / "bufr" / "tables"))
            GTEST_SKIP() << "no ecCodes definitions at " << kDebianDefinitions;
        if (!fs::is_regular_file(corpus_file("syno_4.bufr"))) GTEST_SKIP() << "no corpus";
    }

    std::vector<Seen> walk(std::span<const Input> inputs, const std::string& root = kDebianDefinitions) {
        MessageTables tables = MessageTables::definitions(root, Rules::full());
        std::vector<Seen> seen;
        for_each_message(
            inputs, tables, Rules::full(), GetParam(),
            [](const InputMessage& message) {
                // One message's job fails; the others go on.
                if (message.input == 3 && message.count == 2) throw std::runtime_error("job failed");
                return message.data.size();
            },
            [&](const InputMessage& message, JobOutcome<std::size_t>&& outcome) {
                if (!outcome.failed()) {
                    EXPECT_EQ(outcome.take(), message.data.size());
                }
                seen.push_back({message.input, message.count, message.header != nullptr, message.tables != nullptr,
                                outcome.failed(), message.error});
            });
        return seen;
    }
};

TEST_P(Inputs, MessagesComeInInputOrderWithTheirNumbersAndFailures) {
    const std::vector<std::uint8_t> ismd = file_bytes(corpus_file("ISMD01_OKPR.bufr"));
    static const std::uint8_t broken[] = {'B', 'U', 'F', 'R', 0, 0, 9, 4, 1, 2};
    const std::vector<Input> inputs = {
        Input::file(corpus_file("syno_4.bufr")),        // 50 messages
        Input::file(corpus_file("no_such_file.bufr")),  // unreadable
        Input::buffer(Bytes(broken)),                   // one message that does not parse
        Input::buffer(Bytes(ismd)),                     // 4 messages, the second one's job fails
        Input::buffer({}),                              // no message at all
    };
    const std::vector<Seen> seen = walk(inputs);
    ASSERT_EQ(seen.size(), 50u + 1 + 1 + 4);
    for (std::size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(seen[i].input, 0u);
        EXPECT_EQ(seen[i].count, i + 1);
        EXPECT_TRUE(seen[i].tables) << seen[i].error;
        EXPECT_FALSE(seen[i].failed);
    }
    EXPECT_EQ(seen[50].input, 1u);
    EXPECT_EQ(seen[50].count, 0u);
    EXPECT_EQ(seen[50].error, corpus_file("no_such_file.bufr") + ": No such file or directory");
    EXPECT_EQ(seen[51].input, 2u);
    EXPECT_EQ(seen[51].count, 1u);
    EXPECT_FALSE(seen[51].header);
    EXPECT_FALSE(seen[51].error.empty());
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[52 + i].input, 3u);
        EXPECT_EQ(seen[52 + i].count, i + 1);
        EXPECT_TRUE(seen[52 + i].tables);
        EXPECT_EQ(seen[52 + i].failed, i == 1);
    }
}

TEST_P(Inputs, TablesThatDoNotLoadAreTheMessagesError) {
    // A definitions root without any table: every message is told why.
    const fs::path root = fs::temp_directory_path() / ("quorva_inputs_test_" + std::to_string(GetParam()));
    fs::create_directories(root / "bufr" / "tables");
    const std::vector<Input> inputs = {Input::file(corpus_file("ISMD01_OKPR.bufr"))};
    const std::vector<Seen> seen = walk(inputs, root.string());
    fs::remove_all(root);
    ASSERT_EQ(seen.size(), 4u);
    for (const Seen& message : seen) {
        EXPECT_TRUE(message.header);
        EXPECT_FALSE(message.tables);
        EXPECT_FALSE(message.error.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, Inputs, ::testing::Values(1u, 2u));

}  // namespace
}  // namespace quorva
