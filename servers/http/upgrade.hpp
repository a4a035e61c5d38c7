#pragma once
// The WebSocket upgrade of an HTTP/1.1 request. A service that answers 101 and sets
// `ServerResponse::upgrade` asks the connection layer to take the connection over: the layer
// completes the WebSocket handshake on the same stream (TLS or not), then hands the open
// WebSocket to the handler, which owns the connection until it returns. Without a 101 or when
// the handshake fails, the handler is dropped without being called.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/expected.hpp"
#include "core/task.hpp"

namespace tavrel::servers::http {

struct WebSocketMessage {
    enum class Kind : std::uint8_t {
        text,
        binary,
        closed,  // a close message came, or the connection ended
        failed,  // reading failed (also a message or frame over the size limit)
    };
    Kind kind = Kind::closed;
    std::string data;  // the message, or for `failed` the error text
    bool too_large = false;
};

// One open WebSocket, server side. `read` and `write` may each have one call outstanding at a
// time (one reader task and one writer task); both must run on the connection's executor, which
// is where the handler is called.
class WebSocketConnection {
public:
    virtual ~WebSocketConnection() = default;
    // The next text or binary message; ping and pong messages are answered and skipped.
    virtual core::Task<WebSocketMessage> read() = 0;
    virtual core::Task<std::expected<void, std::string>> write(bool binary, std::string data) = 0;
    // Sends a close message and waits for the client's answer.
    virtual core::Task<void> close(std::uint16_t code, std::string reason) = 0;
    // Sends a close message and ends the connection without waiting for the client's answer.
    virtual core::Task<void> close_now(std::uint16_t code, std::string reason) = 0;
    // Ends the connection at once, without a close message.
    virtual void drop() = 0;
};

struct WebSocketOptions {
    std::uint64_t message_limit = 1'000'000;  // also the frame size limit
    std::size_t write_buffer = 131'072;
    // The handshake takes the request whatever its Connection, Sec-WebSocket-Version and Host
    // headers say (the service has checked the rest) and answers with Connection "Upgrade".
    bool any_connection_and_version = false;
};

using UpgradeHandler = std::function<core::Task<void>(std::unique_ptr<WebSocketConnection>)>;

}  // namespace tavrel::servers::http
