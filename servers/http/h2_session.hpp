#pragma once
// Internal to the connection layer: HTTP/2 serving with nghttp2's server session as a codec
// (bytes in, events out) over any stream of the connection's `Wire`. One driver task feeds the
// received bytes to the session and writes what it wants to send; each request runs as a task
// of its own on the same strand, under a child of the connection's stop token, and hands its
// answer back through the session. At most 256 concurrent streams and 64 KiB of header list; the
// request bodies of a connection's open streams share one budget; a connection without a request
// under way is closed after the idle wait.
#include <nghttp2/nghttp2.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/cancel.hpp"
#include "servers/core/limits.hpp"
#include "servers/http/message.hpp"
#include "servers/http/serve.hpp"
#include "servers/http/wire.hpp"

namespace tavrel::servers::http {

namespace h2detail {

struct H2Stream {
    std::int32_t id = 0;
    ServerRequest request;
    std::size_t header_bytes = 0;
    std::string body;
    std::size_t held = 0;  // body bytes counted against the connection's budget
    bool body_over = false;
    bool body_done = false;
    bool closed = false;
    bool started = false;
    StopToken cancel;
    // The answer's body as the session reads it.
    std::string out;
    std::size_t out_pos = 0;
    bool out_done = false;
    bool deferred = false;
    std::shared_ptr<BodyQueue> queue;
    std::shared_ptr<Headers> trailers;
    // Raised when the session took bytes of `out` or the stream closed: a streamed answer takes its
    // next chunk only while little of it waits, so a client that stops reading holds the producer
    // back (through its queue) instead of the server buffering without bound.
    std::shared_ptr<core::runtime::ChangeSignal> drained = std::make_shared<core::runtime::ChangeSignal>();
};

// A streamed answer waits for the session while more than this much of it is unsent.
inline constexpr std::size_t h2_stream_held_bytes = 64 * 1024;

struct H2State {
    nghttp2_session* session = nullptr;
    std::map<std::int32_t, std::shared_ptr<H2Stream>> streams;
    std::function<void(std::shared_ptr<H2Stream>)> start_stream;
    std::function<void()> wake;
    std::size_t header_list_bytes = limits::http2_header_list_bytes;
    // Request body bytes held for the open streams, and the most they may hold together.
    std::uint64_t body_bytes = 0;
    std::uint64_t body_budget = limits::http2_body_bytes;
    // Open streams whose request head has arrived.
    std::size_t requests_open = 0;
    ~H2State() {
        if (session) nghttp2_session_del(session);
    }
};

inline std::shared_ptr<H2Stream> find(H2State& s, std::int32_t id) {
    auto it = s.streams.find(id);
    return it == s.streams.end() ? nullptr : it->second;
}

inline int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& s = *static_cast<H2State*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto st = std::make_shared<H2Stream>();
    st->id = frame->hd.stream_id;
    st->request.version = HttpVersion::http2;
    s.streams[st->id] = st;
    return 0;
}

inline int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                     const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
    auto& s = *static_cast<H2State*>(user);
    auto st = find(s, frame->hd.stream_id);
    if (!st || st->started) return 0;  // trailers are not read
    st->header_bytes += namelen + valuelen + 32;
    if (st->header_bytes > s.header_list_bytes) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    const std::string_view n(reinterpret_cast<const char*>(name), namelen);
    const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method") st->request.method = std::string(v);
    else if (n == ":path") st->request.target = std::string(v);
    else if (n == ":authority") st->request.authority = std::string(v);
    else if (!n.starts_with(':')) st->request.headers.push_back({std::string(n), std::string(v)});
    return 0;
}

inline int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                         void* user) {
    auto& s = *static_cast<H2State*>(user);
    auto st = find(s, id);
    if (!st || st->body_over) return 0;
    if (st->body.size() + len > limits::request_body_bytes || s.body_bytes + len > s.body_budget) {
        // Refused as too large; what the client still sends for it is dropped.
        st->body_over = true;
        s.body_bytes -= st->held;
        st->held = 0;
        st->body.clear();
        st->body.shrink_to_fit();
    } else {
        st->body.append(reinterpret_cast<const char*>(data), len);
        st->held += len;
        s.body_bytes += len;
    }
    s.wake();
    return 0;
}

inline int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& s = *static_cast<H2State*>(user);
    auto st = find(s, frame->hd.stream_id);
    if (!st) return 0;
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
        st->body_done = true;
        s.wake();
    }
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST && !st->started) {
        st->started = true;
        ++s.requests_open;
        if (st->request.target.empty()) st->request.target = "/";
        s.start_stream(st);
    }
    return 0;
}

inline int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
    auto& s = *static_cast<H2State*>(user);
    auto it = s.streams.find(id);
    if (it == s.streams.end()) return 0;
    auto st = it->second;
    s.streams.erase(it);
    if (st->started) --s.requests_open;
    s.body_bytes -= st->held;
    st->held = 0;
    st->closed = true;
    st->cancel.cancel();
    st->drained->notify();
    if (st->queue) st->queue->abandon();
    s.wake();
    return 0;
}

inline ssize_t read_body(nghttp2_session* session, std::int32_t id, std::uint8_t* buf, std::size_t length,
                         std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* st = static_cast<H2Stream*>(source->ptr);
    const auto left = st->out.size() - st->out_pos;
    const auto n = std::min(left, length);
    std::memcpy(buf, st->out.data() + st->out_pos, n);
    st->out_pos += n;
    if (n > 0) st->drained->notify();
    if (st->out_pos == st->out.size()) {
        st->out.clear();
        st->out_pos = 0;
        if (st->out_done) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
            if (st->trailers && !st->trailers->empty()) {
                std::vector<nghttp2_nv> nv;
                for (const auto& h : *st->trailers)
                    nv.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(h.name.data())),
                                            reinterpret_cast<std::uint8_t*>(const_cast<char*>(h.value.data())),
                                            h.name.size(), h.value.size(), NGHTTP2_NV_FLAG_NONE});
                if (nghttp2_submit_trailer(session, id, nv.data(), nv.size()) == 0)
                    *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
            }
        } else if (n == 0) {
            st->deferred = true;
            return NGHTTP2_ERR_DEFERRED;
        }
    }
    return static_cast<ssize_t>(n);
}

// The request body as the stream receives it.
template <class Stream>
class H2Body final : public RequestBodySource {
public:
    H2Body(std::shared_ptr<Wire<Stream>> wire, std::shared_ptr<H2Stream> stream, std::weak_ptr<H2State> state)
        : wire_(std::move(wire)), stream_(std::move(stream)), state_(std::move(state)) {}
    core::Task<BodyRead> read_all(std::uint64_t limit, std::chrono::steady_clock::duration wait) override {
        BodyRead out;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (stream_->body_over || stream_->body.size() > limit) {
                co_return BodyRead::ended(BodyRead::Outcome::too_large);
            }
            if (stream_->body_done) break;
            if (stream_->closed || wire_->eof) {
                co_return BodyRead::ended(BodyRead::Outcome::failed,
                                          "the stream was reset before the body was complete");
            }
            if (!co_await wire_->wait_input(deadline)) {
                co_return BodyRead::ended(BodyRead::Outcome::timed_out);
            }
        }
        out.bytes = std::move(stream_->body);
        co_return out;
    }
    // What arrived so far is handed over, and leaves the connection's budget: a reader in pieces
    // paces its own memory. The unread rest stays under the body limit.
    core::Task<BodyRead> read_some(std::chrono::steady_clock::duration wait) override {
        BodyRead out;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (stream_->body_over) co_return BodyRead::ended(BodyRead::Outcome::too_large);
            if (!stream_->body.empty()) {
                out.bytes = std::move(stream_->body);
                stream_->body.clear();
                if (auto state = state_.lock()) state->body_bytes -= stream_->held;
                stream_->held = 0;
                co_return out;
            }
            if (stream_->body_done) co_return out;
            if (stream_->closed || wire_->eof) {
                co_return BodyRead::ended(BodyRead::Outcome::failed,
                                          "the stream was reset before the body was complete");
            }
            if (!co_await wire_->wait_input(deadline)) {
                co_return BodyRead::ended(BodyRead::Outcome::timed_out);
            }
        }
    }

private:
    std::shared_ptr<Wire<Stream>> wire_;
    std::shared_ptr<H2Stream> stream_;
    std::weak_ptr<H2State> state_;
};

template <class Stream>
core::Task<void> run_h2_stream(std::shared_ptr<Wire<Stream>> wire, std::shared_ptr<H2State> state,
                               std::shared_ptr<H2Stream> st, ConnectionContext ctx, Service service) {
    const bool head_request = st->request.method == "HEAD";
    st->request.body = std::make_shared<H2Body<Stream>>(wire, st, state);
    RequestContext rctx{ctx.conn, ctx.peer, st->cancel};
    auto result = co_await service(std::move(st->request), std::move(rctx));
    if (st->closed || !state->session) co_return;
    if (!result) {
        nghttp2_submit_rst_stream(state->session, NGHTTP2_FLAG_NONE, st->id, NGHTTP2_INTERNAL_ERROR);
        wire->notify();
        co_return;
    }
    auto& response = *result;
    const auto status = response.status;
    const bool bodiless = status < 200 || status == 204 || status == 304;
    if (response.stream || (!head_request && !bodiless)) {
        remove_header(response.headers, "content-length");
        if (!response.stream && !head_request)
            response.headers.push_back({"content-length", std::to_string(response.body.size())});
        if (response.stream && response.stream_length && !bodiless)
            response.headers.push_back({"content-length", std::to_string(*response.stream_length)});
    }
    remove_header(response.headers, "transfer-encoding");
    remove_header(response.headers, "connection");
    remove_header(response.headers, "keep-alive");
    std::vector<std::string> keep;
    keep.reserve(1 + response.headers.size() * 2);
    std::vector<nghttp2_nv> nv;
    const std::string status_text = std::to_string(status);
    auto add = [&nv](const std::string& n, const std::string& v) {
        nv.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                                reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                                NGHTTP2_NV_FLAG_NONE});
    };
    static const std::string status_name = ":status";
    add(status_name, status_text);
    for (const auto& h : response.headers) add(h.name, h.value);
    const bool has_body = !head_request && !bodiless && (response.stream || !response.body.empty());
    if (response.stream && (head_request || bodiless)) response.stream->abandon();
    if (!has_body) {
        nghttp2_submit_response(state->session, st->id, nv.data(), nv.size(), nullptr);
        wire->notify();
        co_return;
    }
    st->queue = response.stream;
    st->trailers = response.trailers;
    if (!response.stream) {
        st->out = std::move(response.body);
        st->out_done = true;
    }
    nghttp2_data_provider provider{};
    provider.source.ptr = st.get();
    provider.read_callback = read_body;
    nghttp2_submit_response(state->session, st->id, nv.data(), nv.size(), &provider);
    wire->notify();
    if (!response.stream) co_return;
    auto queue = response.stream;
    for (;;) {
        while (!st->closed && state->session && st->out.size() - st->out_pos > h2_stream_held_bytes) {
            const auto seen = st->drained->version();
            if (st->closed || st->out.size() - st->out_pos <= h2_stream_held_bytes) break;
            co_await st->drained->wait_past(seen);
        }
        if (st->closed || !state->session) co_return;
        auto chunk = co_await queue->next();
        if (st->closed || !state->session) co_return;
        if (!chunk) st->out_done = true;
        else st->out += *chunk;
        if (st->deferred) {
            st->deferred = false;
            nghttp2_session_resume_data(state->session, st->id);
        }
        wire->notify();
        if (!chunk) co_return;
    }
}

}  // namespace h2detail

template <class Stream>
core::Task<void> serve_h2(std::shared_ptr<Wire<Stream>> wire, ConnectionContext ctx, Service service) {
    using namespace h2detail;
    auto ex = co_await boost::asio::this_coro::executor;
    auto state = std::make_shared<H2State>();
    std::weak_ptr<Wire<Stream>> weak_wire = wire;
    // Rung from nghttp2's callbacks, in the middle of the session's receiving: the streams waiting
    // for their body go on once that is over, not inside it.
    state->wake = [weak_wire, ex] {
        auto w = weak_wire.lock();
        if (!w || !w->bell.waiting()) return;
        boost::asio::post(ex, [weak_wire] {
            if (auto later = weak_wire.lock()) later->notify();
        });
    };
    state->header_list_bytes = ctx.settings.http2_header_list_bytes;
    state->body_budget = ctx.settings.http2_body_bytes;
    std::weak_ptr<H2State> weak_state = state;
    state->start_stream = [ex, wire, weak_state, ctx, service](std::shared_ptr<H2Stream> st) {
        auto s = weak_state.lock();
        if (!s) return;
        ctx.request_seen->store(true);
        st->cancel = ctx.stop.child();
        boost::asio::co_spawn(ex, run_h2_stream(wire, s, st, ctx, service), boost::asio::detached);
    };
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, on_stream_close);
    const int rv = nghttp2_session_server_new(&state->session, cbs, state.get());
    nghttp2_session_callbacks_del(cbs);
    if (rv != 0) co_return;
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, ctx.settings.http2_streams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1u << 20},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, ctx.settings.http2_header_list_bytes},
    };
    nghttp2_submit_settings(state->session, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    nghttp2_session_set_local_window_size(state->session, NGHTTP2_FLAG_NONE, 0, 1 << 20);
    std::string out;
    // Without a request under way the connection is idle; it has been since its accept when it
    // gets here.
    bool idle = true;
    std::optional<std::chrono::steady_clock::time_point> idle_deadline =
        std::chrono::steady_clock::now() + ctx.settings.http2_idle_wait;
    for (;;) {
        if (!wire->in.empty()) {
            const auto n = nghttp2_session_mem_recv(
                state->session, reinterpret_cast<const std::uint8_t*>(wire->in.data()), wire->in.size());
            if (n < 0) break;
            wire->consume(static_cast<std::size_t>(n));
        }
        out.clear();
        for (;;) {
            const std::uint8_t* data = nullptr;
            const auto n = nghttp2_session_mem_send(state->session, &data);
            if (n < 0) break;
            if (n == 0) break;
            out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            if (out.size() >= 64 * 1024) break;
        }
        if (!out.empty()) {
            auto [ec, n] = co_await boost::asio::async_write(wire->stream, boost::asio::buffer(out), use_tuple);
            if (ec) break;
            continue;
        }
        if (!nghttp2_session_want_read(state->session) && !nghttp2_session_want_write(state->session)) break;
        if (wire->eof && wire->in.empty()) break;
        if (const bool now_idle = state->requests_open == 0; now_idle != idle) {
            idle = now_idle;
            idle_deadline.reset();
            if (idle) idle_deadline = std::chrono::steady_clock::now() + ctx.settings.http2_idle_wait;
        }
        const bool woken = co_await wire->wait_input(idle_deadline);
        if (!woken && idle) {
            // Idle for too long: GOAWAY goes out, then the session wants nothing more.
            idle_deadline.reset();
            nghttp2_session_terminate_session(state->session, NGHTTP2_NO_ERROR);
        }
    }
    for (auto& [id, st] : state->streams) {
        st->closed = true;
        st->cancel.cancel();
        if (st->queue) st->queue->abandon();
        st->drained->notify();
    }
    state->streams.clear();
    nghttp2_session_del(state->session);
    state->session = nullptr;
}

}  // namespace tavrel::servers::http
