#include "servers/http/serve.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include <array>
#include <functional>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "servers/core/limits.hpp"
#include "servers/core/tls_impl.hpp"
#include "servers/http/h2_session.hpp"
#include "servers/http/websocket_impl.hpp"
#include "servers/http/wire.hpp"

namespace tavrel::servers::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using namespace asio::experimental::awaitable_operators;

std::string peer_text(const asio::ip::tcp::endpoint& ep) {
    // An IPv4 client of a listener on both families has an IPv6 address: it stays one.
    if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
    return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

namespace {

constexpr std::string_view h2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// The request body of an HTTP/1.1 request, read through the connection's parser.
template <class Stream>
class Http1Body final : public RequestBodySource {
public:
    Http1Body(std::shared_ptr<Wire<Stream>> wire, std::shared_ptr<bhttp::request_parser<bhttp::string_body>> parser,
              bool expect_continue)
        : wire_(std::move(wire)), parser_(std::move(parser)), expect_continue_(expect_continue) {}

    core::Task<BodyRead> read_all(std::uint64_t limit, std::chrono::steady_clock::duration wait) override {
        BodyRead out;
        // The parser checks a declared length against its limit only while reading the head, which
        // is over by now: check it here, or a client could announce and send any size.
        if (const auto declared = parser_->content_length(); declared && *declared > limit)
            co_return BodyRead::ended(BodyRead::Outcome::too_large);
        parser_->body_limit(limit);
        parser_->eager(true);
        const auto deadline = std::chrono::steady_clock::now() + wait;
        if (!parser_->is_done() && expect_continue_) {
            expect_continue_ = false;
            static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
            auto [ec, n] =
                co_await asio::async_write(wire_->stream, asio::buffer(go_on.data(), go_on.size()), use_tuple);
            if (ec) {
                co_return BodyRead::ended(BodyRead::Outcome::failed, ec.message());
            }
        }
        while (!parser_->is_done()) {
            if (!wire_->in.empty()) {
                boost::system::error_code ec;
                const auto n = parser_->put(asio::buffer(wire_->in), ec);
                wire_->consume(n);
                if (ec == bhttp::error::body_limit) {
                    co_return BodyRead::ended(BodyRead::Outcome::too_large);
                }
                if (ec && ec != bhttp::error::need_more) {
                    co_return BodyRead::ended(BodyRead::Outcome::failed, ec.message());
                }
                if (parser_->is_done()) break;
                if (n > 0 && !wire_->in.empty()) continue;
            }
            if (wire_->eof) {
                co_return BodyRead::ended(BodyRead::Outcome::failed,
                                          "the connection closed before the body was complete");
            }
            if (!co_await wire_->wait_input(deadline)) {
                co_return BodyRead::ended(BodyRead::Outcome::timed_out);
            }
        }
        out.bytes = std::move(parser_->get().body());
        co_return out;
    }

private:
    std::shared_ptr<Wire<Stream>> wire_;
    std::shared_ptr<bhttp::request_parser<bhttp::string_body>> parser_;
    bool expect_continue_;
};

std::string status_line(unsigned status) {
    auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    if (reason.empty() || reason == "<unknown-status>") return fmt::format("HTTP/1.1 {} \r\n", status);
    return fmt::format("HTTP/1.1 {} {}\r\n", status, std::string_view(reason.data(), reason.size()));
}

// A piece of a streamed body in chunked coding: chunks of `step` bytes (the last may be shorter),
// or the whole piece as one chunk when `step` is 0.
std::string chunked_frames(std::string_view piece, std::size_t step) {
    if (step == 0) step = piece.size();
    const std::string full_head = fmt::format("{:x}\r\n", step);
    std::string frame;
    frame.reserve(piece.size() + (piece.size() / step + 1) * (full_head.size() + 2));
    for (std::size_t at = 0; at < piece.size(); at += step) {
        const auto part = piece.substr(at, step);
        if (part.size() == step) frame += full_head;
        else fmt::format_to(std::back_inserter(frame), "{:x}\r\n", part.size());
        frame += part;
        frame += "\r\n";
    }
    return frame;
}

template <class Stream>
core::Task<bool> write_text(Wire<Stream>& wire, std::string text) {
    std::size_t sent = 0;
    if constexpr (std::is_same_v<Stream, asio::ip::tcp::socket>) {
        // An answer that fits the socket's send buffer (most do) goes out here, without waiting
        // for a completion through the io_context; the rest, if any, is written as usual. The
        // socket is non-blocking (see `serve_http_connection`).
        boost::system::error_code ec;
        sent = wire.stream.write_some(asio::buffer(text), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) sent = 0;
        else if (ec) co_return false;
        if (sent == text.size()) co_return true;
    }
    auto [ec, n] = co_await asio::async_write(wire.stream, asio::buffer(text) + sent, use_tuple);
    co_return !ec;
}

// Writes one answer; false when the connection must end after it (or broke while writing).
template <class Stream>
core::Task<bool> write_http1_response(std::shared_ptr<Wire<Stream>> wire, ServerResponse response, bool head_request,
                                      bool http10, bool keep_alive, StopToken request) {
    const auto status = response.status;
    const bool bodiless = status < 200 || status == 204 || status == 304;
    std::string head = status_line(status);
    bool chunked = false;
    const bool sized_stream = response.stream && response.stream_length;
    if (response.stream) {
        remove_header(response.headers, "content-length");
        remove_header(response.headers, "transfer-encoding");
        if (sized_stream) {
            if (!bodiless) response.headers.push_back({"content-length", std::to_string(*response.stream_length)});
        } else if (http10 || head_request) {
            keep_alive = keep_alive && head_request;
        } else {
            chunked = true;
        }
    } else if (!head_request && !bodiless) {
        remove_header(response.headers, "content-length");
        remove_header(response.headers, "transfer-encoding");
    }
    for (const auto& h : response.headers) fmt::format_to(std::back_inserter(head), "{}: {}\r\n", h.name, h.value);
    if (!response.stream && !head_request && !bodiless)
        fmt::format_to(std::back_inserter(head), "content-length: {}\r\n", response.body.size());
    if (chunked) head += "transfer-encoding: chunked\r\n";
    if (!keep_alive) head += "connection: close\r\n";
    else if (http10) head += "connection: keep-alive\r\n";
    head += "\r\n";
    if (!response.stream) {
        if (!head_request && !bodiless) head += response.body;
        co_return co_await write_text(*wire, std::move(head)) && keep_alive;
    }
    auto queue = response.stream;
    std::stop_callback abandon(request.token(), [queue] { queue->abandon(); });
    if (head_request) {
        queue->abandon();
        co_return co_await write_text(*wire, std::move(head)) && keep_alive;
    }
    if (!co_await write_text(*wire, std::move(head))) {
        queue->abandon();
        co_return false;
    }
    for (;;) {
        auto chunk = co_await queue->next();
        if (!chunk) break;
        if (chunk->empty()) continue;
        std::string frame = chunked ? chunked_frames(*chunk, response.stream_chunk_bytes) : std::move(*chunk);
        if (!co_await write_text(*wire, std::move(frame))) {
            queue->abandon();
            co_return false;
        }
    }
    if (queue->abandoned()) co_return false;
    if (chunked) {
        const bool ended = co_await write_text(*wire, "0\r\n\r\n");
        if (!ended) co_return false;
    }
    co_return keep_alive && (chunked || sized_stream);
}

template <class Stream>
core::Task<void> serve_http1(std::shared_ptr<Wire<Stream>> wire, ConnectionContext ctx, Service service) {
    // The request's own token below the connection's; a request that ends without it being
    // cancelled hands it on to the next one.
    std::optional<StopToken> request_token;
    for (;;) {
        auto parser = std::make_shared<bhttp::request_parser<bhttp::string_body>>();
        parser->header_limit(static_cast<std::uint32_t>(limits::http1_read_buffer));
        // The body's limit is the service's, set when it reads the body; a declared length above it
        // must reach the service (which answers 413), not fail the head.
        parser->body_limit(boost::none);
        parser->eager(false);
        const auto deadline = std::chrono::steady_clock::now() + limits::header_read_wait;
        for (;;) {
            if (!wire->in.empty()) {
                boost::system::error_code ec;
                const auto n = parser->put(asio::buffer(wire->in), ec);
                wire->consume(n);
                if (parser->is_header_done()) break;
                if (ec && ec != bhttp::error::need_more) {
                    const bool too_large = ec == bhttp::error::header_limit;
                    co_await write_text(*wire, too_large ? "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                                           "content-length: 0\r\nconnection: close\r\n\r\n"
                                                         : "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\n"
                                                           "connection: close\r\n\r\n");
                    co_return;
                }
                if (n > 0 && !wire->in.empty()) continue;
            }
            if (wire->eof) co_return;
            if (!co_await wire->wait_input(deadline)) co_return;
        }
        ctx.request_seen->store(true);
        auto& msg = parser->get();
        ServerRequest request;
        request.method = std::string(msg.method_string());
        request.target = msg.target().empty() ? std::string("/") : std::string(msg.target());
        request.version = msg.version() == 10 ? HttpVersion::http10 : HttpVersion::http11;
        for (const auto& f : msg)
            request.headers.push_back({core::text::ascii_lower(f.name_string()), std::string(f.value())});
        bool expect_continue = false;
        if (auto e = request.header("expect"))
            expect_continue = core::text::iequals(core::text::trim(*e), "100-continue");
        request.body = std::make_shared<Http1Body<Stream>>(wire, parser, expect_continue);
        // Kept only for a request that may be answered with an upgrade.
        UpgradeRequestHead upgrade_head;
        if (request.header("upgrade")) upgrade_head = {request.method, request.target, request.headers};
        const bool head_request = request.method == "HEAD";
        const bool http10 = request.version == HttpVersion::http10;
        if (!request_token || request_token->cancelled()) request_token = ctx.stop.child();
        const auto request_stop = *request_token;
        wire->on_eof = [request_stop] { request_stop.cancel(); };
        if (wire->eof) request_stop.cancel();
        RequestContext rctx{ctx.conn, ctx.peer, request_stop, true};
        auto result = co_await service(std::move(request), std::move(rctx));
        if (!result) co_return;
        if (result->status == 101 && result->upgrade) {
            wire->on_eof = nullptr;
            co_await hand_over_websocket(wire, std::move(upgrade_head), std::move(*result));
            co_return;
        }
        const bool keep_alive = parser->keep_alive() && parser->is_done() && !wire->eof;
        const bool go_on =
            co_await write_http1_response(wire, std::move(*result), head_request, http10, keep_alive, request_stop);
        wire->on_eof = nullptr;
        if (!go_on) co_return;
    }
}

// Reads until the bytes tell HTTP/2's preface from anything else.
template <class Stream>
core::Task<std::optional<bool>> sniff_h2(Wire<Stream>& wire) {
    for (;;) {
        const auto n = std::min(wire.in.size(), h2_preface.size());
        if (std::string_view(wire.in).substr(0, n) != h2_preface.substr(0, n)) co_return false;
        if (n == h2_preface.size()) co_return true;
        if (wire.eof) co_return std::nullopt;
        co_await wire.wait_input(std::nullopt);
    }
}

template <class Stream>
core::Task<void> serve_stream(std::shared_ptr<Wire<Stream>> wire, ConnectionContext ctx, Service service) {
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, pump(wire), asio::detached);
    auto h2 = co_await sniff_h2(*wire);
    if (!h2) co_return;
    if (*h2) co_await serve_h2(wire, ctx, std::move(service));
    else if (!ctx.settings.http2_only) co_await serve_http1(wire, ctx, std::move(service));
}

// Closing a socket that still has unread bytes of the client's makes the kernel answer with a reset,
// which may reach the client before it has read this side's last answer (a 413 sent while the body
// was still arriving). So the sending half closes first, and what the client still sends is dropped
// until it closes too, the server stops, or `limits::lingering_close_wait` has passed.
core::Task<void> linger_before_close(std::shared_ptr<Wire<asio::ip::tcp::socket>> wire) {
    if (wire->closed || wire->eof) co_return;
    boost::system::error_code ec;
    wire->stream.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    const auto deadline = std::chrono::steady_clock::now() + limits::lingering_close_wait;
    for (;;) {
        wire->consume(wire->in.size());
        if (wire->closed || wire->eof) co_return;
        if (!co_await wire->wait_input(deadline)) co_return;
    }
}

// The same over TLS. The pump's reading ends first (a TLS stream takes one reader); then the
// close_notify ends this side. OpenSSL fails on the data a client still sends after it, so from there
// the bytes are read and dropped below TLS, until the client ends, the server stops, or
// `limits::lingering_close_wait` has passed.
core::Task<void> linger_before_close(std::shared_ptr<Wire<asio::ssl::stream<asio::ip::tcp::socket>>> wire) {
    if (wire->closed || wire->eof) co_return;
    const auto deadline = std::chrono::steady_clock::now() + limits::lingering_close_wait;
    wire->stop_reading();
    while (!wire->eof)
        if (!co_await wire->wait_input(deadline)) co_return;
    if (wire->closed) co_return;
    asio::steady_timer limit(wire->stream.get_executor(), deadline);
    limit.async_wait([wire](boost::system::error_code ec) {
        if (!ec) wire->close();
    });
    co_await wire->stream.async_shutdown(use_tuple);
    boost::system::error_code ec;
    wire->lowest().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    std::array<char, 16384> dropped;
    while (!wire->closed) {
        auto [read_ec, n] = co_await wire->lowest().async_read_some(asio::buffer(dropped), use_tuple);
        if (read_ec) break;
    }
}

}  // namespace

core::Task<void> serve_http_connection(asio::ip::tcp::socket socket, ConnectionContext ctx, Service service,
                                       ServerEvents events) {
    auto ex = socket.get_executor();
    if (!ctx.tls) {
        auto wire = std::make_shared<Wire<asio::ip::tcp::socket>>(std::move(socket));
        boost::system::error_code nb_ec;
        wire->stream.non_blocking(true, nb_ec);  // for the direct sends of `write_text`
        std::stop_callback close(ctx.stop.token(), [wire, ex] { asio::post(ex, [wire] { wire->close(); }); });
        co_await serve_stream(wire, ctx, std::move(service));
        co_await linger_before_close(wire);
        wire->close();
        co_return;
    }
    using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;
    auto wire = std::make_shared<Wire<TlsStream>>(TlsStream(std::move(socket), ctx.tls->context));
    std::stop_callback close(ctx.stop.token(), [wire, ex] { asio::post(ex, [wire] { wire->close(); }); });
    asio::steady_timer timer(ex, ctx.settings.tls_handshake_wait);
    auto outcome = co_await (wire->stream.async_handshake(asio::ssl::stream_base::server, use_tuple) ||
                             timer.async_wait(use_tuple));
    std::optional<std::string> failure;
    if (outcome.index() == 1) {
        failure = "TLS handshake timed out";
    } else if (auto [ec] = std::get<0>(outcome); ec) {
        failure = "TLS handshake failed: " + ec.message();
    }
    if (failure) {
        events.add_error();
        if (events.admit(true, 0)) events.emit(TrafficEntry::make(TrafficKind::error, ctx.conn, ctx.peer, *failure));
        wire->close();
        co_return;
    }
    co_await serve_stream(wire, ctx, std::move(service));
    co_await linger_before_close(wire);
    wire->close();
}

}  // namespace tavrel::servers::http
