#pragma once
// Running the live clients in tests: a runtime, a blocking wait for the next event, and socat.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime/runtime.hpp"
#include "engine/live/open_socket.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::engine::live::testing {

namespace asio = boost::asio;

inline core::Task<std::optional<SessionEvent>> next_event_within(EventReceiver& events,
                                                                 std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto r = co_await (events.receive() || timer.async_wait(asio::use_awaitable));
    if (r.index() == 0) co_return std::get<0>(r);
    co_return std::nullopt;
}

// The next event, or none when the channel ended or nothing came within the limit.
inline std::optional<SessionEvent> next_event(core::Runtime& rt, EventReceiver& events,
                                              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), next_event_within(events, limit),
                          asio::use_future)
        .get();
}

inline Result<SocketSession> open(core::Runtime& rt, http::TlsConfigCache& cache, SocketOpenRequest request,
                                  http::ClientOptions options = {}) {
    return asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                          open_socket_connection(std::move(request), std::move(options), cache), asio::use_future)
        .get();
}

inline std::string text_of(const std::optional<SessionEvent>& e) {
    if (!e) return "<none>";
    if (const auto* m = std::get_if<SessionMessage>(&*e))
        return std::string(!m->incoming ? "sent " : "got ") + m->text.value_or("<binary>");
    if (const auto* i = std::get_if<SessionError>(&*e)) return "error " + i->message;
    if (const auto* c = std::get_if<SessionClosed>(&*e))
        return (c->by_client ? "closed by client " : "closed ") + c->reason;
    return "info";
}

inline testsupport::Child socat(std::vector<std::string> args) {
    const auto program = testsupport::find_program("socat");
    if (program.empty()) return {};
    args.insert(args.begin(), program);
    return testsupport::Child(std::move(args));
}

}  // namespace tavrel::engine::live::testing
