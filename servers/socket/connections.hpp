#pragma once
// The live connections of a WebSocket, TCP or relay mock: each has an outgoing queue of at most
// 256 messages and a close token. The user's sends and closes reach a connection only through
// here and never wait on it: a full queue refuses the message, and the connection logs what it
// has written.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "core/runtime/channel.hpp"
#include "servers/core/stop.hpp"

namespace tavrel::servers::socket {

inline constexpr std::size_t outgoing_queue_size = 256;

struct QueuedMessage {
    std::string payload;
    bool is_text = true;
};

// One connection's messages waiting to be written; pushes ring the connection's bell.
class OutgoingQueue {
public:
    explicit OutgoingQueue(std::shared_ptr<core::runtime::Doorbell> wake) : wake_(std::move(wake)) {}
    enum class Push { queued, full, closed };
    Push push(QueuedMessage message);
    std::optional<QueuedMessage> take();
    void close();
    bool closed() const;

private:
    std::shared_ptr<core::runtime::Doorbell> wake_;
    mutable std::mutex mutex_;
    std::deque<QueuedMessage> queue_;
    bool closed_ = false;
};

// The number of connections that took a message, or the text that says why it was not sent.
using SendReply = std::expected<std::uint64_t, std::string>;

class SocketTable {
public:
    struct Handle {
        std::shared_ptr<OutgoingQueue> queue;
        StopToken close;  // fired when the user closes the connection
    };
    // A fresh queue and close token under `conn`; an earlier entry under it is closed.
    Handle add(std::uint64_t conn, std::shared_ptr<core::runtime::Doorbell> wake);
    // Closes the entry's queue and forgets it.
    void remove(std::uint64_t conn);

    // To one connection, or a copy to each when `conn` is none (full or closed queues skipped).
    SendReply send(std::optional<std::uint64_t> conn, const QueuedMessage& message);
    // Fires the connection's close token; an unknown number changes nothing.
    void close(std::uint64_t conn);

private:
    std::mutex mutex_;
    std::map<std::uint64_t, Handle> entries_;
};

}  // namespace tavrel::servers::socket
