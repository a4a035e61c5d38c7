#pragma once
// Addressing one live connection of a running server: the table of sessions by key (an MCP
// server's sessions) that the application closes by key or by connection id, and the waits of a
// connection task: until the connection is to be closed, or for its next outgoing item.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "core/runtime/channel.hpp"
#include "servers/core/stop.hpp"
#include "servers/core/traffic.hpp"

namespace tavrel::servers {

class ConnectionTable {
public:
    struct Entry {
        std::string peer;
        StopToken token;
        std::uint64_t conn = 0;
    };
    explicit ConnectionTable(ServerEvents events) : events_(std::move(events)) {}

    void insert(std::string key, Entry entry);
    // Ends the session: cancels its token and logs its close with `reason`. False for an unknown key.
    bool close(std::string_view key, std::string_view reason);
    // Closes the session of that connection "closed by you"; an unknown id changes nothing.
    void close_connection(std::uint64_t conn);

private:
    ServerEvents events_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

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

}  // namespace tavrel::servers
