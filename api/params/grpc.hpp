#pragma once
// Parameters of the gRPC methods ("grpc.describe", "grpc.invoke", "grpc.start", "grpc.send",
// "grpc.end", "grpc.cancel"). Read with `read_params<T>`.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::engine::http {
class HostApproval;
}

namespace tavrel::api::params {

// "grpc.describe": the services of the request's server (its reflection or its proto files);
// `refresh` reads them again instead of answering from the cache.
struct GrpcDescribeParams {
    workspace::Request request;
    std::optional<std::string> path;
    bool refresh = false;
    // Set only for an AI agent's work, never read from JSON: every host goes to this hook first.
    std::shared_ptr<const engine::http::HostApproval> host_hook;
    static constexpr std::string_view record_name = "DescribeParams";
    static constexpr auto fields() {
        using P = GrpcDescribeParams;
        return std::tuple{rec::required("request", &P::request), rec::field("path", &P::path),
                          rec::field("refresh", &P::refresh)};
    }
};

// "grpc.invoke": a unary call under the id the front end tracks it by.
struct GrpcInvokeParams {
    std::string request_id;
    workspace::Request request;
    std::optional<std::string> path;
    // Set only for an AI agent's work, never read from JSON: every host goes to this hook first.
    std::shared_ptr<const engine::http::HostApproval> host_hook;
    static constexpr std::string_view record_name = "InvokeParams";
    static constexpr auto fields() {
        using P = GrpcInvokeParams;
        return std::tuple{rec::required("requestId", &P::request_id), rec::required("request", &P::request),
                          rec::field("path", &P::path)};
    }
};

// "grpc.start": a streaming call, open under `session_id` until it ends or is cancelled.
struct GrpcStartParams {
    std::string session_id;
    std::optional<std::string> request_id;
    workspace::Request request;
    std::optional<std::string> path;
    static constexpr std::string_view record_name = "StartParams";
    static constexpr auto fields() {
        using P = GrpcStartParams;
        return std::tuple{rec::required("sessionId", &P::session_id), rec::field("requestId", &P::request_id),
                          rec::required("request", &P::request), rec::field("path", &P::path)};
    }
};

// "grpc.end" and "grpc.cancel".
struct GrpcSessionParam {
    std::string session_id;
    static constexpr std::string_view record_name = "SessionParam";
    static constexpr auto fields() { return std::tuple{rec::required("sessionId", &GrpcSessionParam::session_id)}; }
};

// "grpc.send": the session first, then the message as JSON text.
struct GrpcSendParams {
    std::string session_id;
    std::string message;
    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("sessionId", &GrpcSendParams::session_id),
                          rec::required("message", &GrpcSendParams::message)};
    }
};

}  // namespace tavrel::api::params
