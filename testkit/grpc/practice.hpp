#pragma once
// The request handling of the practice gRPC server: which requests are gRPC at all (POST with a
// content type starting "application/grpc"), which paths are served (the Echo service's methods
// and the reflection versions on offer), the method Fail answered here with rich error details,
// and status 12 for everything else. Every other served call gets its response head at once and
// a call task that fills the body: the task is the state's `run_call` (the practice gRPC server
// supplies it with the Echo methods and reflection).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/task.hpp"
#include "servers/http/message.hpp"
#include "testkit/grpc/wire.hpp"

namespace google::protobuf {
class DescriptorPool;
}

namespace tavrel::testkit::grpc {

enum class ReflectionOffer : std::uint8_t { both = 0, v1alpha_only = 1, off = 2 };

// Reply frames of one call toward the connection: message frames (bounded queue, the call task
// waits while it is full) and last the trailers.
struct CallOutput {
    std::shared_ptr<servers::http::BodyQueue> queue;
    std::shared_ptr<servers::http::Headers> trailers;
    bool gzip = false;
};

struct GrpcPracticeState;

// What a served call other than Fail hands to its call task.
struct GrpcCall {
    CallOutput output;
    bool gzip = false;
    std::shared_ptr<const GrpcPracticeState> state;
    GrpcMessages messages;
    std::optional<std::string> reflection_version;  // "v1alpha" or "v1"
    std::string method;                             // "Unary", ..., or "ServerReflectionInfo"
    servers::http::Headers metadata;
};

using CallRunner = std::function<core::Task<void>(GrpcCall)>;

struct GrpcPracticeState {
    std::shared_ptr<google::protobuf::DescriptorPool> pool;
    ReflectionOffer reflection = ReflectionOffer::both;
    // The call task; without one a served call ends with status 12.
    CallRunner run_call;
};

// Compiles the two practice schema files (the well-known imports come from protobuf itself).
std::expected<std::shared_ptr<google::protobuf::DescriptorPool>, std::string> practice_pool();
// The text of "tavrel/test/v1/common.proto" or "tavrel/test/v1/echo.proto"; none for any other.
std::optional<std::string_view> practice_proto_source(std::string_view name);

// Never fails: every outcome is an answer.
core::Task<servers::http::ServerResponse> handle_grpc_request(servers::http::ServerRequest request,
                                                              std::shared_ptr<const GrpcPracticeState> state);

// Frames one encoded reply (gzip-compressed and flagged when the call asked for it); false when
// the client is gone.
core::Task<bool> send_grpc_reply(CallOutput& output, std::string payload);
// Frames an encoded payload as it is, whatever the call asked for; false when the client is gone.
core::Task<bool> send_grpc_message(CallOutput& output, std::string payload);
// Puts the trailers and ends the body.
void finish_grpc_call(CallOutput& output, std::int32_t code, std::string_view message, const Pairs& extra = {});

}  // namespace tavrel::testkit::grpc
