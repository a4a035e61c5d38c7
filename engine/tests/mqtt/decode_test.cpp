#include "engine/mqtt/decode.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

namespace tavrel::engine::mqtt {
namespace {

using namespace std::string_literals;

IncomingPacket packet_of(bool v5, std::string& buffer) {
    auto r = decode_incoming_packet(v5, buffer);
    if (auto* e = std::get_if<DecodeError>(&r)) ADD_FAILURE() << e->text;
    EXPECT_TRUE(std::holds_alternative<IncomingPacket>(r));
    return std::holds_alternative<IncomingPacket>(r) ? std::get<IncomingPacket>(r) : IncomingPacket{PingResp{}};
}

// A v5 reason-string property ("\x1F" then the text) inside a property block.
std::string reason_property(std::string_view text) { return "\x1F"s + char(0) + char(text.size()) + std::string(text); }
std::string with_props(std::string props) { return char(props.size()) + props; }
std::string packet(char first, std::string body) { return std::string(1, first) + char(body.size()) + body; }

TEST(MqttDecode, IncompleteBuffersStayAsTheyAre) {
    for (std::string partial : {"\x20"s, "\x30\x0a\x00\x03"s, "\x30\x80"s}) {
        const auto before = partial;
        EXPECT_TRUE(std::holds_alternative<Incomplete>(decode_incoming_packet(true, partial)));
        EXPECT_EQ(partial, before);
    }
}

TEST(MqttDecode, PacketsComeOffTheFrontOneByOne) {
    std::string buffer = "\x20\x02\x01\x00"s + packet('\x33', "\x00\x01t\x00\x07hi"s);
    EXPECT_EQ(packet_of(false, buffer), IncomingPacket(ConnAck{{.session_present = true}}));
    EXPECT_EQ(packet_of(false, buffer), IncomingPacket(Publish{"t", "hi", 1, true, false, 7}));
    EXPECT_TRUE(buffer.empty());
}

TEST(MqttDecode, RefusalsAndReasonTexts) {
    struct Case {
        bool v5;
        std::string bytes;
        std::string refusal;
    };
    const Case cases[] = {
        {false, "\x20\x02\x00\x04"s, "bad user name or password"},
        {false, "\x20\x02\x00\x05"s, "not authorized"},
        {true, "\x20\x03\x00\x86\x00"s, "bad user name or password"},
        {true, packet('\x20', "\x00\x86"s + with_props(reason_property("  wrong  "))),
         "bad user name or password (wrong)"},
        {true, "\x20\x03\x00\x9b\x00"s, "QoS not supported"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.refusal);
        auto p = packet_of(c.v5, c.bytes);
        ASSERT_TRUE(std::holds_alternative<ConnAck>(p));
        EXPECT_EQ(std::get<ConnAck>(p).info.refusal, c.refusal);
    }
}

// Every failure code MQTT 5 gives each acknowledgement reads as a text of its own; a code the
// packet does not have is refused.
TEST(MqttDecode, EveryReasonCodeOfEachPacketHasItsText) {
    struct Case {
        std::string_view packet;
        std::vector<int> codes;
        int unknown;
        std::string (*bytes)(char code);
        std::string (*text)(const IncomingPacket& p);
    };
    const Case cases[] = {
        {"CONNACK",
         {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A,
          0x8C, 0x90, 0x95, 0x97, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9F},
         0x8B,
         [](char code) { return "\x20\x03\x00"s + code + '\0'; },
         [](const IncomingPacket& p) {
             const auto* a = std::get_if<ConnAck>(&p);
             return a ? a->info.refusal.value_or("") : "";
         }},
        {"PUBACK",
         {0x80, 0x83, 0x87, 0x90, 0x91, 0x97, 0x99},
         0x92,
         [](char code) { return "\x40\x03\x00\x05"s + code; },
         [](const IncomingPacket& p) {
             const auto* a = std::get_if<PubAck>(&p);
             return a ? a->failure.value_or("") : "";
         }},
        {"SUBACK",
         {0x80, 0x83, 0x87, 0x8F, 0x91, 0x97, 0x9E, 0xA1, 0xA2},
         0x90,
         [](char code) { return "\x90\x04\x00\x01\x00"s + code; },
         [](const IncomingPacket& p) {
             const auto* a = std::get_if<SubAck>(&p);
             const auto* text = a && !a->results.empty() ? std::get_if<std::string>(&a->results[0]) : nullptr;
             return text ? *text : "";
         }},
        {"UNSUBACK",
         {0x11, 0x80, 0x83, 0x87, 0x8F, 0x91},
         0x10,
         [](char code) { return "\xb0\x04\x00\x02\x00"s + code; },
         [](const IncomingPacket& p) {
             const auto* a = std::get_if<UnsubAck>(&p);
             return a && !a->results.empty() ? a->results[0].value_or("") : "";
         }},
        {"DISCONNECT",
         {0x00, 0x04, 0x80, 0x81, 0x82, 0x83, 0x87, 0x89, 0x8B, 0x8D, 0x8E, 0x8F, 0x90, 0x93, 0x94,
          0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0xA0, 0xA1, 0xA2},
         0x01,
         [](char code) { return "\xe0\x01"s + code; },
         [](const IncomingPacket& p) {
             const auto* a = std::get_if<Disconnect>(&p);
             return a ? a->reason : "";
         }},
    };
    for (const auto& c : cases) {
        std::set<std::string> texts;
        for (int code : c.codes) {
            SCOPED_TRACE(fmt::format("{} {:#04x}", c.packet, code));
            auto bytes = c.bytes(static_cast<char>(code));
            const auto text = c.text(packet_of(true, bytes));
            EXPECT_FALSE(text.empty());
            EXPECT_TRUE(texts.insert(text).second) << text;
        }
        auto bytes = c.bytes(static_cast<char>(c.unknown));
        EXPECT_TRUE(std::holds_alternative<DecodeError>(decode_incoming_packet(true, bytes))) << c.packet;
    }
}

// Every property MQTT 5 defines is read by its own type and skipped or kept, so the one after it
// (a reason string) is read whole.
TEST(MqttDecode, EveryPropertyIsReadByItsType) {
    const std::string u8 = "\x01"s, u16 = "\x00\x01"s, u32 = "\x00\x00\x00\x01"s, text = "\x00\x01t"s;
    const std::pair<int, std::string> properties[] = {
        {0x01, u8},          {0x02, u32},  {0x03, text}, {0x08, text}, {0x09, text}, {0x0B, "\x01"s}, {0x11, u32},
        {0x12, text},        {0x13, u16},  {0x15, text}, {0x16, text}, {0x17, u8},   {0x18, u32},     {0x19, u8},
        {0x1A, text},        {0x1C, text}, {0x21, u16},  {0x22, u16},  {0x23, u16},  {0x24, u8},      {0x25, u8},
        {0x26, text + text}, {0x27, u32},  {0x28, u8},   {0x29, u8},   {0x2A, u8},
    };
    for (const auto& [id, value] : properties) {
        SCOPED_TRACE(fmt::format("{:#04x}", id));
        auto bytes = packet('\x20', "\x00\x00"s + with_props(char(id) + value + reason_property("z")));
        const auto p = packet_of(true, bytes);
        ASSERT_TRUE(std::holds_alternative<ConnAck>(p));
        EXPECT_EQ(std::get<ConnAck>(p).info.reason_string, "z");
    }
    auto unknown = packet('\x20', "\x00\x00"s + with_props("\x04\x01"s));
    EXPECT_TRUE(std::holds_alternative<DecodeError>(decode_incoming_packet(true, unknown)));
}

TEST(MqttDecode, ConnAckDefaultsAndCaps) {
    std::string plain = "\x20\x03\x00\x00\x00"s;
    EXPECT_EQ(std::get<ConnAck>(packet_of(true, plain)).info, ConnAckInfo{});
    // Receive Maximum 0, Maximum Packet Size 100000000, Maximum QoS 1, Retain Available 0.
    std::string capped =
        packet('\x20', "\x00\x00"s + with_props("\x21\x00\x00"s + "\x27\x05\xf5\xe1\x00"s + "\x24\x01"s + "\x25\x00"s));
    const auto info = std::get<ConnAck>(packet_of(true, capped)).info;
    EXPECT_EQ(info.receive_maximum, 65535);
    EXPECT_EQ(info.maximum_packet_size, 16777216u);
    EXPECT_EQ(info.max_qos, 1);
    EXPECT_FALSE(info.retain_available);
}

// The Maximum Packet Size a broker gives is kept up to the client's own ceiling and cut above it;
// a Receive Maximum of 1 is kept (only 0 means "no limit").
TEST(MqttDecode, ConnAckLimitsAtTheirEdges) {
    struct Case {
        std::string props;
        std::uint32_t maximum_packet_size;
        std::uint16_t receive_maximum;
    };
    const Case cases[] = {
        {"\x27\x01\x00\x00\x00"s, 16777216u, 65535},
        {"\x27\x01\x00\x00\x01"s, 16777216u, 65535},
        {"\x27\x00\xff\xff\xff"s, 16777215u, 65535},
        {"\x21\x00\x01"s, 16777216u, 1},
    };
    for (const auto& c : cases) {
        std::string connack = packet('\x20', "\x00\x00"s + with_props(c.props));
        const auto info = std::get<ConnAck>(packet_of(true, connack)).info;
        EXPECT_EQ(info.maximum_packet_size, c.maximum_packet_size);
        EXPECT_EQ(info.receive_maximum, c.receive_maximum);
    }
}

TEST(MqttDecode, AcksDisconnectsAndAliases) {
    std::string puback_ok = "\x40\x03\x00\x05\x10"s;
    EXPECT_EQ(packet_of(true, puback_ok), IncomingPacket(PubAck{5, std::nullopt}));
    std::string puback_quota = "\x40\x03\x00\x05\x97"s;
    EXPECT_EQ(packet_of(true, puback_quota), IncomingPacket(PubAck{5, "quota exceeded"}));
    std::string suback3 = "\x90\x04\x00\x01\x01\x80"s;
    EXPECT_EQ(packet_of(false, suback3), IncomingPacket(SubAck{1, {std::uint8_t{1}, "refused by the broker"s}}));
    std::string granted = "\x90\x04\x00\x01\x00\x02"s;
    EXPECT_EQ(packet_of(false, granted), IncomingPacket(SubAck{1, {std::uint8_t{0}, std::uint8_t{2}}}));
    std::string suback5 = "\x90\x05\x00\x01\x00\x01\x80"s;
    EXPECT_EQ(packet_of(true, suback5), IncomingPacket(SubAck{1, {std::uint8_t{1}, "unspecified"s}}));
    std::string short_disconnect = "\xe0\x00"s;
    EXPECT_EQ(packet_of(true, short_disconnect), IncomingPacket(Disconnect{"normal disconnection"}));
    std::string taken = packet('\xe0', "\x8e"s + with_props(reason_property("other client")));
    EXPECT_EQ(packet_of(true, taken), IncomingPacket(Disconnect{"session taken over (other client)"}));
    std::string blank = packet('\xe0', "\x8e"s + with_props(reason_property("   ")));
    EXPECT_EQ(packet_of(true, blank), IncomingPacket(Disconnect{"session taken over"}));
    std::string old_disconnect = "\xe0\x00"s;
    EXPECT_EQ(packet_of(false, old_disconnect), IncomingPacket(Unexpected{"DISCONNECT"}));
    std::string aliased = packet('\x30', "\x00\x00"s + with_props("\x23\x00\x03"s) + "x");
    EXPECT_EQ(std::get<Publish>(packet_of(true, aliased)).topic, "(topic alias 3)");
    std::string unsuback = packet('\xb0', "\x00\x02\x00\x00\x11"s);
    EXPECT_EQ(packet_of(true, unsuback), IncomingPacket(UnsubAck{2, {std::nullopt, "no subscription existed"s}}));
}

// PUBREL and PUBCOMP keep only their packet id, but an MQTT 5 reason code these packets do not
// have (anything but success and packet identifier not found) is a fault like any other.
TEST(MqttDecode, ReleaseAndCompleteReasonCodes) {
    struct Case {
        bool v5;
        std::string bytes;
        std::optional<IncomingPacket> packet;  // none: a decode error, the buffer kept
    };
    const Case cases[] = {
        {true, "\x62\x02\x00\x05"s, PubRel{5}},
        {true, "\x62\x03\x00\x05\x92"s, PubRel{5}},
        {true, packet('\x62', "\x00\x05\x00"s + with_props(reason_property("fine"))), PubRel{5}},
        {true, "\x70\x03\x00\x05\x00"s, PubComp{5}},
        {true, "\x70\x03\x00\x05\x92"s, PubComp{5}},
        {true, "\x70\x03\x00\x05\x80"s, std::nullopt},
        {true, "\x62\x03\x00\x05\x10"s, std::nullopt},
        {true, "\x62\x03\x00\x05\x91"s, std::nullopt},
        {false, "\x70\x02\x00\x05"s, PubComp{5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        std::string buffer = c.bytes;
        if (c.packet) {
            EXPECT_EQ(packet_of(c.v5, buffer), *c.packet);
            EXPECT_TRUE(buffer.empty());
        } else {
            EXPECT_TRUE(std::holds_alternative<DecodeError>(decode_incoming_packet(c.v5, buffer)));
            EXPECT_EQ(buffer, c.bytes);
        }
    }
}

TEST(MqttDecode, MalformedPacketsFailAndKeepTheBuffer) {
    for (std::string bad : {"\x20\x02\x00\x06"s, "\x20\x02\x00\x09"s, "\x90\x03\x00\x01\x03"s, "\x32\x03\x00\x05t"s,
                            "\x00\x00"s, "\x36\x03\x00\x01t"s, "\x30\xff\xff\xff\xff\x01"s, "\x30\xff\xff\xff\x7f"s}) {
        const auto before = bad;
        EXPECT_TRUE(std::holds_alternative<DecodeError>(decode_incoming_packet(false, bad)));
        EXPECT_EQ(bad, before);
    }
}

// The remaining length as the fixed header writes it: seven bits a byte, low bits first.
std::string remaining_length(std::size_t n) {
    std::string out;
    do {
        auto b = static_cast<char>(n & 0x7F);
        n >>= 7;
        if (n) b = static_cast<char>(b | 0x80);
        out.push_back(b);
    } while (n);
    return out;
}

// The limit counts the whole packet, fixed header included; a larger one is refused as soon as its
// header is in, before its bytes arrive, so a broker cannot make the client buffer it.
TEST(MqttDecode, ThePacketSizeLimitCountsTheWholePacket) {
    for (const std::size_t total : {max_packet_bytes, max_packet_bytes + 1}) {
        SCOPED_TRACE(total);
        const std::size_t body = total - 5;  // one type byte, four length bytes
        const std::string head = "\x30"s + remaining_length(body);
        ASSERT_EQ(head.size(), 5u);
        std::string header_only = head;
        const auto early = decode_incoming_packet(false, header_only);
        EXPECT_EQ(std::holds_alternative<DecodeError>(early), total > max_packet_bytes);
        EXPECT_EQ(header_only, head);

        std::string buffer = head + "\x00\x01t"s + std::string(body - 3, 'x');
        const auto whole = buffer.size();
        const auto r = decode_incoming_packet(false, buffer);
        if (total > max_packet_bytes) {
            EXPECT_TRUE(std::holds_alternative<DecodeError>(r));
            EXPECT_EQ(buffer.size(), whole);
        } else {
            ASSERT_TRUE(std::holds_alternative<IncomingPacket>(r));
            EXPECT_EQ(std::get<Publish>(std::get<IncomingPacket>(r)).payload.size(), body - 3);
            EXPECT_TRUE(buffer.empty());
        }
    }
}

TEST(MqttDecode, AnMqtt5ConnAckNeedsItsPropertyLength) {
    std::string old_style = "\x20\x02\x00\x00"s;  // what a 3.1.1 broker answers
    EXPECT_TRUE(std::holds_alternative<DecodeError>(decode_incoming_packet(true, old_style)));
    EXPECT_EQ(old_style.size(), 4u);
}

TEST(MqttDecode, HumanizedNames) {
    EXPECT_EQ(humanize_reason("BadUserNamePassword"), "bad user name or password");
    EXPECT_EQ(humanize_reason("PkidInUse"), "packet id in use");
    EXPECT_EQ(humanize_reason("QoSNotSupported", " busy "), "QoS not supported (busy)");
}

}  // namespace
}  // namespace tavrel::engine::mqtt
