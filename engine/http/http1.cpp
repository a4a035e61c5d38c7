// The HTTP/1.1 client connection: requests written with title-cased header names, responses read
// by Beast's parser fed from our own buffer, so no byte is read past what a response needs and
// the connection can carry a second request (challenge rounds). The connection is driven by a task
// of its own on the socket's strand, held through a TaskGuard: the exchange and its body hand it
// one job at a time (send a request and read its head, read a piece of the body) and wait for its
// end. A body read goes straight into the reader's buffer, which the job points at.
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/runtime/chained_strand.hpp"
#include "core/runtime/channel.hpp"
#include "core/runtime/strand.hpp"
#include "core/runtime/task_guard.hpp"
#include "engine/http/connection.hpp"
#include "engine/http/tls_openssl.hpp"
#include "engine/http/transport_stream.hpp"

namespace tavrel::engine::http::detail {

namespace beast = boost::beast;

namespace {

constexpr std::size_t read_bytes = 256 * 1024;

// The chunk framing is held to the head's limits: a chunk-size line (size and extensions) and the
// trailer section (its fields and the empty line that ends it) at most `max_response_head_bytes`
// each, the trailer section at most `max_response_fields` fields.
constexpr std::string_view chunk_line_too_long = "chunk-size line is too long (the limit is 409600 bytes)";
constexpr std::string_view trailers_too_large = "trailer section is too large (the limit is 409600 bytes)";
constexpr std::string_view too_many_trailers = "too many trailer fields (the limit is 1000)";
static_assert(max_response_head_bytes == 409600 && max_response_fields == 1000);

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class ResponseParser final : public beast::http::basic_parser<false> {
public:
    RawResponseHead head;
    std::string pending;  // body bytes parsed and not yet handed out
    std::size_t fields = 0;
    // While set, body bytes go to `sink + sunk` instead of `pending`. The parser is then fed the
    // bytes at `sink` itself, so the body moves only past chunk framing (never forward).
    char* sink = nullptr;
    std::size_t sunk = 0;

    // Feeds `n` bytes at `data`; how many were taken. `ec` is the parser's refusal, or need_more.
    std::size_t feed(const char* data, std::size_t n, error_code& ec) {
        fed = data;
        trailer_start = nullptr;
        return put(asio::buffer(data, n), ec);
    }
    // After `feed` took `used` bytes from `data`: why the answer is refused, or none.
    std::optional<std::string> refusal(const error_code& ec, const char* data, std::size_t used) const {
        if (ec && ec != beast::http::error::need_more) return too_long ? std::string(*too_long) : ec.message();
        if (trailer_start && is_done() &&
            data + used - trailer_start > static_cast<std::ptrdiff_t>(max_response_head_bytes))
            return std::string(trailers_too_large);
        return std::nullopt;
    }

private:
    void on_request_impl(beast::http::verb, beast::string_view, beast::string_view, int, error_code& ec) override {
        ec = beast::http::error::bad_method;
    }
    void on_response_impl(int code, beast::string_view reason, int version, error_code&) override {
        head.status = static_cast<std::uint16_t>(code);
        // Room for a usual head's fields at once, instead of growing one, two, four, eight.
        head.headers.reserve(8);
        head.version = version == 10 ? HttpVersion::http10 : version == 11 ? HttpVersion::http11 : HttpVersion::other;
        if (std::string_view(reason) != standard_reason(head.status)) head.reason = std::string(reason);
    }
    void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value, error_code& ec) override {
        if (++fields > max_response_fields) {
            if (is_header_done()) too_long = too_many_trailers;
            ec = beast::http::error::header_limit;
            return;
        }
        if (!is_header_done()) head.headers.emplace_back(std::string(name), std::string(value));  // trailers go
    }
    void on_header_impl(error_code&) override { fields = 0; }  // the trailer section counts its own
    void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override {}
    std::size_t on_body_impl(beast::string_view s, error_code&) override { return take(s); }
    // `ext` points into the bytes fed, just past the chunk size: the line is measured back to its
    // start. The last chunk comes with its whole trailer section, which starts after its line.
    void on_chunk_header_impl(std::uint64_t size, beast::string_view ext, error_code& ec) override {
        const char* line = ext.data();
        while (line > fed && is_hex_digit(line[-1])) --line;
        if (static_cast<std::size_t>(ext.data() + ext.size() - line) > max_response_head_bytes) {
            too_long = chunk_line_too_long;
            ec = beast::http::error::bad_chunk_extension;
            return;
        }
        if (size == 0) trailer_start = ext.data() + ext.size() + 2;
    }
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

    const char* fed = nullptr;                 // where the bytes of the current `feed` start
    const char* trailer_start = nullptr;       // in those bytes, once the last chunk is in
    std::optional<std::string_view> too_long;  // what made the parser refuse, when it was a limit
};

// The chunk framing of a chunked body that waits for more bytes (`unparsed`, which body bytes
// never are): a chunk-size line without its end, or the last chunk's line and the start of the
// trailer section. Why it can never end within the limits, or none.
std::optional<std::string> unended_framing(std::string_view unparsed) {
    if (unparsed.starts_with("\r\n")) unparsed.remove_prefix(2);  // the end of the chunk before
    const auto eol = unparsed.find("\r\n");
    if (eol == std::string_view::npos) {
        if (unparsed.ends_with('\r')) unparsed.remove_suffix(1);
        if (unparsed.size() > max_response_head_bytes) return std::string(chunk_line_too_long);
        return std::nullopt;
    }
    // The section so far, without the byte at least that must still come.
    if (unparsed.size() - (eol + 2) >= max_response_head_bytes) return std::string(trailers_too_large);
    return std::nullopt;
}

// What the exchange asks of the connection's task, and what came of it. The job lives in the
// asking frame, which waits until the task is done with it.
struct Http1Job {
    enum class Kind { send, next_chunk, take_chunk, append };
    Kind kind = Kind::send;
    RequestHead head;
    const Http1Head* written = nullptr;  // the head written out already (send), instead of `head`
    SharedBytes body;
    std::string* out = nullptr;  // the reader's buffer (take_chunk, append)
    std::size_t limit = 0;       // keep (take_chunk) or max (append)
    std::optional<EngineError> error;
    RawResponseHead response;
    std::optional<std::string> chunk;
    std::optional<std::size_t> size;
    bool more = false;
};

// The connection: its socket, the parser and what was read and not yet parsed. While a job runs
// only the task touches them; the exchange looks at them only between jobs.
struct Http1State {
    Http1State(std::unique_ptr<TransportStream> s, std::string h) : stream(std::move(s)), host(std::move(h)) {}
    ~Http1State() {
        if (stream) stream->close();
    }

    std::unique_ptr<TransportStream> stream;
    std::string host;
    std::optional<ResponseParser> parser;  // made again in place for each response
    std::string buf;                       // bytes read and not yet parsed
    std::size_t buf_pos = 0;
    std::unique_ptr<char[]> rbuf = std::make_unique_for_overwrite<char[]>(read_bytes);
    // How far the sink's pages are mapped: its bytes below `prefaulted`, while its bytes are at
    // `mapped` (a larger buffer is new, mapped up to the bytes moved into it).
    const char* mapped = nullptr;
    std::size_t prefaulted = 0;
    std::atomic<bool> open{true};
    bool eof = false;
    bool body_open = false;   // the current response's body has not been read to its end
    bool normalized = false;  // the current response's head was checked for white space before colons

    std::mutex mu;
    Http1Job* job = nullptr;  // handed over and not yet done
    bool ended = false;       // the task is gone
    bool body_held = false;   // a body stream of a response is out: the task serves its reads
    // The asking frame stopped waiting: the job's reads and writes end at once.
    std::atomic<bool> abandoned{false};
    core::runtime::Doorbell job_bell;   // a job was handed over, or the connection is done
    core::runtime::Doorbell done_bell;  // the job is done, or the task ended

    // Maps the sink's pages from its bytes so far (`size`) up to `end` and on, a megabyte ahead
    // within its capacity, once in a while: a call for each read would walk the pages mapped
    // already again, and a read over TLS brings one record.
    void map_ahead(std::string& sink, std::size_t size, std::size_t end);
    // Feeds buffered bytes to the parser, reading more when it needs them, until the head is in
    // (`want_header`) or some body bytes are. With a sink and nothing buffered, the read goes
    // straight to the end of `*sink` (at most `sink_max` bytes) and the body is parsed there.
    core::Task<Result<void>> pump(bool want_header, std::string* sink = nullptr, std::size_t sink_max = 0);
    // Writes the request and reads its final response head (1xx answers are skipped) into the job.
    core::Task<void> exchange(Http1Job* job);
    // The next chunk of the current response's body, or none at its end.
    core::Task<Result<std::optional<std::string>>> next_body_chunk();
    // The same when it is at hand (`Http1Connection::at_hand`): taken without a read.
    std::optional<std::string> chunk_at_hand();
    // The next chunk (one read's worth) appended to `*out`, its first `keep` bytes kept; its size.
    core::Task<Result<std::optional<std::size_t>>> take_body_chunk(std::string* out, std::size_t keep);
    core::Task<Result<bool>> append_body(std::string* out, std::size_t max);
    // A job's run: a send is the exchange itself, the body's jobs go through `run_body_job`.
    core::Task<void> run(Http1Job* job);
    core::Task<void> run_body_job(Http1Job* job);

    // Ends the connection for good. A job still handed over is left as it is (the asking frame
    // answers "channel closed" for it): at a runtime's teardown its frame may be gone already.
    void end() {
        {
            std::lock_guard lock(mu);
            ended = true;
            open = false;
            if (stream) stream->close();
        }
        done_bell.ring();
    }
    bool stopped() const { return abandoned.load(std::memory_order_acquire); }
};

// Runs until the connection can carry nothing more or the guard is released. Whatever ended it is
// not reported further: a job in flight learns of it through its own result.
core::Task<void> drive_http1(std::shared_ptr<Http1State> st) {
    struct Finally {
        Http1State* st;
        ~Finally() { st->end(); }
    } finally{st.get()};
    for (;;) {
        Http1Job* job = nullptr;
        {
            std::lock_guard lock(st->mu);
            job = st->job;
            if (!job && !st->open && !st->body_held) co_return;
        }
        if (!job) {
            if (!co_await st->job_bell.wait()) co_return;
            continue;
        }
        co_await st->run(job);
        {
            std::lock_guard lock(st->mu);
            st->job = nullptr;
        }
        st->done_bell.ring();
    }
}

// The task runs on the strand of the connection's socket, which is the exchange's own, so a job
// hand-over is a wake-up on one thread; a socket without a strand gets a fresh one.
asio::any_io_executor task_executor(const asio::any_io_executor& ex) {
    using io_executor = asio::io_context::executor_type;
    if (ex.target<asio::strand<io_executor>>() ||
        ex.target<asio::strand<core::runtime::chained_detail::chained_io_executor>>())
        return ex;
    return core::runtime::fresh_strand(ex);
}

class Http1Connection final : public Connection {
public:
    Http1Connection(std::shared_ptr<Http1State> st, asio::any_io_executor ex)
        : st_(std::move(st)), ex_(std::move(ex)), task_(core::TaskGuard::start(ex_, drive_http1(st_))) {}
    ~Http1Connection() override { task_.release(); }

    core::Task<Result<ConnResponse>> send(std::shared_ptr<Connection> self, RequestHead head,
                                          SharedBytes body) override;
    core::Task<Result<ConnResponse>> send_written(std::shared_ptr<Connection> self, const Http1Head* head,
                                                  SharedBytes body) override;
    bool is_open() const override {
        std::lock_guard lock(st_->mu);
        return !st_->ended && st_->open;
    }
    bool ready() override;

    // A send's job, kept in this frame while the task works on it.
    core::Task<Result<ConnResponse>> send_job(std::shared_ptr<Connection> self, Http1Job job);

    // Hands `job` to the task and waits until it is done with it. A stop of the waiting frame
    // aborts the job's reads and writes and still waits for the task to let go of the job (and of
    // the reader's buffer it points at); the connection is then out of step and carries nothing more.
    core::Task<Result<void>> run(Http1Job* job);
    // Whether the next body piece is at hand without a read: bytes parsed along with earlier
    // ones, or the end. The asker then takes it itself; the task is idle between jobs.
    bool at_hand() const {
        std::lock_guard lock(st_->mu);
        return st_->parser && !st_->job && (!st_->parser->pending.empty() || st_->parser->is_done());
    }
    Http1State& state() { return *st_; }
    // The body stream of the current response let go: unless its body was read to the end, the
    // connection can carry no further request, and the task ends. While it can, the task goes on
    // waiting for the next job and is not woken.
    void body_released() {
        bool ends = false;
        {
            std::lock_guard lock(st_->mu);
            if (st_->body_open) st_->open = false;
            st_->body_held = false;
            ends = !st_->open;
        }
        if (ends) st_->job_bell.ring();
    }

private:
    std::shared_ptr<Http1State> st_;
    asio::any_io_executor ex_;
    core::TaskGuard task_;
};

class Http1Body final : public BodyStream {
public:
    explicit Http1Body(std::shared_ptr<Http1Connection> c) : conn_(std::move(c)) {}
    ~Http1Body() override { conn_->body_released(); }
    Http1Body(const Http1Body&) = delete;
    Http1Body& operator=(const Http1Body&) = delete;
    core::Task<Result<std::optional<std::string>>> next_chunk() override;
    core::Task<Result<std::optional<std::size_t>>> take_chunk(std::string* out, std::size_t keep) override;
    core::Task<Result<bool>> append_to(std::string* out, std::size_t max) override;

private:
    // Hands one body job to the connection's task; the job's own error comes back as the error.
    core::Task<Result<void>> run_job(Http1Job* job);

    std::shared_ptr<Http1Connection> conn_;  // keeps the connection and its task
};

// Servers that write white space between a header name and its colon are read as if it were not
// there. Works on the head at the start of `head`, once its blank line is in: gives the size the
// head came in, its blank line counted; 0 until then.
std::size_t normalize_head(std::string& buf, std::size_t pos) {
    const std::string_view view(buf.data() + pos, buf.size() - pos);
    auto end = view.find("\r\n\r\n");
    std::size_t size = end + 4;
    if (end == std::string_view::npos) end = view.find("\n\n"), size = end + 2;
    if (end == std::string_view::npos) return 0;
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
    return size;
}

std::string serialize_head(const RequestHead& h, std::size_t body_size) {
    std::string out;
    out.reserve(256 + body_size);
    out.append(h.method).push_back(' ');
    out.append(h.target).append(" HTTP/1.1\r\n");
    for (const auto& [n, v] : h.headers) out.append(canonical_header_name(n)).append(": ").append(v).append("\r\n");
    out.append("\r\n");
    return out;
}

}  // namespace

void Http1State::map_ahead(std::string& sink, std::size_t size, std::size_t end) {
    constexpr std::size_t ahead = 1 << 20;
    if (mapped != sink.data()) mapped = sink.data(), prefaulted = size;
    if (prefaulted >= end) return;
    const auto from = std::max(size, prefaulted);
    const auto to = std::min(sink.capacity(), std::max(end, size + ahead));
    if (to > from) prefault(sink.data() + from, to - from);
    prefaulted = to;
}

core::Task<Result<void>> Http1State::pump(bool want_header, std::string* sink, std::size_t sink_max) {
    for (;;) {
        if (want_header && !normalized) {
            // The whole head is held to the limit, however its bytes arrive.
            const std::size_t head_size = normalize_head(buf, buf_pos);
            normalized = head_size > 0;
            if ((normalized ? head_size : buf.size() - buf_pos) > max_response_head_bytes) {
                open = false;
                co_return std::unexpected(describe_client_error({ClientFailure::parse, {"message head is too large"}}));
            }
        }
        if (buf_pos < buf.size() && (!want_header || normalized || eof)) {
            error_code ec;
            const char* data = buf.data() + buf_pos;
            const auto used = parser->feed(data, buf.size() - buf_pos, ec);
            if (auto why = parser->refusal(ec, data, used)) {
                open = false;
                co_return std::unexpected(describe_client_error({ClientFailure::parse, {std::string(*why)}}));
            }
            buf_pos += used;
            if (buf_pos == buf.size()) buf.clear(), buf_pos = 0;
            if (!ec || used > 0) {
                if (want_header ? parser->is_header_done() : (!parser->pending.empty() || parser->is_done()))
                    co_return Result<void>{};
                if (!ec) continue;
            }
        }
        if (parser->is_done()) co_return Result<void>{};
        if (parser->is_header_done() && parser->chunked() && buf_pos < buf.size()) {
            if (auto why = unended_framing(std::string_view(buf).substr(buf_pos))) {
                open = false;
                co_return std::unexpected(describe_client_error({ClientFailure::parse, {std::string(*why)}}));
            }
        }
        if (eof) {
            open = false;
            if (!parser->is_header_done())
                co_return std::unexpected(describe_client_error({ClientFailure::incomplete_message, {}}));
            error_code ec;
            parser->put_eof(ec);
            if (ec) co_return std::unexpected(describe_client_error({ClientFailure::incomplete_message, {}}));
            co_return Result<void>{};
        }
        if (buf_pos > 0) buf.erase(0, buf_pos), buf_pos = 0;
        // Body bytes with nothing buffered are parsed where they land: at the end of the sink when
        // there is one (only chunk framing is then moved out), else in the read buffer.
        const bool direct = buf.empty() && !want_header;
        const bool into_sink = direct && sink != nullptr;
        const auto base = into_sink ? sink->size() : 0;
        auto room = read_bytes;
        char* dst = rbuf.get();
        if (into_sink) {
            room = std::min(sink_max, read_bytes);
            // Within the body buffer's present capacity while it has room, so a read does not regrow it.
            if (sink->capacity() > base) room = std::min(room, sink->capacity() - base);
            else reserve_body(*sink, room, SIZE_MAX);
            // Room for the read without filling it first: the read overwrites it, the rest is cut.
            sink->resize_and_overwrite(base + room, [](char*, std::size_t size) { return size; });
            dst = sink->data() + base;
            map_ahead(*sink, base, base + room);
        }
        if (stopped()) {
            if (into_sink) sink->resize(base);
            open = false;
            co_return std::unexpected(cancelled_error());
        }
        auto [ec, n] = co_await stream->read_some(asio::buffer(dst, room), std::nullopt);
        if (n > 0 && !ec && direct) {
            parser->sink = into_sink ? dst : nullptr;
            parser->sunk = 0;
            error_code pec;
            const auto used = parser->feed(dst, n, pec);
            const auto why = parser->refusal(pec, dst, used);
            buf.assign(dst + used, n - used);
            const auto got = parser->sunk;
            parser->sink = nullptr;
            if (into_sink) sink->resize(base + got);
            if (why) {
                open = false;
                co_return std::unexpected(describe_client_error({ClientFailure::parse, {std::string(*why)}}));
            }
            if (got > 0 || !parser->pending.empty() || parser->is_done()) co_return Result<void>{};
            continue;
        }
        buf.append(dst, n);
        if (into_sink) sink->resize(base);
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
            eof = true;
            continue;
        }
        if (ec) {
            open = false;
            if (auto tls = tls_session_error(stream->ssl(), ec, host)) co_return std::unexpected(std::move(*tls));
            co_return std::unexpected(describe_client_error(
                {want_header ? ClientFailure::connection : ClientFailure::body_read, {ec.message()}}));
        }
    }
}

core::Task<void> Http1State::exchange(Http1Job* job) {
    const std::string_view body_bytes = job->body ? std::string_view(*job->body) : std::string_view{};
    // Small bodies go out with the head in one write; a head written out already goes as it is.
    std::string joined;
    std::string_view wire;
    if (job->written && (body_bytes.empty() || body_bytes.size() > 64 * 1024)) {
        wire = job->written->bytes;
    } else {
        if (job->written) {
            joined.reserve(job->written->bytes.size() + body_bytes.size());
            joined.append(job->written->bytes);
        } else {
            joined = serialize_head(job->head, body_bytes.size());
        }
        if (body_bytes.size() <= 64 * 1024) joined.append(body_bytes);
        wire = joined;
    }
    if (stopped()) {
        job->error = cancelled_error();
        co_return;
    }
    if (auto ec = co_await stream->write_all(asio::buffer(wire), std::nullopt)) {
        open = false;
        job->error = describe_client_error({ClientFailure::body_write, {ec.message()}});
        co_return;
    }
    if (body_bytes.size() > 64 * 1024) {
        if (stopped()) {
            job->error = cancelled_error();
            co_return;
        }
        if (auto ec = co_await stream->write_all(asio::buffer(body_bytes), std::nullopt)) {
            open = false;
            job->error = describe_client_error({ClientFailure::body_write, {ec.message()}});
            co_return;
        }
    }
    for (;;) {
        parser.emplace();
        mapped = nullptr;
        parser->header_limit(static_cast<std::uint32_t>(max_response_head_bytes));
        parser->body_limit(boost::none);
        parser->eager(true);
        normalized = false;
        if (job->written ? job->written->head_method : job->head.method == "HEAD") parser->skip(true);
        auto r = co_await pump(true);
        if (!r) {
            if (r.error().kind == ErrorKind::io && !r.error().message.starts_with("connection error"))
                r.error().message = describe_client_error({ClientFailure::incomplete_message, {}}).message;
            job->error = std::move(r.error());
            co_return;
        }
        const auto status = parser->head.status;
        if (status >= 100 && status < 200 && status != 101) continue;  // interim answers
        break;
    }
    job->response = std::move(parser->head);  // the parser reads only the body from here on
    body_open = !parser->is_done();
    if (!body_open && !parser->keep_alive()) open = false;
    std::lock_guard lock(mu);
    body_held = true;  // the asking frame makes the body stream
}

// Not a coroutine of its own: a send's job runs in the exchange's frame alone.
core::Task<void> Http1State::run(Http1Job* job) {
    if (job->kind == Http1Job::Kind::send) return exchange(job);
    return run_body_job(job);
}

core::Task<void> Http1State::run_body_job(Http1Job* job) {
    switch (job->kind) {
        case Http1Job::Kind::send: break;  // `run` takes it
        case Http1Job::Kind::next_chunk: {
            auto r = co_await next_body_chunk();
            if (r) job->chunk = std::move(*r);
            else job->error = std::move(r.error());
            break;
        }
        case Http1Job::Kind::take_chunk: {
            auto r = co_await take_body_chunk(job->out, job->limit);
            if (r) job->size = *r;
            else job->error = std::move(r.error());
            break;
        }
        case Http1Job::Kind::append: {
            auto r = co_await append_body(job->out, job->limit);
            if (r) job->more = *r;
            else job->error = std::move(r.error());
            break;
        }
    }
}

core::Task<Result<void>> Http1Connection::run(Http1Job* job) {
    {
        std::lock_guard lock(st_->mu);
        if (st_->ended) co_return std::unexpected(describe_client_error({ClientFailure::channel_closed, {}}));
        st_->job = job;
        st_->abandoned.store(false, std::memory_order_release);
    }
    st_->job_bell.ring();
    bool stopped = false;
    bool lost = false;
    for (;;) {
        const bool rung = co_await st_->done_bell.wait();
        {
            std::lock_guard lock(st_->mu);
            if (st_->job != job) break;
            if (st_->ended) {
                st_->job = nullptr;
                lost = true;
                break;
            }
        }
        if (!rung) {
            if (!stopped) {
                stopped = true;
                st_->abandoned.store(true, std::memory_order_release);
                // On the task's strand, where its reads and writes run: one under way is aborted,
                // and the task starts none after it.
                asio::post(ex_, [st = st_] {
                    std::lock_guard lock(st->mu);
                    if (st->ended || !st->stream) return;
                    error_code ignored;
                    st->stream->socket().cancel(ignored);
                });
            }
            co_await asio::this_coro::reset_cancellation_state();
        }
    }
    if (stopped) {
        st_->open = false;
        co_return std::unexpected(cancelled_error());
    }
    if (lost) co_return std::unexpected(describe_client_error({ClientFailure::channel_closed, {}}));
    co_return Result<void>{};
}

core::Task<Result<ConnResponse>> Http1Connection::send(std::shared_ptr<Connection> self, RequestHead head,
                                                       SharedBytes body) {
    Http1Job job;
    job.kind = Http1Job::Kind::send;
    job.head = std::move(head);
    job.body = std::move(body);
    return send_job(std::move(self), std::move(job));
}

core::Task<Result<ConnResponse>> Http1Connection::send_written(std::shared_ptr<Connection> self, const Http1Head* head,
                                                               SharedBytes body) {
    Http1Job job;
    job.kind = Http1Job::Kind::send;
    job.written = head;
    job.body = std::move(body);
    return send_job(std::move(self), std::move(job));
}

core::Task<Result<ConnResponse>> Http1Connection::send_job(std::shared_ptr<Connection> self, Http1Job job) {
    if (!is_open()) co_return std::unexpected(describe_client_error({ClientFailure::channel_closed, {}}));
    auto r = co_await run(&job);
    if (!r) co_return std::unexpected(std::move(r.error()));
    if (job.error) co_return std::unexpected(std::move(*job.error));
    ConnResponse out;
    out.head = std::move(job.response);
    out.body = std::make_unique<Http1Body>(std::static_pointer_cast<Http1Connection>(std::move(self)));
    co_return out;
}

core::Task<Result<std::optional<std::string>>> Http1Body::next_chunk() {
    if (conn_->at_hand()) co_return conn_->state().chunk_at_hand();
    Http1Job job;
    job.kind = Http1Job::Kind::next_chunk;
    auto r = co_await run_job(&job);
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return std::move(job.chunk);
}

core::Task<Result<void>> Http1Body::run_job(Http1Job* job) {
    auto r = co_await conn_->run(job);
    if (!r) co_return std::unexpected(std::move(r.error()));
    if (job->error) co_return std::unexpected(std::move(*job->error));
    co_return Result<void>{};
}

core::Task<Result<std::optional<std::size_t>>> Http1Body::take_chunk(std::string* out, std::size_t keep) {
    if (conn_->at_hand()) {
        auto r = co_await conn_->state().take_body_chunk(out, keep);
        co_return r;
    }
    Http1Job job;
    job.kind = Http1Job::Kind::take_chunk;
    job.out = out;
    job.limit = keep;
    auto r = co_await run_job(&job);
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return job.size;
}

core::Task<Result<bool>> Http1Body::append_to(std::string* out, std::size_t max) {
    if (conn_->at_hand()) {
        auto r = co_await conn_->state().append_body(out, max);
        co_return r;
    }
    Http1Job job;
    job.kind = Http1Job::Kind::append;
    job.out = out;
    job.limit = max;
    auto r = co_await run_job(&job);
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return job.more;
}

bool Http1Connection::ready() {
    std::lock_guard lock(st_->mu);
    if (st_->ended || !st_->open || !st_->stream) return false;
    // Bytes left over from the last answer: the connection is out of step.
    if (st_->buf_pos < st_->buf.size()) return st_->open = false;
    char byte = 0;
    const auto n = ::recv(st_->stream->socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    // The server's end of the connection (0), an error, or bytes nobody asked for; over TLS the
    // bytes may be a record the server sends unasked (a session ticket), which a send reads past.
    if (n > 0 && st_->stream->ssl() != nullptr) return true;
    return st_->open = false;
}

core::Task<Result<std::optional<std::string>>> Http1State::next_body_chunk() {
    if (!parser) co_return std::optional<std::string>{};
    if (parser->pending.empty() && !parser->is_done()) {
        auto r = co_await pump(false);
        if (!r) co_return std::unexpected(r.error());
    }
    co_return chunk_at_hand();
}

std::optional<std::string> Http1State::chunk_at_hand() {
    if (!parser->pending.empty()) {
        std::string chunk;
        chunk.swap(parser->pending);
        return chunk;
    }
    body_open = false;
    if (!parser->keep_alive()) open = false;
    return std::nullopt;
}

core::Task<Result<std::optional<std::size_t>>> Http1State::take_body_chunk(std::string* out, std::size_t keep) {
    if (!parser) co_return std::optional<std::size_t>{};
    for (;;) {
        if (!parser->pending.empty()) {
            auto& pending = parser->pending;
            const auto n = pending.size();
            reserve_body(*out, std::min(keep, n), keep);
            out->append(pending, 0, std::min(keep, n));
            pending.clear();
            co_return std::optional<std::size_t>(n);
        }
        if (parser->is_done()) {
            body_open = false;
            if (!parser->keep_alive()) open = false;
            co_return std::optional<std::size_t>{};
        }
        // One read's worth straight into `out`; what is past `keep` is cut off again.
        const auto before = out->size();
        // Room for the read that may cross the limit, so reads near it do not regrow the buffer.
        reserve_body(*out, read_bytes, keep + std::min(read_bytes, SIZE_MAX - keep));
        auto r = co_await pump(false, out, read_bytes);
        if (!r) co_return std::unexpected(r.error());
        if (const auto got = out->size() - before; got > 0) {
            if (got > keep) out->resize(before + keep);
            co_return std::optional<std::size_t>(got);
        }
    }
}

core::Task<Result<bool>> Http1State::append_body(std::string* out, std::size_t max) {
    if (!parser) co_return false;
    for (;;) {
        if (!parser->pending.empty()) {
            auto& pending = parser->pending;
            const auto n = std::min(max, pending.size());
            out->append(pending, 0, n);
            pending.erase(0, n);
            co_return true;
        }
        if (parser->is_done()) {
            body_open = false;
            if (!parser->keep_alive()) open = false;
            co_return false;
        }
        const auto before = out->size();
        auto r = co_await pump(false, out, max);
        if (!r) co_return std::unexpected(r.error());
        if (out->size() > before) co_return true;
    }
}

Http1Head http1_head(const RequestHead& head) { return {serialize_head(head, 0), head.method == "HEAD"}; }

core::Task<Result<ConnResponse>> Connection::send_written(std::shared_ptr<Connection>, const Http1Head*, SharedBytes) {
    co_return fail(ErrorKind::invalid_request, "A head written out for HTTP/1.1 needs an HTTP/1.1 connection");
}

std::shared_ptr<Connection> make_http1_connection(std::unique_ptr<TransportStream> stream, std::string host) {
    auto ex = task_executor(stream->socket().get_executor());
    auto st = std::make_shared<Http1State>(std::move(stream), std::move(host));
    return std::make_shared<Http1Connection>(std::move(st), std::move(ex));
}

EngineError exchange_error(EngineError described) {
    if (described.message.find("connection closed before message completed") != std::string::npos)
        return {"Server closed the connection without sending a response", ErrorKind::io};
    return described;
}

}  // namespace tavrel::engine::http::detail
