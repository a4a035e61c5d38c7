#pragma once
// The results of "grpc.describe" (the services of a schema with their methods, and what the
// schema was read from), "grpc.invoke" (one call's whole outcome) and "grpc.start" (what a live
// call opened on). A method's record is also the "method" of a started call; the status and
// message records are also the items of the "grpc" events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/results/rows.hpp"
#include "api/results/send.hpp"
#include "core/record/record.hpp"
#include "engine/http/framing.hpp"
#include "engine/http/timing.hpp"

namespace tavrel::api::results {

struct GrpcMethod {
    std::string path;  // "package.Service/Method"
    std::string name;
    bool client_streaming = false;
    bool server_streaming = false;
    std::string input_type;
    std::string output_type;
    std::string example;  // the input message with every field at its default, as JSON text

    static constexpr std::string_view record_name = "GrpcMethod";
    static constexpr auto fields() {
        using R = GrpcMethod;
        return std::tuple{rec::field("path", &R::path),
                          rec::field("name", &R::name),
                          rec::field("clientStreaming", &R::client_streaming),
                          rec::field("serverStreaming", &R::server_streaming),
                          rec::field("inputType", &R::input_type),
                          rec::field("outputType", &R::output_type),
                          rec::field("example", &R::example)};
    }
    bool operator==(const GrpcMethod&) const = default;
};

struct GrpcServiceView {
    std::string name;
    std::vector<GrpcMethod> methods;

    static constexpr std::string_view record_name = "GrpcServiceView";
    static constexpr auto fields() {
        return std::tuple{rec::field("name", &GrpcServiceView::name), rec::field("methods", &GrpcServiceView::methods)};
    }
    bool operator==(const GrpcServiceView&) const = default;
};

struct GrpcDescribeResult {
    std::vector<GrpcServiceView> services;
    std::string source;  // "proto files", "reflection v1", "reflection v1alpha"

    static constexpr std::string_view record_name = "GrpcDescribeResult";
    static constexpr auto fields() {
        return std::tuple{rec::field("services", &GrpcDescribeResult::services),
                          rec::field("source", &GrpcDescribeResult::source)};
    }
    bool operator==(const GrpcDescribeResult&) const = default;
};

// A call's status; "details" is null when the answer had none.
struct GrpcStatus {
    std::uint32_t code = 0;
    std::string name;  // "OK", "NOT_FOUND", ...
    std::string message;
    std::optional<std::string> details;  // JSON text of the status details, else the header's own text
    bool local = false;                  // made by the client, not sent by the server

    static constexpr std::string_view record_name = "GrpcStatus";
    static constexpr auto fields() {
        using R = GrpcStatus;
        return std::tuple{rec::field("code", &R::code), rec::field("name", &R::name),
                          rec::field("message", &R::message), rec::field("details", &R::details),
                          rec::field("local", &R::local)};
    }
    bool operator==(const GrpcStatus&) const = default;
};

// One message of a call, either way.
struct GrpcMessage {
    using Direction = engine::http::Direction;  // "sent" or "received"
    Direction direction = Direction::received;
    std::string json;        // the message as JSON text
    std::uint64_t size = 0;  // its protocol-buffers encoding
    double timestamp = 0;    // wall-clock milliseconds

    static constexpr std::string_view record_name = "GrpcMessage";
    static constexpr auto fields() {
        using R = GrpcMessage;
        return std::tuple{rec::field("direction", &R::direction), rec::field("json", &R::json),
                          rec::field("size", &R::size), rec::field("timestamp", &R::timestamp)};
    }
    bool operator==(const GrpcMessage&) const = default;
};

// "grpc.invoke": "steps" only for a collected call of a method that streams, "notes" only when
// there are some.
struct GrpcInvokeResult {
    GrpcStatus status;
    std::vector<GrpcMessage> messages;
    std::vector<HeaderField> headers;
    std::vector<HeaderField> trailers;
    engine::http::Timing timing;
    std::optional<std::string> remote_addr;  // "ip:port" of the peer
    std::optional<TlsFacts> tls;
    std::vector<HeaderField> request_headers;  // as they went out
    std::vector<std::string> warnings;         // messages that could not be decoded
    std::vector<std::string> unresolved;       // variables of the message left as typed
    std::optional<std::vector<TestResult>> steps;
    std::vector<std::string> notes;

    static constexpr std::string_view record_name = "GrpcInvokeResult";
    static constexpr auto fields() {
        using R = GrpcInvokeResult;
        return std::tuple{rec::field("status", &R::status),
                          rec::field("messages", &R::messages),
                          rec::field("headers", &R::headers),
                          rec::field("trailers", &R::trailers),
                          rec::field("timing", &R::timing),
                          rec::field("remoteAddr", &R::remote_addr),
                          rec::field("tls", &R::tls),
                          rec::field("requestHeaders", &R::request_headers),
                          rec::field("warnings", &R::warnings),
                          rec::field("unresolved", &R::unresolved),
                          rec::field("steps", &R::steps, rec::Omit::when_default),
                          rec::field("notes", &R::notes, rec::Omit::when_default)};
    }
    bool operator==(const GrpcInvokeResult&) const = default;
};

// The connection a live call opened on.
struct GrpcOpenedView {
    std::optional<std::string> remote_addr;
    std::optional<TlsFacts> tls;
    engine::http::Timing timing;
    std::vector<HeaderField> request_headers;

    static constexpr std::string_view record_name = "GrpcOpenedView";
    static constexpr auto fields() {
        using R = GrpcOpenedView;
        return std::tuple{rec::field("remoteAddr", &R::remote_addr), rec::field("tls", &R::tls),
                          rec::field("timing", &R::timing), rec::field("requestHeaders", &R::request_headers)};
    }
    bool operator==(const GrpcOpenedView&) const = default;
};

// "grpc.start": the call's items then arrive as "grpc" events.
struct GrpcStartResult {
    GrpcOpenedView opened;
    GrpcMethod method;
    std::vector<std::string> unresolved;

    static constexpr std::string_view record_name = "GrpcStartResult";
    static constexpr auto fields() {
        using R = GrpcStartResult;
        return std::tuple{rec::field("opened", &R::opened), rec::field("method", &R::method),
                          rec::field("unresolved", &R::unresolved)};
    }
    bool operator==(const GrpcStartResult&) const = default;
};

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::GrpcMethod)
TAVREL_RECORD_EXTERN(tavrel::api::results::GrpcServiceView)
TAVREL_RECORD_EXTERN(tavrel::api::results::GrpcDescribeResult)
TAVREL_RECORD_EXTERN(tavrel::api::results::GrpcStatus)
TAVREL_RECORD_EXTERN(tavrel::api::results::GrpcMessage)
TAVREL_RECORD_EXTERN(tavrel::api::results::GrpcInvokeResult)
TAVREL_RECORD_EXTERN(tavrel::api::results::GrpcOpenedView)
TAVREL_RECORD_EXTERN(tavrel::api::results::GrpcStartResult)
