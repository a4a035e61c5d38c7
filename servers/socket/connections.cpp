#include "servers/socket/connections.hpp"

#include <fmt/format.h>

namespace tavrel::servers::socket {

SocketTable::Connection SocketTable::add(std::uint64_t conn, const StopToken& server,
                                         std::shared_ptr<core::runtime::Doorbell> wake) {
    auto channel = core::runtime::make_channel<QueuedMessage>(core::runtime::ChannelBound{outgoing_queue_size, 0});
    Connection mine{ConnectionHandle{server.child()}, std::move(channel.receiver)};
    std::optional<Entry> old;
    {
        std::lock_guard lock(mutex_);
        Entry entry{std::move(channel.sender), mine.handle.token, std::move(wake)};
        if (auto it = entries_.find(conn); it != entries_.end()) old = std::move(it->second);
        entries_.insert_or_assign(conn, std::move(entry));
    }
    if (old) {
        old->queue.reset();
        old->wake->ring();
    }
    return mine;
}

void SocketTable::remove(std::uint64_t conn) {
    std::optional<Entry> old;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(conn);
        if (it == entries_.end()) return;
        old = std::move(it->second);
        entries_.erase(it);
    }
    old->queue.reset();
    old->wake->ring();
}

// Under the table's lock, so no other send comes between the look at the room and the send.
SocketTable::Push SocketTable::push(Entry& entry, const QueuedMessage& message) {
    if (entry.queue.closed()) return Push::closed;
    if (!entry.queue.has_room()) return Push::full;
    if (!entry.queue.send(message)) return Push::closed;
    entry.wake->ring();
    return Push::queued;
}

SendReply SocketTable::send(std::optional<std::uint64_t> conn, const QueuedMessage& message) {
    std::lock_guard lock(mutex_);
    if (conn) {
        auto it = entries_.find(*conn);
        if (it == entries_.end()) return std::unexpected(fmt::format("Connection #{} is closed", *conn));
        switch (push(it->second, message)) {
            case Push::queued: return 1;
            case Push::closed: return std::unexpected(fmt::format("Connection #{} is closed", *conn));
            case Push::full: break;
        }
        return std::unexpected(fmt::format("Not sent: client #{} is not reading ({} messages are still waiting)", *conn,
                                           outgoing_queue_size));
    }
    if (entries_.empty()) return std::unexpected(std::string("No client is connected"));
    std::uint64_t took = 0;
    for (auto& [n, entry] : entries_)
        if (push(entry, message) == Push::queued) ++took;
    return took;
}

void SocketTable::close(std::uint64_t conn) {
    std::optional<StopToken> token;
    {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(conn); it != entries_.end()) token = it->second.close;
    }
    if (token) token->cancel();
}

}  // namespace tavrel::servers::socket
