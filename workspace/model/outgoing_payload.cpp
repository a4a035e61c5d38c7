#include "workspace/model/outgoing_payload.hpp"

#include <array>

#include "core/json/text_reader.hpp"
#include "core/text/trim.hpp"

namespace tavrel::workspace {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decode_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& e : t) e = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kDecode = decode_table();

std::string shown_byte(unsigned char c) {
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    static constexpr char hex[] = "0123456789abcdef";
    return std::string("byte 0x") + hex[c >> 4] + hex[c & 0xF];
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::unexpected("the length " + std::to_string(text.size()) + " is not a multiple of 4");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t q = 0; q < text.size(); q += 4) {
        const bool last = q + 4 == text.size();
        std::uint32_t bits = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto c = static_cast<unsigned char>(text[q + k]);
            if (c == '=') {
                // Padding only in the last group, in its last one or two places, and nothing after it.
                if (!last || k < 2) return std::unexpected("misplaced padding at offset " + std::to_string(q + k));
                ++pad;
                bits <<= 6;
                continue;
            }
            if (pad > 0) return std::unexpected("misplaced padding at offset " + std::to_string(q + k - 1));
            const int d = kDecode[c];
            if (d < 0)
                return std::unexpected("invalid character " + shown_byte(c) + " at offset " + std::to_string(q + k));
            bits = (bits << 6) | static_cast<std::uint32_t>(d);
        }
        const std::uint32_t unused = pad == 2 ? (bits & 0xFFFF) : pad == 1 ? (bits & 0xFF) : 0;
        if (unused != 0)
            return std::unexpected("non-zero unused bits at offset " +
                                   std::to_string(q + 3 - static_cast<std::size_t>(pad)));
        out.push_back(static_cast<char>(bits >> 16));
        if (pad < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(bits & 0xFF));
    }
    return out;
}

std::string encode_base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 3; ++k)
            bits = (bits << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        out.push_back(kAlphabet[(bits >> 18) & 63]);
        out.push_back(kAlphabet[(bits >> 12) & 63]);
        out.push_back(n > 1 ? kAlphabet[(bits >> 6) & 63] : '=');
        out.push_back(n > 2 ? kAlphabet[bits & 63] : '=');
    }
    return out;
}

std::expected<std::string, std::string> binary_payload(std::string_view base64) {
    auto bytes = decode_base64(base64);
    if (!bytes) return std::unexpected("Binary payload is not valid base64: " + bytes.error());
    return bytes;
}

std::expected<WsFrame, std::string> ws_frame(const WsOutgoing& m) {
    using K = WsFrame::Kind;
    switch (m.index()) {
        case 0: return WsFrame{K::text, std::get<WsText>(m).text, 0};
        case 1: {
            auto bytes = binary_payload(std::get<WsBinary>(m).base64);
            if (!bytes) return std::unexpected(bytes.error());
            return WsFrame{K::binary, std::move(*bytes), 0};
        }
        case 2: return WsFrame{K::ping, std::string(kWsPingPayload), 0};
        default: {
            const auto& close = std::get<WsClose>(m);
            const std::uint16_t code = close.code.value_or(1000);
            std::string reason = close.reason.value_or(std::string());
            if (reason.size() > max_close_reason_bytes)
                return std::unexpected("The close reason is " + std::to_string(reason.size()) +
                                       " bytes long; a close frame holds at most 123");
            return WsFrame{K::close, std::move(reason), code};
        }
    }
}

std::expected<std::string, std::string> publish_payload(const SocketPublish& m) {
    if (m.text) return *m.text;
    if (m.base64) return binary_payload(*m.base64);
    return std::string();
}

std::expected<std::vector<Json>, std::string> emit_arguments(const SocketEmit& m) {
    std::vector<Json> args;
    if (m.base64) {
        auto bytes = binary_payload(*m.base64);
        if (!bytes) return std::unexpected(bytes.error());
        Json attachment = Json::object();
        attachment["base64"] = *m.base64;
        attachment["bytes"] = bytes->size();
        args.push_back(std::move(attachment));
        return args;
    }
    const std::string_view trimmed = text::trim(m.args);
    if (trimmed.empty()) return args;
    auto v = json::parse_json(trimmed);
    if (!v) return std::unexpected("The arguments are not valid JSON: " + v.error().text());
    if (v->is_array()) {
        auto& arr = v->get_ref<Json::array_t&>();
        args.reserve(arr.size());
        for (auto& e : arr) args.push_back(std::move(e));
    } else {
        args.push_back(std::move(*v));
    }
    return args;
}

std::expected<void, std::string> check_socket_send(const SocketOutgoing& m) {
    if (const auto* b = std::get_if<SocketBinary>(&m)) {
        if (auto bytes = binary_payload(b->base64); !bytes) return std::unexpected(bytes.error());
        return {};
    }
    if (const auto* e = std::get_if<SocketEmit>(&m)) {
        if (text::trim(e->event).empty()) return std::unexpected(std::string("Enter the name of the event to emit"));
        if (auto args = emit_arguments(*e); !args) return std::unexpected(args.error());
    }
    return {};
}

std::expected<Json, std::string> grpc_chunk_message(std::string_view field_path, std::string_view base64) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = field_path.find('.', start);
        parts.push_back(field_path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (auto p : parts)
        if (p.empty())
            return std::unexpected(std::string("Enter the message field that carries the bytes, e.g. audioContent"));
    Json message = Json(std::string(base64));
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        Json outer = Json::object();
        outer[std::string(*it)] = std::move(message);
        message = std::move(outer);
    }
    return message;
}

std::string_view line_ending_bytes(LineEnding e) {
    switch (e) {
        case LineEnding::lf: return "\n";
        case LineEnding::cr_lf: return "\r\n";
        case LineEnding::none: break;
    }
    return {};
}

}  // namespace tavrel::workspace
