#include "engine/pool/plain_http1.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/runtime/frame_cache.hpp"
#include "engine/http/response.hpp"
#include "engine/http/transport_stream.hpp"
#include "engine/pool/plain_head.hpp"

// A connection's send and body read take their frames from their loop's own lists.
TAVREL_REUSED_FRAMES(tavrel::engine::pool::PlainHttp1&);

namespace tavrel::engine::pool {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

// A read asks for at least this much room; the buffer starts at four times as much.
constexpr std::size_t read_room = 16 * 1024;

// The unparsed bytes of a head, or of a chunked body's framing, may not pass the head's limit.
constexpr std::size_t most_unparsed = http::detail::max_response_head_bytes;

// Servers that write white space between a header name and its colon are read as if it were not
// there. `head` ends with the blank line that ends the head; the result is never longer.
std::string normalized_head(std::string_view head) {
    std::string out;
    out.reserve(head.size());
    std::size_t line_start = 0;
    bool first = true;
    while (line_start < head.size()) {
        auto line_end = head.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = head.size();
        const auto line = head.substr(line_start, line_end - line_start);
        const auto colon = line.find(':');
        if (!first && colon != std::string_view::npos && !line.empty() && line[0] != ' ' && line[0] != '\t') {
            auto name_end = colon;
            while (name_end > 0 && (line[name_end - 1] == ' ' || line[name_end - 1] == '\t')) --name_end;
            out.append(line.substr(0, name_end)).append(line.substr(colon));
        } else {
            out.append(line);
        }
        first = false;
        if (line_end < head.size()) out.push_back('\n');
        line_start = line_end + 1;
    }
    return out;
}

// Where the head at the start of `bytes` ends (just past its first blank line, whichever line end
// the line before it has), or none yet.
std::optional<std::size_t> head_end(std::string_view bytes) {
    const auto crlf = bytes.find("\n\r\n");
    const auto lf = bytes.substr(0, crlf).find("\n\n");
    if (lf != std::string_view::npos) return lf + 2;
    if (crlf != std::string_view::npos) return crlf + 3;
    return std::nullopt;
}

// A space or tab just before a colon, within the header lines of `head`.
bool has_space_before_colon(std::string_view head) {
    for (auto at = head.find(':'); at != std::string_view::npos; at = head.find(':', at + 1))
        if (at > 0 && (head[at - 1] == ' ' || head[at - 1] == '\t')) return true;
    return false;
}

http::EngineError invalid(std::string_view why) {
    return http::describe_client_error({http::ClientFailure::parse, {std::string(why)}});
}

}  // namespace

// Beast's parser with callbacks that fill the connection's reused rows and count the body.
class ResponseFeed final : public beast::http::basic_parser<false> {
public:
    explicit ResponseFeed(PlainHttp1* c) : c_(c) {}

private:
    void on_request_impl(beast::http::verb, beast::string_view, beast::string_view, int, error_code& ec) override {
        ec = beast::http::error::bad_method;
    }
    void on_response_impl(int code, beast::string_view reason, int, error_code&) override {
        c_->status_ = static_cast<std::uint16_t>(code);
        if (std::string_view(reason) != http::standard_reason(c_->status_)) c_->reason_.emplace(reason);
        else c_->reason_.reset();
        c_->fields_ = 0;
    }
    void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value, error_code& ec) override {
        if (++fields_ > http::detail::max_response_fields) {
            ec = beast::http::error::header_limit;
            return;
        }
        if (is_header_done()) return;  // trailers go
        auto& rows = c_->headers_;
        if (c_->fields_ < rows.size()) {
            rows[c_->fields_].name.assign(name.data(), name.size());
            rows[c_->fields_].value.assign(value.data(), value.size());
        } else {
            rows.emplace_back(std::string(name), std::string(value));
        }
        ++c_->fields_;
    }
    void on_header_impl(error_code&) override {
        fields_ = 0;  // the trailer section counts its own
        c_->headers_.resize(c_->fields_);
    }
    void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override {}
    std::size_t on_body_impl(beast::string_view s, error_code&) override { return take(s); }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view s, error_code&) override { return take(s); }
    void on_finish_impl(error_code&) override {}
    std::size_t take(beast::string_view s) {
        c_->body_bytes_ += s.size();
        if (c_->kept_ && c_->kept_->size() < c_->keep_)
            c_->kept_->append(s.data(), std::min(c_->keep_ - c_->kept_->size(), s.size()));
        return s.size();
    }

    PlainHttp1* c_;
    std::size_t fields_ = 0;
};

// The parser of the current answer, made again in place for each one.
class PlainHttp1::Parser {
public:
    std::optional<ResponseFeed> feed;
};

PlainHttp1::PlainHttp1(std::unique_ptr<http::TransportStream> stream)
    : stream_(std::move(stream)), parser_(std::make_unique<Parser>()), buf_(4 * read_room) {
    error_code ec;
    stream_->socket().non_blocking(true, ec);
    direct_writes_ = !ec;
}

PlainHttp1::~PlainHttp1() {
    if (stream_) stream_->close();
}

bool PlainHttp1::ready() {
    if (!open_ || !stream_) return false;
    // Bytes left over from the last answer: the connection is out of step.
    if (begin_ < end_) return open_ = false;
    char byte = 0;
    const auto n = ::recv(stream_->socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    // The server's end of the connection (0), an error, or bytes nobody asked for.
    return open_ = false;
}

asio::mutable_buffer PlainHttp1::read_room_left() {
    if (begin_ == end_) begin_ = end_ = 0;
    if (buf_.size() - end_ < read_room) {
        if (begin_ > 0) {
            std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (buf_.size() - end_ < read_room) buf_.resize(buf_.size() * 2);
    }
    return asio::buffer(buf_.data() + end_, buf_.size() - end_);
}

std::optional<http::EngineError> PlainHttp1::took(error_code ec, std::size_t n, bool in_head, bool& eof) {
    end_ += n;
    if (ec == asio::error::eof) {
        eof = true;
        return std::nullopt;
    }
    if (!ec) return std::nullopt;
    open_ = false;
    if (ec == asio::error::operation_aborted) return http::cancelled_error();
    return http::describe_client_error(
        {in_head ? http::ClientFailure::connection : http::ClientFailure::body_read, {ec.message()}});
}

bool PlainHttp1::read_plain_head(std::string_view head) {
    const auto read = pool::read_plain_head(head, headers_, http::detail::max_response_fields);
    plain_ = read.has_value();
    if (!plain_) return false;
    fields_ = headers_.size();
    status_ = read->status;
    if (read->reason != http::standard_reason(read->status)) reason_.emplace(read->reason);
    else reason_.reset();
    plain_keep_alive_ = read->keep_alive;
    body_left_ = read->content_length;
    return true;
}

void PlainHttp1::take_plain_body() {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, end_ - begin_));
    if (n == 0) return;
    body_bytes_ += n;
    if (kept_ && kept_->size() < keep_) kept_->append(buf_.data() + begin_, std::min(keep_ - kept_->size(), n));
    begin_ += n;
    body_left_ -= n;
}

bool PlainHttp1::answer_done() const { return plain_ ? body_left_ == 0 : parser_->feed->is_done(); }

bool PlainHttp1::answer_keeps_alive() const { return plain_ ? plain_keep_alive_ : parser_->feed->keep_alive(); }

std::optional<http::EngineError> PlainHttp1::feed() {
    auto& p = *parser_->feed;
    error_code ec;
    const auto used = p.put(asio::buffer(buf_.data() + begin_, end_ - begin_), ec);
    begin_ += used;
    if (ec && ec != beast::http::error::need_more) {
        open_ = false;
        return invalid(ec.message());
    }
    return std::nullopt;
}

core::Task<http::Result<void>> PlainHttp1::send(const http::detail::Http1Head& head, const http::SharedBytes& body,
                                                std::string* kept, std::size_t keep) {
    if (!open_) co_return std::unexpected(http::describe_client_error({http::ClientFailure::channel_closed, {}}));
    const std::string_view body_bytes = body ? std::string_view(*body) : std::string_view{};
    // Small bodies go out with the head in one write.
    std::string_view wire = head.bytes;
    if (!body_bytes.empty() && body_bytes.size() <= 64 * 1024) {
        joined_.assign(head.bytes).append(body_bytes);
        wire = joined_;
    }
    // The head (with a small body), then a large body; no frame of their own. Each goes straight
    // onto the socket as far as its send buffer takes it (all of a head, as a rule), and only what
    // is left is awaited.
    auto& socket = stream_->socket();
    for (auto bytes : {wire, body_bytes.size() > 64 * 1024 ? body_bytes : std::string_view{}}) {
        if (bytes.empty()) continue;
        error_code ec;
        if (direct_writes_) {
            bytes.remove_prefix(socket.write_some(asio::buffer(bytes), ec));
            if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
            if (!ec && bytes.empty()) continue;
        }
        if (!ec) {
            auto [written_ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), http::use_tuple);
            ec = written_ec;
        }
        if (!ec) continue;
        open_ = false;
        if (ec == asio::error::operation_aborted) co_return std::unexpected(http::cancelled_error());
        co_return std::unexpected(http::describe_client_error({http::ClientFailure::body_write, {ec.message()}}));
    }

    kept_ = kept;
    keep_ = keep;
    body_bytes_ = 0;
    bool eof = false;
    for (;;) {
        // The head is read once its blank line is in, with white space before colons taken out.
        std::optional<std::size_t> head_size;
        plain_ = false;
        for (;;) {
            const std::string_view unparsed(buf_.data() + begin_, end_ - begin_);
            const auto at = head_end(unparsed);
            // The whole head is held to the limit, however its bytes arrive.
            if ((at ? *at : unparsed.size()) > most_unparsed) {
                open_ = false;
                co_return std::unexpected(invalid("message head is too large"));
            }
            if (at) {
                head_size = at;
                // The usual answer costs no parser: its head is read where it lies (a head of the
                // plain form has no white space before a colon to take out).
                if (!head.head_method && read_plain_head(unparsed.substr(0, *at))) break;
                if (has_space_before_colon(unparsed.substr(0, *at))) {
                    const auto fixed = normalized_head(unparsed.substr(0, *at));
                    begin_ += *at - fixed.size();
                    std::memcpy(buf_.data() + begin_, fixed.data(), fixed.size());
                    head_size = fixed.size();
                }
                break;
            }
            if (eof) break;
            auto [ec, n] = co_await stream_->socket().async_read_some(read_room_left(), http::use_tuple);
            if (auto e = took(ec, n, true, eof)) co_return std::unexpected(std::move(*e));
        }
        if (plain_) {
            begin_ += *head_size;
            take_plain_body();
            break;
        }
        auto& p = parser_->feed.emplace(this);
        p.header_limit(static_cast<std::uint32_t>(most_unparsed));
        p.body_limit(boost::none);
        p.eager(true);
        if (head.head_method) p.skip(true);
        if (begin_ < end_)
            if (auto e = feed()) co_return std::unexpected(std::move(*e));
        if (!p.is_header_done()) {
            open_ = false;
            co_return std::unexpected(http::describe_client_error({http::ClientFailure::incomplete_message, {}}));
        }
        if (status_ >= 100 && status_ < 200 && status_ != 101) continue;  // interim answers
        break;
    }
    co_return http::Result<void>{};
}

std::optional<http::Result<void>> PlainHttp1::body_finished() {
    if (!answer_done()) return std::nullopt;
    end_body();
    return http::Result<void>{};
}

void PlainHttp1::end_body() {
    kept_ = nullptr;
    if (!answer_keeps_alive()) open_ = false;
}

core::Task<http::Result<void>> PlainHttp1::finish_body() {
    bool eof = false;
    while (plain_ && body_left_ > 0) {
        if (eof) {
            open_ = false;
            co_return std::unexpected(http::describe_client_error({http::ClientFailure::incomplete_message, {}}));
        }
        auto [ec, n] = co_await stream_->socket().async_read_some(read_room_left(), http::use_tuple);
        if (auto e = took(ec, n, false, eof)) co_return std::unexpected(std::move(*e));
        take_plain_body();
    }
    if (plain_) {
        end_body();
        co_return http::Result<void>{};
    }
    auto& p = *parser_->feed;
    while (!p.is_done()) {
        if (eof) {
            open_ = false;
            error_code ec;
            p.put_eof(ec);
            if (ec)
                co_return std::unexpected(http::describe_client_error({http::ClientFailure::incomplete_message, {}}));
            break;
        }
        // What is left unparsed here is framing: a chunk-size line or trailers not yet ended.
        if (end_ - begin_ > most_unparsed) {
            open_ = false;
            co_return std::unexpected(invalid("chunk framing is too large (the limit is 409600 bytes)"));
        }
        auto [ec, n] = co_await stream_->socket().async_read_some(read_room_left(), http::use_tuple);
        if (auto e = took(ec, n, false, eof)) co_return std::unexpected(std::move(*e));
        if (begin_ < end_)
            if (auto e = feed()) co_return std::unexpected(std::move(*e));
    }
    end_body();
    co_return http::Result<void>{};
}

}  // namespace tavrel::engine::pool
