// nghttp2 as a codec behind one lock; the driver (a reader and a writer on one strand) moves the
// bytes, and each request waits on its own stream's doorbell. Flow-control windows are handed
// back as the requests take their body bytes, so a slow reader holds back only its own stream.
#include "engine/pool/h2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <cstring>
#include <map>
#include <mutex>

#include "core/runtime/channel.hpp"
#include "engine/http/nghttp2_fields.hpp"
#include "engine/http/tls_openssl.hpp"
#include "engine/http/transport_stream.hpp"

namespace tavrel::engine::pool {

namespace asio = boost::asio;
using http::EngineError;
using http::ErrorKind;

namespace h2_session {

constexpr std::size_t read_bytes = 64 * 1024;
// How many turns the writer waits at most for more requests before it writes.
constexpr int max_write_yields = 16;
constexpr std::string_view closed_text = "http2 error: connection closed before message completed";

struct StreamState {
    std::int32_t id = -1;
    http::RawResponseHead head;
    bool head_done = false;
    bool headers_sent = false;  // the request's HEADERS went out
    bool ended = false;         // no more events for this stream
    bool refused = false;       // the server refused it unprocessed, or it never went out
    bool lost = false;          // ended by the end of the connection
    bool abandoned = false;     // its request let go of it
    std::uint32_t error_code = NGHTTP2_NO_ERROR;
    std::string pending;  // body bytes not yet taken
    http::SharedBytes body;
    std::size_t body_pos = 0;
    core::runtime::Doorbell bell;
};

}  // namespace h2_session

using h2_session::StreamState;

struct H2Session::State {
    explicit State(std::unique_ptr<http::TransportStream> s, std::string h)
        : stream(std::move(s)), host(std::move(h)) {}
    ~State() {
        if (session) nghttp2_session_del(session);
        if (stream) stream->close();
    }

    std::unique_ptr<http::TransportStream> stream;
    std::string host;
    std::mutex mu;
    nghttp2_session* session = nullptr;
    std::map<std::int32_t, std::shared_ptr<StreamState>> streams;
    std::optional<EngineError> failure;  // why the connection ended
    bool done = false;                   // the driver has finished
    std::atomic<bool> open{true};
    std::atomic<std::uint64_t> submitted{0};  // requests handed to the session so far
    core::runtime::Doorbell write_bell;

    StreamState* find(std::int32_t id) {
        auto it = streams.find(id);
        return it == streams.end() ? nullptr : it->second.get();
    }

    // Ends the connection for every stream still waiting on it. Called with `mu` held.
    void finish(EngineError why) {
        open = false;
        if (done) return;
        done = true;
        failure = std::move(why);
        for (auto& [id, s] : streams) {
            if (s->ended) continue;
            s->ended = true;
            s->lost = true;
            if (!s->headers_sent) s->refused = true;
            s->bell.ring();
        }
        streams.clear();
    }

    // --- nghttp2 callbacks, all run with `mu` held ---
    static State& of(void* user) { return *static_cast<State*>(user); }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                         const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        auto* s = of(user).find(frame->hd.stream_id);
        if (!s || s->head_done) return 0;  // trailers are dropped
        const std::string_view n(reinterpret_cast<const char*>(name), namelen);
        const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
        if (n == ":status") {
            unsigned code = 0;
            for (char c : v) code = code * 10 + static_cast<unsigned>(c - '0');
            s->head.status = static_cast<std::uint16_t>(code);
            s->head.headers.clear();
        } else if (!n.starts_with(':')) {
            s->head.headers.push_back({std::string(n), std::string(v)});
        }
        return 0;
    }
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto& st = of(user);
        if (frame->hd.type == NGHTTP2_GOAWAY) {
            st.open = false;  // streams above its last id are closed as refused by the library
            return 0;
        }
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        auto* s = st.find(frame->hd.stream_id);
        if (!s || s->head_done) return 0;
        if (s->head.status >= 200) {  // 1xx heads are skipped
            s->head_done = true;
            s->bell.ring();
        }
        return 0;
    }
    static int on_data(nghttp2_session* session, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                       std::size_t len, void* user) {
        auto* s = of(user).find(id);
        if (!s || s->abandoned) {
            nghttp2_session_consume(session, id, len);  // nobody reads it: hand the window back now
            return 0;
        }
        s->pending.append(reinterpret_cast<const char*>(data), len);
        s->bell.ring();
        return 0;
    }
    static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        if (auto* s = of(user).find(frame->hd.stream_id)) s->headers_sent = true;
        return 0;
    }
    static int on_frame_not_send(nghttp2_session*, const nghttp2_frame* frame, int, void* user) {
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        if (auto* s = of(user).find(frame->hd.stream_id); s && !s->ended) {
            s->ended = true;
            s->refused = true;
            s->bell.ring();
        }
        return 0;
    }
    static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* user) {
        auto& st = of(user);
        auto it = st.streams.find(id);
        if (it == st.streams.end()) return 0;
        auto& s = *it->second;
        if (!s.ended) {
            s.ended = true;
            s.error_code = error_code;
            if (error_code == NGHTTP2_REFUSED_STREAM || !s.headers_sent) s.refused = true;
            s.bell.ring();
        }
        st.streams.erase(it);
        return 0;
    }
    static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void*) {
        auto& s = *static_cast<StreamState*>(source->ptr);
        return http::detail::next_body_piece(s.body, &s.body_pos, buf, length, flags);
    }

    http::Result<void> start() {
        nghttp2_session_callbacks* cbs = nullptr;
        nghttp2_session_callbacks_new(&cbs);
        nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
        nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame_recv);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, on_data);
        nghttp2_session_callbacks_set_on_frame_send_callback(cbs, on_frame_send);
        nghttp2_session_callbacks_set_on_frame_not_send_callback(cbs, on_frame_not_send);
        nghttp2_session_callbacks_set_on_stream_close_callback(cbs, on_close);
        nghttp2_option* opt = nullptr;
        nghttp2_option_new(&opt);
        nghttp2_option_set_no_auto_window_update(opt, 1);
        // The library's own assumption holds until the server's settings arrive: 100 streams at
        // once, so the first requests go out right behind the preface, without a round trip.
        const int rv = nghttp2_session_client_new2(&session, cbs, this, opt);
        nghttp2_option_del(opt);
        nghttp2_session_callbacks_del(cbs);
        if (rv != 0) return http::fail(ErrorKind::io, fmt::format("http2 error: {}", nghttp2_strerror(rv)));
        nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
        return {};
    }

    // What the session has to say, gathered with `mu` held.
    http::Result<std::string> take_output() {
        std::string out;
        for (;;) {
            const std::uint8_t* data = nullptr;
            const auto n = nghttp2_session_mem_send(session, &data);
            if (n < 0)
                return http::fail(ErrorKind::io, fmt::format("http2 error: {}", nghttp2_strerror(static_cast<int>(n))));
            if (n == 0) return out;
            out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        }
    }

    EngineError io_failure(const boost::system::error_code& ec) {
        if (auto tls = http::detail::tls_session_error(stream->ssl(), ec, host)) return std::move(*tls);
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
            return {std::string(h2_session::closed_text), ErrorKind::io};
        return {fmt::format("http2 error: connection error: {}", ec.message()), ErrorKind::io};
    }
};

namespace h2_session {
using State = H2Session::State;

// Lets the requests woken by the last read submit theirs first, so one write carries them all
// (and the server answers them together): waits a turn while more keep coming.
core::Task<void> let_requests_gather(State& st) {
    auto seen = st.submitted.load();
    for (int i = 0; i < max_write_yields; ++i) {
        co_await asio::defer(co_await asio::this_coro::executor, asio::use_awaitable);
        const auto now = st.submitted.load();
        if (now == seen) co_return;
        seen = now;
    }
}

core::Task<void> write_loop(std::shared_ptr<State> st) {
    for (;;) {
        co_await let_requests_gather(*st);
        http::Result<std::string> out;
        {
            std::lock_guard lock(st->mu);
            if (st->done) co_return;
            out = st->take_output();
            if (!out) {
                st->finish(out.error());
                co_return;
            }
            if (out->empty() && !nghttp2_session_want_read(st->session) && !nghttp2_session_want_write(st->session)) {
                st->finish({std::string(h2_session::closed_text), ErrorKind::io});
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

core::Task<void> read_loop(std::shared_ptr<State> st) {
    auto buf = std::make_unique_for_overwrite<char[]>(read_bytes);
    for (;;) {
        auto [ec, n] = co_await st->stream->read_some(asio::buffer(buf.get(), read_bytes), std::nullopt);
        std::lock_guard lock(st->mu);
        if (st->done) co_return;
        if (ec) {
            st->finish(st->io_failure(ec));
            co_return;
        }
        const auto used = nghttp2_session_mem_recv(st->session, reinterpret_cast<const std::uint8_t*>(buf.get()), n);
        if (used < 0) {
            st->finish({fmt::format("http2 error: {}", nghttp2_strerror(static_cast<int>(used))), ErrorKind::io});
            co_return;
        }
        if (nghttp2_session_want_write(st->session)) st->write_bell.ring();  // acknowledgements, window updates
    }
}

// Runs until the connection ends or the guard is released; either way every stream still
// waiting learns that the connection is gone.
core::Task<void> drive(std::shared_ptr<State> st) {
    using namespace asio::experimental::awaitable_operators;
    struct Finally {
        State* st;
        ~Finally() {
            std::lock_guard lock(st->mu);
            st->finish({std::string(h2_session::closed_text), ErrorKind::io});
        }
    } finally{st.get()};
    co_await (read_loop(st) || write_loop(st));
}

// Lets go of a stream its request no longer reads: the server is told to stop sending it.
struct StreamRelease {
    std::shared_ptr<State> st;
    std::shared_ptr<StreamState> s;
    StreamRelease(std::shared_ptr<State> state, std::shared_ptr<StreamState> stream)
        : st(std::move(state)), s(std::move(stream)) {}
    StreamRelease(StreamRelease&&) = default;
    ~StreamRelease() {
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

EngineError ended_error(const State& st, const StreamState& s) {
    if (s.lost) return st.failure.value_or(EngineError{std::string(closed_text), ErrorKind::io});
    if (s.error_code != NGHTTP2_NO_ERROR) return http::detail::http2_stream_error(s.error_code);
    return {std::string(h2_session::closed_text), ErrorKind::io};
}

class Body final : public http::BodyStream {
public:
    Body(std::shared_ptr<H2Session> owner, StreamRelease release)
        : owner_(std::move(owner)), release_(std::move(release)) {}

    core::Task<http::Result<std::optional<std::string>>> next_chunk() override {
        auto& st = *release_.st;
        auto& s = *release_.s;
        for (;;) {
            {
                std::lock_guard lock(st.mu);
                if (!s.pending.empty()) {
                    std::string chunk;
                    chunk.swap(s.pending);
                    if (!st.done) {
                        nghttp2_session_consume(st.session, s.id, chunk.size());
                        if (nghttp2_session_want_write(st.session)) st.write_bell.ring();  // a window update is due
                    }
                    co_return std::optional<std::string>(std::move(chunk));
                }
                if (s.ended) {
                    if (s.lost || s.error_code != NGHTTP2_NO_ERROR) co_return std::unexpected(ended_error(st, s));
                    co_return std::optional<std::string>{};
                }
            }
            if (!co_await s.bell.wait()) co_return std::unexpected(http::cancelled_error());
        }
    }

private:
    std::shared_ptr<H2Session> owner_;  // keeps the connection and its driver alive
    StreamRelease release_;
};

}  // namespace h2_session

H2Session::H2Session(std::shared_ptr<State> state, core::TaskGuard driver)
    : st_(std::move(state)), driver_(std::move(driver)) {}

H2Session::~H2Session() { driver_.release(); }

core::Task<http::Result<std::shared_ptr<H2Session>>> H2Session::handshake(std::unique_ptr<http::TransportStream> stream,
                                                                          std::string host) {
    auto st = std::make_shared<State>(std::move(stream), std::move(host));
    if (auto ok = st->start(); !ok) co_return std::unexpected(ok.error());
    // Nobody else sees the session yet: no lock needed until the driver starts.
    auto preface = st->take_output();
    if (!preface) co_return std::unexpected(preface.error());
    // No deadline of its own: a server that stalls the preface is left to the request's time-out.
    if (auto ec = co_await st->stream->write_all(asio::buffer(*preface), std::nullopt))
        co_return std::unexpected(st->io_failure(ec));
    auto strand = asio::make_strand(st->stream->socket().get_executor());
    auto driver = core::TaskGuard::start(strand, h2_session::drive(st));
    co_return std::make_shared<H2Session>(std::move(st), std::move(driver));
}

core::Task<std::expected<http::detail::ConnResponse, H2SendFailure>> H2Session::exchange(
    std::shared_ptr<H2Session> self, const http::RequestHead& head, http::SharedBytes body) {
    auto s = std::make_shared<StreamState>();
    if (body && !body->empty()) s->body = std::move(body);
    {
        std::lock_guard lock(st_->mu);
        if (st_->done || !st_->open)
            co_return std::unexpected(H2SendFailure{
                st_->failure.value_or(EngineError{std::string(h2_session::closed_text), ErrorKind::io}), true, true});
        const auto fields = http::detail::http2_request_fields(head);
        auto nva = http::detail::nghttp2_fields(fields);
        nghttp2_data_provider provider{};
        provider.source.ptr = s.get();
        provider.read_callback = State::read_body;
        const auto id = nghttp2_submit_request(st_->session, nullptr, nva.data(), nva.size(),
                                               s->body ? &provider : nullptr, nullptr);
        if (id < 0) {
            // Out of stream ids: the connection takes no more requests.
            if (id == NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE) st_->open = false;
            co_return std::unexpected(
                H2SendFailure{{fmt::format("http2 error: {}", nghttp2_strerror(id)), ErrorKind::io},
                              true,
                              id == NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE});
        }
        s->id = id;
        st_->streams[id] = s;
        st_->submitted.fetch_add(1);
    }
    h2_session::StreamRelease release(st_, s);
    st_->write_bell.ring();
    for (;;) {
        {
            std::lock_guard lock(st_->mu);
            if (s->head_done) break;
            if (s->ended) {
                release.s->abandoned = true;
                co_return std::unexpected(H2SendFailure{h2_session::ended_error(*st_, *s), s->refused, s->lost});
            }
        }
        if (!co_await s->bell.wait()) co_return std::unexpected(H2SendFailure{http::cancelled_error(), false, false});
    }
    http::detail::ConnResponse out;
    {
        std::lock_guard lock(st_->mu);
        out.head = std::move(s->head);
    }
    out.head.version = http::HttpVersion::http2;
    out.body = std::make_unique<h2_session::Body>(std::move(self), std::move(release));
    co_return out;
}

core::Task<http::Result<http::detail::ConnResponse>> H2Session::send(std::shared_ptr<Connection> self,
                                                                     http::RequestHead head, http::SharedBytes body) {
    auto r = co_await exchange(std::static_pointer_cast<H2Session>(std::move(self)), head, std::move(body));
    if (!r) co_return std::unexpected(std::move(r.error().error));
    co_return std::move(*r);
}

bool H2Session::is_open() const { return st_->open.load(); }

}  // namespace tavrel::engine::pool
