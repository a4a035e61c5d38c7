#include "engine/http/framing.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/text/percent.hpp"
#include "engine/http/limits.hpp"
#include "engine/http/utf8.hpp"

namespace tavrel::engine::http {
namespace {

std::uint8_t prefix_width(std::uint64_t length_bytes) {
    return length_bytes == 1 || length_bytes == 2 || length_bytes == 4 ? static_cast<std::uint8_t>(length_bytes) : 2;
}

using text::hex_digit_value;

}  // namespace

double unix_millis_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<double>(ms) : 0.0;
}

Framer::Framer(workspace::Framing mode, std::uint64_t length_bytes)
    : mode_(mode), prefix_width_(prefix_width(length_bytes)) {}

std::expected<std::string, std::string> Framer::encode(workspace::Framing framing, std::uint8_t length_bytes,
                                                       workspace::LineEnding ending, std::string payload,
                                                       bool append_line_ending) {
    if (append_line_ending) {
        if (ending == workspace::LineEnding::lf) payload += '\n';
        else if (ending == workspace::LineEnding::cr_lf) payload += "\r\n";
    }
    if (framing != workspace::Framing::length_prefixed) return payload;
    const auto width = prefix_width(length_bytes);
    const std::uint64_t max = width == 4 ? 0xFFFFFFFFull : (std::uint64_t{1} << (8 * width)) - 1;
    if (payload.size() > max)
        return std::unexpected(
            fmt::format("Message of {} bytes does not fit a {}-byte length prefix", payload.size(), width));
    std::string out(width, '\0');
    for (unsigned i = 0; i < width; ++i) out[width - 1 - i] = static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
    out += payload;
    return out;
}

Pushed Framer::push(std::string_view chunk) {
    switch (mode_) {
        case workspace::Framing::raw: {
            Pushed out;
            if (!chunk.empty()) out.messages.emplace_back(chunk);
            return out;
        }
        case workspace::Framing::line: return push_line(chunk);
        case workspace::Framing::length_prefixed: return push_length_prefixed(chunk);
    }
    return {};
}

Pushed Framer::push_line(std::string_view chunk) {
    Pushed out;
    std::size_t start = 0;
    for (std::size_t lf = chunk.find('\n'); lf != std::string_view::npos; lf = chunk.find('\n', start)) {
        std::string msg = std::move(pending_);
        pending_.clear();
        msg.append(chunk.substr(start, lf - start));
        if (!msg.empty() && msg.back() == '\r') msg.pop_back();
        out.messages.push_back(std::move(msg));
        start = lf + 1;
    }
    pending_.append(chunk.substr(start));
    // Only bytes still waiting for their LF are cut at the cap.
    constexpr std::size_t cap = limits::max_framed_message_bytes;
    if (pending_.size() >= cap) {
        std::size_t at = 0;
        while (pending_.size() - at >= cap) {
            out.messages.emplace_back(pending_, at, cap);
            at += cap;
        }
        pending_.erase(0, at);
    }
    return out;
}

Pushed Framer::push_length_prefixed(std::string_view chunk) {
    Pushed out;
    if (failed_) {
        out.error = failed_;
        return out;
    }
    pending_.append(chunk);
    std::size_t at = 0;
    while (pending_.size() - at >= prefix_width_) {
        std::uint64_t len = 0;
        for (std::size_t k = 0; k < prefix_width_; ++k) len = (len << 8) | static_cast<std::uint8_t>(pending_[at + k]);
        if (len > limits::max_framed_message_bytes) {
            failed_ =
                EngineError{fmt::format("Message length {} is larger than the 16 MB limit", len), ErrorKind::protocol};
            out.error = failed_;
            break;
        }
        if (pending_.size() - at - prefix_width_ < len) break;
        out.messages.emplace_back(pending_, at + prefix_width_, static_cast<std::size_t>(len));
        at += prefix_width_ + static_cast<std::size_t>(len);
    }
    pending_.erase(0, at);
    return out;
}

std::string Framer::take_pending() {
    std::string out = std::move(pending_);
    pending_.clear();
    return out;
}

std::string_view preview(Direction direction, std::string_view payload) {
    if (direction != Direction::sent || payload.size() <= limits::max_preview_bytes) return payload;
    std::string_view shown = payload.substr(0, limits::max_preview_bytes);
    const std::size_t valid = utf8::valid_prefix(shown);
    if (valid < shown.size() && utf8::is_cut_sequence(shown.substr(valid))) shown = shown.substr(0, valid);
    return shown;
}

SocketMessage Framer::encode_payload(Direction direction, std::string_view payload, double now_ms) {
    SocketMessage m;
    m.direction = direction;
    const std::string_view shown = preview(direction, payload);
    if (utf8::is_valid(shown)) m.text.emplace(shown);
    else m.base64 = base64_encode(shown);
    m.size = payload.size();
    m.timestamp = now_ms;
    return m;
}

std::optional<WsMessage> ws_message_record(WsOpcode opcode, std::string_view payload, bool incoming, double now_ms) {
    const Direction direction = incoming ? Direction::received : Direction::sent;
    WsMessage m;
    m.incoming = incoming;
    m.size = payload.size();
    m.timestamp = now_ms;
    switch (opcode) {
        case WsOpcode::text:
            m.kind = WsMessageKind::text;
            m.text = utf8::lossy(preview(direction, payload));
            return m;
        case WsOpcode::binary:
            m.kind = WsMessageKind::binary;
            m.base64 = base64_encode(preview(direction, payload));
            return m;
        case WsOpcode::ping:
        case WsOpcode::pong:
            m.kind = opcode == WsOpcode::ping ? WsMessageKind::ping : WsMessageKind::pong;
            m.base64 = base64_encode(payload);  // control payloads are at most 125 bytes: never cut
            return m;
        case WsOpcode::close:
        case WsOpcode::frame: return std::nullopt;
    }
    return std::nullopt;
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 |
                                static_cast<std::uint8_t>(bytes[i + 1]) << 8 | static_cast<std::uint8_t>(bytes[i + 2]);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> decode_hex_pairs(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit_value(hex[i]), lo = hex_digit_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

}  // namespace tavrel::engine::http
