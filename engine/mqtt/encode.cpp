#include "engine/mqtt/encode.hpp"

#include <fmt/format.h>

#include "engine/mqtt/decode.hpp"

namespace tavrel::engine::mqtt {

namespace {

constexpr std::size_t max_field_bytes = 65535;

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}
void put_u32(std::string& out, std::uint32_t v) {
    put_u16(out, static_cast<std::uint16_t>(v >> 16));
    put_u16(out, static_cast<std::uint16_t>(v & 0xFFFF));
}
void put_varint(std::string& out, std::size_t v) {
    do {
        auto b = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
        if (v) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (v);
}

// A length-prefixed field; false when it is too long.
bool put_field(std::string& out, std::string_view s) {
    if (s.size() > max_field_bytes) return false;
    put_u16(out, static_cast<std::uint16_t>(s.size()));
    out += s;
    return true;
}

std::expected<void, std::string> finish(std::uint8_t first, const std::string& body, std::string& out,
                                        std::size_t max_bytes) {
    std::string head(1, static_cast<char>(first));
    put_varint(head, body.size());
    const auto total = head.size() + body.size();
    if (body.size() > 268435455 || total > max_bytes)
        return std::unexpected(
            fmt::format("the packet of {} bytes is larger than the limit of {} bytes", total, max_bytes));
    out += head;
    out += body;
    return {};
}

std::string too_long(std::string_view what) { return fmt::format("the {} is longer than 65535 bytes", what); }

}  // namespace

std::expected<std::string, std::string> build_connect_packet(const MqttConnectSettings& f) {
    std::string body;
    put_field(body, "MQTT");
    body.push_back(static_cast<char>(f.v5 ? 5 : 4));
    std::uint8_t flags = 0;
    if (!f.user_name.empty()) flags |= 0x80;
    if (!f.password.empty()) flags |= 0x40;
    if (f.clean) flags |= 0x02;
    body.push_back(static_cast<char>(flags));
    put_u16(body, f.keep_alive_secs);
    if (f.v5) {
        std::string props;
        props.push_back('\x27');  // Maximum Packet Size
        put_u32(props, static_cast<std::uint32_t>(max_packet_bytes));
        if (!f.clean) {
            props.push_back('\x11');  // Session Expiry Interval
            put_u32(props, 3600);
        }
        put_varint(body, props.size());
        body += props;
    }
    if (!put_field(body, f.client_id)) return std::unexpected(too_long("client id"));
    if (!f.user_name.empty() && !put_field(body, f.user_name)) return std::unexpected(too_long("user name"));
    if (!f.password.empty() && !put_field(body, f.password)) return std::unexpected(too_long("password"));
    std::string out;
    if (auto r = finish(0x10, body, out, max_packet_bytes); !r) return std::unexpected(r.error());
    return out;
}

std::expected<void, std::string> encode_packet(bool v5, const OutgoingPacket& packet, std::string& out,
                                               std::size_t max_bytes) {
    std::string body;
    const auto id_only = [&](std::uint8_t first, std::uint16_t id) {
        put_u16(body, id);
        return finish(first, body, out, max_bytes);
    };
    if (const auto* p = std::get_if<OutPublish>(&packet)) {
        if (!put_field(body, p->topic)) return std::unexpected(too_long("topic"));
        if (p->qos > 0) put_u16(body, p->packet_id);
        if (v5) body.push_back('\0');  // no properties
        body += p->payload;
        const auto first = static_cast<std::uint8_t>(0x30 | (p->qos & 3) << 1 | (p->retain ? 1 : 0));
        return finish(first, body, out, max_bytes);
    }
    if (const auto* p = std::get_if<OutPubAck>(&packet)) return id_only(0x40, p->packet_id);
    if (const auto* p = std::get_if<OutPubRec>(&packet)) return id_only(0x50, p->packet_id);
    if (const auto* p = std::get_if<OutPubRel>(&packet)) return id_only(0x62, p->packet_id);
    if (const auto* p = std::get_if<OutPubComp>(&packet)) return id_only(0x70, p->packet_id);
    if (const auto* p = std::get_if<OutSubscribe>(&packet)) {
        put_u16(body, p->packet_id);
        if (v5) body.push_back('\0');
        for (const auto& [filter, qos] : p->filters) {
            if (!put_field(body, filter)) return std::unexpected(too_long("topic filter"));
            body.push_back(static_cast<char>(qos & 3));  // MQTT 5: No Local, Retain As Published off, Retain Handling 0
        }
        return finish(0x82, body, out, max_bytes);
    }
    if (const auto* p = std::get_if<OutUnsubscribe>(&packet)) {
        put_u16(body, p->packet_id);
        if (v5) body.push_back('\0');
        for (const auto& filter : p->filters)
            if (!put_field(body, filter)) return std::unexpected(too_long("topic filter"));
        return finish(0xA2, body, out, max_bytes);
    }
    return finish(0xC0, body, out, max_bytes);  // PINGREQ
}

}  // namespace tavrel::engine::mqtt
