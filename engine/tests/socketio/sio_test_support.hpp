#pragma once
// Running the Socket.IO client in tests: the runtime, a wait for the next item of a channel, and
// session events written as one line each so a test compares whole sequences.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "core/runtime/runtime.hpp"
#include "engine/live/session.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::engine::socketio::testing {

namespace asio = boost::asio;

// One runtime for the whole test program, never torn down: a transport's tasks may still be
// finishing (a long-polling close packet on its way) when a test ends, and destroying a runtime
// with tasks waiting on each other's channels is not safe.
inline core::Runtime& shared_runtime() {
    static auto* rt = new core::Runtime(2);
    return *rt;
}

template <class T>
core::Task<std::optional<T>> receive_within(core::runtime::Receiver<T>& in, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto r = co_await (in.receive() || timer.async_wait(asio::use_awaitable));
    if (r.index() == 0) co_return std::get<0>(r);
    co_return std::nullopt;
}

// The next item, or none when the channel ended or nothing came within the limit (a generous
// limit: it only keeps a broken test from hanging).
template <class T>
std::optional<T> next(core::Runtime& rt, core::runtime::Receiver<T>& in,
                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), receive_within(in, limit), asio::use_future)
        .get();
}

// "info Joined /", "sent echo [\"hi\"] (asks for an acknowledgement (#1))", "got - [1] (acknowledgement
// of #1)", "error ...", "closed ...", "closed by client ...", "<none>".
inline std::string line_of(const std::optional<live::SessionEvent>& e) {
    if (!e) return "<none>";
    if (const auto* m = std::get_if<live::SessionMessage>(&*e)) {
        auto s = fmt::format("{} {} {}", !m->incoming ? "sent" : "got", m->topic.value_or("-"),
                             m->text ? *m->text : "base64:" + m->base64.value_or(""));
        if (m->detail) s += fmt::format(" ({})", *m->detail);
        return s;
    }
    if (const auto* i = std::get_if<live::SessionInfo>(&*e)) return "info " + i->text;
    if (const auto* err = std::get_if<live::SessionError>(&*e)) return "error " + err->message;
    const auto& c = std::get<live::SessionClosed>(*e);
    return (c.by_client ? "closed by client " : "closed ") + c.reason;
}

inline std::string next_line(core::Runtime& rt, live::EventReceiver& events,
                             std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return line_of(next(rt, events, limit));
}

}  // namespace tavrel::engine::socketio::testing
