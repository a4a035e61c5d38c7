#pragma once
// The inner events of a Server-Sent Events connection, as the front end receives them inside the
// "sse" application event (beside "connId"): every parsed server event with the time it arrived,
// an error of the stream, and the one "closed" that ends each connection. Each kind is a record
// written with "type" first.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "core/json/json.hpp"
#include "core/record/record.hpp"
#include "core/record/tagged.hpp"
#include "engine/http/sse_parser.hpp"

namespace tavrel::api::send {

// The fields of one received server event.
struct SseMessage {
    std::string event;  // the event name ("message" when the server gave none)
    std::string data;
    std::optional<std::string> id;
    std::optional<std::uint32_t> retry;

    static constexpr std::string_view record_name = "SseMessage";
    static constexpr auto fields() {
        using M = SseMessage;
        return std::tuple{rec::field("event", &M::event), rec::field("data", &M::data), rec::field("id", &M::id),
                          rec::field("retry", &M::retry)};
    }
    bool operator==(const SseMessage&) const = default;
};

struct SseMessageEvent {
    SseMessage event;
    double timestamp = 0;  // wall-clock ms since the epoch

    static constexpr std::string_view record_name = "variant SseEvent::Event";
    static constexpr auto fields() {
        return std::tuple{rec::field("event", &SseMessageEvent::event),
                          rec::field("timestamp", &SseMessageEvent::timestamp)};
    }
    bool operator==(const SseMessageEvent&) const = default;
};

struct SseErrorEvent {
    std::string message;

    static constexpr std::string_view record_name = "variant SseEvent::Error";
    static constexpr auto fields() { return std::tuple{rec::field("message", &SseErrorEvent::message)}; }
    bool operator==(const SseErrorEvent&) const = default;
};

struct SseClosedEvent {
    std::string reason;

    static constexpr std::string_view record_name = "variant SseEvent::Closed";
    static constexpr auto fields() { return std::tuple{rec::field("reason", &SseClosedEvent::reason)}; }
    bool operator==(const SseClosedEvent&) const = default;
};

struct SseEventRecord : std::variant<SseMessageEvent, SseErrorEvent, SseClosedEvent> {
    using variant_type = std::variant<SseMessageEvent, SseErrorEvent, SseClosedEvent>;
    using variant_type::variant_type;
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "SseEvent";
    static constexpr std::array<std::string_view, 3> variant_names = {"event", "error", "closed"};
    bool operator==(const SseEventRecord& o) const {
        return static_cast<const variant_type&>(*this) == static_cast<const variant_type&>(o);
    }
};

// A received server event as the message the connection's log and the scripts are given: its
// name ("message" when it has none) and its data as the text, both copied; a server event carries
// no bytes, and its id and retry are the caller's to add.
SseMessage sse_event_name(const engine::http::SseEvent& e);

// A parsed server event stamped with `timestamp`.
SseEventRecord sse_message_record(const engine::http::SseEvent& e, double timestamp);

// The inner event's JSON value.
Json to_json(const SseEventRecord& e);

}  // namespace tavrel::api::send

TAVREL_RECORD_EXTERN(tavrel::api::send::SseMessage)
TAVREL_RECORD_EXTERN(tavrel::api::send::SseMessageEvent)
TAVREL_RECORD_EXTERN(tavrel::api::send::SseErrorEvent)
TAVREL_RECORD_EXTERN(tavrel::api::send::SseClosedEvent)
