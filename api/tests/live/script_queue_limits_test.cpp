// The message scripts' queue on both sides of each cap: a message of 8 MiB (text and Base64
// together) is queued and one byte more is counted as too large; the queue holds 32 MiB and 1000
// messages, and what would pass either is dropped.
#include <gtest/gtest.h>

#include <string>

#include "api/live/scripts.hpp"

namespace tavrel::api::live {
namespace {

constexpr std::size_t kMiB = 1 << 20;

ScriptMessage received(std::size_t text_bytes, std::size_t base64_bytes = 0) {
    ScriptMessage m;
    m.direction = "received";
    if (text_bytes) m.text = std::string(text_bytes, 't');
    if (base64_bytes) m.base64 = std::string(base64_bytes, 'A');
    m.size = text_bytes + base64_bytes;
    return m;
}

TEST(ScriptQueueLimits, AMessageOfEightMebibytesIsTheLargestQueued) {
    struct Case {
        std::size_t text;
        std::size_t base64;
        bool queued;
    };
    const Case cases[] = {
        {8 * kMiB - 1, 0, true},  {8 * kMiB, 0, true},        {8 * kMiB + 1, 0, false},        {0, 8 * kMiB, true},
        {0, 8 * kMiB + 1, false}, {4 * kMiB, 4 * kMiB, true}, {4 * kMiB, 4 * kMiB + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.text << " + " << c.base64);
        MessageScriptRunner runner({{workspace::MessageDirection::received, ""}});
        runner.submit(received(c.text, c.base64));
        EXPECT_EQ(runner.queued_messages(), c.queued ? 1u : 0u);
        EXPECT_EQ(runner.too_large(), c.queued ? 0u : 1u);
        EXPECT_EQ(runner.dropped(), 0u);
    }
}

TEST(ScriptQueueLimits, TheQueueHoldsThirtyTwoMebibytesAndAThousandMessages) {
    MessageScriptRunner by_bytes({{workspace::MessageDirection::received, ""}});
    for (int i = 0; i < 4; ++i) by_bytes.submit(received(8 * kMiB));
    EXPECT_EQ(by_bytes.queued_messages(), 4u);
    EXPECT_EQ(by_bytes.queued_bytes(), 32u * kMiB);
    by_bytes.submit(received(1));
    EXPECT_EQ(by_bytes.queued_messages(), 4u);
    EXPECT_EQ(by_bytes.dropped(), 1u);

    MessageScriptRunner by_count({{workspace::MessageDirection::received, ""}});
    for (int i = 0; i < 1000; ++i) by_count.submit(received(1));
    EXPECT_EQ(by_count.queued_messages(), 1000u);
    EXPECT_EQ(by_count.dropped(), 0u);
    by_count.submit(received(1));
    EXPECT_EQ(by_count.queued_messages(), 1000u);
    EXPECT_EQ(by_count.dropped(), 1u);
}

}  // namespace
}  // namespace tavrel::api::live
