// The HTTP/2 client connection: nghttp2 as a codec behind one lock, driven by a task of its own
// (a reader and a writer on the socket's strand, held through a TaskGuard) that answers the
// server's settings and pings, writes window updates as the body is taken and grows the receive
// windows from the measured bandwidth-delay product. Each exchange waits on its own stream's
// doorbell; the connection closes when its last holder lets go.
#include <nghttp2/nghttp2.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "core/runtime/chained_strand.hpp"
#include "core/runtime/channel.hpp"
#include "core/runtime/task_guard.hpp"
#include "engine/http/connection.hpp"
#include "engine/http/http2_driver.hpp"
#include "engine/http/nghttp2_fields.hpp"
#include "engine/http/tls_openssl.hpp"
#include "engine/http/transport_stream.hpp"

namespace tavrel::engine::http::detail {

namespace {

constexpr std::size_t h2_read_bytes = 256 * 1024;
// The payload of the pings that measure the bandwidth-delay product.
constexpr std::uint8_t bdp_ping[8] = {'t', 'v', 'b', 'd', 'p', 0, 0, 1};

// The adaptive receive window: a sample is the bytes received between a ping and its answer.
// A sample at least two thirds of the current window, at a bandwidth no lower than the best seen,
// sets the window to twice the sample (at most 16 MiB), and the next sample follows at once, so
// a fast transfer reaches its window within a few round trips; two samples in a row that change
// nothing pause the measures, first for 100 ms and then four times longer each time (up to 10 s).
struct WindowEstimate {
    static constexpr std::uint32_t limit = 16u << 20;
    std::uint32_t window = NGHTTP2_INITIAL_WINDOW_SIZE;
    double rtt = 0;  // seconds, a moving average
    double max_bandwidth = 0;
    int stable = 0;
    Clock::duration ping_delay{0};

    void stabilize() {
        if (ping_delay >= std::chrono::seconds(10)) return;
        if (++stable >= 2) {
            ping_delay = ping_delay == Clock::duration::zero()
                             ? Clock::duration(std::chrono::milliseconds(100))
                             : std::min<Clock::duration>(ping_delay * 4, std::chrono::seconds(10));
            stable = 0;
        }
    }
    // The new window, when this sample grows it.
    std::optional<std::uint32_t> sample(std::uint64_t bytes, Clock::duration round_trip) {
        if (window == limit) {
            stabilize();
            return std::nullopt;
        }
        const double seconds = std::chrono::duration<double>(round_trip).count();
        rtt = rtt == 0 ? seconds : rtt + (seconds - rtt) * 0.125;
        const double bandwidth = rtt > 0 ? static_cast<double>(bytes) / (rtt * 1.5) : 0;
        if (bandwidth < max_bandwidth) {
            stabilize();
            return std::nullopt;
        }
        max_bandwidth = bandwidth;
        if (bytes >= std::uint64_t{window} * 2 / 3) {
            window = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes * 2, limit));
            stable = 0;
            ping_delay = Clock::duration::zero();
            return window;
        }
        stabilize();
        return std::nullopt;
    }
};

struct Stream {
    std::int32_t id = -1;
    RawResponseHead head;
    bool head_done = false;
    std::string pending;  // body bytes received and not yet taken
    // While a reader waits with a sink, DATA goes to the end of `*sink`: the first `sink_keep`
    // bytes, then the rest is dropped (`sink_drops`) or kept pending; `sink_got` counts what went
    // to the sink's chunk. A sink that drops takes DATA without waking its reader, who learns of
    // it at the end of the stream or once the bytes pass `sink_keep`: the window is handed back
    // as the bytes land.
    std::string* sink = nullptr;
    std::size_t sink_keep = 0;
    std::size_t sink_got = 0;
    bool sink_drops = false;
    std::size_t prefaulted = 0;    // the sink's bytes below this offset are mapped
    const char* mapped = nullptr;  // while the sink's bytes are there (a larger buffer is new)
    bool ended = false;            // no more events for this stream
    bool lost = false;             // ended by the end of the connection
    bool abandoned = false;
    std::uint32_t error_code = NGHTTP2_NO_ERROR;
    int violation = 0;           // the fault nghttp2 found in the server's frames of this stream
    std::size_t head_bytes = 0;  // the head's header list size so far
    bool head_too_large = false;
    std::size_t trailer_bytes = 0;  // the trailers' header list size so far
    bool trailers_too_large = false;
    bool trailers_came = false;  // a trailers frame arrived, with or without fields
    Headers trailers;
    SharedBytes body;
    std::size_t body_pos = 0;
    // A duplex stream's body arrives in pieces; the data source waits (deferred) while none is queued.
    bool duplex = false;
    std::deque<SharedBytes> chunks;
    bool body_ended = false;
    bool deferred = false;
    core::runtime::Doorbell bell;
    core::runtime::Doorbell sent_bell;  // rung when the queued request pieces have all gone out
};

// Maps the sink's room ahead of the DATA appended to it in large steps, within its capacity:
// one call a megabyte instead of a fault a page.
void map_ahead(Stream& s) {
    constexpr std::size_t ahead = 1 << 20;
    const auto size = s.sink->size(), capacity = s.sink->capacity();
    if (s.mapped != s.sink->data()) s.mapped = s.sink->data(), s.prefaulted = size;
    if (s.prefaulted < size + ahead / 4 && capacity > size) {
        const auto from = std::max(size, s.prefaulted);
        const auto to = std::min(capacity, size + ahead);
        if (to > from) prefault(s.sink->data() + from, to - from);
        s.prefaulted = to;
    }
}

struct State final : Http2Link {
    using Http2Link::Http2Link;

    std::map<std::int32_t, std::shared_ptr<Stream>> streams;
    WindowEstimate estimate;
    std::optional<Clock::time_point> ping_sent_at;
    std::optional<Clock::time_point> next_sample_at;
    std::uint64_t sample_bytes = 0;

    Stream* find(std::int32_t id) {
        auto it = streams.find(id);
        return it == streams.end() ? nullptr : it->second.get();
    }

    void finish(EngineError why) override {
        if (done) return;
        done = true;
        failure = std::move(why);
        for (auto& [id, s] : streams) {
            if (s->ended) continue;
            s->ended = true;
            s->lost = true;
            s->bell.ring();
            s->sent_bell.ring();
        }
    }

    // Why stream `s` ended without the rest of its response: trailers past the header list size,
    // else as for every HTTP/2 stream.
    EngineError ended_error(const Stream& s) const {
        if (s.trailers_too_large) return http2_trailers_too_large_error();
        return http2_ended_error(*this, s);
    }

    // Counts received DATA for the window estimate and starts a measure when one is due. Called
    // with `mu` held.
    void note_data(std::size_t n) {
        if (!ping_sent_at) {
            if (next_sample_at && Clock::now() < *next_sample_at) return;
            next_sample_at.reset();
            sample_bytes = 0;
            if (nghttp2_submit_ping(session, NGHTTP2_FLAG_NONE, bdp_ping) != 0) return;
            ping_sent_at = Clock::now();
        }
        sample_bytes += n;
    }

    void ping_answered() {
        if (!ping_sent_at) return;
        const auto now = Clock::now();
        const auto round_trip = now - *ping_sent_at;
        ping_sent_at.reset();
        const auto grown = estimate.sample(sample_bytes, round_trip);
        sample_bytes = 0;
        next_sample_at = now + estimate.ping_delay;
        if (!grown) return;
        const nghttp2_settings_entry iv[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, *grown}};
        nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, iv, 1);
        nghttp2_session_set_local_window_size(session, NGHTTP2_FLAG_NONE, 0, static_cast<std::int32_t>(*grown));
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
        if (s->head_done) {  // trailers: kept for a duplex stream, dropped otherwise
            if (!add_http2_trailer_field(s->duplex ? &s->trailers : nullptr, s->trailer_bytes, n, v)) {
                s->trailers_too_large = true;  // nghttp2 resets the stream
                return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
            }
            return 0;
        }
        if (!add_http2_head_field(s->head, s->head_bytes, n, v)) {
            s->head_too_large = true;  // nghttp2 resets the stream
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
        return 0;
    }
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto& st = of(user);
        if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK) &&
            std::memcmp(frame->ping.opaque_data, bdp_ping, sizeof bdp_ping) == 0) {
            st.ping_answered();
            return 0;
        }
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        auto* s = st.find(frame->hd.stream_id);
        if (!s) return 0;
        if (s->head_done) {
            s->trailers_came = true;
            return 0;
        }
        if (s->head.status >= 200 || s->head.status == 101) {  // 1xx heads are skipped
            s->head_done = true;
            s->bell.ring();
        }
        return 0;
    }
    static int on_data(nghttp2_session* session, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                       std::size_t len, void* user) {
        auto& st = of(user);
        st.note_data(len);
        auto* s = st.find(id);
        if (!s || s->abandoned) {
            nghttp2_session_consume(session, id, len);  // nobody reads it: hand the window back now
            return 0;
        }
        const auto* bytes = reinterpret_cast<const char*>(data);
        if (s->sink && s->pending.empty()) {
            const auto room = s->sink_got < s->sink_keep ? s->sink_keep - s->sink_got : 0;
            const auto kept = std::min(len, room);
            reserve_body(*s->sink, kept, s->sink_drops ? room : SIZE_MAX);
            map_ahead(*s);
            s->sink->append(bytes, kept);
            if (s->sink_drops) {
                s->sink_got += len;
                nghttp2_session_consume(session, id, len);
                if (s->sink_got > s->sink_keep) s->bell.ring();
                return 0;
            } else {
                s->sink_got += kept;
                s->pending.append(bytes + kept, len - kept);
            }
        } else {
            s->pending.append(bytes, len);
        }
        s->bell.ring();
        return 0;
    }
    static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        of(user).sent(*frame);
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
            s.bell.ring();
            s.sent_bell.ring();
        }
        st.streams.erase(it);
        return 0;
    }
    static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void*) {
        auto& s = *static_cast<Stream*>(source->ptr);
        if (s.duplex) return read_duplex_body(s, buf, length, flags);
        return next_body_piece(s.body, &s.body_pos, buf, length, flags);
    }
    static ssize_t read_duplex_body(Stream& s, std::uint8_t* buf, std::size_t length, std::uint32_t* flags) {
        std::size_t n = 0;
        while (n < length && !s.chunks.empty()) {
            const std::string& c = *s.chunks.front();
            const auto take = std::min(length - n, c.size() - s.body_pos);
            std::copy_n(reinterpret_cast<const std::uint8_t*>(c.data()) + s.body_pos, take, buf + n);
            n += take;
            s.body_pos += take;
            if (s.body_pos == c.size()) {
                s.chunks.pop_front();
                s.body_pos = 0;
                if (s.chunks.empty()) s.sent_bell.ring();
            }
        }
        if (s.chunks.empty() && s.body_ended) *flags |= NGHTTP2_DATA_FLAG_EOF;
        else if (n == 0) {
            s.deferred = true;
            return NGHTTP2_ERR_DEFERRED;
        }
        return static_cast<ssize_t>(n);
    }

    Result<void> start() {
        nghttp2_session_callbacks* cbs = nullptr;
        nghttp2_session_callbacks_new(&cbs);
        nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
        nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame_recv);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, on_data);
        nghttp2_session_callbacks_set_on_stream_close_callback(cbs, on_close);
        nghttp2_session_callbacks_set_on_frame_send_callback(cbs, on_frame_send);
        nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(cbs, on_invalid_frame<State>);
        if (auto ok = open_session(cbs); !ok) return ok;
        // Both receive windows start at the protocol's 65,535 bytes and grow as measured.
        submit_http2_client_settings(session);
        return {};
    }
};

// The driver runs on the strand of the connection's socket, so the connection's work and its
// exchange's stay on one thread; a socket without a strand gets a fresh one.
asio::any_io_executor driver_executor(const asio::any_io_executor& ex) {
    using io_executor = asio::io_context::executor_type;
    if (ex.target<asio::strand<io_executor>>() ||
        ex.target<asio::strand<core::runtime::chained_detail::chained_io_executor>>())
        return ex;
    return core::runtime::fresh_strand(ex);
}

using StreamRelease = Http2StreamRelease<Stream>;

class Http2Connection final : public Connection {
public:
    Http2Connection(std::shared_ptr<State> st, core::TaskGuard driver)
        : st_(std::move(st)), driver_(std::move(driver)) {}
    ~Http2Connection() override { driver_.release(); }

    core::Task<Result<ConnResponse>> send(std::shared_ptr<Connection> self, RequestHead head,
                                          SharedBytes body) override;
    bool is_open() const override {
        std::lock_guard lock(st_->mu);
        return !st_->done && nghttp2_session_want_read(st_->session);
    }
    // Opens a stream; its id, or the refusal.
    Result<std::shared_ptr<Stream>> submit(const RequestHead& head, SharedBytes body, bool duplex);
    core::Task<Result<RawResponseHead>> read_head(std::shared_ptr<Stream> s);
    core::Task<Result<std::optional<std::string>>> next_chunk(std::shared_ptr<Stream> s);
    // The next chunk into `*out`; with `drops`, past `keep` it is dropped, else at most `keep`
    // bytes go and the rest waits for the next call.
    core::Task<Result<std::optional<std::size_t>>> take_chunk(std::shared_ptr<Stream> s, std::string* out,
                                                              std::size_t keep, bool drops);
    core::Task<Result<void>> feed(std::shared_ptr<Stream> s, std::optional<SharedBytes> chunk);
    std::optional<Headers> trailers(const Stream& s) const {
        std::lock_guard lock(st_->mu);
        if (!s.trailers_came) return std::nullopt;
        return s.trailers;
    }
    const std::shared_ptr<State>& state() const { return st_; }

private:
    std::shared_ptr<State> st_;
    core::TaskGuard driver_;
};

class Http2Body final : public BodyStream {
public:
    Http2Body(std::shared_ptr<Http2Connection> c, StreamRelease release)
        : conn_(std::move(c)), release_(std::move(release)) {}
    core::Task<Result<std::optional<std::string>>> next_chunk() override { return conn_->next_chunk(release_.s); }
    core::Task<Result<std::optional<std::size_t>>> take_chunk(std::string* out, std::size_t keep) override {
        return conn_->take_chunk(release_.s, out, keep, true);
    }
    core::Task<Result<bool>> append_to(std::string* out, std::size_t max) override {
        auto got = co_await conn_->take_chunk(release_.s, out, max, false);
        if (!got) co_return std::unexpected(std::move(got.error()));
        co_return got->has_value();
    }

private:
    std::shared_ptr<Http2Connection> conn_;  // keeps the connection and its driver
    StreamRelease release_;
};

class Http2Duplex final : public DuplexStream {
public:
    Http2Duplex(std::shared_ptr<Http2Connection> c, StreamRelease release)
        : conn_(std::move(c)), release_(std::move(release)) {}
    core::Task<Result<RawResponseHead>> head() override { return conn_->read_head(release_.s); }
    core::Task<Result<std::optional<std::string>>> next_chunk() override { return conn_->next_chunk(release_.s); }
    std::optional<Headers> trailers() const override { return conn_->trailers(*release_.s); }
    core::Task<Result<void>> feed(std::optional<SharedBytes> chunk) override {
        return conn_->feed(release_.s, std::move(chunk));
    }

private:
    std::shared_ptr<Http2Connection> conn_;
    StreamRelease release_;
};

Result<std::shared_ptr<Stream>> Http2Connection::submit(const RequestHead& head, SharedBytes body, bool duplex) {
    auto s = std::make_shared<Stream>();
    s->duplex = duplex;
    if (body && !body->empty()) s->body = std::move(body);
    std::lock_guard lock(st_->mu);
    if (st_->done || !nghttp2_session_want_read(st_->session))
        return std::unexpected(describe_client_error({ClientFailure::channel_closed, {}}));
    const auto fields = http2_request_fields(head);
    auto nva = nghttp2_fields(fields);
    nghttp2_data_provider provider{};
    provider.source.ptr = s.get();
    provider.read_callback = State::read_body;
    const bool with_body = duplex || s->body;
    const auto id =
        nghttp2_submit_request(st_->session, nullptr, nva.data(), nva.size(), with_body ? &provider : nullptr, nullptr);
    if (id < 0) return std::unexpected(describe_client_error({ClientFailure::http2, {nghttp2_strerror(id)}}));
    s->id = id;
    st_->streams[id] = s;
    st_->write_bell.ring();
    return s;
}

core::Task<Result<RawResponseHead>> Http2Connection::read_head(std::shared_ptr<Stream> s) {
    for (;;) {
        {
            std::lock_guard lock(st_->mu);
            if (s->head_done) {
                RawResponseHead head = std::move(s->head);
                head.version = HttpVersion::http2;
                co_return head;
            }
            if (s->ended) co_return std::unexpected(st_->ended_error(*s));
        }
        if (!co_await s->bell.wait()) co_return std::unexpected(cancelled_error());
    }
}

core::Task<Result<ConnResponse>> Http2Connection::send(std::shared_ptr<Connection> self, RequestHead head,
                                                       SharedBytes body) {
    auto s = submit(head, std::move(body), false);
    if (!s) co_return std::unexpected(s.error());
    StreamRelease release(st_, *s);
    auto got = co_await read_head(*s);
    if (!got) co_return std::unexpected(got.error());
    ConnResponse out;
    out.head = std::move(*got);
    out.body =
        std::make_unique<Http2Body>(std::static_pointer_cast<Http2Connection>(std::move(self)), std::move(release));
    co_return out;
}

core::Task<Result<std::optional<std::string>>> Http2Connection::next_chunk(std::shared_ptr<Stream> s) {
    for (;;) {
        {
            std::lock_guard lock(st_->mu);
            if (!s->pending.empty()) {
                std::string chunk;
                chunk.swap(s->pending);
                st_->consumed(s->id, chunk.size());
                co_return std::optional<std::string>(std::move(chunk));
            }
            if (s->ended) {
                if (s->lost || s->error_code != NGHTTP2_NO_ERROR) co_return std::unexpected(st_->ended_error(*s));
                co_return std::optional<std::string>{};
            }
        }
        if (!co_await s->bell.wait()) co_return std::unexpected(cancelled_error());
    }
}

core::Task<Result<std::optional<std::size_t>>> Http2Connection::take_chunk(std::shared_ptr<Stream> s, std::string* out,
                                                                           std::size_t keep, bool drops) {
    for (;;) {
        {
            std::lock_guard lock(st_->mu);
            if (s->sink_got > 0) {  // what the driver put into `out` while this waited
                const auto got = std::exchange(s->sink_got, 0);
                s->sink = nullptr;
                if (!drops) st_->consumed(s->id, got);  // a sink that drops handed it back already
                co_return std::optional<std::size_t>(got);
            }
            s->sink = nullptr;
            if (!s->pending.empty()) {
                const auto kept = std::min(keep, s->pending.size());
                const auto got = drops ? s->pending.size() : kept;
                reserve_body(*out, kept, drops ? keep : SIZE_MAX);
                out->append(s->pending, 0, kept);
                s->pending.erase(0, got);
                st_->consumed(s->id, got);
                co_return std::optional<std::size_t>(got);
            }
            if (s->ended) {
                if (s->lost || s->error_code != NGHTTP2_NO_ERROR) co_return std::unexpected(st_->ended_error(*s));
                co_return std::optional<std::size_t>{};
            }
            s->sink = out;
            s->sink_keep = keep;
            s->sink_drops = drops;
            map_ahead(*s);
        }
        const bool rung = co_await s->bell.wait();
        if (!rung) {
            std::lock_guard lock(st_->mu);
            s->sink = nullptr;
            co_return std::unexpected(cancelled_error());
        }
    }
}

core::Task<Result<void>> Http2Connection::feed(std::shared_ptr<Stream> s, std::optional<SharedBytes> chunk) {
    {
        std::lock_guard lock(st_->mu);
        if (st_->done || s->ended || s->body_ended) {
            // A stream its connection lost takes no more: the piece never goes out.
            if (s->lost && chunk && *chunk && !(*chunk)->empty()) co_return std::unexpected(st_->ended_error(*s));
            co_return Result<void>{};
        }
        if (chunk) {
            if (*chunk && !(*chunk)->empty()) s->chunks.push_back(std::move(*chunk));
        } else {
            s->body_ended = true;
        }
        if (s->deferred) {
            s->deferred = false;
            nghttp2_session_resume_data(st_->session, s->id);
        }
        st_->write_bell.ring();
        if (!chunk) co_return Result<void>{};
    }
    // A piece counts as written once the stream's flow-control window has let it all out; one the
    // connection was lost before it went out was not written.
    for (;;) {
        {
            std::lock_guard lock(st_->mu);
            if (s->lost && !s->chunks.empty()) co_return std::unexpected(st_->ended_error(*s));
            if (st_->done || s->ended || s->chunks.empty()) co_return Result<void>{};
        }
        if (!co_await s->sent_bell.wait()) co_return std::unexpected(cancelled_error());
    }
}

}  // namespace

Headers http2_request_fields(const RequestHead& head) {
    // The absolute target carries scheme, authority and path.
    std::string_view t = head.target;
    const auto scheme_end = t.find("://");
    const auto rest = t.substr(scheme_end + 3);
    const auto slash = rest.find('/');
    Headers out;
    out.reserve(head.headers.size() + 4);
    out.push_back({":method", head.method});
    out.push_back({":scheme", std::string(t.substr(0, scheme_end))});
    out.push_back({":authority", std::string(rest.substr(0, slash))});
    out.push_back({":path", slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash))});
    for (const auto& [n, v] : head.headers) out.push_back({ascii_lower(n), v});
    return out;
}

EngineError http2_stream_error(std::uint32_t code) {
    return describe_client_error({ClientFailure::http2, {"stream error received", nghttp2_http2_strerror(code)}});
}

Result<std::unique_ptr<DuplexStream>> open_duplex_stream(std::shared_ptr<Connection> conn, RequestHead head) {
    auto h2 = std::dynamic_pointer_cast<Http2Connection>(conn);
    if (!h2) return fail(ErrorKind::io, "the connection is not HTTP/2");
    if (head.target.find("://") == std::string::npos)
        return fail(ErrorKind::invalid_request, "the target has no scheme");
    auto s = h2->submit(head, nullptr, true);
    if (!s) return std::unexpected(s.error());
    StreamRelease release(h2->state(), *s);
    return std::unique_ptr<DuplexStream>(std::make_unique<Http2Duplex>(std::move(h2), std::move(release)));
}

core::Task<Result<std::shared_ptr<Connection>>> http2_handshake(std::unique_ptr<TransportStream> stream,
                                                                std::string host) {
    auto st = std::make_shared<State>(std::move(stream), std::move(host));
    if (auto r = st->start(); !r) co_return std::unexpected(r.error());
    auto driver = core::TaskGuard::start(driver_executor(st->stream->socket().get_executor()),
                                         drive_http2(st, {.read_bytes = h2_read_bytes}));
    st->write_bell.ring();  // the preface and settings
    co_return std::shared_ptr<Connection>(std::make_shared<Http2Connection>(std::move(st), std::move(driver)));
}

}  // namespace tavrel::engine::http::detail
