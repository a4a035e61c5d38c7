#pragma once
// What an MQTT connect works out before touching the network: where the broker is, the Basic
// credentials of the request's headers, and a client id when the request gives none; and the
// clock the session's events are stamped with.
#include <cstdint>
#include "core/expected.hpp"
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/http/header.hpp"

namespace tavrel::engine::mqtt {

struct MqttAddress {
    std::string host;  // an IPv6 literal without brackets
    std::uint16_t port = 1883;
    bool tls = false;
};

// "broker", "mqtt://broker:1884", "mqtts://[::1]"... (tcp is plain; mqtts, ssl and tls are TLS).
// The port defaults to 1883, or 8883 with TLS. Fails with the user's text.
std::expected<MqttAddress, std::string> parse_mqtt_address(std::string_view text);

// The user name and password of the last Authorization header when it is Basic; none otherwise.
std::optional<std::pair<std::string, std::string>> basic_credentials(const core::http::Headers& headers);

// "tavrel-" and 8 lower-case hex digits of 32 random bits.
std::string generate_client_id();

// The wall clock in milliseconds since the Unix epoch (0 before it): the time of the connect's
// Info event and of every event and message record the session makes.
double now_ms();

}  // namespace tavrel::engine::mqtt
