#pragma once
// What a live connection reported when it opened: the opening HTTP exchange (WebSocket, Server-
// Sent Events) or the connection facts (TCP, UDP, MQTT, Socket.IO). Written without a tag: the
// object holds the held record's keys only, and its first key, "meta" or "protocol", tells the
// two apart.
#include <variant>

#include "api/results/send.hpp"
#include "core/json/json.hpp"
#include "core/record/record.hpp"

namespace tavrel::api::events {

using LiveOpened = std::variant<results::HandshakeResult, results::ConnectionInfo>;

// Write only: the front end never sends the report back.
struct LiveOpenedCodec {
    static Json write(const LiveOpened& v) {
        return std::visit([](const auto& held) { return rec::to_value(held); }, v);
    }
};

}  // namespace tavrel::api::events
