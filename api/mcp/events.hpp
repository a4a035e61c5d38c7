#pragma once
// The inner events of an MCP connection, as the front end receives them inside the "mcp"
// application event (beside "connId"): every JSON-RPC message both ways, the lines a started
// program writes on its standard error, the client's notes, errors and the close. Each kind is a
// record written with "type" first; the session's events convert one to one.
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
#include "engine/http/framing.hpp"
#include "engine/mcp/session.hpp"

namespace tavrel::api::mcp {

struct McpMessageEvent {
    engine::http::Direction direction = engine::http::Direction::received;
    std::string text;                   // the message as compact JSON
    std::optional<std::string> method;  // none for a response
    std::optional<std::string> id;      // none for a notification
    std::uint64_t size = 0;
    double timestamp = 0;  // wall-clock ms since the epoch

    static constexpr std::string_view record_name = "variant McpEvent::Message";
    static constexpr auto fields() {
        using E = McpMessageEvent;
        return std::tuple{rec::field("direction", &E::direction), rec::field("text", &E::text),
                          rec::field("method", &E::method),       rec::field("id", &E::id),
                          rec::field("size", &E::size),           rec::field("timestamp", &E::timestamp)};
    }
    bool operator==(const McpMessageEvent&) const = default;
};

// A line of a started program's standard error, or a note of the client: "text" and "timestamp".
template <const char* Name>
struct McpLineEvent {
    std::string text;
    double timestamp = 0;

    static constexpr std::string_view record_name = Name;
    static constexpr auto fields() {
        return std::tuple{rec::field("text", &McpLineEvent::text), rec::field("timestamp", &McpLineEvent::timestamp)};
    }
    bool operator==(const McpLineEvent&) const = default;
};

inline constexpr char kMcpStderrName[] = "variant McpEvent::Stderr";
inline constexpr char kMcpInfoName[] = "variant McpEvent::Info";
using McpStderrEvent = McpLineEvent<kMcpStderrName>;
using McpInfoEvent = McpLineEvent<kMcpInfoName>;

struct McpErrorEvent {
    std::string message;

    static constexpr std::string_view record_name = "variant McpEvent::Error";
    static constexpr auto fields() { return std::tuple{rec::field("message", &McpErrorEvent::message)}; }
    bool operator==(const McpErrorEvent&) const = default;
};

struct McpClosedEvent {
    std::string reason;

    static constexpr std::string_view record_name = "variant McpEvent::Closed";
    static constexpr auto fields() { return std::tuple{rec::field("reason", &McpClosedEvent::reason)}; }
    bool operator==(const McpClosedEvent&) const = default;
};

using McpEventVariant = std::variant<McpMessageEvent, McpStderrEvent, McpInfoEvent, McpErrorEvent, McpClosedEvent>;

struct McpEventRecord : McpEventVariant {
    using variant_type = McpEventVariant;
    using variant_type::variant_type;
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "McpEvent";
    static constexpr std::array<std::string_view, 5> variant_names = {"message", "stderr", "info", "error", "closed"};
    bool operator==(const McpEventRecord& o) const {
        return static_cast<const variant_type&>(*this) == static_cast<const variant_type&>(o);
    }
};

// The session's event in its front-end form.
McpEventRecord mcp_event_record(const engine::mcp::McpEvent& e);

// The inner event's JSON value.
Json to_json(const McpEventRecord& e);

}  // namespace tavrel::api::mcp

TAVREL_RECORD_EXTERN(tavrel::api::mcp::McpMessageEvent)
TAVREL_RECORD_EXTERN(tavrel::api::mcp::McpStderrEvent)
TAVREL_RECORD_EXTERN(tavrel::api::mcp::McpInfoEvent)
TAVREL_RECORD_EXTERN(tavrel::api::mcp::McpErrorEvent)
TAVREL_RECORD_EXTERN(tavrel::api::mcp::McpClosedEvent)
