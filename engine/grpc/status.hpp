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
    // From a "host" or ":authority" entry, trimmed; the last wins, and a blank one clears it.
    std::optional<std::string> authority;
};

// The request headers of a call: the protocol's own first, then the caller's metadata, keys
// trimmed and lower-cased (a blank key is skipped). A "-bin" value that reads as base64 is sent as
// its bytes, any other as its own bytes, in standard base64 without padding. Every entry is
// checked before any header name or value is: a pseudo-header or a plain value outside printable
// ASCII fails first. `timeout_ms` adds "grpc-timeout".
Result<EncodedMetadata> grpc_encode_metadata(const Metadata& metadata, bool send_user_agent,
                                             std::optional<std::uint64_t> timeout_ms = std::nullopt);

// Base64 as senders write it: standard with its padding, standard without, URL-safe with, URL-safe
// without, the first that reads the whole text; none for an empty text or when none does.
std::optional<std::string> decode_base64_lenient(std::string_view text);

// "grpc-timeout" value: milliseconds, else seconds, else hours, each at most eight digits.
std::string grpc_timeout_value(std::uint64_t ms);

struct GrpcStatus {
    std::uint32_t code = 0;
    std::string code_name;
    std::string message;
    // The "grpc-status-details-bin" of the answer: a JSON array of its google.rpc.Status details
    // ({"@type": the type URL, then the fields of a type the schema knows, else "value": the bytes
    // in base64}), or the header's own text when it is no such message.
    std::optional<std::string> details;
    bool local = false;  // made by the client, not sent by the server
};

GrpcStatus local_status(std::uint32_t code, std::string message);

// "OK" ... "UNAUTHENTICATED" for 0 to 16, else "CODE_{n}".
std::string grpc_code_name(std::uint32_t code);

struct SchemaPool;

// None without "grpc-status". The first "grpc-status", "grpc-message" and
// "grpc-status-details-bin" count; the code may have white space around it and one "+" before it,
// and anything else unreadable gives a local UNKNOWN. Details of the types `pool` (may be null)
// defines are shown by their fields.
std::optional<GrpcStatus> grpc_status_from_trailers(const Headers& headers, const SchemaPool* pool = nullptr);

// The details text of a "grpc-status-details-bin" value (see `GrpcStatus::details`).
std::string grpc_status_details_text(std::string_view header_value, const SchemaPool* pool);

// The code a non-gRPC HTTP answer maps to.
std::uint32_t grpc_code_for_http_status(std::uint16_t status);
// The HTTP status that stands for a gRPC code in consoles, histories and run results (any code past
// 16 gives 500).
std::uint16_t http_status_for_grpc_code(std::uint32_t code);

}  // namespace tavrel::engine::grpc
