#pragma once
// The tick results that the practice subscription endpoints stream instead of executing GraphQL:
// their number and pace come from the subscribe payload's "variables", and an operation text
// that contains "boom" is refused with one GraphQL error.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/json.hpp"

namespace tavrel::testkit::graphql {

// Event blocks a subscription stream queues ahead of a client that reads slowly; the task then
// waits, so a reader that does not read cannot fill memory.
inline constexpr std::size_t subscription_queued_frames = 64;
inline constexpr std::uint64_t longest_interval_ms = 10'000;

// The result payloads of one subscription in order, tick 1 first (`tick_payload`). How many:
// "variables"."count" when it is an integer of 1 or more (written without fraction or exponent),
// endless when it is 0, three otherwise (absent, negative, fractional, not a number).
class TickStream {
public:
    explicit TickStream(Json payload);
    // The next result payload; none once a finite sequence gave its last.
    std::optional<Json> next();

private:
    Json payload_;
    std::uint64_t next_ = 1;
    std::uint64_t last_ = 0;  // 0: endless
};
TickStream tick_stream(Json payload);

// The wait before each result: "variables"."intervalMs" when it is a non-negative integer, at
// most 10,000 ms; otherwise 10 ms.
std::chrono::milliseconds subscription_interval(const Json& payload);
// {"data": {"tick": n}}, and for tick 1 "extensions": {"received": payload}.
Json tick_payload(std::uint64_t n, const Json& payload);
bool asks_for_boom(std::string_view operation);

inline constexpr std::string_view boom_message = "Cannot query field \"boom\" on type \"Subscription\".";

}  // namespace tavrel::testkit::graphql
