#pragma once
// Internal to the engine's .cpp files: what the two HTTP/2 client connections (the single send's
// and the load pool's) share. nghttp2 is the codec behind one lock and a driver moves its bytes: a
// reader feeds what the socket gives to the session and a writer sends what the session has to say
// whenever its doorbell rings. The connections differ in their streams and callbacks, in the read
// buffer and in whether the writer lets requests gather first. Includes nghttp2 and Asio; never
// include it from a public header.
#include <nghttp2/nghttp2.h>

#include <boost/asio/defer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <atomic>
#include <iterator>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/channel.hpp"
#include "engine/http/connection.hpp"
#include "engine/http/error.hpp"
#include "engine/http/tls_openssl.hpp"
#include "engine/http/transport_stream.hpp"

namespace tavrel::engine::http::detail {

// The connection ended before a stream's whole response came.
inline EngineError http2_closed_error() {
    return describe_client_error({ClientFailure::http2, {"connection closed before message completed"}});
}

// The part of an HTTP/2 client connection its driver works on. `mu` guards the session and every
// field here and in the derived connection; nghttp2's callbacks run with it held.
struct Http2Link {
    Http2Link(std::unique_ptr<TransportStream> s, std::string h) : stream(std::move(s)), host(std::move(h)) {}
    virtual ~Http2Link() {
        if (session) nghttp2_session_del(session);
        if (stream) stream->close();
    }
    Http2Link(const Http2Link&) = delete;
    Http2Link& operator=(const Http2Link&) = delete;

    std::unique_ptr<TransportStream> stream;
    std::string host;
    std::mutex mu;
    nghttp2_session* session = nullptr;
    std::optional<EngineError> failure;  // why the connection ended
    // This side ended the connection over what the server sent (a GOAWAY with an error went out):
    // that, not the close that follows, is why its streams ended.
    std::optional<EngineError> refusal;
    int violation = 0;                   // the last fault nghttp2 found in the server's frames
    bool done = false;                   // the connection has ended: the driver stops
    core::runtime::Doorbell write_bell;  // rung when the session may have something to write

    // Ends the connection with `why` for every stream still waiting on it (the first call only
    // sets `done` and `failure`). Called with `mu` held.
    virtual void finish(EngineError why) = 0;

    // Makes the client session with the callbacks in `cbs` (which it deletes) and this connection
    // as their user data. Windows are not handed back on receipt but as the readers take their
    // bytes (`consumed`).
    Result<void> open_session(nghttp2_session_callbacks* cbs) {
        nghttp2_option* opt = nullptr;
        nghttp2_option_new(&opt);
        nghttp2_option_set_no_auto_window_update(opt, 1);
        const int rv = nghttp2_session_client_new2(&session, cbs, this, opt);
        nghttp2_option_del(opt);
        nghttp2_session_callbacks_del(cbs);
        if (rv != 0) return std::unexpected(describe_client_error({ClientFailure::http2, {nghttp2_strerror(rv)}}));
        return {};
    }

    // What the session has to say, gathered with `mu` held.
    Result<std::string> take_output() {
        std::string out;
        for (;;) {
            const std::uint8_t* data = nullptr;
            const auto n = nghttp2_session_mem_send(session, &data);
            if (n < 0)
                return std::unexpected(
                    describe_client_error({ClientFailure::http2, {nghttp2_strerror(static_cast<int>(n))}}));
            if (n == 0) return out;
            out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        }
    }

    // Hands `n` taken bytes of stream `id` back to the windows (a window update is then due).
    // Called with `mu` held.
    void consumed(std::int32_t id, std::size_t n) {
        if (done || n == 0) return;
        nghttp2_session_consume(session, id, n);
        if (nghttp2_session_want_write(session)) write_bell.ring();
    }

    // Notes a frame that went out: a GOAWAY with an error code is this side's refusal of the
    // connection, named by nghttp2's reason (sent as its debug data) or fault, and the code.
    // Called with `mu` held.
    void sent(const nghttp2_frame& frame) {
        if (frame.hd.type != NGHTTP2_GOAWAY || frame.goaway.error_code == NGHTTP2_NO_ERROR || refusal) return;
        std::string what(reinterpret_cast<const char*>(frame.goaway.opaque_data), frame.goaway.opaque_data_len);
        if (what.empty() && violation != 0) what = nghttp2_strerror(violation);
        const std::string_view code = nghttp2_http2_strerror(frame.goaway.error_code);
        refusal =
            describe_client_error({ClientFailure::http2,
                                   {what.empty() ? fmt::format("connection error detected: {}", code)
                                                 : fmt::format("connection error detected: {} ({})", what, code)}});
    }

    // A failed read or write as the streams report it.
    EngineError io_failure(const error_code& ec) {
        if (auto tls = tls_session_error(stream->ssl(), ec, host)) return std::move(*tls);
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return http2_closed_error();
        return describe_client_error({ClientFailure::http2, {"connection error", ec.message()}});
    }
};

// A response head past the header list size this side announces.
inline EngineError http2_head_too_large_error() {
    return describe_client_error(
        {ClientFailure::http2,
         {fmt::format("response headers are too large (the limit is {} bytes)", max_response_head_bytes)}});
}

// The SETTINGS an HTTP/2 client connection opens with, the single send's and the load pool's
// alike: no server push, and the header list size this side accepts. Called with `mu` held (or
// before anyone else sees the session).
inline void submit_http2_client_settings(nghttp2_session* session) {
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(max_response_head_bytes)},
    };
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, std::size(settings));
}

// One field of a response head as nghttp2 hands it over: ":status" starts the head afresh (a 1xx
// head is followed by another), other pseudo-fields are dropped. `bytes` counts the head as the
// header list size does (name, value and 32 for each field, as decoded, so that a small block of
// references to the dynamic table cannot make a large head): false once it passes the size that
// this side announces, and the field is not kept.
inline bool add_http2_head_field(RawResponseHead& head, std::size_t& bytes, std::string_view name,
                                 std::string_view value) {
    if (name == ":status") {
        unsigned code = 0;
        for (char c : value) code = code * 10 + static_cast<unsigned>(c - '0');
        head.status = static_cast<std::uint16_t>(code);
        head.headers.clear();
        bytes = 0;
    }
    bytes += name.size() + value.size() + 32;
    if (bytes > max_response_head_bytes) return false;
    if (!name.starts_with(':')) head.headers.emplace_back(std::string(name), std::string(value));
    return true;
}

// Trailers past the same size.
inline EngineError http2_trailers_too_large_error() {
    return describe_client_error(
        {ClientFailure::http2,
         {fmt::format("response trailers are too large (the limit is {} bytes)", max_response_head_bytes)}});
}

// One field of a response's trailers as nghttp2 hands it over, counted as a head's fields are and
// held to the same size: kept in `*trailers` when one is given (pseudo-fields never), dropped
// otherwise. False once the trailers pass the size, and the field is not kept.
inline bool add_http2_trailer_field(Headers* trailers, std::size_t& bytes, std::string_view name,
                                    std::string_view value) {
    bytes += name.size() + value.size() + 32;
    if (bytes > max_response_head_bytes) return false;
    if (trailers && !name.starts_with(':')) trailers->push_back({std::string(name), std::string(value)});
    return true;
}

// nghttp2's callback for a frame of the server it refuses, as a stream error (it resets the
// stream) or a connection error (it ends the connection): the fault is kept on the connection
// and on the stream, whose end it then names. `Link` has `of` and `find`, its streams `violation`.
template <class Link>
int on_invalid_frame(nghttp2_session*, const nghttp2_frame* frame, int lib_error_code, void* user) {
    auto& st = Link::of(user);
    st.violation = lib_error_code;
    if (auto* s = st.find(frame->hd.stream_id)) s->violation = lib_error_code;
    return 0;
}

// Why stream `s` ended without its response, as its reader reports it: this side's refusal of
// the connection, else the connection's failure when the connection ended it; else this side's
// reset over a fault in the server's frames, else the server's reset; a head past the header
// list size before all. `S` has `lost`, `error_code`, `violation` and `head_too_large`. Called
// with `mu` held.
template <class S>
EngineError http2_ended_error(const Http2Link& st, const S& s) {
    if (s.head_too_large) return http2_head_too_large_error();
    if (s.lost) {
        if (st.refusal) return *st.refusal;
        return st.failure ? *st.failure : http2_closed_error();
    }
    if (s.error_code != NGHTTP2_NO_ERROR && s.violation != 0)
        return describe_client_error({ClientFailure::http2,
                                      {fmt::format("stream error detected: {} ({})", nghttp2_strerror(s.violation),
                                                   nghttp2_http2_strerror(s.error_code))}});
    if (s.error_code != NGHTTP2_NO_ERROR) return http2_stream_error(s.error_code);
    return http2_closed_error();
}

// Lets go of a stream its reader no longer reads: the server is told to stop sending it. `S`
// has `id`, `pending`, `ended` and `abandoned`.
template <class S>
struct Http2StreamRelease {
    std::shared_ptr<Http2Link> st;
    std::shared_ptr<S> s;
    Http2StreamRelease(std::shared_ptr<Http2Link> state, std::shared_ptr<S> stream)
        : st(std::move(state)), s(std::move(stream)) {}
    Http2StreamRelease(Http2StreamRelease&&) = default;
    ~Http2StreamRelease() {
        if (!st) return;
        std::lock_guard lock(st->mu);
        s->abandoned = true;
        if (st->done) return;
        // Bytes nobody will read still count against the connection's window: hand them back.
        if (!s->pending.empty()) nghttp2_session_consume(st->session, s->id, s->pending.size());
        s->pending.clear();
        if (!s->ended) nghttp2_submit_rst_stream(st->session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_CANCEL);
        if (nghttp2_session_want_write(st->session)) st->write_bell.ring();
    }
};

struct Http2DriveOptions {
    std::size_t read_bytes = 0;  // the reader's buffer
    // When set, the count of requests handed to the session: before each write the writer waits
    // a turn while it keeps growing (at most `max_gather_turns`), so the requests woken by the last
    // read go out in one write (and the server answers them together).
    const std::atomic<std::uint64_t>* submitted = nullptr;
    static constexpr int max_gather_turns = 16;
};

namespace http2_driver {

inline core::Task<void> let_requests_gather(const std::atomic<std::uint64_t>* submitted) {
    auto seen = submitted->load();
    for (int i = 0; i < Http2DriveOptions::max_gather_turns; ++i) {
        co_await asio::defer(co_await asio::this_coro::executor, asio::use_awaitable);
        const auto now = submitted->load();
        if (now == seen) co_return;
        seen = now;
    }
}

inline core::Task<void> write_loop(std::shared_ptr<Http2Link> st, Http2DriveOptions options) {
    for (;;) {
        if (options.submitted) co_await let_requests_gather(options.submitted);
        Result<std::string> out;
        {
            std::lock_guard lock(st->mu);
            if (st->done) co_return;
            out = st->take_output();
            if (!out) {
                st->finish(out.error());
                co_return;
            }
            if (out->empty() && !nghttp2_session_want_read(st->session) && !nghttp2_session_want_write(st->session)) {
                st->finish(http2_closed_error());
                co_return;
            }
        }
        if (out->empty()) {
            if (!co_await st->write_bell.wait()) co_return;
            continue;
        }
        if (auto ec = co_await st->stream->write_all(asio::buffer(*out), std::nullopt)) {
            std::lock_guard lock(st->mu);
            st->finish(st->io_failure(ec));
            co_return;
        }
    }
}

inline core::Task<void> read_loop(std::shared_ptr<Http2Link> st, Http2DriveOptions options) {
    auto buf = std::make_unique_for_overwrite<char[]>(options.read_bytes);
    for (;;) {
        auto [ec, n] = co_await st->stream->read_some(asio::buffer(buf.get(), options.read_bytes), std::nullopt);
        std::lock_guard lock(st->mu);
        if (st->done) co_return;
        if (ec) {
            st->finish(st->io_failure(ec));
            co_return;
        }
        const auto used = nghttp2_session_mem_recv(st->session, reinterpret_cast<const std::uint8_t*>(buf.get()), n);
        if (used < 0) {
            st->finish(describe_client_error({ClientFailure::http2, {nghttp2_strerror(static_cast<int>(used))}}));
            co_return;
        }
        if (nghttp2_session_want_write(st->session)) st->write_bell.ring();  // acknowledgements, window updates
    }
}

}  // namespace http2_driver

// Drives the connection until it ends or the task is stopped (its guard released); either way
// every stream still waiting learns that the connection is gone. Whatever ended it is not
// reported further.
inline core::Task<void> drive_http2(std::shared_ptr<Http2Link> st, Http2DriveOptions options) {
    using namespace asio::experimental::awaitable_operators;
    struct Finally {
        Http2Link* st;
        ~Finally() {
            std::lock_guard lock(st->mu);
            st->finish(http2_closed_error());
        }
    } finally{st.get()};
    co_await (http2_driver::read_loop(st, options) || http2_driver::write_loop(st, options));
}

}  // namespace tavrel::engine::http::detail
