#pragma once
// Internal to engine/grpc: the HTTP/2 connection of one call (or one reflection run). Every call
// opens its own; the connection ends with the last stream and the channel that hold it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/task.hpp"
#include "engine/grpc/status.hpp"
#include "engine/http/connection.hpp"
#include "engine/http/options.hpp"
#include "engine/http/transport.hpp"

namespace tavrel::engine::grpc {

class GrpcCall;
struct GrpcMethod;

struct GrpcChannel {
    GrpcTarget target;
    std::optional<std::string> authority;  // a "host" or ":authority" metadata entry
    http::ConnectedTransport transport;    // its facts and timings; the stream went to `conn`
    std::shared_ptr<http::detail::Connection> conn;

    // Host approval, the HTTPS proxy (tunnelled even for grpc://), the transport with "h2" offered,
    // and the HTTP/2 preface. A TLS handshake answered in plain text gains the hint to use grpc://.
    static core::Task<Result<GrpcChannel>> connect(GrpcTarget target, std::optional<std::string> authority,
                                                   http::ClientOptions options, http::TlsConfigCache* cache);

    // Opens one POST stream for `path` ("/package.Service/Method") with the encoded headers.
    Result<std::shared_ptr<http::detail::DuplexStream>> send_request(std::string_view path, Headers headers) const;

    // Starts a call of any kind on a fresh channel: connects (bounded by the options' request
    // time-out) and opens the request; no message is sent yet, and no "grpc-timeout" goes out.
    // Defined with the call, in call.cpp.
    static core::Task<Result<std::shared_ptr<GrpcCall>>> call(std::string target, Metadata metadata,
                                                              http::ClientOptions options, GrpcMethod method,
                                                              http::TlsConfigCache& tls_cache);
};

// `GrpcChannel::connect` bounded by `limit`: "Request timed out after {}".
core::Task<Result<GrpcChannel>> grpc_connect_with_timeout(GrpcTarget target, std::optional<std::string> authority,
                                                          http::ClientOptions options, http::TlsConfigCache* cache,
                                                          std::optional<std::chrono::milliseconds> limit);

}  // namespace tavrel::engine::grpc
