#pragma once
// A gRPC call over its own HTTP/2 connection: the request messages are fed while the answer is
// read, and every item of the answer becomes an event on the call's queue: at most one `Headers`,
// then the messages (sent ones too, as they are queued), then exactly one `Finished`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/runtime/channel.hpp"
#include "core/task.hpp"
#include "engine/grpc/channel.hpp"
#include "engine/grpc/schema.hpp"
#include "engine/grpc/status.hpp"
#include "engine/http/options.hpp"
#include "engine/http/timing.hpp"
#include "engine/http/tls.hpp"

namespace tavrel::engine::grpc {

struct GrpcHeadersEvent {
    Metadata metadata;
    double at = 0;
};
struct GrpcMessageEvent {
    std::string json;
    std::size_t size = 0;  // the protocol-buffers encoding, after decompression
    double at = 0;
    bool received = true;
};
struct GrpcDecodeErrorEvent {
    std::string text;
};
struct GrpcFinishedEvent {
    GrpcStatus status;
    Metadata trailers;
    http::Timing timing;
};
using GrpcCallEvent = std::variant<GrpcHeadersEvent, GrpcMessageEvent, GrpcDecodeErrorEvent, GrpcFinishedEvent>;

// Received messages nobody has taken yet are held up to this many bytes, and this many messages
// (empty ones weigh nothing); beyond either the call stops reading the connection (and so
// granting HTTP/2 window) until they are taken.
inline constexpr std::size_t max_unread_bytes = 64 << 20;
inline constexpr std::size_t max_unread_messages = 4096;

struct CallShared;  // the state the call's tasks share

class GrpcCall {
public:
    ~GrpcCall();

    // Converts, checks and queues one request message, with its "sent" event.
    Result<void> send_json(std::string_view json);
    // Queues an encoded message without an event.
    Result<void> send_raw(std::string bytes);
    // Ends the request stream after the messages queued; again does nothing.
    void close_send();
    // Ends the call with CANCELLED.
    void cancel();
    bool ended() const;
    // Whether request messages can still be queued (the call runs and its request stream is open).
    bool sending() const;
    // Request messages written to the connection so far. `observer` runs (on the call's strand,
    // and must not block) after each write and once the call has ended; a new one replaces the
    // last. File streams use it to keep a bounded number of messages queued.
    std::uint64_t written() const;
    void set_write_observer(std::function<void()> observer);

    // The next event; none once `Finished` was taken.
    core::Task<std::optional<GrpcCallEvent>> next_event();

    const GrpcMethod& method() const;
    // The request head's headers as they went out, in their order.
    const Headers& request_headers() const;
    http::Timing start_timing() const;
    std::string remote_address() const;
    // The TLS session of the call's connection; none for plaintext.
    std::optional<http::TlsFacts> tls_facts() const;

    explicit GrpcCall(std::shared_ptr<CallShared> shared);

private:
    std::shared_ptr<CallShared> shared_;
};

struct UnaryOutcome {
    GrpcStatus status;
    Metadata headers;
    Metadata trailers;
    std::vector<GrpcMessageEvent> messages;
    std::vector<std::string> decode_errors;
    http::Timing timing;
    Headers request_headers;       // as they went out ("grpc-timeout" with the time left once connected)
    std::string request_json;      // the request as sent, written back
    std::size_t request_size = 0;  // the request message's protocol-buffers encoding
    std::string remote_address;    // "ip:port" of the peer (the proxy's when tunnelled)
    std::optional<http::TlsFacts> tls;
};

// One unary call under the options' request time-out, counted from the start: connecting is bound
// only by the connect time-out, the time left once connected goes to the server as "grpc-timeout",
// and passing the deadline ends the call with DEADLINE_EXCEEDED. Errors before the request is sent
// (target, metadata, message, connect) come back as errors; later failures as the status.
core::Task<Result<UnaryOutcome>> grpc_invoke(std::string target, Metadata metadata, http::ClientOptions options,
                                             GrpcMethod method, std::string json, http::TlsConfigCache& tls_cache);

// Wall-clock milliseconds since 1970 as a double.
double grpc_time_stamp();

}  // namespace tavrel::engine::grpc
