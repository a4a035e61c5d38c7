// The HTTP/2 client connection: nghttp2 as a codec (bytes in, events out) driven by the reading
// side of whoever waits on it (the exchange for a head, the body stream for data), so no task
// runs in the background and the connection closes when the last holder lets go of it.
#include <nghttp2/nghttp2.h>
#include <fmt/format.h>

#include <cstring>
#include <deque>
#include <map>

#include "engine/http/connection.hpp"
#include "engine/http/nghttp2_fields.hpp"
#include "engine/http/tls_openssl.hpp"
#include "engine/http/transport_stream.hpp"

namespace tavrel::engine::http::detail {

namespace {

constexpr std::size_t h2_read_bytes = 256 * 1024;
// Receive windows: large enough that a fast server is not held back by our WINDOW_UPDATEs.
constexpr std::int32_t stream_window = 16 << 20;
constexpr std::int32_t connection_window = 64 << 20;

struct Stream {
    RawResponseHead head;
    bool head_done = false;
    std::string pending;
    // While set, DATA goes straight to the end of `*sink`, up to `sink_room` bytes, then to `pending`.
    std::string* sink = nullptr;
    std::size_t sink_room = 0;
    std::size_t sunk = 0;
    std::size_t prefaulted = 0;  // the sink's bytes below this offset are mapped
    bool closed = false;
    std::uint32_t error_code = NGHTTP2_NO_ERROR;
    SharedBytes body;
    std::size_t body_pos = 0;
    // A duplex stream's body arrives in pieces; the data source waits (deferred) while none is queued.
    bool duplex = false;
    std::deque<SharedBytes> chunks;
    bool body_ended = false;
    bool deferred = false;
    Headers trailers;
};

enum class Want { head, data };

std::unexpected<EngineError> stream_error(std::uint32_t code) { return std::unexpected(http2_stream_error(code)); }

class Http2Connection final : public Connection {
public:
    Http2Connection(std::unique_ptr<TransportStream> s, std::string host)
        : stream_(std::move(s)), host_(std::move(host)) {}
    ~Http2Connection() override {
        if (session_) nghttp2_session_del(session_);
        if (stream_) stream_->close();
    }

    Result<void> start();
    core::Task<Result<void>> pump(std::int32_t id, Want want);
    core::Task<Result<ConnResponse>> send(std::shared_ptr<Connection> self, RequestHead head,
                                          SharedBytes body) override;
    bool is_open() const override { return !failed_ && session_ && nghttp2_session_want_read(session_); }
    core::Task<Result<std::optional<std::string>>> next_body_chunk(std::int32_t id);
    core::Task<Result<bool>> append_body(std::int32_t id, std::string* out, std::size_t max);
    // Submits the request head (and, with a body, its data source); the stream id or an nghttp2 error.
    std::int32_t submit(const RequestHead& head, bool with_body);
    Result<std::int32_t> submit_duplex(const RequestHead& head);
    // Waits for the stream's final response head (taken out of the stream).
    core::Task<Result<RawResponseHead>> read_head(std::int32_t id);
    core::Task<Result<void>> feed(std::int32_t id, std::optional<SharedBytes> chunk);
    Headers trailers(std::int32_t id) { return streams_[id].trailers; }

private:
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                         const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
        auto* self = static_cast<Http2Connection*>(user);
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        auto it = self->streams_.find(frame->hd.stream_id);
        if (it == self->streams_.end()) return 0;
        const std::string_view n(reinterpret_cast<const char*>(name), namelen);
        const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
        if (it->second.head_done) {  // trailers: kept for a duplex stream, dropped otherwise
            if (it->second.duplex && !n.starts_with(':'))
                it->second.trailers.push_back({std::string(n), std::string(v)});
            return 0;
        }
        if (n == ":status") {
            unsigned code = 0;
            for (char c : v) code = code * 10 + static_cast<unsigned>(c - '0');
            it->second.head.status = static_cast<std::uint16_t>(code);
            it->second.head.headers.clear();
        } else if (!n.starts_with(':')) {
            it->second.head.headers.emplace_back(std::string(n), std::string(v));
        }
        return 0;
    }
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto* self = static_cast<Http2Connection*>(user);
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        auto it = self->streams_.find(frame->hd.stream_id);
        if (it == self->streams_.end()) return 0;
        const auto status = it->second.head.status;
        if (status >= 200 || status == 101) it->second.head_done = true;  // 1xx heads are skipped
        return 0;
    }
    static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                       void* user) {
        auto* self = static_cast<Http2Connection*>(user);
        auto it = self->streams_.find(id);
        if (it == self->streams_.end()) return 0;
        auto& s = it->second;
        const auto* bytes = reinterpret_cast<const char*>(data);
        if (s.sink && s.pending.empty()) {
            const auto n = std::min(len, s.sink_room - s.sunk);
            s.sink->append(bytes, n);
            s.sunk += n;
            bytes += n;
            len -= n;
        }
        s.pending.append(bytes, len);
        return 0;
    }
    static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* user) {
        auto* self = static_cast<Http2Connection*>(user);
        if (auto it = self->streams_.find(id); it != self->streams_.end()) {
            it->second.closed = true;
            it->second.error_code = error_code;
        }
        return 0;
    }
    static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source*, void* user) {
        auto* self = static_cast<Http2Connection*>(user);
        auto& s = self->streams_[id];
        if (s.duplex) return read_duplex_body(s, buf, length, flags);
        return next_body_piece(s.body, &s.body_pos, buf, length, flags);
    }

    static ssize_t read_duplex_body(Stream& s, std::uint8_t* buf, std::size_t length, std::uint32_t* flags) {
        std::size_t n = 0;
        while (n < length && !s.chunks.empty()) {
            const std::string& c = *s.chunks.front();
            const auto take = std::min(length - n, c.size() - s.body_pos);
            std::memcpy(buf + n, c.data() + s.body_pos, take);
            n += take;
            s.body_pos += take;
            if (s.body_pos == c.size()) {
                s.chunks.pop_front();
                s.body_pos = 0;
            }
        }
        if (s.chunks.empty() && s.body_ended) *flags |= NGHTTP2_DATA_FLAG_EOF;
        else if (n == 0) {
            s.deferred = true;
            return NGHTTP2_ERR_DEFERRED;
        }
        return static_cast<ssize_t>(n);
    }
    // Writes everything the session has to say. One writer at a time: a caller that finds another
    // one writing leaves it to that one, which takes the session's output until none is left.
    core::Task<Result<void>> write_out();

    std::unique_ptr<TransportStream> stream_;
    std::string host_;
    bool writing_ = false;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, Stream> streams_;
    std::unique_ptr<char[]> inbuf_ = std::make_unique_for_overwrite<char[]>(h2_read_bytes);
    std::string outbuf_;
    bool failed_ = false;
    std::string failure_;
};

class Http2Body final : public BodyStream {
public:
    Http2Body(std::shared_ptr<Http2Connection> c, std::int32_t id) : conn_(std::move(c)), id_(id) {}
    core::Task<Result<std::optional<std::string>>> next_chunk() override { return conn_->next_body_chunk(id_); }
    core::Task<Result<bool>> append_to(std::string* out, std::size_t max) override {
        return conn_->append_body(id_, out, max);
    }

private:
    std::shared_ptr<Http2Connection> conn_;
    std::int32_t id_;
};

Result<void> Http2Connection::start() {
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, on_close);
    nghttp2_option* opt = nullptr;
    nghttp2_option_new(&opt);
    const int rv = nghttp2_session_client_new2(&session_, cbs, this, opt);
    nghttp2_option_del(opt);
    nghttp2_session_callbacks_del(cbs);
    if (rv != 0) return fail(ErrorKind::io, fmt::format("http2 error: {}", nghttp2_strerror(rv)));
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(stream_window)},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(max_response_head_bytes)},
    };
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, connection_window);
    return {};
}

core::Task<Result<void>> Http2Connection::write_out() {
    if (writing_) co_return Result<void>{};
    writing_ = true;
    for (;;) {
        for (;;) {
            const std::uint8_t* data = nullptr;
            const auto n = nghttp2_session_mem_send(session_, &data);
            if (n < 0) {
                failed_ = true;
                writing_ = false;
                co_return fail(ErrorKind::io, fmt::format("http2 error: {}", nghttp2_strerror(static_cast<int>(n))));
            }
            if (n == 0) break;
            outbuf_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        }
        if (outbuf_.empty()) break;
        std::string out;
        out.swap(outbuf_);
        if (auto ec = co_await stream_->write_all(asio::buffer(out), std::nullopt)) {
            failed_ = true;
            writing_ = false;
            co_return fail(ErrorKind::io, fmt::format("http2 error: connection error: {}", ec.message()));
        }
    }
    writing_ = false;
    co_return Result<void>{};
}

core::Task<Result<void>> Http2Connection::pump(std::int32_t id, Want want) {
    for (;;) {
        if (auto w = co_await write_out(); !w) co_return w;
        auto& s = streams_[id];
        if (want == Want::head ? (s.head_done || s.closed) : (s.sunk > 0 || !s.pending.empty() || s.closed))
            co_return Result<void>{};
        if (failed_) co_return fail(ErrorKind::io, failure_);
        auto [ec, n] = co_await stream_->read_some(asio::buffer(inbuf_.get(), h2_read_bytes), std::nullopt);
        if (ec) {
            failed_ = true;
            if (auto tls = tls_session_error(stream_->ssl(), ec, host_)) {
                failure_ = tls->message;
                co_return std::unexpected(std::move(*tls));
            }
            failure_ = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated
                           ? "http2 error: connection closed before message completed"
                           : fmt::format("http2 error: connection error: {}", ec.message());
            co_return fail(ErrorKind::io, failure_);
        }
        const auto used = nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(inbuf_.get()), n);
        if (used < 0) {
            failed_ = true;
            failure_ = fmt::format("http2 error: {}", nghttp2_strerror(static_cast<int>(used)));
            co_return fail(ErrorKind::io, failure_);
        }
    }
}

core::Task<Result<ConnResponse>> Http2Connection::send(std::shared_ptr<Connection> self, RequestHead head,
                                                       SharedBytes body) {
    if (!is_open()) co_return fail(ErrorKind::io, "channel closed");
    const bool has_body = body && !body->empty();
    const auto id = submit(head, has_body);
    if (id < 0) co_return fail(ErrorKind::io, fmt::format("http2 error: {}", nghttp2_strerror(id)));
    streams_[id].body = std::move(body);
    auto head_read = co_await read_head(id);
    if (!head_read) co_return std::unexpected(head_read.error());
    ConnResponse out;
    out.head = std::move(*head_read);
    out.body = std::make_unique<Http2Body>(std::static_pointer_cast<Http2Connection>(std::move(self)), id);
    co_return out;
}

core::Task<Result<std::optional<std::string>>> Http2Connection::next_body_chunk(std::int32_t id) {
    auto& st = streams_[id];
    if (st.pending.empty() && !st.closed) {
        auto r = co_await pump(id, Want::data);
        if (!r) co_return std::unexpected(r.error());
    }
    auto& s = streams_[id];
    if (!s.pending.empty()) {
        std::string chunk;
        chunk.swap(s.pending);
        co_return std::optional<std::string>(std::move(chunk));
    }
    if (s.error_code != NGHTTP2_NO_ERROR) co_return stream_error(s.error_code);
    co_return std::optional<std::string>{};
}

core::Task<Result<bool>> Http2Connection::append_body(std::int32_t id, std::string* out, std::size_t max) {
    for (;;) {
        auto& s = streams_[id];
        if (!s.pending.empty()) {
            const auto n = std::min(max, s.pending.size());
            out->append(s.pending, 0, n);
            s.pending.erase(0, n);
            co_return true;
        }
        if (s.closed) {
            if (s.error_code != NGHTTP2_NO_ERROR) co_return stream_error(s.error_code);
            co_return false;
        }
        s.sink = out;
        s.sink_room = max;
        s.sunk = 0;
        // DATA is appended within the capacity reserved for the body: map it ahead in large steps.
        constexpr std::size_t ahead = 1 << 20;
        const auto size = out->size(), capacity = out->capacity();
        if (s.prefaulted < size + ahead / 4 && capacity > size) {
            const auto from = std::max(size, s.prefaulted);
            const auto to = std::min(capacity, size + ahead);
            if (to > from) prefault(out->data() + from, to - from);
            s.prefaulted = to;
        }
        auto r = co_await pump(id, Want::data);
        auto& after = streams_[id];
        after.sink = nullptr;
        if (!r) co_return std::unexpected(r.error());
        if (after.sunk > 0) co_return true;
    }
}

std::int32_t Http2Connection::submit(const RequestHead& head, bool with_body) {
    const auto fields = http2_request_fields(head);
    auto nva = nghttp2_fields(fields);
    nghttp2_data_provider provider{};
    provider.read_callback = read_body;
    return nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), with_body ? &provider : nullptr, nullptr);
}

Result<std::int32_t> Http2Connection::submit_duplex(const RequestHead& head) {
    if (!is_open()) return fail(ErrorKind::io, "channel closed");
    if (head.target.find("://") == std::string::npos)
        return fail(ErrorKind::invalid_request, "the target has no scheme");
    const auto id = submit(head, true);
    if (id < 0) return fail(ErrorKind::io, fmt::format("http2 error: {}", nghttp2_strerror(id)));
    streams_[id].duplex = true;
    return id;
}

core::Task<Result<RawResponseHead>> Http2Connection::read_head(std::int32_t id) {
    auto r = co_await pump(id, Want::head);
    if (!r) co_return std::unexpected(r.error());
    auto& st = streams_[id];
    if (!st.head_done) {
        if (st.error_code != NGHTTP2_NO_ERROR) co_return stream_error(st.error_code);
        co_return fail(ErrorKind::io, "http2 error: connection closed before message completed");
    }
    RawResponseHead head = std::move(st.head);
    head.version = HttpVersion::http2;
    co_return head;
}

core::Task<Result<void>> Http2Connection::feed(std::int32_t id, std::optional<SharedBytes> chunk) {
    auto& s = streams_[id];
    if (s.closed || s.body_ended) co_return Result<void>{};
    if (chunk) {
        if (*chunk && !(*chunk)->empty()) s.chunks.push_back(std::move(*chunk));
    } else {
        s.body_ended = true;
    }
    if (s.deferred) {
        s.deferred = false;
        nghttp2_session_resume_data(session_, id);
    }
    co_return co_await write_out();
}

class Http2Duplex final : public DuplexStream {
public:
    Http2Duplex(std::shared_ptr<Http2Connection> c, std::int32_t id) : conn_(std::move(c)), id_(id) {}
    core::Task<Result<RawResponseHead>> head() override { return conn_->read_head(id_); }
    core::Task<Result<std::optional<std::string>>> next_chunk() override { return conn_->next_body_chunk(id_); }
    Headers trailers() const override { return conn_->trailers(id_); }
    core::Task<Result<void>> feed(std::optional<SharedBytes> chunk) override {
        return conn_->feed(id_, std::move(chunk));
    }

private:
    std::shared_ptr<Http2Connection> conn_;
    std::int32_t id_;
};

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
    return {fmt::format("http2 error: stream error received: {}", nghttp2_http2_strerror(code)), ErrorKind::io};
}

Result<std::unique_ptr<DuplexStream>> open_duplex_stream(std::shared_ptr<Connection> conn, RequestHead head) {
    auto h2 = std::dynamic_pointer_cast<Http2Connection>(conn);
    if (!h2) return fail(ErrorKind::io, "the connection is not HTTP/2");
    auto id = h2->submit_duplex(head);
    if (!id) return std::unexpected(id.error());
    return std::unique_ptr<DuplexStream>(std::make_unique<Http2Duplex>(std::move(h2), *id));
}

core::Task<Result<std::shared_ptr<Connection>>> http2_handshake(std::unique_ptr<TransportStream> stream,
                                                                std::string host) {
    auto conn = std::make_shared<Http2Connection>(std::move(stream), std::move(host));
    if (auto r = conn->start(); !r) co_return std::unexpected(r.error());
    co_return std::shared_ptr<Connection>(std::move(conn));
}

}  // namespace tavrel::engine::http::detail
