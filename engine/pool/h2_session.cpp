// nghttp2 as a codec behind one lock; the driver (a reader and a writer on one strand) moves the
// bytes, and each request waits on its own stream's doorbell. Flow-control windows are handed
// back as the requests take their body bytes, so a slow reader holds back only its own stream.
#include "engine/pool/h2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include <cstring>
#include <map>
#include <mutex>

#include "core/runtime/channel.hpp"
#include "engine/http/http2_driver.hpp"
#include "engine/http/nghttp2_fields.hpp"
#include "engine/http/tls_openssl.hpp"
#include "engine/http/transport_stream.hpp"

namespace tavrel::engine::pool {

namespace asio = boost::asio;
using http::EngineError;
using http::ErrorKind;

namespace h2_session {

constexpr std::size_t read_bytes = 64 * 1024;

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
    int violation = 0;           // the fault nghttp2 found in the server's frames of this stream
    std::size_t head_bytes = 0;  // the head's header list size so far
    bool head_too_large = false;
    std::size_t trailer_bytes = 0;  // the trailers' header list size so far (they are not kept)
    bool trailers_too_large = false;
    std::string pending;  // body bytes not yet taken
    http::SharedBytes body;
    std::size_t body_pos = 0;
    core::runtime::Doorbell bell;
};

}  // namespace h2_session

using h2_session::StreamState;

struct H2Session::State final : http::detail::Http2Link {
    using Http2Link::Http2Link;

    std::map<std::int32_t, std::shared_ptr<StreamState>> streams;
    std::atomic<bool> open{true};
    std::atomic<std::uint64_t> submitted{0};  // requests handed to the session so far

    StreamState* find(std::int32_t id) {
        auto it = streams.find(id);
        return it == streams.end() ? nullptr : it->second.get();
    }

    void finish(EngineError why) override {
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
        if (!s) return 0;
        const std::string_view n(reinterpret_cast<const char*>(name), namelen);
        const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
        if (s->head_done) {  // trailers: dropped, but held to the head's size all the same
            if (!http::detail::add_http2_trailer_field(nullptr, s->trailer_bytes, n, v)) {
                s->trailers_too_large = true;  // nghttp2 resets the stream
                return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
            }
            return 0;
        }
        if (!http::detail::add_http2_head_field(s->head, s->head_bytes, n, v)) {
            s->head_too_large = true;  // nghttp2 resets the stream
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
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
        of(user).sent(*frame);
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
        nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(cbs, http::detail::on_invalid_frame<State>);
        // The library's own assumption holds until the server's settings arrive: 100 streams at
        // once, so the first requests go out right behind the preface, without a round trip.
        if (auto ok = open_session(cbs); !ok) return ok;
        http::detail::submit_http2_client_settings(session);
        return {};
    }
};

namespace h2_session {
using State = H2Session::State;

using StreamRelease = http::detail::Http2StreamRelease<StreamState>;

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
                    st.consumed(s.id, chunk.size());
                    co_return std::optional<std::string>(std::move(chunk));
                }
                if (s.ended) {
                    if (s.trailers_too_large) co_return std::unexpected(http::detail::http2_trailers_too_large_error());
                    if (s.lost || s.error_code != NGHTTP2_NO_ERROR)
                        co_return std::unexpected(http::detail::http2_ended_error(st, s));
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
    auto driver = core::TaskGuard::start(
        strand, http::detail::drive_http2(st, {.read_bytes = h2_session::read_bytes, .submitted = &st->submitted}));
    co_return std::make_shared<H2Session>(std::move(st), std::move(driver));
}

core::Task<std::expected<http::detail::ConnResponse, H2SendFailure>> H2Session::exchange(
    std::shared_ptr<H2Session> self, const http::RequestHead& head, http::SharedBytes body) {
    auto s = std::make_shared<StreamState>();
    if (body && !body->empty()) s->body = std::move(body);
    {
        std::lock_guard lock(st_->mu);
        if (st_->done || !st_->open)
            co_return std::unexpected(
                H2SendFailure{st_->failure.value_or(http::detail::http2_closed_error()), true, true});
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
                H2SendFailure{http::describe_client_error({http::ClientFailure::http2, {nghttp2_strerror(id)}}), true,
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
                co_return std::unexpected(
                    H2SendFailure{http::detail::http2_ended_error(*st_, *s), s->refused, s->lost});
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
