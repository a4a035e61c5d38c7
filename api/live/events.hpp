#pragma once
// The inner events of live connections, as the front end receives them inside the "ws" and
// "socket" application events (beside "connId"): every message both ways, notes, errors and the
// close. Each kind is a record written with "type" first; the engine's events convert one to one.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "api/events.hpp"
#include "core/json/json.hpp"
#include "core/record/record.hpp"
#include "core/record/tagged.hpp"
#include "engine/http/framing.hpp"
#include "engine/live/session.hpp"
#include "engine/live/ws_session.hpp"

namespace tavrel::api::live {

using LiveDirection = engine::http::Direction;      // "sent", "received"
using WsMessageKind = engine::http::WsMessageKind;  // "text", "binary", "ping", "pong"

struct WsMessageEvent {
    LiveDirection direction = LiveDirection::received;
    WsMessageKind kind = WsMessageKind::text;
    std::optional<std::string> text;
    std::optional<std::string> base64;
    std::uint64_t size = 0;
    double timestamp = 0;

    static constexpr std::string_view record_name = "variant WsEvent::Message";
    static constexpr auto fields() {
        using E = WsMessageEvent;
        return std::tuple{rec::field("direction", &E::direction), rec::field("kind", &E::kind),
                          rec::field("text", &E::text),           rec::field("base64", &E::base64),
                          rec::field("size", &E::size),           rec::field("timestamp", &E::timestamp)};
    }
    bool operator==(const WsMessageEvent&) const = default;
};

struct WsClosedEvent {
    std::optional<std::uint16_t> code;
    std::string reason;
    bool by_client = false;
    std::optional<std::string> meaning;  // left out when there is none

    static constexpr std::string_view record_name = "variant WsEvent::Closed";
    static constexpr auto fields() {
        using E = WsClosedEvent;
        return std::tuple{rec::field("code", &E::code), rec::field("reason", &E::reason),
                          rec::field("byClient", &E::by_client),
                          rec::field("meaning", &E::meaning, rec::Omit::when_default)};
    }
    bool operator==(const WsClosedEvent&) const = default;
};

struct LiveErrorEvent {
    std::string message;

    static constexpr std::string_view record_name = "variant LiveEvent::Error";
    static constexpr auto fields() { return std::tuple{rec::field("message", &LiveErrorEvent::message)}; }
    bool operator==(const LiveErrorEvent&) const = default;
};

struct LiveInfoEvent {
    std::string text;
    double timestamp = 0;

    static constexpr std::string_view record_name = "variant LiveEvent::Info";
    static constexpr auto fields() {
        return std::tuple{rec::field("text", &LiveInfoEvent::text), rec::field("timestamp", &LiveInfoEvent::timestamp)};
    }
    bool operator==(const LiveInfoEvent&) const = default;
};

struct WsEventRecord : std::variant<WsMessageEvent, WsClosedEvent, LiveErrorEvent, LiveInfoEvent> {
    using variant_type = std::variant<WsMessageEvent, WsClosedEvent, LiveErrorEvent, LiveInfoEvent>;
    using variant_type::variant_type;
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "WsEvent";
    static constexpr std::array<std::string_view, 4> variant_names = {"message", "closed", "error", "info"};
    bool operator==(const WsEventRecord& o) const {
        return static_cast<const variant_type&>(*this) == static_cast<const variant_type&>(o);
    }
};

struct SocketMessageEvent {
    LiveDirection direction = LiveDirection::received;
    std::optional<std::string> text;
    std::optional<std::string> base64;
    std::uint64_t size = 0;
    double timestamp = 0;
    std::optional<std::string> peer;
    std::optional<std::string> topic;
    std::optional<std::string> detail;

    static constexpr std::string_view record_name = "variant SocketEvent::Message";
    static constexpr auto fields() {
        using E = SocketMessageEvent;
        return std::tuple{rec::field("direction", &E::direction), rec::field("text", &E::text),
                          rec::field("base64", &E::base64),       rec::field("size", &E::size),
                          rec::field("timestamp", &E::timestamp), rec::field("peer", &E::peer),
                          rec::field("topic", &E::topic),         rec::field("detail", &E::detail)};
    }
    bool operator==(const SocketMessageEvent&) const = default;
};

struct SocketClosedEvent {
    std::string reason;
    bool by_client = false;

    static constexpr std::string_view record_name = "variant SocketEvent::Closed";
    static constexpr auto fields() {
        return std::tuple{rec::field("reason", &SocketClosedEvent::reason),
                          rec::field("byClient", &SocketClosedEvent::by_client)};
    }
    bool operator==(const SocketClosedEvent&) const = default;
};

struct SocketEventRecord : std::variant<SocketMessageEvent, LiveInfoEvent, LiveErrorEvent, SocketClosedEvent> {
    using variant_type = std::variant<SocketMessageEvent, LiveInfoEvent, LiveErrorEvent, SocketClosedEvent>;
    using variant_type::variant_type;
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "SocketEvent";
    static constexpr std::array<std::string_view, 4> variant_names = {"message", "info", "error", "closed"};
    bool operator==(const SocketEventRecord& o) const {
        return static_cast<const variant_type&>(*this) == static_cast<const variant_type&>(o);
    }
};

// The engine's events in their front-end form.
WsEventRecord ws_event_record(const engine::live::WsEvent& e);
SocketEventRecord socket_event_record(const engine::live::SessionEvent& e);

// The inner event's JSON value.
Json to_json(const WsEventRecord& e);
Json to_json(const SocketEventRecord& e);

// Sends {"type":"ws"|"socket","connId":..,"event":..} through the sink.
void emit_ws(EventSink& sink, const std::string& conn_id, const WsEventRecord& e);
void emit_socket(EventSink& sink, const std::string& conn_id, const SocketEventRecord& e);

// An error event ("error") or an info event stamped now ("info").
WsEventRecord ws_notice(std::string text, bool error);
SocketEventRecord socket_notice(std::string text, bool error);

}  // namespace tavrel::api::live

TAVREL_RECORD_EXTERN(tavrel::api::live::WsMessageEvent)
TAVREL_RECORD_EXTERN(tavrel::api::live::WsClosedEvent)
TAVREL_RECORD_EXTERN(tavrel::api::live::LiveErrorEvent)
TAVREL_RECORD_EXTERN(tavrel::api::live::LiveInfoEvent)
TAVREL_RECORD_EXTERN(tavrel::api::live::SocketMessageEvent)
TAVREL_RECORD_EXTERN(tavrel::api::live::SocketClosedEvent)
