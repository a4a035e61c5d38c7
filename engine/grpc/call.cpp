#include "engine/grpc/call.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include <stop_token>

#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "engine/grpc/channel.hpp"
#include "engine/grpc/framing.hpp"
#include "engine/grpc/message.hpp"
#include "engine/grpc/response_stream.hpp"
#include "engine/grpc/schema_pool.hpp"
#include "engine/http/connection.hpp"
#include "engine/http/response.hpp"
#include "engine/http/transport_stream.hpp"

namespace tavrel::engine::grpc {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using core::runtime::Channel;
using core::runtime::Doorbell;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

double grpc_time_stamp() {
    const auto d = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms > 0 ? static_cast<double>(ms) : 0.0;
}

struct CallShared {
    GrpcMethod method;
    Headers request_headers;  // as they went out
    bool tls = false;
    std::string remote;
    std::optional<http::TlsFacts> tls_facts;
    http::Timing timing;  // connect parts and the time to hand the request over
    Clock::time_point started;
    Clock::time_point sent;

    std::mutex mutex;  // guards `requests` and orders sent-message events
    std::optional<core::runtime::Sender<std::optional<http::SharedBytes>>> requests;
    core::runtime::Sender<GrpcCallEvent> events_in;
    core::runtime::Receiver<GrpcCallEvent> events;
    bool finished_taken = false;

    std::atomic<bool> ended{false};
    std::atomic<bool> cancelled{false};
    std::stop_source writer_stop;
    asio::cancellation_signal cancel_signal;
    asio::strand<asio::any_io_executor> strand;

    std::atomic<std::size_t> unread{0};
    std::atomic<std::size_t> unread_messages{0};  // received messages and decode failures not taken
    Doorbell room;

    std::atomic<std::uint64_t> written{0};
    // Why the request stream could not be written, under `mutex`; `writer_done` rings once the
    // writing task has ended.
    std::optional<http::EngineError> write_error;
    core::runtime::Doorbell writer_done;
    // When the response head came, under `mutex`.
    std::optional<Clock::time_point> head_at;
    std::mutex observer_mutex;
    std::function<void()> write_observer;
    void observe() {
        std::function<void()> f;
        {
            std::lock_guard lock(observer_mutex);
            f = write_observer;
        }
        if (f) f();
    }

    explicit CallShared(asio::any_io_executor ex) : strand(asio::make_strand(ex)) {}
};

namespace {

void push(CallShared& s, GrpcCallEvent e) { s.events_in.send(std::move(e)); }

core::Task<void> write_request_stream(std::shared_ptr<CallShared> s, std::shared_ptr<http::detail::DuplexStream> stream,
                                      core::runtime::Receiver<std::optional<http::SharedBytes>>& rx) {
    for (;;) {
        auto item = co_await rx.receive();
        if (!item) {
            if (!rx.stopped()) (void)co_await stream->feed(std::nullopt);
            co_return;
        }
        if (!*item) {  // the end, asked for explicitly
            (void)co_await stream->feed(std::nullopt);
            co_return;
        }
        if (auto r = co_await stream->feed(std::move(*item)); !r) {
            std::lock_guard lock(s->mutex);
            s->write_error = std::move(r.error());
            co_return;
        }
        ++s->written;
        s->observe();
    }
}

core::Task<void> write_requests(std::shared_ptr<CallShared> s, std::shared_ptr<http::detail::DuplexStream> stream,
                                core::runtime::Receiver<std::optional<http::SharedBytes>> rx) {
    try {
        auto writing = write_request_stream(s, std::move(stream), rx);
        co_await std::move(writing);
    } catch (...) {
        s->writer_done.ring();
        throw;
    }
    s->writer_done.ring();
}

// Once the writing task has ended: why it could not write the request stream, if it could not.
core::Task<std::optional<http::EngineError>> write_failure(std::shared_ptr<CallShared> s) {
    auto writing = s->writer_done.wait();
    co_await std::move(writing);
    std::lock_guard lock(s->mutex);
    co_return s->write_error;
}

struct Final {
    GrpcStatus status;
    Metadata trailers;
};

// Reads the answer: head, messages, status. Events go to the call's queue as they come.
core::Task<Final> read_answer(std::shared_ptr<CallShared> s, GrpcResponseStream* answer) {
    for (;;) {
        // Back-pressure: stop reading while too much was received and not taken.
        while (s->unread.load() > max_unread_bytes || s->unread_messages.load() >= max_unread_messages) {
            if (!co_await s->room.wait()) co_return Final{local_status(1, "Cancelled"), {}};
        }
        auto item = co_await answer->next();
        if (s->cancelled) co_return Final{local_status(1, "Cancelled"), {}};
        if (auto* h = std::get_if<ResponseHeaders>(&item)) {
            {
                std::lock_guard lock(s->mutex);
                s->head_at = Clock::now();
            }
            push(*s, GrpcHeadersEvent{std::move(h->metadata), grpc_time_stamp()});
        } else if (auto* m = std::get_if<ResponseMessage>(&item)) {
            auto decoded = grpc_message_to_json(s->method, m->bytes);
            ++s->unread_messages;
            if (decoded.ok) {
                s->unread += m->bytes.size();
                push(*s, GrpcMessageEvent{std::move(decoded.text), m->bytes.size(), grpc_time_stamp(), true});
            } else {
                push(*s, GrpcDecodeErrorEvent{fmt::format("A received message could not be decoded as {}: {}",
                                                          s->method.output()->full_name(), decoded.text)});
            }
        } else if (auto* st = std::get_if<ResponseStatus>(&item)) {
            co_return Final{std::move(st->status), std::move(st->trailers)};
        } else {
            co_return Final{local_status(13, "The call ended without a status"), {}};
        }
    }
}

core::Task<void> run_grpc_decode_task(std::shared_ptr<CallShared> s,
                                      std::shared_ptr<http::detail::DuplexStream> stream) {
    GrpcResponseStream answer(std::move(stream), s->tls, s->sent, s->method.pool.get());
    Final final{local_status(1, "Cancelled"), {}};
    try {
        final = co_await read_answer(s, &answer);
    } catch (const std::exception&) {
        if (!s->cancelled) final = Final{local_status(13, "The call ended without a status"), {}};
    }
    if (s->cancelled) final = Final{local_status(1, "Cancelled"), {}};
    s->ended = true;
    s->observe();
    auto timing = s->timing;
    const auto now = Clock::now();
    const auto to_head = answer.to_head();
    timing.ttfb_ms = to_head ? std::chrono::duration<double, std::milli>(*to_head).count() : 0;
    timing.download_ms = to_head ? ms_between(s->sent + *to_head, now) : 0;
    timing.total_ms = ms_between(s->started, now);
    push(*s, GrpcFinishedEvent{std::move(final.status), std::move(final.trailers), timing});
    s->writer_stop.request_stop();
}

// Connects (within `connect_limit` when given), then opens the stream with the headers made for
// the time left until `deadline`, and starts the call's two tasks.
core::Task<Result<std::shared_ptr<CallShared>>> open_call(GrpcTarget target, Metadata metadata,
                                                          std::optional<std::string> authority,
                                                          http::ClientOptions options, GrpcMethod method,
                                                          http::TlsConfigCache* cache, Clock::time_point started,
                                                          std::optional<Clock::time_point> deadline,
                                                          std::optional<std::chrono::milliseconds> connect_limit) {
    auto ex = co_await asio::this_coro::executor;
    auto channel = co_await grpc_connect_with_timeout(target, std::move(authority), options, cache, connect_limit);
    if (!channel) co_return std::unexpected(channel.error());
    std::optional<std::uint64_t> left_ms;
    if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        left_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(left, 0));
    }
    auto md = grpc_encode_metadata(metadata, options.send_default_headers, left_ms);
    if (!md) co_return std::unexpected(md.error());
    auto sent_headers = md->headers;
    auto opened = channel->send_request(method.path(), std::move(md->headers));
    if (!opened) co_return std::unexpected(opened.error());
    auto stream = std::move(*opened);
    auto s = std::make_shared<CallShared>(ex);
    s->method = std::move(method);
    s->request_headers = std::move(sent_headers);
    s->tls = target.tls;
    s->remote = channel->transport.remote_addr;
    s->tls_facts = channel->transport.tls;
    s->started = started;
    const auto& t = channel->transport.timings;
    s->timing.dns_ms = std::chrono::duration<double, std::milli>(t.dns).count();
    s->timing.connect_ms = std::chrono::duration<double, std::milli>(t.connect).count();
    s->timing.tls_ms = std::chrono::duration<double, std::milli>(t.tls).count();
    s->sent = Clock::now();
    s->timing.total_ms = ms_between(started, s->sent);
    auto events = core::runtime::make_channel<GrpcCallEvent>();
    s->events_in = std::move(events.sender);
    s->events = std::move(events.receiver);
    auto requests = core::runtime::make_channel<std::optional<http::SharedBytes>>();
    requests.receiver.stop_when(s->writer_stop.get_token());
    s->requests = std::move(requests.sender);
    asio::co_spawn(s->strand, write_requests(s, stream, std::move(requests.receiver)), asio::detached);
    asio::co_spawn(s->strand, run_grpc_decode_task(s, stream),
                   asio::bind_cancellation_slot(s->cancel_signal.slot(), asio::detached));
    co_return s;
}

// The instant a time-out after `start` ends; none without one, or when the clock cannot hold it.
std::optional<Clock::time_point> deadline_after(Clock::time_point start,
                                                std::optional<std::chrono::milliseconds> timeout) {
    if (!timeout) return std::nullopt;
    return http::deadline_after(start, *timeout);
}

}  // namespace

GrpcCall::GrpcCall(std::shared_ptr<CallShared> shared) : shared_(std::move(shared)) {}

GrpcCall::~GrpcCall() { close_send(); }

core::Task<Result<std::shared_ptr<GrpcCall>>> GrpcChannel::call(std::string target_text, Metadata metadata,
                                                                http::ClientOptions options, GrpcMethod method,
                                                                http::TlsConfigCache& tls_cache) {
    const auto started = Clock::now();
    auto target = parse_grpc_target(target_text);
    if (!target) co_return std::unexpected(target.error());
    // Bad metadata fails before anything connects.
    auto md = grpc_encode_metadata(metadata, options.send_default_headers);
    if (!md) co_return std::unexpected(md.error());
    const auto limit = options.timeout;
    auto s = co_await open_call(std::move(*target), std::move(metadata), std::move(md->authority), options,
                                std::move(method), &tls_cache, started, std::nullopt, limit);
    if (!s) co_return std::unexpected(s.error());
    co_return std::make_shared<GrpcCall>(std::move(*s));
}

Result<void> GrpcCall::send_json(std::string_view json) {
    if (shared_->ended) return http::fail(ErrorKind::io, "The call has ended");
    auto encoded = check_grpc_message_size(shared_->method, json);
    if (!encoded) return std::unexpected(encoded.error());
    std::lock_guard lock(shared_->mutex);
    if (!shared_->requests)
        return http::fail(ErrorKind::invalid_request, "The stream was ended; start a new call to send more messages");
    const auto size = encoded->bytes.size();
    if (!shared_->requests->send(grpc_frame_message(encoded->bytes)))
        return http::fail(ErrorKind::io, "The call has ended");
    push(*shared_, GrpcMessageEvent{std::move(encoded->json), size, grpc_time_stamp(), false});
    return {};
}

Result<void> GrpcCall::send_raw(std::string bytes) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->requests) return http::fail(ErrorKind::invalid_request, "The stream was already ended");
    if (!shared_->requests->send(grpc_frame_message(bytes))) return http::fail(ErrorKind::io, "The call has ended");
    return {};
}

void GrpcCall::close_send() {
    std::optional<core::runtime::Sender<std::optional<http::SharedBytes>>> taken;
    {
        std::lock_guard lock(shared_->mutex);
        taken.swap(shared_->requests);
    }
    // The last sender gone ends the request body after what is queued.
}

void GrpcCall::cancel() {
    if (shared_->ended || shared_->cancelled.exchange(true)) return;
    asio::post(shared_->strand, [s = shared_] {
        s->cancel_signal.emit(asio::cancellation_type::terminal);
        s->room.ring();
    });
}

bool GrpcCall::ended() const { return shared_->ended; }

bool GrpcCall::sending() const {
    if (shared_->ended) return false;
    std::lock_guard lock(shared_->mutex);
    return shared_->requests.has_value();
}

std::uint64_t GrpcCall::written() const { return shared_->written; }

void GrpcCall::set_write_observer(std::function<void()> observer) {
    std::lock_guard lock(shared_->observer_mutex);
    shared_->write_observer = std::move(observer);
}
const GrpcMethod& GrpcCall::method() const { return shared_->method; }
const Headers& GrpcCall::request_headers() const { return shared_->request_headers; }
http::Timing GrpcCall::start_timing() const { return shared_->timing; }
std::string GrpcCall::remote_address() const { return shared_->remote; }
std::optional<http::TlsFacts> GrpcCall::tls_facts() const { return shared_->tls_facts; }

core::Task<std::optional<GrpcCallEvent>> GrpcCall::next_event() {
    if (shared_->finished_taken) co_return std::nullopt;
    auto e = co_await shared_->events.receive();
    if (!e) co_return std::nullopt;
    if (auto* m = std::get_if<GrpcMessageEvent>(&*e); m && m->received) {
        shared_->unread -= m->size;
        --shared_->unread_messages;
        shared_->room.ring();
    } else if (std::holds_alternative<GrpcDecodeErrorEvent>(*e)) {
        --shared_->unread_messages;
        shared_->room.ring();
    }
    if (std::holds_alternative<GrpcFinishedEvent>(*e)) shared_->finished_taken = true;
    co_return e;
}

core::Task<Result<UnaryOutcome>> grpc_invoke(std::string target_text, Metadata metadata, http::ClientOptions options,
                                             GrpcMethod method, std::string json, http::TlsConfigCache& tls_cache) {
    const auto started = Clock::now();
    auto encoded = check_grpc_message_size(method, json);
    if (!encoded) co_return std::unexpected(encoded.error());
    auto target = parse_grpc_target(target_text);
    if (!target) co_return std::unexpected(target.error());
    const auto deadline = deadline_after(started, options.timeout);
    std::optional<std::uint64_t> whole_ms;
    if (options.timeout) whole_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(options.timeout->count(), 0));
    // Bad metadata fails before anything connects; only the authority is taken from this pass.
    auto md = grpc_encode_metadata(metadata, options.send_default_headers, whole_ms);
    if (!md) co_return std::unexpected(md.error());
    // The deadline does not bound connecting: the server is told the time left once connected.
    auto s = co_await open_call(std::move(*target), std::move(metadata), std::move(md->authority), options,
                                std::move(method), &tls_cache, started, deadline, std::nullopt);
    if (!s) co_return std::unexpected(s.error());
    const auto shared = *s;
    GrpcCall call(std::move(*s));
    // However the wait ends (an answer, the deadline, or the caller dropping this operation), the
    // call's reading task stops with it instead of waiting on the server.
    struct StopOnExit {
        GrpcCall& call;
        ~StopOnExit() { call.cancel(); }
    } stop_on_exit{call};
    UnaryOutcome out;
    out.request_headers = call.request_headers();
    out.request_size = encoded->bytes.size();
    out.remote_address = call.remote_address();
    out.tls = call.tls_facts();
    // A request that cannot be sent ends the operation with the reason; an answer the server
    // gave while it was being sent still counts.
    if (auto queued = call.send_raw(std::move(encoded->bytes)); !queued) co_return std::unexpected(queued.error());
    call.close_send();

    out.request_json = std::move(encoded->json);
    std::optional<asio::steady_timer> timer;
    if (deadline) {
        timer.emplace(co_await asio::this_coro::executor);
        timer->expires_at(*deadline);
    }
    for (;;) {
        std::optional<GrpcCallEvent> e;
        if (timer) {
            // A read that would start after the deadline has lost its race already: an answer
            // waiting in the stream must not beat a timer that is due but not yet run.
            bool timed_out = Clock::now() >= *deadline;
            if (!timed_out) {
                auto r = co_await (call.next_event() || timer->async_wait(http::use_tuple));
                if (r.index() == 0) e = std::move(std::get<0>(r));
                else timed_out = true;
            }
            if (timed_out) {
                call.cancel();
                const auto said = http::timeout_error("Request", *options.timeout).message;
                out.status = local_status(4, fmt::format("No answer within {}", said.substr(said.rfind(' ') + 1)));
                // The timing with the response head when one came, as at the call's end.
                const auto now = Clock::now();
                out.timing = call.start_timing();
                std::optional<Clock::time_point> head_at;
                {
                    std::lock_guard lock(shared->mutex);
                    head_at = shared->head_at;
                }
                if (head_at) {
                    out.timing.ttfb_ms = ms_between(shared->sent, *head_at);
                    out.timing.download_ms = ms_between(*head_at, now);
                }
                out.timing.total_ms = ms_between(started, now);
                co_return out;
            }
        } else {
            e = co_await call.next_event();
        }
        if (!e) {
            auto unsent = write_failure(shared);
            if (auto failed = co_await std::move(unsent)) co_return std::unexpected(std::move(*failed));
            out.status = local_status(13, "The call ended without a status");
            co_return out;
        }
        if (auto* h = std::get_if<GrpcHeadersEvent>(&*e)) out.headers = std::move(h->metadata);
        else if (auto* m = std::get_if<GrpcMessageEvent>(&*e)) out.messages.push_back(std::move(*m));
        else if (auto* d = std::get_if<GrpcDecodeErrorEvent>(&*e)) out.decode_errors.push_back(std::move(d->text));
        else if (auto* f = std::get_if<GrpcFinishedEvent>(&*e)) {
            // A call the client ended because the connection failed while the request was going
            // out: the send failed.
            if (f->status.local && f->status.code != 1) {
                auto unsent = write_failure(shared);
                if (auto failed = co_await std::move(unsent)) co_return std::unexpected(std::move(*failed));
            }
            out.status = std::move(f->status);
            out.trailers = std::move(f->trailers);
            out.timing = f->timing;
            co_return out;
        }
    }
}

}  // namespace tavrel::engine::grpc
