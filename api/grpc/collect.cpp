#include "api/grpc/collect.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "api/live/shared.hpp"
#include "api/live/steps.hpp"
#include "api/send/road.hpp"
#include "core/runtime/channel.hpp"
#include "core/text/trim.hpp"
#include "engine/http/transport_stream.hpp"

namespace tavrel::api::grpc {

namespace asio = boost::asio;
namespace eg = engine::grpc;
using namespace asio::experimental::awaitable_operators;

namespace collect_impl {

// How long the end of the collecting waits for the queue reader.
constexpr std::chrono::seconds reader_grace{2};

// Reads every item of the call into the log and the queue; the queue closes after the last, and
// `done` hears when the log has its close reason.
core::Task<void> queue_grpc_stream(std::shared_ptr<eg::GrpcCall> call, std::shared_ptr<live::MessageLog> log,
                                   core::runtime::Sender<eg::GrpcCallEvent> out, core::runtime::Sender<bool> done) {
    for (;;) {
        auto e = co_await call->next_event();
        if (!e) break;
        live::log_grpc_stream_item(*log, *e);
        const bool end = std::holds_alternative<eg::GrpcFinishedEvent>(*e);
        (void)out.send(std::move(*e));  // a reader that is gone: the item is only logged
        if (end) break;
    }
    log->set_close_reason("The connection closed");
    (void)done.send(true);
}

// Whatever ends the collecting, the call ends with it.
struct CancelOnExit {
    std::shared_ptr<eg::GrpcCall> call;
    ~CancelOnExit() {
        if (call) call->cancel();
    }
};

}  // namespace collect_impl
using namespace collect_impl;

CollectLimits collect_limits(const std::optional<workspace::StreamUntil>& stream) {
    const workspace::StreamUntil given = stream.value_or(workspace::StreamUntil{});
    const auto ms = std::clamp<std::uint64_t>(given.timeout_ms, 1, max_collect_window_ms);
    return CollectLimits{std::chrono::milliseconds(ms), given.max_events};
}

core::Task<std::expected<Collected, ApiError>> collect_grpc_call(CollectInput in) {
    const auto limits = collect_limits(in.stream);
    const auto window_ms = limits.window.count();
    const bool client_streaming = in.method.client_streaming();
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer deadline(ex);
    deadline.expires_after(limits.window);

    // The window covers opening the call too.
    auto opening = eg::GrpcChannel::call(in.target, in.metadata, in.options, in.method, *in.tls);
    auto expiry = deadline.async_wait(engine::http::use_tuple);
    auto raced = co_await (std::move(opening) || std::move(expiry));
    if (raced.index() == 1)
        co_return std::unexpected(ApiError::make(ErrorCode::timeout, fmt::format("No answer within {} ms", window_ms)));
    auto opened = std::move(std::get<0>(raced));
    if (!opened) co_return std::unexpected(ApiError::network(opened.error()));
    auto call = std::move(*opened);
    const CancelOnExit cancel_on_exit{call};

    auto log = live::MessageLog::create(!in.grpc.on_connect.empty());
    auto queue = core::runtime::make_channel<eg::GrpcCallEvent>();
    auto reader_done = core::runtime::make_channel<bool>();
    asio::co_spawn(ex, queue_grpc_stream(call, log, std::move(queue.sender), std::move(reader_done.sender)),
                   asio::detached);
    auto items = std::move(queue.receiver);

    Collected out;
    auto& o = out.outcome;
    o.remote_address = call->remote_address();
    o.tls = call->tls_facts();
    o.timing = call->start_timing();
    o.request_headers = call->request_headers();

    // What goes out: the message of a method that takes one (its side closed at once), the steps,
    // or the body of a client stream that has no steps.
    if (!client_streaming) {
        if (auto sent = call->send_json(in.body); !sent) co_return std::unexpected(ApiError::network(sent.error()));
        call->close_send();
    }
    if (!in.grpc.on_connect.empty()) {
        auto renderer = in.renderer;
        auto send_saved = [renderer, call](const workspace::SavedMessage& m) -> std::optional<std::string> {
            auto json = live::grpc_saved_message_json(m, *renderer);
            if (!json) return json.error();
            if (auto sent = call->send_json(*json); !sent) return sent.error().message;
            return std::nullopt;
        };
        auto running = live::run_connect_steps_collected(std::move(in.grpc.messages), std::move(in.grpc.on_connect),
                                                         log, send::CancelToken{}, std::move(send_saved));
        auto ran = co_await std::move(running);
        auto& steps = out.steps.emplace();
        for (auto& s : ran.outcomes) steps.push_back({std::move(s.label), s.ok, s.skipped, std::move(s.error)});
        for (auto& line : ran.lines) out.notes.push_back(std::move(line));
    } else if (client_streaming && !core::text::is_blank(in.body)) {
        if (auto sent = call->send_json(in.body); !sent) co_return std::unexpected(ApiError::network(sent.error()));
    }
    call->close_send();

    // The items, until the call's end; a limit reached stops the call and drops what follows.
    o.status = eg::local_status(2, "The call ended without a status");
    std::optional<std::string> stop;
    bool watching = true;
    std::minstd_rand coin(std::random_device{}());
    std::bernoulli_distribution deadline_first;
    std::uint64_t volume = 0;
    std::uint32_t received = 0;
    auto stop_reading = [&](std::string why) {
        if (stop) return;
        stop = std::move(why);
        watching = false;
        call->cancel();
    };
    for (;;) {
        std::optional<eg::GrpcCallEvent> item;
        if (watching) {
            // The side looked at first is drawn at each wait: a queue that never runs dry cannot
            // hold the deadline off, nor a passed deadline the items already queued.
            if (deadline_first(coin) && deadline.expiry() <= std::chrono::steady_clock::now()) {
                stop_reading(fmt::format("Stopped reading after {} ms", window_ms));
                continue;
            }
            auto next = items.receive();
            auto tick = deadline.async_wait(engine::http::use_tuple);
            auto r = co_await (std::move(next) || std::move(tick));
            if (r.index() == 1) {
                stop_reading(fmt::format("Stopped reading after {} ms", window_ms));
                continue;
            }
            item = std::move(std::get<0>(r));
        } else {
            item = co_await items.receive();
        }
        if (!item) break;
        if (auto* m = std::get_if<eg::GrpcMessageEvent>(&*item)) {
            if (stop) continue;
            volume += m->json.size();
            const bool was_received = m->received;
            if (!was_received && o.request_json.empty()) o.request_json = m->json;
            o.messages.push_back(std::move(*m));
            if (volume > max_collected_bytes)
                stop_reading(fmt::format("Stopped reading after {} MB of messages", max_collected_bytes >> 20));
            if (was_received && ++received == limits.max_received)
                stop_reading(fmt::format("Stopped reading after {} messages", received));
        } else if (auto* h = std::get_if<eg::GrpcHeadersEvent>(&*item)) {
            o.headers = std::move(h->metadata);
        } else if (auto* d = std::get_if<eg::GrpcDecodeErrorEvent>(&*item)) {
            o.decode_errors.push_back(std::move(d->text));
        } else if (auto* f = std::get_if<eg::GrpcFinishedEvent>(&*item)) {
            o.status = std::move(f->status);
            o.trailers = std::move(f->trailers);
            o.timing = f->timing;
            break;
        }
    }
    // The reader is given a little while to finish; it ends by itself when the call's items end.
    {
        asio::steady_timer grace(ex);
        grace.expires_after(reader_grace);
        auto finished = reader_done.receiver.receive();
        auto waited = grace.async_wait(engine::http::use_tuple);
        (void)co_await (std::move(finished) || std::move(waited));
    }
    // The call was ended from this side: by a limit it reached, or by the window with nothing to show.
    if (o.status.local && o.status.code == 1)
        o.status =
            stop ? eg::local_status(0, *stop) : eg::local_status(4, fmt::format("No answer within {} ms", window_ms));
    if (stop) out.notes.push_back(*stop);
    co_return out;
}

}  // namespace tavrel::api::grpc
