// The HTTP/1.1 client connection: requests written with title-cased header names, responses read
// by Beast's parser fed from our own buffer, so no byte is read past what a response needs and
// the connection can carry a second request (challenge rounds). The exchange and its body drive
// the connection in their own coroutine, on the executor they run on (the socket's, where the
// send made the socket): a body read goes straight into the reader's buffer.
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine/http/connection.hpp"
#include "engine/http/tls_openssl.hpp"
#include "engine/http/transport_stream.hpp"

namespace tavrel::engine::http::detail {

namespace beast = boost::beast;

namespace {

constexpr std::size_t read_bytes = 256 * 1024;

class ResponseParser final : public beast::http::basic_parser<false> {
public:
    RawResponseHead head;
    std::string pending;  // body bytes parsed and not yet handed out
    std::size_t fields = 0;
    // While set, body bytes go to `sink + sunk` instead of `pending`. The parser is then fed the
    // bytes at `sink` itself, so the body moves only past chunk framing (never forward).
    char* sink = nullptr;
    std::size_t sunk = 0;

private:
    void on_request_impl(beast::http::verb, beast::string_view, beast::string_view, int, error_code& ec) override {
        ec = beast::http::error::bad_method;
    }
    void on_response_impl(int code, beast::string_view reason, int version, error_code&) override {
        head.status = static_cast<std::uint16_t>(code);
        head.version = version == 10 ? HttpVersion::http10 : version == 11 ? HttpVersion::http11 : HttpVersion::other;
        if (std::string_view(reason) != standard_reason(head.status)) head.reason = std::string(reason);
    }
    void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value, error_code& ec) override {
        if (++fields > max_response_fields) {
            ec = beast::http::error::header_limit;
            return;
        }
        head.headers.emplace_back(std::string(name), std::string(value));
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override {}
    std::size_t on_body_impl(beast::string_view s, error_code&) override { return take(s); }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view s, error_code&) override { return take(s); }
    std::size_t take(beast::string_view s) {
        if (!sink) {
            pending.append(s.data(), s.size());
        } else {
            if (s.data() != sink + sunk) std::memmove(sink + sunk, s.data(), s.size());
            sunk += s.size();
        }
        return s.size();
    }
    void on_finish_impl(error_code&) override {}
};

// The connection: its socket, the parser and what was read and not yet parsed. It has no task of
// its own: the exchange and its body run each step in their own coroutine, one at a time, so a
// request goes from its write to its last body byte without a hand-over. A step stopped while it
// waits (its read or write aborted) ends as cancelled, leaves the reader's buffer as it was and
// the connection carrying nothing more.
class Http1Connection final : public Connection {
public:
    Http1Connection(std::unique_ptr<TransportStream> s, std::string h) : stream_(std::move(s)), host_(std::move(h)) {}
    ~Http1Connection() override {
        if (stream_) stream_->close();
    }

    core::Task<Result<ConnResponse>> send(std::shared_ptr<Connection> self, RequestHead head,
                                          SharedBytes body) override {
        return send_http1(std::move(self), std::make_shared<const Http1Head>(http1_head(head)), std::move(body));
    }
    core::Task<Result<ConnResponse>> send_http1(std::shared_ptr<Connection> self, std::shared_ptr<const Http1Head> head,
                                                SharedBytes body) override;
    bool is_open() const override { return open_.load(std::memory_order_relaxed); }
    bool ready() override;

    // The next chunk of the current response's body, or none at its end.
    core::Task<Result<std::optional<std::string>>> next_body_chunk();
    // The next chunk (one read's worth) appended to `*out`, its first `keep` bytes kept; its size.
    core::Task<Result<std::optional<std::size_t>>> take_body_chunk(std::string* out, std::size_t keep);
    core::Task<Result<bool>> append_body(std::string* out, std::size_t max);
    // The body stream of the current response let go: unless its body was read to the end, the
    // connection can carry no further request.
    void body_released() {
        if (body_open_) open_ = false;
    }

private:
    // Closes the connection for further requests when a step ends by an exception (a stop the
    // frame's next wait threw), unless the step ended normally first.
    struct CloseUnlessDone {
        Http1Connection* c;
        bool done = false;
        ~CloseUnlessDone() {
            if (!done) c->open_ = false;
        }
    };

    // Feeds buffered bytes to the parser, reading more when it needs them, until the head is in
    // (`want_header`) or some body bytes are. With a sink and nothing buffered, the read goes
    // straight to the end of `*sink` (at most `sink_max` bytes) and the body is parsed there.
    core::Task<Result<void>> pump(bool want_header, std::string* sink = nullptr, std::size_t sink_max = 0);
    // Writes the request: the head and a small body in one write, a larger body after it.
    core::Task<Result<void>> write_request(const Http1Head* head, SharedBytes body);

    std::unique_ptr<TransportStream> stream_;
    std::string host_;
    std::optional<ResponseParser> parser_;  // made again in place for each response
    std::string buf_;                       // bytes read and not yet parsed
    std::size_t buf_pos_ = 0;
    std::unique_ptr<char[]> rbuf_ = std::make_unique_for_overwrite<char[]>(read_bytes);
    std::atomic<bool> open_{true};
    bool eof_ = false;
    bool body_open_ = false;   // the current response's body has not been read to its end
    bool normalized_ = false;  // the current response's head was checked for white space before colons
};

class Http1Body final : public BodyStream {
public:
    explicit Http1Body(std::shared_ptr<Http1Connection> c) : conn_(std::move(c)) {}
    ~Http1Body() override { conn_->body_released(); }
    Http1Body(const Http1Body&) = delete;
    Http1Body& operator=(const Http1Body&) = delete;
    core::Task<Result<std::optional<std::string>>> next_chunk() override { return conn_->next_body_chunk(); }
    core::Task<Result<std::optional<std::size_t>>> take_chunk(std::string* out, std::size_t keep) override {
        return conn_->take_body_chunk(out, keep);
    }
    core::Task<Result<bool>> append_to(std::string* out, std::size_t max) override {
        return conn_->append_body(out, max);
    }

private:
    std::shared_ptr<Http1Connection> conn_;
};

// Servers that write white space between a header name and its colon are read as if it were not
// there. Works on the head at the start of `head`, once its blank line is in; false until then.
bool normalize_head(std::string& buf, std::size_t pos) {
    const std::string_view view(buf.data() + pos, buf.size() - pos);
    auto end = view.find("\r\n\r\n");
    if (end == std::string_view::npos) end = view.find("\n\n");
    if (end == std::string_view::npos) return false;
    std::string head;
    head.reserve(end + 4);
    std::size_t line_start = 0;
    bool first = true;
    while (line_start < end) {
        auto line_end = view.find('\n', line_start);
        if (line_end == std::string_view::npos || line_end > end) line_end = end;
        std::string_view line = view.substr(line_start, line_end - line_start);
        const auto colon = line.find(':');
        if (!first && colon != std::string_view::npos && !line.empty() && line[0] != ' ' && line[0] != '\t') {
            auto name_end = colon;
            while (name_end > 0 && (line[name_end - 1] == ' ' || line[name_end - 1] == '\t')) --name_end;
            head.append(line.substr(0, name_end)).append(line.substr(colon));
        } else {
            head.append(line);
        }
        first = false;
        if (line_end < end) head.push_back('\n');
        line_start = line_end + 1;
    }
    buf.replace(pos, end, head);
    return true;
}

}  // namespace

core::Task<Result<void>> Http1Connection::pump(bool want_header, std::string* sink, std::size_t sink_max) {
    for (;;) {
        if (want_header && !normalized_) {
            normalized_ = normalize_head(buf_, buf_pos_);
            if (!normalized_ && buf_.size() - buf_pos_ > max_response_head_bytes) {
                open_ = false;
                co_return fail(ErrorKind::protocol, "invalid HTTP response: message head is too large");
            }
        }
        if (buf_pos_ < buf_.size() && (!want_header || normalized_ || eof_)) {
            error_code ec;
            const auto used = parser_->put(asio::buffer(buf_.data() + buf_pos_, buf_.size() - buf_pos_), ec);
            buf_pos_ += used;
            if (buf_pos_ == buf_.size()) buf_.clear(), buf_pos_ = 0;
            if (ec && ec != beast::http::error::need_more) {
                open_ = false;
                co_return fail(ErrorKind::protocol, fmt::format("invalid HTTP response: {}", ec.message()));
            }
            if (!ec || used > 0) {
                if (want_header ? parser_->is_header_done() : (!parser_->pending.empty() || parser_->is_done()))
                    co_return Result<void>{};
                if (!ec) continue;
            }
        }
        if (parser_->is_done()) co_return Result<void>{};
        if (eof_) {
            open_ = false;
            if (!parser_->is_header_done()) co_return fail(ErrorKind::io, "connection closed before message completed");
            error_code ec;
            parser_->put_eof(ec);
            if (ec) co_return fail(ErrorKind::io, "connection closed before message completed");
            co_return Result<void>{};
        }
        if (buf_pos_ > 0) buf_.erase(0, buf_pos_), buf_pos_ = 0;
        // Body bytes with nothing buffered are parsed where they land: at the end of the sink when
        // there is one (only chunk framing is then moved out), else in the read buffer.
        const bool direct = buf_.empty() && !want_header;
        const bool into_sink = direct && sink != nullptr;
        const auto base = into_sink ? sink->size() : 0;
        auto room = read_bytes;
        char* dst = rbuf_.get();
        if (into_sink) {
            room = std::min(sink_max, read_bytes);
            // Within the body buffer's present capacity while it has room, so a read does not regrow it.
            if (sink->capacity() > base) room = std::min(room, sink->capacity() - base);
            // Room for the read without filling it first: the read overwrites it, the rest is cut.
            sink->resize_and_overwrite(base + room, [](char*, std::size_t size) { return size; });
            dst = sink->data() + base;
            prefault(dst, room);
        }
        // A stop comes back as cancelled, with the sink as it was: before the read, at once; while
        // it waits, once the read was aborted (or as the exception the frame's next wait throws).
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
            if (into_sink) sink->resize(base);
            open_ = false;
            co_return std::unexpected(cancelled_error());
        }
        struct SinkBack {
            std::string* sink;
            std::size_t base;
            ~SinkBack() {
                if (sink) sink->resize(base);
            }
        } sink_back{into_sink ? sink : nullptr, base};
        auto [ec, n] = co_await stream_->read_some(asio::buffer(dst, room), std::nullopt);
        sink_back.sink = nullptr;
        if (ec == asio::error::operation_aborted) {
            if (into_sink) sink->resize(base);
            open_ = false;
            co_return std::unexpected(cancelled_error());
        }
        if (n > 0 && !ec && direct) {
            parser_->sink = into_sink ? dst : nullptr;
            parser_->sunk = 0;
            error_code pec;
            const auto used = parser_->put(asio::buffer(dst, n), pec);
            buf_.assign(dst + used, n - used);
            const auto got = parser_->sunk;
            parser_->sink = nullptr;
            if (into_sink) sink->resize(base + got);
            if (pec && pec != beast::http::error::need_more) {
                open_ = false;
                co_return fail(ErrorKind::protocol, fmt::format("invalid HTTP response: {}", pec.message()));
            }
            if (got > 0 || !parser_->pending.empty() || parser_->is_done()) co_return Result<void>{};
            continue;
        }
        buf_.append(dst, n);
        if (into_sink) sink->resize(base);
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
            eof_ = true;
            continue;
        }
        if (ec) {
            open_ = false;
            if (auto tls = tls_session_error(stream_->ssl(), ec, host_)) co_return std::unexpected(std::move(*tls));
            co_return fail(ErrorKind::io, want_header
                                              ? fmt::format("connection error: {}", ec.message())
                                              : fmt::format("error reading a body from connection: {}", ec.message()));
        }
    }
}

core::Task<Result<void>> Http1Connection::write_request(const Http1Head* head, SharedBytes body) {
    const std::string_view body_bytes = body ? std::string_view(*body) : std::string_view{};
    error_code ec;
    if (body_bytes.empty()) {
        ec = co_await stream_->write_all(asio::buffer(head->bytes), std::nullopt);
    } else if (body_bytes.size() <= 64 * 1024) {
        // Small bodies go out with the head in one write.
        ec = co_await stream_->write_all(asio::buffer(head->bytes), asio::buffer(body_bytes));
    } else {
        ec = co_await stream_->write_all(asio::buffer(head->bytes), std::nullopt);
        if (!ec) ec = co_await stream_->write_all(asio::buffer(body_bytes), std::nullopt);
    }
    if (!ec) co_return Result<void>{};
    open_ = false;
    if (ec == asio::error::operation_aborted) co_return std::unexpected(cancelled_error());
    co_return fail(ErrorKind::io, fmt::format("error writing a body to connection: {}", ec.message()));
}

core::Task<Result<ConnResponse>> Http1Connection::send_http1(std::shared_ptr<Connection> self,
                                                             std::shared_ptr<const Http1Head> head, SharedBytes body) {
    if (!open_) co_return fail(ErrorKind::io, "channel closed");
    CloseUnlessDone closing{this};
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
        co_return std::unexpected(cancelled_error());
    auto written = co_await write_request(head.get(), body);
    if (!written) co_return std::unexpected(std::move(written.error()));
    for (;;) {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(max_response_head_bytes));
        parser_->body_limit(boost::none);
        parser_->eager(true);
        normalized_ = false;
        if (head->head_method) parser_->skip(true);
        auto r = co_await pump(true);
        if (!r) {
            if (r.error().kind == ErrorKind::io && !r.error().message.starts_with("connection error"))
                r.error().message = "connection closed before message completed";
            co_return std::unexpected(r.error());
        }
        const auto status = parser_->head.status;
        if (status >= 100 && status < 200 && status != 101) continue;  // interim answers
        break;
    }
    ConnResponse out;
    out.head = std::move(parser_->head);  // the parser reads only the body from here on
    body_open_ = !parser_->is_done();
    if (!body_open_ && !parser_->keep_alive()) open_ = false;
    out.body = std::make_unique<Http1Body>(std::static_pointer_cast<Http1Connection>(std::move(self)));
    closing.done = true;
    co_return out;
}

bool Http1Connection::ready() {
    if (!open_ || !stream_) return false;
    // Bytes left over from the last answer: the connection is out of step.
    if (buf_pos_ < buf_.size()) return open_ = false;
    char byte = 0;
    const auto n = ::recv(stream_->socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    // The server's end of the connection (0), an error, or bytes nobody asked for; over TLS the
    // bytes may be a record the server sends unasked (a session ticket), which a send reads past.
    if (n > 0 && stream_->ssl() != nullptr) return true;
    return open_ = false;
}

core::Task<Result<std::optional<std::string>>> Http1Connection::next_body_chunk() {
    if (!parser_) co_return std::optional<std::string>{};
    CloseUnlessDone closing{this};
    if (parser_->pending.empty() && !parser_->is_done()) {
        auto r = co_await pump(false);
        if (!r) co_return std::unexpected(r.error());
    }
    closing.done = true;
    if (!parser_->pending.empty()) {
        std::string chunk;
        chunk.swap(parser_->pending);
        co_return std::optional<std::string>(std::move(chunk));
    }
    body_open_ = false;
    if (!parser_->keep_alive()) open_ = false;
    co_return std::optional<std::string>{};
}

core::Task<Result<std::optional<std::size_t>>> Http1Connection::take_body_chunk(std::string* out, std::size_t keep) {
    if (!parser_) co_return std::optional<std::size_t>{};
    CloseUnlessDone closing{this};
    for (;;) {
        if (!parser_->pending.empty()) {
            auto& pending = parser_->pending;
            const auto n = pending.size();
            out->append(pending, 0, std::min(keep, n));
            pending.clear();
            closing.done = true;
            co_return std::optional<std::size_t>(n);
        }
        if (parser_->is_done()) {
            closing.done = true;
            body_open_ = false;
            if (!parser_->keep_alive()) open_ = false;
            co_return std::optional<std::size_t>{};
        }
        // One read's worth straight into `out`; what is past `keep` is cut off again.
        const auto before = out->size();
        auto r = co_await pump(false, out, read_bytes);
        if (!r) {
            closing.done = true;
            co_return std::unexpected(r.error());
        }
        if (const auto got = out->size() - before; got > 0) {
            if (got > keep) out->resize(before + keep);
            closing.done = true;
            co_return std::optional<std::size_t>(got);
        }
    }
}

core::Task<Result<bool>> Http1Connection::append_body(std::string* out, std::size_t max) {
    if (!parser_) co_return false;
    CloseUnlessDone closing{this};
    for (;;) {
        if (!parser_->pending.empty()) {
            auto& pending = parser_->pending;
            const auto n = std::min(max, pending.size());
            out->append(pending, 0, n);
            pending.erase(0, n);
            closing.done = true;
            co_return true;
        }
        if (parser_->is_done()) {
            closing.done = true;
            body_open_ = false;
            if (!parser_->keep_alive()) open_ = false;
            co_return false;
        }
        const auto before = out->size();
        auto r = co_await pump(false, out, max);
        if (!r) {
            closing.done = true;
            co_return std::unexpected(r.error());
        }
        if (out->size() > before) {
            closing.done = true;
            co_return true;
        }
    }
}

Http1Head http1_head(const RequestHead& h) {
    Http1Head out;
    std::size_t size = h.method.size() + h.target.size() + 13;
    for (const auto& [n, v] : h.headers) size += n.size() + v.size() + 4;
    out.bytes.reserve(size);
    out.bytes.append(h.method).push_back(' ');
    out.bytes.append(h.target).append(" HTTP/1.1\r\n");
    for (const auto& [n, v] : h.headers)
        out.bytes.append(canonical_header_name(n)).append(": ").append(v).append("\r\n");
    out.bytes.append("\r\n");
    out.head_method = h.method == "HEAD";
    return out;
}

core::Task<Result<ConnResponse>> Connection::send_http1(std::shared_ptr<Connection>, std::shared_ptr<const Http1Head>,
                                                        SharedBytes) {
    co_return fail(ErrorKind::io, "not an HTTP/1.1 connection");
}

std::shared_ptr<Connection> make_http1_connection(std::unique_ptr<TransportStream> stream, std::string host) {
    return std::make_shared<Http1Connection>(std::move(stream), std::move(host));
}

EngineError exchange_error(EngineError described) {
    if (described.message.find("connection closed before message completed") != std::string::npos)
        return {"Server closed the connection without sending a response", ErrorKind::io};
    return described;
}

}  // namespace tavrel::engine::http::detail
