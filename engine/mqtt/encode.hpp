#pragma once
// Writing the client's packets, MQTT 3.1.1 and 5. No properties are sent but the CONNECT's
// Maximum Packet Size and Session Expiry Interval (MQTT 5). Bytes out; no socket here.
#include <cstdint>
#include "core/expected.hpp"
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrel::engine::mqtt {

struct MqttConnectSettings {
    std::string client_id;
    std::string user_name;  // empty: no user name field
    std::string password;   // empty: no password field
    std::uint16_t keep_alive_secs = 60;
    bool v5 = false;
    bool clean = true;  // clean session (3.1.1) or clean start (5)
};

// The whole CONNECT packet; a field above 65535 bytes fails with a text for the user.
std::expected<std::string, std::string> build_connect_packet(const MqttConnectSettings& f);

struct OutPublish {
    std::string topic;
    std::string payload;
    std::uint8_t qos = 0;
    bool retain = false;
    std::uint16_t packet_id = 0;  // QoS 1 and 2 only
};
struct OutPubAck {
    std::uint16_t packet_id = 0;
};
struct OutPubRec {
    std::uint16_t packet_id = 0;
};
struct OutPubRel {
    std::uint16_t packet_id = 0;
};
struct OutPubComp {
    std::uint16_t packet_id = 0;
};
struct OutSubscribe {
    std::uint16_t packet_id = 0;
    std::vector<std::pair<std::string, std::uint8_t>> filters;  // filter and QoS
};
struct OutUnsubscribe {
    std::uint16_t packet_id = 0;
    std::vector<std::string> filters;
};
struct OutPingReq {};
using OutgoingPacket =
    std::variant<OutPublish, OutPubAck, OutPubRec, OutPubRel, OutPubComp, OutSubscribe, OutUnsubscribe, OutPingReq>;

// Appends the packet to `out`; a packet above `max_bytes` (the broker's Maximum Packet Size) or a
// text field above 65535 bytes fails and appends nothing.
std::expected<void, std::string> encode_packet(bool v5, const OutgoingPacket& packet, std::string& out,
                                               std::size_t max_bytes = 16777216);

// The DISCONNECT this client sends, in both versions.
inline constexpr std::string_view disconnect_packet{"\xE0\x00", 2};

}  // namespace tavrel::engine::mqtt
