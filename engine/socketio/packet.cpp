#include "engine/socketio/packet.hpp"

#include <fmt/format.h>

#include "core/json/text_reader.hpp"
#include "core/text/base64.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::engine::socketio {

namespace {

constexpr char record_separator = '\x1e';
constexpr std::size_t quoted_packet_chars = 120;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An unsigned decimal that fits 64 bits; none for an empty text, another character or overflow.
std::optional<std::uint64_t> read_u64(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// A non-negative JSON integer.
std::optional<std::uint64_t> non_negative_integer(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

bool data_fits(SocketIoPacketType type, const std::optional<Json>& data, bool has_ack_id) {
    using T = SocketIoPacketType;
    switch (type) {
        case T::connect: return !data || data->is_object();
        case T::disconnect: return !data;
        case T::event:
        case T::binary_event: return data && data->is_array() && !data->empty() && (*data)[0].is_string();
        case T::ack:
        case T::binary_ack: return data && data->is_array() && has_ack_id;
        case T::connect_error: return !data || data->is_object() || data->is_string();
    }
    return false;
}

bool is_binary_argument(const Json& v) {
    if (!v.is_object()) return false;
    for (const auto& [key, value] : v.items())
        if (key != "bytes" && key != "base64") return false;
    const auto it = v.find("base64");
    return it != v.end() && it->is_string();
}

void restore(Json& value, const std::vector<std::string>& received) {
    if (value.is_array()) {
        for (auto& e : value) restore(e, received);
        return;
    }
    if (!value.is_object()) return;
    if (const auto mark = value.find("_placeholder"); mark != value.end() && mark->is_boolean() && mark->get<bool>()) {
        const auto num = value.find("num");
        if (num == value.end()) return;
        const auto index = non_negative_integer(*num);
        if (!index || *index >= received.size()) return;
        const auto& bytes = received[static_cast<std::size_t>(*index)];
        Json arg = Json::object();
        arg["base64"] = text::base64_encode(bytes);
        arg["bytes"] = static_cast<std::uint64_t>(bytes.size());
        value = std::move(arg);
        return;
    }
    for (auto& [key, v] : value.items()) restore(v, received);
}

}  // namespace

std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {
// The valid text and the byte length of its first `n` characters.
std::pair<std::string, std::size_t> cut_at_chars(std::string_view text, std::size_t n) {
    auto valid = text::lossy_utf8(text);
    std::size_t i = 0, chars = 0;
    while (i < valid.size() && chars < n) {
        const auto len = text::utf8_sequence_length(valid, i);
        i += len == 0 ? 1 : len;
        ++chars;
    }
    return {std::move(valid), i};
}
}  // namespace

std::string first_chars(std::string_view text, std::size_t n) {
    auto [valid, end] = cut_at_chars(text, n);
    valid.resize(end);
    return valid;
}

std::string preview_chars(std::string_view text, std::size_t n) {
    auto [valid, end] = cut_at_chars(text, n);
    if (end >= valid.size()) return valid;
    valid.resize(end);
    return valid + "…";
}

SocketIoPacket SocketIoPacket::make(SocketIoPacketType type, std::string nsp, std::optional<Json> data) {
    SocketIoPacket p;
    p.packet_type = type;
    p.namespace_ = std::move(nsp);
    p.data = std::move(data);
    return p;
}

void SocketIoPacket::attachments(Json& value, const std::vector<std::string>& received) { restore(value, received); }

std::expected<SocketIoPacket, std::string> sio_decode_packet(std::string_view text) {
    using T = SocketIoPacketType;
    if (text.empty()) return std::unexpected(std::string("an empty packet"));
    if (text[0] < '0' || text[0] > '6') {
        const auto len = text::utf8_sequence_length(text, 0);
        const std::string first = len == 0 ? std::string("\xEF\xBF\xBD") : std::string(text.substr(0, len));
        return std::unexpected(fmt::format("unknown packet type '{}'", first));
    }
    SocketIoPacket p;
    p.packet_type = static_cast<T>(text[0] - '0');
    auto rest = text.substr(1);
    if (p.packet_type == T::binary_event || p.packet_type == T::binary_ack) {
        const auto dash = rest.find('-');
        if (dash == std::string_view::npos)
            return std::unexpected(std::string("a binary packet without an attachment count"));
        const auto count_text = rest.substr(0, dash);
        auto digits = count_text;
        if (digits.size() > 1 && digits[0] == '+') digits.remove_prefix(1);
        const auto count = read_u64(digits);
        if (!count) return std::unexpected(fmt::format("a bad attachment count '{}'", text::lossy_utf8(count_text)));
        if (*count > max_attachments)
            return std::unexpected(fmt::format("a binary packet with more than {} attachments", max_attachments));
        p.attachment_count = *count;
        rest = rest.substr(dash + 1);
    }
    if (rest.starts_with('/')) {
        const auto comma = rest.find(',');
        p.namespace_ = std::string(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    std::size_t digits = 0;
    while (digits < rest.size() && is_digit(rest[digits])) ++digits;
    if (digits > 0) {
        const auto id = read_u64(rest.substr(0, digits));
        if (!id) return std::unexpected(std::string("an acknowledgement id that is too large"));
        p.ack_id = *id;
        rest.remove_prefix(digits);
    }
    if (const auto data = text::trim(rest); !data.empty()) {
        auto parsed = json::parse_json(data);
        if (!parsed) return std::unexpected(fmt::format("data that isn't JSON ({})", parsed.error().text()));
        p.data = std::move(*parsed);
    }
    if (!data_fits(p.packet_type, p.data, p.ack_id.has_value()))
        return std::unexpected(fmt::format("a malformed packet: {}", preview_chars(text, quoted_packet_chars)));
    return p;
}

namespace {

// The end of the plain value that starts at `at` in `text` (see `PlainEvent`), or npos.
std::size_t plain_value_end(std::string_view text, std::size_t at, bool string_only) {
    if (at >= text.size()) return std::string_view::npos;
    if (text[at] == '"') {
        for (auto i = at + 1; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '"') return i + 1;
            if (c < 0x20 || c > 0x7E || c == '\\') return std::string_view::npos;
        }
        return std::string_view::npos;
    }
    if (string_only) return std::string_view::npos;
    for (const std::string_view word : {"true", "false", "null"})
        if (text.substr(at).starts_with(word)) return at + word.size();
    auto i = at;
    if (text[i] == '-') ++i;
    const auto first = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    const auto digits = i - first;
    if (digits == 0 || digits > 18) return std::string_view::npos;
    // A leading zero only alone, and never negative.
    if (text[first] == '0' && (digits > 1 || first > at)) return std::string_view::npos;
    return i;
}

}  // namespace

std::optional<PlainEvent> sio_plain_event(std::string_view text) {
    if (!text.starts_with('2')) return std::nullopt;
    PlainEvent e;
    auto rest = text.substr(1);
    if (rest.starts_with('/')) {
        const auto comma = rest.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        e.namespace_ = rest.substr(0, comma);
        rest.remove_prefix(comma + 1);
    }
    std::size_t digits = 0;
    while (digits < rest.size() && is_digit(rest[digits])) ++digits;
    if (digits > 0) {
        const auto id = read_u64(rest.substr(0, digits));
        if (!id) return std::nullopt;
        e.ack_id = *id;
        rest.remove_prefix(digits);
    }
    if (!rest.starts_with('[')) return std::nullopt;
    const auto name_end = plain_value_end(rest, 1, true);
    if (name_end == std::string_view::npos) return std::nullopt;
    e.name = rest.substr(2, name_end - 3);
    auto at = name_end;
    const auto args_start = at + 1;
    while (at < rest.size() && rest[at] == ',') {
        at = plain_value_end(rest, at + 1, false);
        if (at == std::string_view::npos) return std::nullopt;
    }
    if (at + 1 != rest.size() || rest[at] != ']') return std::nullopt;
    e.args = at > name_end ? rest.substr(args_start, at - args_start) : std::string_view{};
    return e;
}

std::string sio_packet_text(const SocketIoPacket& packet) {
    using T = SocketIoPacketType;
    std::string out(1, static_cast<char>('0' + static_cast<int>(packet.packet_type)));
    if (packet.packet_type == T::binary_event || packet.packet_type == T::binary_ack)
        out += fmt::format("{}-", packet.attachment_count);
    if (!packet.namespace_.empty() && packet.namespace_ != "/") {
        out += packet.namespace_;
        out += ',';
    }
    if (packet.ack_id) out += std::to_string(*packet.ack_id);
    if (packet.data) out += compact_json(*packet.data);
    return out;
}

std::vector<EngineIoFrame> sio_encode_packet(SocketIoPacket packet) {
    using T = SocketIoPacketType;
    std::vector<std::string> attachments;
    if ((packet.packet_type == T::event || packet.packet_type == T::ack) && packet.data) {
        extract_binary_attachments(*packet.data, attachments);
        if (!attachments.empty()) {
            packet.packet_type = packet.packet_type == T::event ? T::binary_event : T::binary_ack;
            packet.attachment_count = attachments.size();
        }
    }
    std::vector<EngineIoFrame> frames;
    frames.reserve(1 + attachments.size());
    frames.push_back(EngineIoFrame::text("4" + sio_packet_text(packet)));
    for (auto& a : attachments) frames.push_back(EngineIoFrame::binary(std::move(a)));
    return frames;
}

SocketIoPacket sio_encode_event(std::string nsp, std::string_view event, std::vector<Json> args,
                                std::optional<std::uint64_t> ack_id) {
    Json data = Json::array();
    data.push_back(std::string(event));
    for (auto& a : args) data.push_back(std::move(a));
    auto p = SocketIoPacket::make(SocketIoPacketType::event, std::move(nsp), std::move(data));
    p.ack_id = ack_id;
    return p;
}

std::expected<std::vector<Json>, std::string> parse_socketio_args(std::string_view input) {
    const auto t = text::trim(input);
    if (t.empty()) return std::vector<Json>{};
    auto parsed = json::parse_json(t);
    if (!parsed) return std::unexpected(fmt::format("The arguments are not valid JSON: {}", parsed.error().text()));
    std::vector<Json> out;
    if (parsed->is_array()) {
        out.reserve(parsed->size());
        for (auto& e : *parsed) out.push_back(std::move(e));
    } else {
        out.push_back(std::move(*parsed));
    }
    return out;
}

void extract_binary_attachments(Json& value, std::vector<std::string>& out) {
    if (value.is_array()) {
        for (auto& e : value) extract_binary_attachments(e, out);
        return;
    }
    if (!value.is_object()) return;
    if (is_binary_argument(value)) {
        if (auto bytes = text::base64_decode(value["base64"].get_ref<const std::string&>())) {
            value = binary_placeholder(out.size());
            out.push_back(std::move(*bytes));
            return;
        }
    }
    for (auto& [key, v] : value.items()) extract_binary_attachments(v, out);
}

Json binary_placeholder(std::uint64_t index) {
    Json p = Json::object();
    p["_placeholder"] = true;
    p["num"] = index;
    return p;
}

std::string encode_polling_payload(const std::vector<EngineIoFrame>& frames) {
    std::string out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i > 0) out += record_separator;
        if (frames[i].is_text()) {
            out += frames[i].data;
        } else {
            out += 'b';
            out += text::base64_encode(frames[i].data);
        }
    }
    return out;
}

std::vector<EngineIoFrame> split_polling_payload(std::string_view body) {
    std::vector<EngineIoFrame> out;
    std::size_t start = 0;
    while (start <= body.size()) {
        auto end = body.find(record_separator, start);
        if (end == std::string_view::npos) end = body.size();
        const auto piece = body.substr(start, end - start);
        if (!piece.empty()) {
            std::optional<std::string> bytes;
            if (piece[0] == 'b') bytes = text::base64_decode(piece.substr(1));
            out.push_back(bytes ? EngineIoFrame::binary(std::move(*bytes)) : EngineIoFrame::text(std::string(piece)));
        }
        start = end + 1;
    }
    return out;
}

std::expected<EngineIoOpen, std::string> parse_engineio_open(std::string_view input) {
    auto parsed = json::parse_json(input);
    if (!parsed)
        return std::unexpected(fmt::format("a bad open packet: {}", preview_chars(input, quoted_packet_chars)));
    const auto& v = *parsed;
    const auto no_sid = std::unexpected(std::string("an open packet without a session id"));
    if (!v.is_object()) return no_sid;
    const auto sid = v.find("sid");
    if (sid == v.end() || !sid->is_string() || sid->get_ref<const std::string&>().empty()) return no_sid;
    EngineIoOpen open;
    open.sid = sid->get<std::string>();
    if (const auto up = v.find("upgrades"); up != v.end() && up->is_array())
        for (const auto& e : *up)
            if (e.is_string()) open.upgrades.push_back(e.get<std::string>());
    const auto number = [&v](std::string_view key) -> std::optional<std::uint64_t> {
        const auto it = v.find(key);
        return it == v.end() ? std::nullopt : non_negative_integer(*it);
    };
    if (auto n = number("pingInterval")) open.ping_interval_ms = std::min(*n, max_ping_ms);
    if (auto n = number("pingTimeout")) open.ping_timeout_ms = std::min(*n, max_ping_ms);
    if (auto n = number("maxPayload")) open.max_payload = *n;
    return open;
}

std::string engineio_open_packet(const EngineIoOpen& open) {
    Json v = Json::object();
    v["sid"] = open.sid;
    v["upgrades"] = open.upgrades;
    v["pingInterval"] = open.ping_interval_ms;
    v["pingTimeout"] = open.ping_timeout_ms;
    v["maxPayload"] = open.max_payload;
    return compact_json(v);
}

}  // namespace tavrel::engine::socketio
