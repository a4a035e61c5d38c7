#pragma once
// The collecting path of "grpc.invoke": a method that streams on either side is called as a live
// call. The request message goes out first (a method that takes one, with its side closed at
// once), then the on-connect steps run, and the call's items are read until it ends, at most for
// the request's `stream` window (10 s without one; 1 ms to 5 min), `maxEvents` received messages
// (100 without one; 0 for no count limit) or 64 MB of message JSON both ways. Reaching a limit
// cancels the call and its end is then reported as OK with the reason, or as DEADLINE_EXCEEDED
// when the server sent nothing to stop on.
#include <chrono>
#include <cstdint>
#include "core/expected.hpp"
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/error.hpp"
#include "api/live/registry.hpp"
#include "api/results/rows.hpp"
#include "core/task.hpp"
#include "engine/grpc/call.hpp"
#include "workspace/model/connection_options.hpp"
#include "workspace/model/request_parts.hpp"

namespace tavrel::api::grpc {

inline constexpr std::uint64_t max_collected_bytes = 64ull << 20;
inline constexpr std::uint64_t max_collect_window_ms = 300'000;

struct CollectLimits {
    std::chrono::milliseconds window;
    std::uint32_t max_received = 0;  // 0: no count limit
};
CollectLimits collect_limits(const std::optional<workspace::StreamUntil>& stream);

struct CollectInput {
    std::string target;
    engine::grpc::Metadata metadata;
    engine::http::ClientOptions options;
    engine::grpc::GrpcMethod method;
    std::string body;  // the request message, rendered
    std::optional<workspace::StreamUntil> stream;
    workspace::GrpcOptions grpc;                         // saved messages and on-connect steps
    std::shared_ptr<const live::TextRenderer> renderer;  // renders saved messages
    engine::http::TlsConfigCache* tls = nullptr;         // outlives the call
};

struct Collected {
    engine::grpc::UnaryOutcome outcome;                     // the messages of both ways; warnings in `decode_errors`
    std::optional<std::vector<results::TestResult>> steps;  // one per on-connect step, when it has any
    std::vector<std::string> notes;                         // the steps' lines, then why reading stopped
};

// Fails with code "timeout" ("No answer within {} ms") when the call does not open within the
// window, "network" when it cannot open or a message cannot be queued.
core::Task<std::expected<Collected, ApiError>> collect_grpc_call(CollectInput in);

}  // namespace tavrel::api::grpc
