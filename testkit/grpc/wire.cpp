#include "testkit/grpc/wire.hpp"

#include <fmt/format.h>

#include "core/text/base64.hpp"
#include "testkit/limits.hpp"

namespace tavrel::testkit::grpc {

void varint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

void length_delimited(std::string& out, int field, std::string_view bytes) {
    varint(out, static_cast<std::uint64_t>(field << 3 | 2));
    varint(out, bytes.size());
    out += bytes;
}

Cut cut_grpc_messages(std::string& buffer) {
    Cut cut;
    std::size_t at = 0;
    while (buffer.size() - at >= 5) {
        const auto* p = reinterpret_cast<const unsigned char*>(buffer.data() + at);
        const std::uint32_t len =
            (std::uint32_t{p[1]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 8) | p[4];
        if (len > limits::grpc_message_bytes) {
            cut.too_large = true;
            break;
        }
        if (buffer.size() - at - 5 < len) break;
        cut.messages.push_back(buffer.substr(at + 5, len));
        at += 5 + len;
    }
    buffer.erase(0, at);
    return cut;
}

core::Task<std::optional<IncomingMessage>> GrpcMessages::receive() {
    using Outcome = servers::http::BodyRead::Outcome;
    for (;;) {
        if (!ready_.empty()) {
            std::optional<IncomingMessage> next(std::move(ready_.front()));
            ready_.pop_front();
            co_return next;
        }
        if (too_large_) {
            too_large_ = false;
            ended_ = true;
            co_return std::optional<IncomingMessage>(
                std::unexpected(fmt::format("message larger than {} bytes", limits::grpc_message_bytes)));
        }
        if (ended_ || !body_) co_return std::nullopt;
        auto read = co_await body_->read_some(std::chrono::hours(24));
        if (read.outcome == Outcome::too_large) {
            too_large_ = true;
            continue;
        }
        if (read.outcome != Outcome::complete || read.bytes.empty()) {
            ended_ = true;
            continue;
        }
        buffer_ += read.bytes;
        auto cut = cut_grpc_messages(buffer_);
        for (auto& m : cut.messages) ready_.push_back(std::move(m));
        if (cut.too_large) {
            too_large_ = true;
            buffer_.clear();
        }
    }
}

std::string grpc_percent_encode(std::string_view message) {
    std::string out;
    for (unsigned char c : message) {
        if (c < 0x20 || c > 0x7E || c == '%') out += fmt::format("%{:02X}", c);
        else out += static_cast<char>(c);
    }
    return out;
}

servers::http::Headers grpc_status_trailers(std::int32_t code, std::string_view message, const Pairs& extra) {
    servers::http::Headers h;
    h.push_back({"grpc-status", std::to_string(code)});
    if (!message.empty()) h.push_back({"grpc-message", grpc_percent_encode(message)});
    for (const auto& [n, v] : extra) h.push_back({n, v});
    return h;
}

servers::http::ServerResponse grpc_trailers_only_response(std::int32_t code, std::string_view message,
                                                          const Pairs& extra) {
    servers::http::ServerResponse r;
    r.status = 200;
    r.headers = grpc_status_trailers(code, message, extra);
    r.headers.push_back({"content-type", "application/grpc"});
    return r;
}

std::string frame_grpc_message(std::string_view payload, bool compressed) {
    std::string out;
    out += static_cast<char>(compressed ? 1 : 0);
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((n >> shift) & 0xFF);
    out += payload;
    return out;
}

std::string grpc_status_details(std::int32_t code, std::string_view message, std::string_view type_url,
                                std::string_view value) {
    std::string any;
    if (!type_url.empty()) length_delimited(any, 1, type_url);
    if (!value.empty()) length_delimited(any, 2, value);
    std::string status;
    if (code != 0) {
        varint(status, 1 << 3);
        varint(status, static_cast<std::uint64_t>(static_cast<std::int64_t>(code)));
    }
    if (!message.empty()) length_delimited(status, 2, message);
    length_delimited(status, 3, any);
    auto b = core::text::base64_encode(status);
    while (!b.empty() && b.back() == '=') b.pop_back();
    return b;
}

}  // namespace tavrel::testkit::grpc
