#pragma once
// Opening an MQTT session: address, credentials and client id checks, the transport, CONNECT and
// the wait for CONNACK under the connect time-out; then the session task runs detached. Templates
// in the client id and topics are rendered by the caller before.
#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/task.hpp"
#include "engine/http/options.hpp"
#include "engine/http/tls.hpp"
#include "engine/live/session.hpp"

namespace tavrel::engine::mqtt {

struct MqttConnectRequest {
    std::string url;
    http::Headers headers;  // a Basic Authorization header gives the user name and password
    std::string client_id;  // trimmed, then rendered; blank: a generated one
    bool v5 = false;
    bool clean = true;
    std::uint16_t keep_alive_secs = 60;
    std::vector<std::pair<std::string, std::uint8_t>> subscriptions;  // enabled rows, trimmed, then rendered
    std::stop_token stop;
};

core::Task<http::Result<live::SocketSession>> mqtt_connect(MqttConnectRequest request, http::ClientOptions options,
                                                           http::TlsConfigCache& tls_cache);

}  // namespace tavrel::engine::mqtt
