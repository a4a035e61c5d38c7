#pragma once
// A schema read from the server itself through gRPC server reflection (v1, then v1alpha): the
// services it lists, the files that declare them and every file those depend on.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/task.hpp"
#include "engine/grpc/schema.hpp"
#include "engine/http/options.hpp"

namespace tavrel::engine::http {
class TlsConfigCache;
}

namespace tavrel::engine::grpc {

// Limits of one reflection attempt.
inline constexpr std::size_t max_reflection_requests = 10'000;
inline constexpr std::size_t max_reflected_files = 5'000;
inline constexpr std::size_t max_reflected_bytes = std::size_t{128} << 20;

// The failure of an error answer to a reflection request: "Reflection could not {action}: {code
// name} {message}"; a negative code counts as 0.
http::EngineError reflection_status_error(std::string_view action, std::int32_t code, std::string_view message);
// The failure of a reflection stream that ended with a status other than UNIMPLEMENTED:
// "Reflection failed with {status}", then ": {message}" when there is a message.
http::EngineError reflection_failed_error(std::string_view status, std::string_view message);

// One reflection run over its own connection, under the options' request time-out (120 s when
// none is set).
core::Task<Result<GrpcSchema>> grpc_reflect_with_timeout(std::string target, Metadata metadata,
                                                         http::ClientOptions options, http::TlsConfigCache& tls_cache);

}  // namespace tavrel::engine::grpc
