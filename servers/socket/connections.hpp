#pragma once
// The live connections of a WebSocket, TCP or relay mock: each has an outgoing queue of at most
// 256 messages and a close token. The user's sends and closes reach a connection only through
// here and never wait on it: a full queue refuses the message, and the connection logs what it
// has written.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "core/runtime/channel.hpp"
#include "servers/core/connections.hpp"
#include "servers/core/stop.hpp"

namespace tavrel::servers::socket {

inline constexpr std::size_t outgoing_queue_size = 256;

struct QueuedMessage {
    std::string payload;
    bool is_text = true;
};

// The number of connections that took a message, or the text that says why it was not sent.
using SendReply = std::expected<std::uint64_t, std::string>;

class SocketTable {
public:
    // The connection's side of its entry: its close token (a child of its server's, so the
    // server's stop cancels it too) and the receiving end of its queue.
    struct Connection {
        ConnectionHandle handle;
        core::runtime::Receiver<QueuedMessage> queue;
    };
    // A fresh queue and close token under `conn`; an earlier entry under it is replaced, which
    // ends its queue. Sends and the end of the queue ring `wake`.
    Connection add(std::uint64_t conn, const StopToken& server, std::shared_ptr<core::runtime::Doorbell> wake);
    // Forgets the entry: its queue ends once what it holds is taken.
    void remove(std::uint64_t conn);

    // To one connection, or a copy to each when `conn` is none (full or closed queues skipped).
    SendReply send(std::optional<std::uint64_t> conn, const QueuedMessage& message);
    // Cancels the connection's close token; an unknown number changes nothing.
    void close(std::uint64_t conn);

private:
    struct Entry {
        core::runtime::Sender<QueuedMessage> queue;
        StopToken close;
        std::shared_ptr<core::runtime::Doorbell> wake;
    };
    enum class Push { queued, full, closed };
    static Push push(Entry& entry, const QueuedMessage& message);

    std::mutex mutex_;
    std::map<std::uint64_t, Entry> entries_;
};

}  // namespace tavrel::servers::socket
