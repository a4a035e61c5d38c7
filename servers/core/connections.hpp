#pragma once
// Addressing one live connection of a running server: the waits of a connection task (until the
// connection is to be closed, or for its next outgoing item) and the table of live connections by
// number through which the user's sends and closes reach them (the WebSocket, TCP and relay
// servers' connections, the event streams of an SSE server).
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/expected.hpp"
#include "core/runtime/channel.hpp"
#include "servers/core/stop.hpp"
#include "servers/core/traffic.hpp"

namespace tavrel::servers {

// What a connection task's wait for its outgoing queue gives.
struct Closing {};
struct QueueEnded {};
template <class T>
using Outgoing = std::variant<Closing, T, QueueEnded>;

namespace detail {

inline core::Task<void> wait_cancelled(StopToken token) { co_await token.wait(); }

template <class T>
core::Task<Outgoing<T>> next_outgoing(StopToken token, core::runtime::Receiver<T>& queue) {
    for (;;) {
        if (token.cancelled()) co_return Outgoing<T>(Closing{});
        std::optional<T> item;
        switch (queue.try_receive(item)) {
            case core::runtime::Receiver<T>::Poll::value: co_return Outgoing<T>(std::move(*item));
            case core::runtime::Receiver<T>::Poll::closed: co_return Outgoing<T>(QueueEnded{});
            case core::runtime::Receiver<T>::Poll::empty: break;
        }
        queue.stop_when(token.token());
        co_await queue.wait_ready();
    }
}

}  // namespace detail

// A connection's entry as its connection task holds it: the token that the user's close of the
// connection, or its server's stop (the token is a child of the server's), cancels.
struct ConnectionHandle {
    StopToken token;

    // Completes once the token is cancelled (at once if it already is).
    core::Task<void> close_requested() const { return detail::wait_cancelled(token); }

    // The next item of the connection's queue; a cancelled token wins over queued items.
    template <class T>
    core::Task<Outgoing<T>> next_outgoing(core::runtime::Receiver<T>& queue) const {
        return detail::next_outgoing(token, queue);
    }
};

inline constexpr std::size_t outgoing_queue_size = 256;

// One message waiting in a WebSocket or TCP connection's outgoing queue.
struct QueuedMessage {
    std::string payload;
    bool is_text = true;
};

// The number of connections that took an item, or the text that says why it was not sent.
using SendReply = std::expected<std::uint64_t, std::string>;

// The live connections of one server, by connection number: each has an outgoing queue of at most
// 256 items and a close token. The user's sends and closes reach a connection only through here
// and never wait on it: a full queue refuses the item, and the connection logs what it has
// written. The lock is never held across a wait.
template <class Item>
class ConnectionTable {
public:
    // The connection's side of its entry: its close token (a child of its server's, so the
    // server's stop cancels it too) and the receiving end of its queue.
    struct Connection {
        ConnectionHandle handle;
        core::runtime::Receiver<Item> queue;
    };

    // A fresh queue and close token under `conn`; an earlier entry under it is replaced, which
    // ends its queue. Sends and the end of the queue ring `wake`.
    Connection register_connection(std::uint64_t conn, const StopToken& server,
                                   std::shared_ptr<core::runtime::Doorbell> wake) {
        auto channel = core::runtime::make_channel<Item>(core::runtime::ChannelBound{outgoing_queue_size, 0});
        Connection mine{ConnectionHandle{server.child()}, std::move(channel.receiver)};
        std::optional<Entry> old;
        {
            std::lock_guard lock(mutex_);
            Entry entry{std::move(channel.sender), mine.handle.token, std::move(wake)};
            if (auto it = entries_.find(conn); it != entries_.end()) old = std::move(it->second);
            entries_.insert_or_assign(conn, std::move(entry));
        }
        if (old) end_queue(*old);
        return mine;
    }

    // Forgets the entry, if any: its queue ends once what it holds is taken.
    void unregister(std::uint64_t conn) {
        std::optional<Entry> old;
        {
            std::lock_guard lock(mutex_);
            auto it = entries_.find(conn);
            if (it == entries_.end()) return;
            old = std::move(it->second);
            entries_.erase(it);
        }
        end_queue(*old);
    }

    // To one connection, or a copy to each when `conn` is none (full or closed queues skipped).
    SendReply send(std::optional<std::uint64_t> conn, const Item& item) {
        std::lock_guard lock(mutex_);
        if (conn) {
            auto it = entries_.find(*conn);
            if (it == entries_.end()) return std::unexpected(fmt::format("Connection #{} is closed", *conn));
            switch (push(it->second, item)) {
                case Push::queued: return 1;
                case Push::closed: return std::unexpected(fmt::format("Connection #{} is closed", *conn));
                case Push::full: break;
            }
            return std::unexpected(fmt::format("Not sent: client #{} is not reading ({} messages are still waiting)",
                                               *conn, outgoing_queue_size));
        }
        if (entries_.empty()) return std::unexpected(std::string("No client is connected"));
        std::uint64_t took = 0;
        for (auto& [n, entry] : entries_)
            if (push(entry, item) == Push::queued) ++took;
        return took;
    }

    // Cancels the connection's close token; an unknown number changes nothing.
    void close(std::uint64_t conn) {
        std::optional<StopToken> token;
        {
            std::lock_guard lock(mutex_);
            if (auto it = entries_.find(conn); it != entries_.end()) token = it->second.close;
        }
        if (token) token->cancel();
    }

private:
    struct Entry {
        core::runtime::Sender<Item> queue;
        StopToken close;
        std::shared_ptr<core::runtime::Doorbell> wake;
    };
    enum class Push { queued, full, closed };

    // Under the table's lock, so no other send comes between the look at the room and the send.
    static Push push(Entry& entry, const Item& item) {
        if (entry.queue.closed()) return Push::closed;
        if (!entry.queue.has_room()) return Push::full;
        if (!entry.queue.send(item)) return Push::closed;
        entry.wake->ring();
        return Push::queued;
    }
    static void end_queue(Entry& entry) {
        entry.queue.reset();
        entry.wake->ring();
    }

    std::mutex mutex_;
    std::map<std::uint64_t, Entry> entries_;
};

}  // namespace tavrel::servers
