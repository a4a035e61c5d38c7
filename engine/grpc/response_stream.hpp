#pragma once
// Internal to engine/grpc: the reading side of one call's HTTP/2 stream, turned into the items of
// the gRPC protocol: at most one `Headers`, the messages (de-framed and decompressed), exactly one
// `Status`, then the end. Calls and server reflection read their answers through it.
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/task.hpp"
#include "engine/grpc/status.hpp"
#include "engine/http/connection.hpp"

namespace tavrel::engine::grpc {

struct ResponseHeaders {
    Metadata metadata;
};
struct ResponseMessage {
    std::string bytes;
};
struct ResponseStatus {
    GrpcStatus status;
    Metadata trailers;
};
struct ResponseEnd {};
using GrpcResponseItem = std::variant<ResponseHeaders, ResponseMessage, ResponseStatus, ResponseEnd>;

Metadata grpc_headers_to_pairs(const Headers& headers);

class GrpcResponseStream {
public:
    using Clock = std::chrono::steady_clock;
    // `pool` (may be null; it outlives the stream) is the call's schema, for the status details.
    GrpcResponseStream(std::shared_ptr<http::detail::DuplexStream> stream, bool tls, Clock::time_point sent,
                       const SchemaPool* pool = nullptr)
        : stream_(std::move(stream)), tls_(tls), sent_(sent), pool_(pool) {}

    core::Task<GrpcResponseItem> next();
    // From the hand-over of the request to the response head; none before the head.
    std::optional<Clock::duration> to_head() const { return to_head_; }
    Clock::time_point sent() const { return sent_; }

private:
    core::Task<GrpcResponseItem> read_head();
    GrpcResponseItem finish(GrpcStatus status, Metadata trailers = {});

    enum class Phase { head, body, finished };
    std::shared_ptr<http::detail::DuplexStream> stream_;
    bool tls_ = false;
    Clock::time_point sent_;
    const SchemaPool* pool_ = nullptr;
    std::optional<Clock::duration> to_head_;
    Phase phase_ = Phase::head;
    std::optional<std::string> encoding_;
    std::string buffer_;
    std::size_t offset_ = 0;
    std::deque<GrpcResponseItem> ready_;
};

}  // namespace tavrel::engine::grpc
