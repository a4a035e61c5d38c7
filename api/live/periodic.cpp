#include "api/live/periodic.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/session/core.hpp"
#include "api/live/events.hpp"
#include "api/live/steps.hpp"

namespace tavrel::api::live {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace periodic_impl {

// One send of the saved message: the error text when it failed.
using SendOnce = std::function<std::optional<std::string>(session::Core&)>;
using ReportError = std::function<void(session::Core&, std::string)>;

core::Task<void> periodic_task(std::weak_ptr<session::Core> weak, SendOnce send, ReportError report,
                               workspace::SavedMessage message, std::chrono::milliseconds interval, CancelToken token) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    IntervalTicks ticks{std::chrono::steady_clock::now(), interval};
    for (;;) {
        if (token.cancelled()) co_return;
        const auto fired = std::chrono::steady_clock::now();
        {
            auto api = weak.lock();
            if (!api) co_return;
            // A send that fails is reported, also one that raced a cancellation.
            if (auto error = send(*api)) {
                report(*api, stopped_sending_text(message, interval, *error));
                co_return;
            }
        }
        timer.expires_at(ticks.next(fired));
        auto cancelled = token.wait();
        auto tick = timer.async_wait(asio::use_awaitable);
        auto r = co_await (std::move(cancelled) || std::move(tick));
        if (r.index() == 0) co_return;
    }
}

void spawn(asio::any_io_executor ex, core::Task<void> task) {
    asio::co_spawn(asio::make_strand(ex), std::move(task), asio::detached);
}

}  // namespace periodic_impl
using namespace periodic_impl;

std::string stopped_sending_text(const workspace::SavedMessage& message, std::chrono::milliseconds interval,
                                 std::string_view why) {
    return fmt::format("Stopped sending {} every {}: {}", message.name.empty() ? "the message" : message.name,
                       interval_label(interval), why);
}

void start_periodic_send(asio::any_io_executor ex, std::shared_ptr<session::Core> api, workspace::SavedMessage message,
                         std::chrono::milliseconds interval, CancelToken token, SendOnce send, ReportError report) {
    spawn(ex, periodic_task(api, std::move(send), std::move(report), std::move(message), interval, std::move(token)));
}

void start_periodic_ws_send(asio::any_io_executor ex, std::shared_ptr<session::Core> api, std::string conn_id,
                            std::uint64_t generation, workspace::SavedMessage message,
                            std::chrono::milliseconds interval, CancelToken token) {
    auto renderer = workspace_context(*api);
    SendOnce send = [conn_id, generation, message, renderer](session::Core& a) -> std::optional<std::string> {
        auto out = saved_message_ws_outgoing(message, *renderer);
        if (!out) return out.error();
        auto sent = a.live().send_ws(conn_id, generation, std::move(*out));
        if (!sent) return sent.error().message;
        return std::nullopt;
    };
    ReportError report = [conn_id](session::Core& a, std::string text) {
        emit_ws(a.events(), conn_id, ws_notice(std::move(text), true));
    };
    spawn(ex, periodic_task(api, std::move(send), std::move(report), std::move(message), interval, std::move(token)));
}

void start_periodic_socket_send(asio::any_io_executor ex, std::shared_ptr<session::Core> api, std::string conn_id,
                                workspace::RequestKind kind, std::uint64_t generation, workspace::SavedMessage message,
                                std::chrono::milliseconds interval, CancelToken token) {
    auto renderer = workspace_context(*api);
    SendOnce send = [conn_id, kind, generation, message, renderer](session::Core& a) -> std::optional<std::string> {
        auto out = saved_message_outgoing(kind, message, *renderer);
        if (!out) return out.error();
        auto sent = a.live().send(conn_id, generation, std::move(*out));
        if (!sent) return sent.error().message;
        return std::nullopt;
    };
    ReportError report = [conn_id](session::Core& a, std::string text) {
        emit_socket(a.events(), conn_id, socket_notice(std::move(text), true));
    };
    spawn(ex, periodic_task(api, std::move(send), std::move(report), std::move(message), interval, std::move(token)));
}

}  // namespace tavrel::api::live
