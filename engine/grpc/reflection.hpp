#pragma once
// A schema read from the server itself through gRPC server reflection (v1, then v1alpha): the
// services it lists, the files that declare them and every file those depend on.
#include <string>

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

// One reflection run over its own connection, under the options' request time-out (120 s when
// none is set).
core::Task<Result<GrpcSchema>> grpc_reflect_with_timeout(std::string target, Metadata metadata,
                                                         http::ClientOptions options, http::TlsConfigCache& tls_cache);

}  // namespace tavrel::engine::grpc
