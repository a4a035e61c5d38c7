#include "engine/mqtt/decode.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::engine::mqtt {

namespace {

struct Reason {
    std::uint8_t code;
    std::string_view name;
};

constexpr Reason connack_reasons[] = {
    {0x80, "UnspecifiedError"},
    {0x81, "MalformedPacket"},
    {0x82, "ProtocolError"},
    {0x83, "ImplementationSpecificError"},
    {0x84, "UnsupportedProtocolVersion"},
    {0x85, "ClientIdentifierNotValid"},
    {0x86, "BadUserNamePassword"},
    {0x87, "NotAuthorized"},
    {0x88, "ServerUnavailable"},
    {0x89, "ServerBusy"},
    {0x8A, "Banned"},
    {0x8C, "BadAuthenticationMethod"},
    {0x90, "TopicNameInvalid"},
    {0x95, "PacketTooLarge"},
    {0x97, "QuotaExceeded"},
    {0x99, "PayloadFormatInvalid"},
    {0x9A, "RetainNotSupported"},
    {0x9B, "QoSNotSupported"},
    {0x9C, "UseAnotherServer"},
    {0x9D, "ServerMoved"},
    {0x9F, "ConnectionRateExceeded"},
};
constexpr Reason puback_reasons[] = {
    {0x80, "UnspecifiedError"},     {0x83, "ImplementationSpecificError"}, {0x87, "NotAuthorized"},
    {0x90, "TopicNameInvalid"},     {0x91, "PacketIdentifierInUse"},       {0x97, "QuotaExceeded"},
    {0x99, "PayloadFormatInvalid"},
};
constexpr Reason suback_reasons[] = {
    {0x80, "Unspecified"},
    {0x83, "ImplementationSpecific"},
    {0x87, "NotAuthorized"},
    {0x8F, "TopicFilterInvalid"},
    {0x91, "PkidInUse"},
    {0x97, "QuotaExceeded"},
    {0x9E, "SharedSubscriptionsNotSupported"},
    {0xA1, "SubscriptionIdNotSupported"},
    {0xA2, "WildcardSubscriptionsNotSupported"},
};
constexpr Reason unsuback_reasons[] = {
    {0x11, "NoSubscriptionExisted"}, {0x80, "UnspecifiedError"},   {0x83, "ImplementationSpecificError"},
    {0x87, "NotAuthorized"},         {0x8F, "TopicFilterInvalid"}, {0x91, "PacketIdentifierInUse"},
};
constexpr Reason disconnect_reasons[] = {
    {0x00, "NormalDisconnection"},
    {0x04, "DisconnectWithWillMessage"},
    {0x80, "UnspecifiedError"},
    {0x81, "MalformedPacket"},
    {0x82, "ProtocolError"},
    {0x83, "ImplementationSpecificError"},
    {0x87, "NotAuthorized"},
    {0x89, "ServerBusy"},
    {0x8B, "ServerShuttingDown"},
    {0x8D, "KeepAliveTimeout"},
    {0x8E, "SessionTakenOver"},
    {0x8F, "TopicFilterInvalid"},
    {0x90, "TopicNameInvalid"},
    {0x93, "ReceiveMaximumExceeded"},
    {0x94, "TopicAliasInvalid"},
    {0x95, "PacketTooLarge"},
    {0x96, "MessageRateTooHigh"},
    {0x97, "QuotaExceeded"},
    {0x98, "AdministrativeAction"},
    {0x99, "PayloadFormatInvalid"},
    {0x9A, "RetainNotSupported"},
    {0x9B, "QoSNotSupported"},
    {0x9C, "UseAnotherServer"},
    {0x9D, "ServerMoved"},
    {0x9E, "SharedSubscriptionNotSupported"},
    {0x9F, "ConnectionRateExceeded"},
    {0xA0, "MaximumConnectTime"},
    {0xA1, "SubscriptionIdentifiersNotSupported"},
    {0xA2, "WildcardSubscriptionsNotSupported"},
};

template <std::size_t N>
std::optional<std::string_view> reason_name(const Reason (&table)[N], std::uint8_t code) {
    for (const auto& r : table)
        if (r.code == code) return r.name;
    return std::nullopt;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// Reads fields off one packet's bytes. The first fault is kept (in `fault`, shared with the
// readers of nested parts) and ends the reading: every later read gives zeros.
class Reader {
public:
    Reader(std::string_view bytes, std::optional<std::string>& fault) : rest_(bytes), fault_(fault) {}
    void fail(std::string text) {
        if (!fault_) fault_ = std::move(text);
        rest_ = {};
    }
    bool failed() const { return fault_.has_value(); }
    Reader nested(std::string_view bytes) { return Reader(bytes, fault_); }
    std::size_t left() const { return rest_.size(); }
    std::string_view take_rest() { return std::exchange(rest_, {}); }

    std::uint8_t u8() {
        if (!need(1)) return 0;
        const auto v = static_cast<std::uint8_t>(rest_[0]);
        rest_.remove_prefix(1);
        return v;
    }
    std::uint16_t u16() {
        const auto hi = u8();
        return static_cast<std::uint16_t>(hi << 8 | u8());
    }
    std::uint32_t u32() {
        const std::uint32_t hi = u16();
        return hi << 16 | u16();
    }
    std::uint32_t varint() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const auto b = u8();
            value |= std::uint32_t(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) return value;
        }
        fail("malformed variable byte integer");
        return 0;
    }
    std::string_view bytes(std::size_t n) {
        if (!need(n)) return {};
        auto out = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return out;
    }
    std::string binary() { return std::string(bytes(u16())); }
    std::string text() {
        auto s = binary();
        if (!core::text::is_valid_utf8(s)) fail("a text field is not valid UTF-8");
        return s;
    }

private:
    bool need(std::size_t n) {
        if (rest_.size() >= n) return true;
        fail("packet shorter than its fields");
        return false;
    }
    std::string_view rest_;
    std::optional<std::string>& fault_;
};

struct Properties {
    std::optional<std::string> reason_string;
    std::optional<std::string> assigned_client_id;
    std::optional<std::uint16_t> server_keep_alive;
    std::optional<std::uint8_t> max_qos;
    std::optional<std::uint8_t> retain_available;
    std::optional<std::uint16_t> receive_maximum;
    std::optional<std::uint32_t> maximum_packet_size;
    std::optional<std::uint16_t> topic_alias;
};

Properties read_properties(Reader& r) {
    Properties p;
    Reader props = r.nested(r.bytes(r.varint()));
    while (props.left() > 0) {
        const auto id = props.varint();
        switch (id) {
            case 0x01:
            case 0x17:
            case 0x19:
            case 0x28:
            case 0x29:
            case 0x2A: props.u8(); break;
            case 0x24: p.max_qos = props.u8(); break;
            case 0x25: p.retain_available = props.u8(); break;
            case 0x13: p.server_keep_alive = props.u16(); break;
            case 0x21: p.receive_maximum = props.u16(); break;
            case 0x22: props.u16(); break;
            case 0x23: p.topic_alias = props.u16(); break;
            case 0x02:
            case 0x11:
            case 0x18: props.u32(); break;
            case 0x27: p.maximum_packet_size = props.u32(); break;
            case 0x0B: props.varint(); break;
            case 0x03:
            case 0x08:
            case 0x15:
            case 0x1A:
            case 0x1C: props.text(); break;
            case 0x12: p.assigned_client_id = props.text(); break;
            case 0x1F: p.reason_string = props.text(); break;
            case 0x09:
            case 0x16: props.binary(); break;
            case 0x26:
                props.text();
                props.text();
                break;
            default: props.fail(fmt::format("unknown property {:#04x}", id)); break;
        }
    }
    return p;
}

template <std::size_t N>
std::string reason_text(Reader& r, const Reason (&table)[N], std::uint8_t code,
                        const std::optional<std::string>& reason_string, std::string_view packet) {
    const auto name = reason_name(table, code);
    if (!name) {
        r.fail(fmt::format("{} with an unknown reason code {:#04x}", packet, code));
        return {};
    }
    return humanize_reason(*name, reason_string);
}

ConnAck read_connack(bool v5, Reader& r) {
    ConnAck out;
    const auto flags = r.u8();
    if (flags & 0xFE) r.fail("CONNACK with reserved flags set");
    out.info.session_present = flags & 1;
    const auto code = r.u8();
    if (!v5) {
        static constexpr std::string_view refusals[] = {"",
                                                        "unacceptable protocol version",
                                                        "client identifier rejected",
                                                        "server unavailable",
                                                        "bad user name or password",
                                                        "not authorized"};
        if (code > 5) r.fail(fmt::format("CONNACK with an unknown return code {}", code));
        else if (code != 0) out.info.refusal = std::string(refusals[code]);
        return out;
    }
    const auto p = read_properties(r);  // an MQTT 5 CONNACK always has its property length
    if (code != 0) out.info.refusal = reason_text(r, connack_reasons, code, p.reason_string, "CONNACK");
    out.info.assigned_client_id = p.assigned_client_id;
    out.info.reason_string = p.reason_string;
    out.info.server_keep_alive = p.server_keep_alive;
    if (p.max_qos) out.info.max_qos = std::min<std::uint8_t>(*p.max_qos, 2);
    if (p.retain_available) out.info.retain_available = *p.retain_available != 0;
    if (p.receive_maximum && *p.receive_maximum != 0) out.info.receive_maximum = *p.receive_maximum;
    if (p.maximum_packet_size)
        out.info.maximum_packet_size = std::min<std::uint32_t>(*p.maximum_packet_size, max_packet_bytes);
    return out;
}

Publish read_publish(bool v5, std::uint8_t flags, Reader& r) {
    Publish out;
    out.dup = flags & 0x08;
    out.qos = (flags >> 1) & 3;
    out.retain = flags & 1;
    if (out.qos == 3) r.fail("PUBLISH with QoS 3");
    out.topic = r.text();
    if (out.qos > 0) out.packet_id = r.u16();
    if (v5) {
        const auto p = read_properties(r);
        if (out.topic.empty() && p.topic_alias) out.topic = fmt::format("(topic alias {})", *p.topic_alias);
    }
    out.payload = std::string(r.take_rest());
    return out;
}

// PUBACK and PUBREC: the failure of a reason code other than success and no matching subscribers.
std::pair<std::uint16_t, std::optional<std::string>> read_ack(bool v5, Reader& r, std::string_view packet) {
    const auto id = r.u16();
    if (!v5 || r.left() == 0) return {id, std::nullopt};
    const auto code = r.u8();
    const auto p = r.left() > 0 ? read_properties(r) : Properties{};
    if (code == 0x00 || code == 0x10) return {id, std::nullopt};
    return {id, reason_text(r, puback_reasons, code, p.reason_string, packet)};
}

// PUBREL and PUBCOMP: only the packet id is kept. An MQTT 5 reason code must still be one these
// packets have: success, or packet identifier not found.
std::uint16_t read_release(bool v5, Reader& r, std::string_view packet) {
    const auto id = r.u16();
    if (!v5 || r.left() == 0) return id;
    const auto code = r.u8();
    if (r.left() > 0) read_properties(r);
    if (code != 0x00 && code != 0x92) r.fail(fmt::format("{} with an unknown reason code {:#04x}", packet, code));
    return id;
}

SubAck read_suback(bool v5, Reader& r) {
    SubAck out;
    out.packet_id = r.u16();
    const auto p = v5 ? read_properties(r) : Properties{};
    if (r.left() == 0) r.fail("SUBACK without return codes");
    while (r.left() > 0) {
        const auto code = r.u8();
        if (code <= 2) out.results.emplace_back(code);
        else if (!v5 && code == 0x80) out.results.emplace_back(std::string("refused by the broker"));
        else if (!v5) r.fail(fmt::format("SUBACK with an unknown return code {:#04x}", code));
        else out.results.emplace_back(reason_text(r, suback_reasons, code, p.reason_string, "SUBACK"));
    }
    return out;
}

UnsubAck read_unsuback(bool v5, Reader& r) {
    UnsubAck out;
    out.packet_id = r.u16();
    if (!v5) return out;
    const auto p = read_properties(r);
    while (r.left() > 0) {
        const auto code = r.u8();
        if (code == 0) out.results.emplace_back(std::nullopt);
        else out.results.emplace_back(reason_text(r, unsuback_reasons, code, p.reason_string, "UNSUBACK"));
    }
    return out;
}

IncomingPacket read_packet(bool v5, std::uint8_t first, Reader& r) {
    const auto type = first >> 4;
    const auto flags = static_cast<std::uint8_t>(first & 0x0F);
    const bool flags_ok = type == 3 || flags == (type == 6 || type == 8 || type == 10 ? 2 : 0);
    if (!flags_ok) {
        r.fail(fmt::format("packet type {} with invalid flags {:#x}", type, flags));
        return Unexpected{};
    }
    switch (type) {
        case 1: return Unexpected{"CONNECT"};
        case 2: return read_connack(v5, r);
        case 3: return read_publish(v5, flags, r);
        case 4: {
            auto [id, f] = read_ack(v5, r, "PUBACK");
            return PubAck{id, std::move(f)};
        }
        case 5: {
            auto [id, f] = read_ack(v5, r, "PUBREC");
            return PubRec{id, std::move(f)};
        }
        case 6: return PubRel{read_release(v5, r, "PUBREL")};
        case 7: return PubComp{read_release(v5, r, "PUBCOMP")};
        case 8: return Unexpected{"SUBSCRIBE"};
        case 9: return read_suback(v5, r);
        case 10: return Unexpected{"UNSUBSCRIBE"};
        case 11: return read_unsuback(v5, r);
        case 12: return Unexpected{"PINGREQ"};
        case 13:
            if (r.left() != 0) r.fail("PINGRESP with a body");
            return PingResp{};
        case 14: {
            if (!v5) return Unexpected{"DISCONNECT"};
            const auto code = r.left() > 0 ? r.u8() : std::uint8_t{0};
            const auto p = r.left() > 0 ? read_properties(r) : Properties{};
            return Disconnect{reason_text(r, disconnect_reasons, code, p.reason_string, "DISCONNECT")};
        }
        case 15:
            if (v5) return Unexpected{"AUTH"};
            break;
        default: break;
    }
    r.fail(fmt::format("unknown packet type {}", type));
    return Unexpected{};
}

}  // namespace

std::string append_reason_string(std::string text, const std::optional<std::string>& reason_string) {
    if (!reason_string) return text;
    const auto trimmed = core::text::trim(*reason_string);
    if (trimmed.empty()) return text;
    return fmt::format("{} ({})", text, trimmed);
}

std::string humanize_reason(std::string_view name, const std::optional<std::string>& reason_string) {
    std::string s(name);
    replace_all(s, "QoS", "Qos");
    replace_all(s, "UserNamePassword", "UserNameOrPassword");
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            if (i > 0) out.push_back(' ');
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            out.push_back(c);
        }
    }
    replace_all(out, "qos", "QoS");
    replace_all(out, "pkid", "packet id");
    return append_reason_string(std::move(out), reason_string);
}

DecodeResult decode_incoming_packet(bool v5, std::string& buffer) {
    if (buffer.size() < 2) return Incomplete{};
    if (v5 && buffer[0] == '\xE0' && buffer[1] == '\0') {
        buffer.erase(0, 2);
        return IncomingPacket{Disconnect{"normal disconnection"}};
    }
    // The fixed header: type and flags, then the remaining length in one to four bytes.
    std::size_t length = 0;
    std::size_t at = 1;
    for (int i = 0;; ++i) {
        if (at >= buffer.size()) return Incomplete{};
        const auto b = static_cast<std::uint8_t>(buffer[at++]);
        length |= std::size_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) break;
        if (i == 3) return DecodeError{"malformed remaining length"};
    }
    if (at + length > max_packet_bytes)
        return DecodeError{
            fmt::format("packet of {} bytes is larger than the limit of {}", at + length, max_packet_bytes)};
    if (buffer.size() < at + length) return Incomplete{};
    std::optional<std::string> fault;
    Reader reader(std::string_view(buffer).substr(at, length), fault);
    auto packet = read_packet(v5, static_cast<std::uint8_t>(buffer[0]), reader);
    if (fault) return DecodeError{std::move(*fault)};
    buffer.erase(0, at + length);
    return packet;
}

}  // namespace tavrel::engine::mqtt
