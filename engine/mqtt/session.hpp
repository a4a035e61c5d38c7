#pragma once
// An MQTT connection after the broker accepted it: one task owns the stream, writes the queued
// packets, executes publish, subscribe and unsubscribe commands, acknowledges at every QoS, keeps
// the connection alive with PINGREQ and reports everything as session events. Ends with exactly
// one Closed.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/task.hpp"
#include "engine/http/transport.hpp"
#include "engine/live/session.hpp"
#include "engine/mqtt/decode.hpp"

namespace tavrel::engine::mqtt {

struct SessionStart {
    std::unique_ptr<http::TransportStream> stream;
    bool v5 = false;
    std::chrono::seconds keep_alive{0};  // zero: no pings
    ConnAckInfo limits;
    std::string received;                                             // bytes that followed the CONNACK
    std::vector<std::pair<std::string, std::uint8_t>> subscriptions;  // subscribed at start, in order
    live::CommandReceiver commands;
    live::EventSender events;
};

core::Task<void> run_mqtt_session(SessionStart start);

// Nothing when `filter` is a valid topic filter, else the message to show.
std::optional<std::string> validate_topic_filter(std::string_view filter);

// The log record of an MQTT message: the payload whole, "QoS {}" with " · retained" and
// " · duplicate" as detail.
live::SessionMessage message_record(bool incoming, std::string_view topic, std::string_view payload, std::uint8_t qos,
                                    bool retain, bool dup);

}  // namespace tavrel::engine::mqtt
