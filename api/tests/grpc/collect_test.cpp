// The limits of a collected streaming call, read from the request's `stream` setting: the window
// bounded to 1 ms .. 5 min on both sides of each bound, the count limit as given (0: none), and
// the defaults of a request without the setting.
#include <gtest/gtest.h>

#include "api/grpc/collect.hpp"

namespace tavrel::api::grpc {
namespace {

TEST(GrpcCollect, LimitsFromTheStreamSetting) {
    struct Case {
        std::optional<workspace::StreamUntil> stream;
        std::int64_t window_ms;
        std::uint32_t max_received;
    };
    auto until = [](std::uint32_t max_events, std::uint64_t timeout_ms) {
        workspace::StreamUntil s;
        s.max_events = max_events;
        s.timeout_ms = timeout_ms;
        return std::optional(s);
    };
    const Case cases[] = {
        {std::nullopt, 10'000, 100},      // no setting
        {until(3, 0), 1, 3},              // below the lower bound
        {until(3, 1), 1, 3},              // the lower bound
        {until(0, 2), 2, 0},              // no count limit
        {until(7, 300'000), 300'000, 7},  // the upper bound
        {until(7, 300'001), 300'000, 7},  // just above it
        {until(7, 600'000), 300'000, 7},
    };
    for (const auto& c : cases) {
        const auto got = collect_limits(c.stream);
        EXPECT_EQ(got.window.count(), c.window_ms) << (c.stream ? c.stream->timeout_ms : 0);
        EXPECT_EQ(got.max_received, c.max_received) << (c.stream ? c.stream->timeout_ms : 0);
    }
}

}  // namespace
}  // namespace tavrel::api::grpc
