#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/data/decode.hpp"
#include "core/file.hpp"
#include "core/interrupt.hpp"

namespace quorva {
namespace {

// A hook that asks the call to stop at its `stop_at`-th poll, installed for
// the life of the object.
class StopAfterPolls {
public:
    explicit StopAfterPolls(int stop_at) {
        remaining = stop_at;
        set_interrupt_hook([] { return --remaining <= 0; });
    }
    ~StopAfterPolls() { set_interrupt_hook(nullptr); }
    StopAfterPolls(const StopAfterPolls&) = delete;
    StopAfterPolls& operator=(const StopAfterPolls&) = delete;

    static int polls_left() { return remaining; }

private:
    static inline int remaining = 0;
};

TEST(Interrupt, ReadingAnEndlessFileStops) {
    const StopAfterPolls hook(50);
    std::string content;
    EXPECT_THROW(read_file("/dev/zero", content), Interrupted);
    EXPECT_EQ(StopAfterPolls::polls_left(), 0);
}

TEST(Interrupt, ADecodingOfManyValuesStops) {
    TableSet tables;
    ElementDefinition nothing;
    nothing.code = 1001;
    nothing.name = "nothing";
    nothing.unit = "Numeric";
    nothing.width = 0;
    tables.insert_element(nothing);
    BufrMessage message;
    message.unexpanded_descriptors.assign(100, 1001);
    message.number_of_subsets = 50000;
    message.compressed_data = true;
    // Each column reads 6 bits and stands for 50000 values.
    const std::vector<std::uint8_t> data(1 << 20, 0);
    const StopAfterPolls hook(3);
    EXPECT_THROW(decode_uncompressed_values(message, tables, data), Interrupted);
}

// Without a hook nothing stops, and what comes from a pipe beyond the first
// buffer is read in chunks and joined in order.
TEST(Interrupt, APipeOfSeveralChunksArrivesWhole) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string sent((std::size_t{129} << 20) + 5, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4093);
    std::thread writer([&] {
        for (std::size_t at = 0; at < sent.size();) {
            const ssize_t put = ::write(ends[1], sent.data() + at, sent.size() - at);
            if (put <= 0) break;
            at += static_cast<std::size_t>(put);
        }
        ::close(ends[1]);
    });
    std::string received;
    const int error_number = read_file("/dev/fd/" + std::to_string(ends[0]), received);
    writer.join();
    ::close(ends[0]);
    EXPECT_EQ(error_number, 0);
    EXPECT_TRUE(received == sent);
}

}  // namespace
}  // namespace quorva
