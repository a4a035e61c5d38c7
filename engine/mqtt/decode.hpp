#pragma once
// Reading the broker's packets, MQTT 3.1.1 and 5: one call takes one whole packet off the front
// of the receive buffer and reduces it to what the client acts on, with every reason code turned
// into a text for the user. Bytes in, packets out; no socket here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrel::engine::mqtt {

inline constexpr std::size_t max_packet_bytes = 16777216;

struct ConnAckInfo {
    bool session_present = false;
    std::optional<std::string> refusal;  // absent: accepted
    std::optional<std::string> assigned_client_id;
    std::optional<std::string> reason_string;
    std::optional<std::uint16_t> server_keep_alive;
    std::uint8_t max_qos = 2;
    bool retain_available = true;
    std::uint16_t receive_maximum = 65535;
    std::uint32_t maximum_packet_size = max_packet_bytes;
    bool operator==(const ConnAckInfo&) const = default;
};

struct ConnAck {
    ConnAckInfo info;
    bool operator==(const ConnAck&) const = default;
};
struct Publish {
    std::string topic;
    std::string payload;
    std::uint8_t qos = 0;
    bool retain = false;
    bool dup = false;
    std::uint16_t packet_id = 0;
    bool operator==(const Publish&) const = default;
};
struct PubAck {
    std::uint16_t packet_id = 0;
    std::optional<std::string> failure;
    bool operator==(const PubAck&) const = default;
};
struct PubRec {
    std::uint16_t packet_id = 0;
    std::optional<std::string> failure;
    bool operator==(const PubRec&) const = default;
};
struct PubRel {
    std::uint16_t packet_id = 0;
    bool operator==(const PubRel&) const = default;
};
struct PubComp {
    std::uint16_t packet_id = 0;
    bool operator==(const PubComp&) const = default;
};
// A granted QoS, or the failure text.
using SubResult = std::variant<std::uint8_t, std::string>;
struct SubAck {
    std::uint16_t packet_id = 0;
    std::vector<SubResult> results;
    bool operator==(const SubAck&) const = default;
};
// Success (none), or the failure text; empty for MQTT 3.1.1.
struct UnsubAck {
    std::uint16_t packet_id = 0;
    std::vector<std::optional<std::string>> results;
    bool operator==(const UnsubAck&) const = default;
};
struct PingResp {
    bool operator==(const PingResp&) const = default;
};
struct Disconnect {
    std::string reason;
    bool operator==(const Disconnect&) const = default;
};
// A packet only clients send ("CONNECT", "PINGREQ", ...).
struct Unexpected {
    std::string name;
    bool operator==(const Unexpected&) const = default;
};

using IncomingPacket =
    std::variant<ConnAck, Publish, PubAck, PubRec, PubRel, PubComp, SubAck, UnsubAck, PingResp, Disconnect, Unexpected>;

struct Incomplete {
    bool operator==(const Incomplete&) const = default;
};
struct DecodeError {
    std::string text;
    bool operator==(const DecodeError&) const = default;
};
using DecodeResult = std::variant<Incomplete, DecodeError, IncomingPacket>;

// On a packet its bytes are removed from the front of `buffer`; otherwise the buffer is unchanged.
DecodeResult decode_incoming_packet(bool v5, std::string& buffer);

// "BadUserNamePassword" gives "bad user name or password", "QoSNotSupported" "QoS not supported".
std::string humanize_reason(std::string_view name, const std::optional<std::string>& reason_string = std::nullopt);

// `text` with " (reason)" appended when the trimmed reason string is not empty.
std::string append_reason_string(std::string text, const std::optional<std::string>& reason_string);

}  // namespace tavrel::engine::mqtt
