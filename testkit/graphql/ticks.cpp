// The tick results shared by the subscription endpoints.
#include "testkit/graphql/ticks.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace tavrel::testkit::graphql {

namespace {

// "variables".`name` when it is an integer of 0 or more (written without fraction or exponent).
std::optional<std::uint64_t> variable_number(const Json& payload, const char* name) {
    if (!payload.is_object()) return std::nullopt;
    auto vars = payload.find("variables");
    if (vars == payload.end() || !vars->is_object()) return std::nullopt;
    auto v = vars->find(name);
    if (v == vars->end()) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

TickStream::TickStream(Json payload)
    : payload_(std::move(payload)), last_(variable_number(payload_, "count").value_or(3)) {}

std::optional<Json> TickStream::next() {
    if (last_ != 0 && next_ > last_) return std::nullopt;
    const auto n = next_++;
    return tick_payload(n, payload_);
}

TickStream tick_stream(Json payload) { return TickStream(std::move(payload)); }

std::chrono::milliseconds subscription_interval(const Json& payload) {
    const auto ms = variable_number(payload, "intervalMs").value_or(10);
    return std::chrono::milliseconds(std::min(ms, longest_interval_ms));
}

Json tick_payload(std::uint64_t n, const Json& payload) {
    Json out;
    out["data"] = Json{{"tick", n}};
    if (n == 1) out["extensions"] = Json{{"received", payload}};
    return out;
}

bool asks_for_boom(std::string_view operation) { return operation.find("boom") != std::string_view::npos; }

}  // namespace tavrel::testkit::graphql
