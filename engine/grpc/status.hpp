#pragma once
// The pieces of a gRPC exchange that are plain values: the target a channel is opened for, the
// request metadata as HTTP/2 headers, and the call's final status read from trailers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/http/error.hpp"
#include "engine/http/options.hpp"

namespace tavrel::engine::grpc {

using http::EngineError;
using http::ErrorKind;
using http::Headers;
template <class T>
using Result = http::Result<T>;

struct GrpcTarget {
    std::string host;       // IPv6 without brackets
    std::string authority;  // host as written (IPv6 in brackets) ":" port
    std::string path_prefix;
    std::uint16_t port = 0;
    bool tls = false;
};

// "grpc://", "http://" plain; "grpcs://", "https://" TLS; a text without "://" is read as grpc://.
Result<GrpcTarget> parse_grpc_target(std::string_view text);

using Metadata = std::vector<std::pair<std::string, std::string>>;

struct EncodedMetadata {
    Headers headers;
    std::optional<std::string> authority;  // from a "host" or ":authority" entry; the last wins
};

// The request headers of a call: the protocol's own first, then the caller's metadata lower-cased.
// `timeout_ms` adds "grpc-timeout".
Result<EncodedMetadata> grpc_encode_metadata(const Metadata& metadata, bool send_user_agent,
                                             std::optional<std::uint64_t> timeout_ms = std::nullopt);

// "grpc-timeout" value: milliseconds, else seconds, else hours, each at most eight digits.
std::string grpc_timeout_value(std::uint64_t ms);

struct GrpcStatus {
    std::uint32_t code = 0;
    std::string code_name;
    std::string message;
    std::optional<std::string> details;  // the raw status details, base64-decoded
    bool local = false;                  // made by the client, not sent by the server
};

GrpcStatus local_status(std::uint32_t code, std::string message);

// "OK" ... "UNAUTHENTICATED" for 0 to 16, else "CODE_{n}".
std::string grpc_code_name(std::uint32_t code);

// None without "grpc-status"; an unreadable code gives UNKNOWN.
std::optional<GrpcStatus> read_grpc_status(const Headers& headers);

// The code a non-gRPC HTTP answer maps to.
std::uint32_t grpc_code_for_http_status(std::uint16_t status);
// The HTTP status that stands for a gRPC code in consoles, histories and run results (any code past
// 16 gives 500).
std::uint16_t http_status_for_grpc_code(std::uint32_t code);

}  // namespace tavrel::engine::grpc
