#include "workspace/model/outgoing_payload.hpp"

#include "core/json/text_reader.hpp"
#include "core/text/base64.hpp"
#include "core/text/trim.hpp"

namespace tavrel::workspace {

std::expected<std::string, std::string> decode_base64(std::string_view text) {
    return text::base64_decode_described(text);
}

std::string encode_base64(std::string_view bytes) { return text::base64_encode(bytes); }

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
