#include "engine/grpc/response_stream.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "engine/grpc/framing.hpp"
#include "engine/http/response.hpp"
#include "engine/http/transport_stream.hpp"

namespace tavrel::engine::grpc {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// What a non-gRPC answer's body contributes to the status message.
constexpr std::size_t non_grpc_body_bytes = 1024;
constexpr std::size_t non_grpc_text_chars = 300;
// A server that sends a little of its page and then stalls must not hold the call open.
constexpr std::chrono::seconds non_grpc_body_wait{2};
constexpr std::string_view plaintext_h2_hint = ". grpc:// is plaintext HTTP/2; if the server uses TLS, use grpcs://";

const std::string* find_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers)
        if (core::text::iequals(h.name, name)) return &h.value;
    return nullptr;
}

bool is_grpc_content_type(std::string_view v) {
    v = core::text::trim(v);
    if (!v.starts_with("application/grpc")) return false;
    v.remove_prefix(16);
    return v.empty() || v.front() == '+' || v.front() == ';';
}

// The body text of a non-gRPC answer: split at white space (Unicode's), the pieces joined by
// single blanks, at most 300 characters.
std::string collapse_text(std::string_view bytes) {
    const auto text = core::text::lossy_utf8(bytes);
    std::string out;
    std::size_t chars = 0;
    bool gap = false;
    for (std::size_t i = 0; i < text.size() && chars < non_grpc_text_chars;) {
        if (const auto space = core::text::space_at(text, i)) {
            gap = !out.empty();
            i += space;
            continue;
        }
        if (gap) {
            out += ' ';
            gap = false;
            if (++chars >= non_grpc_text_chars) break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        out.append(text, i, len);
        i += len;
        ++chars;
    }
    return out;
}

GrpcStatus grpc_connection_error_status(const EngineError& e, bool plain_hint) {
    auto s = local_status(14, fmt::format("Connection error: {}", e.message));
    if (plain_hint) s.message += plaintext_h2_hint;
    return s;
}

}  // namespace

Metadata grpc_headers_to_pairs(const Headers& headers) {
    Metadata out;
    out.reserve(headers.size());
    for (const auto& h : headers) out.emplace_back(h.name, core::text::lossy_utf8(h.value));
    return out;
}

GrpcResponseItem GrpcResponseStream::finish(GrpcStatus status, Metadata trailers) {
    phase_ = Phase::finished;
    return ResponseStatus{std::move(status), std::move(trailers)};
}

core::Task<GrpcResponseItem> GrpcResponseStream::read_head() {
    auto head = co_await stream_->head();
    if (!head) co_return finish(grpc_connection_error_status(head.error(), !tls_));
    to_head_ = Clock::now() - sent_;
    // Trailers-only: the status stands in the headers, which are its trailers.
    if (auto st = grpc_status_from_trailers(head->headers, pool_))
        co_return finish(*st, grpc_headers_to_pairs(head->headers));
    if (head->status != 200) {
        std::string body;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(non_grpc_body_wait);
        while (body.size() < non_grpc_body_bytes) {
            auto r = co_await (stream_->next_chunk() || timer.async_wait(http::use_tuple));
            if (r.index() == 1) break;
            const auto& c = std::get<0>(r);
            if (!c || !*c) break;
            body += **c;
        }
        auto text = collapse_text(body);
        auto msg = fmt::format("HTTP {} {} from the server (not a gRPC answer)", head->status,
                               http::standard_reason(head->status));
        if (!text.empty()) msg += ": " + text;
        co_return finish(local_status(grpc_code_for_http_status(head->status), std::move(msg)));
    }
    const auto* ctype = find_header(head->headers, "content-type");
    if (!ctype || !is_grpc_content_type(*ctype))
        co_return finish(
            local_status(2, fmt::format("The response is not gRPC (Content-Type: {})", ctype ? *ctype : "none")));
    if (const auto* e = find_header(head->headers, "grpc-encoding")) encoding_ = *e;
    phase_ = Phase::body;
    co_return ResponseHeaders{grpc_headers_to_pairs(head->headers)};
}

core::Task<GrpcResponseItem> GrpcResponseStream::next() {
    if (!ready_.empty()) {
        auto item = std::move(ready_.front());
        ready_.pop_front();
        co_return item;
    }
    if (phase_ == Phase::finished) co_return ResponseEnd{};
    if (phase_ == Phase::head) co_return co_await read_head();
    for (;;) {
        auto chunk = co_await stream_->next_chunk();
        if (!chunk) co_return finish(grpc_connection_error_status(chunk.error(), false));
        if (!*chunk) break;
        buffer_ += **chunk;
        for (;;) {
            auto item = read_grpc_frame(buffer_, &offset_);
            if (std::holds_alternative<NeedMore>(item)) break;
            if (auto* st = std::get_if<GrpcStatus>(&item)) {
                ready_.push_back(finish(std::move(*st)));
                break;
            }
            auto& frame = std::get<Frame>(item);
            auto plain = decompress_grpc_message(encoding_, frame.compressed, std::move(frame.message));
            if (auto* st = std::get_if<GrpcStatus>(&plain)) {
                ready_.push_back(finish(std::move(*st)));
                break;
            }
            ready_.push_back(ResponseMessage{std::move(std::get<std::string>(plain))});
        }
        if (offset_ > 0) {
            buffer_.erase(0, offset_);
            offset_ = 0;
        }
        if (!ready_.empty()) co_return co_await next();
    }
    if (const auto trailers = stream_->trailers()) {
        if (auto st = grpc_status_from_trailers(*trailers, pool_))
            co_return finish(*st, grpc_headers_to_pairs(*trailers));
        co_return finish(local_status(13, "The server ended the call without a grpc-status"),
                         grpc_headers_to_pairs(*trailers));
    }
    if (!buffer_.empty()) co_return finish(local_status(13, "The response ended in the middle of a message"));
    co_return finish(local_status(13, "The server closed the stream without a status (no grpc-status trailer)"));
}

}  // namespace tavrel::engine::grpc
