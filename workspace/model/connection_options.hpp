#pragma once
// The per-protocol option sections of a saved request. Every request carries all seven sections
// whatever its kind; each has a default value, the request writer leaves a section out while it
// equals that default, and the reader fills an absent section with it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/connection_options_messages.hpp"
#include "workspace/model/instances.hpp"
#include "workspace/model/request_parts.hpp"

namespace tavrel::workspace {

// Section `socket`: raw TCP and UDP requests.
struct SocketOptions {
    Framing framing = Framing::raw;
    std::uint8_t length_bytes = 2;  // size of the length prefix of `lengthPrefixed` framing
    LineEnding line_ending = LineEnding::none;
    bool broadcast = false;  // allow sending to a broadcast address

    static constexpr std::string_view record_name = "SocketOptions";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("framing", &SocketOptions::framing, Omit::when_default),
                          rec::field("lengthBytes", &SocketOptions::length_bytes, Omit::when_default),
                          rec::field("lineEnding", &SocketOptions::line_ending, Omit::when_default),
                          rec::field("broadcast", &SocketOptions::broadcast, Omit::when_default)};
    }
    bool operator==(const SocketOptions&) const = default;
    static json::ReadResult<SocketOptions> from_value_tracked(Json v, const rec::ValuePath& at,
                                                              rec::Warnings& warnings) {
        return rec::from_value_tracked<SocketOptions>(std::move(v), at, warnings);
    }
    bool is_default() const { return *this == SocketOptions{}; }
    static json::ReadResult<SocketOptions> from_value(Json v) { return rec::from_value<SocketOptions>(std::move(v)); }
};

// Section `dns`.
struct DnsOptions {
    std::string server;  // empty: the system's resolver
    bool recursion = true;

    static constexpr std::string_view record_name = "DnsOptions";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("server", &DnsOptions::server, Omit::when_default),
                          rec::field("recursion", &DnsOptions::recursion, Omit::when_default)};
    }
    bool operator==(const DnsOptions&) const = default;
    static json::ReadResult<DnsOptions> from_value_tracked(Json v, const rec::ValuePath& at, rec::Warnings& warnings) {
        return rec::from_value_tracked<DnsOptions>(std::move(v), at, warnings);
    }
    bool is_default() const { return *this == DnsOptions{}; }
    static json::ReadResult<DnsOptions> from_value(Json v) { return rec::from_value<DnsOptions>(std::move(v)); }
};

enum class MqttVersion : std::uint8_t { v311, v5 };
constexpr std::array<std::string_view, 2> enum_names(MqttVersion) { return {"v311", "v5"}; }

// One topic subscription. Any `qos` from 0 to 255 is kept; the client narrows it when it subscribes.
struct MqttSubscription {
    std::string topic;
    std::uint8_t qos = 0;
    bool enabled = true;

    static constexpr std::string_view record_name = "MqttSubscription";
    static constexpr auto fields() {
        return std::tuple{rec::required("topic", &MqttSubscription::topic), rec::field("qos", &MqttSubscription::qos),
                          rec::field("enabled", &MqttSubscription::enabled, rec::Omit::when_default)};
    }
    bool operator==(const MqttSubscription&) const = default;

    static json::ReadResult<std::vector<MqttSubscription>> list_from_value(Json v) {
        return rec::from_value<std::vector<MqttSubscription>>(std::move(v));
    }
};

// Section `mqtt`. `keepAliveSecs` and `qos` are written whenever the section is.
struct MqttOptions {
    std::string client_id;
    MqttVersion version = MqttVersion::v311;
    bool clean_session = true;
    std::uint16_t keep_alive_secs = 30;
    std::vector<MqttSubscription> subscriptions;
    std::string topic;  // of published messages
    std::uint8_t qos = 0;
    bool retain = false;

    static constexpr std::string_view record_name = "MqttOptions";
    static constexpr auto fields() {
        using rec::Omit;
        using M = MqttOptions;
        return std::tuple{rec::field("clientId", &M::client_id, Omit::when_default),
                          rec::field("version", &M::version, Omit::when_default),
                          rec::field("cleanSession", &M::clean_session, Omit::when_default),
                          rec::field("keepAliveSecs", &M::keep_alive_secs),
                          rec::field("subscriptions", &M::subscriptions, Omit::when_default),
                          rec::field("topic", &M::topic, Omit::when_default),
                          rec::field("qos", &M::qos),
                          rec::field("retain", &M::retain, Omit::when_default)};
    }
    bool operator==(const MqttOptions&) const = default;
    // The field index of `key` (0 to 7), or 8 for a key that is skipped.
    static std::size_t match_field(std::string_view key);
    static json::ReadResult<MqttOptions> from_value_tracked(Json v, const rec::ValuePath& at, rec::Warnings& warnings) {
        return rec::from_value_tracked<MqttOptions>(std::move(v), at, warnings);
    }
    bool is_default() const { return *this == MqttOptions{}; }
    static json::ReadResult<MqttOptions> from_value(Json v) { return rec::from_value<MqttOptions>(std::move(v)); }
};

// Section `grpc`. No proto files means server reflection; paths are relative to the workspace.
struct GrpcOptions {
    std::vector<std::string> proto_files;
    std::vector<std::string> import_paths;
    std::vector<SavedMessage> messages;  // input messages of streaming calls, as JSON text
    std::vector<ConnectStep> on_connect;
    bool end_after_steps = false;  // end the client side of the stream when the steps are done
    std::string chunk_field;       // input field filled with each streamed chunk (base64)

    static constexpr std::string_view record_name = "GrpcOptions";
    static constexpr auto fields() {
        using rec::Omit;
        using G = GrpcOptions;
        return std::tuple{rec::field("protoFiles", &G::proto_files, Omit::when_default),
                          rec::field("importPaths", &G::import_paths, Omit::when_default),
                          rec::field("messages", &G::messages, Omit::when_default),
                          rec::field("onConnect", &G::on_connect, Omit::when_default),
                          rec::field("endAfterSteps", &G::end_after_steps, Omit::when_default),
                          rec::field("chunkField", &G::chunk_field, Omit::when_default)};
    }
    bool operator==(const GrpcOptions&) const = default;
    // The field index of `key` (0 to 5), or 6 for a key that is skipped.
    static std::size_t match_field(std::string_view key);
    static json::ReadResult<GrpcOptions> from_value_tracked(Json v, const rec::ValuePath& at, rec::Warnings& warnings) {
        return rec::from_value_tracked<GrpcOptions>(std::move(v), at, warnings);
    }
    bool is_default() const { return *this == GrpcOptions{}; }
    static json::ReadResult<GrpcOptions> from_value(Json v) { return rec::from_value<GrpcOptions>(std::move(v)); }
};

// `auto` tries WebSocket and falls back to long-polling.
enum class SocketIoTransport : std::uint8_t { auto_, websocket, polling };
constexpr std::array<std::string_view, 3> enum_names(SocketIoTransport) { return {"auto", "websocket", "polling"}; }

inline constexpr std::string_view kDefaultSocketIoPath = "/socket.io/";

// Section `socketio`. An empty `path` stays empty (and is written as such).
struct SocketIoOptions {
    std::string path{kDefaultSocketIoPath};
    std::string auth;  // the connection's auth payload, as JSON text
    SocketIoTransport transport = SocketIoTransport::auto_;
    std::string event;  // emitted by the message composer
    bool ack = false;
    std::vector<SavedMessage> messages;
    std::vector<ConnectStep> on_connect;
    std::vector<MessageScript> on_message;
    std::string auto_ack;  // when set, events that ask for an ack get one with these arguments

    static constexpr std::string_view record_name = "SocketIoOptions";
    static constexpr auto fields() {
        using rec::Omit;
        using S = SocketIoOptions;
        return std::tuple{rec::field("path", &S::path, Omit::when_default),
                          rec::field("auth", &S::auth, Omit::when_default),
                          rec::field("transport", &S::transport, Omit::when_default),
                          rec::field("event", &S::event, Omit::when_default),
                          rec::field("ack", &S::ack, Omit::when_default),
                          rec::field("messages", &S::messages, Omit::when_default),
                          rec::field("onConnect", &S::on_connect, Omit::when_default),
                          rec::field("onMessage", &S::on_message, Omit::when_default),
                          rec::field("autoAck", &S::auto_ack, Omit::when_default)};
    }
    bool operator==(const SocketIoOptions&) const = default;
    // The field index of `key` (0 to 8), or 9 for a key that is skipped.
    static std::size_t match_field(std::string_view key);
    static json::ReadResult<SocketIoOptions> from_value_tracked(Json v, const rec::ValuePath& at,
                                                                rec::Warnings& warnings) {
        return rec::from_value_tracked<SocketIoOptions>(std::move(v), at, warnings);
    }
    bool is_default() const { return *this == SocketIoOptions{}; }
    static json::ReadResult<SocketIoOptions> from_value(Json v) {
        return rec::from_value<SocketIoOptions>(std::move(v));
    }
};

// Section `websocket`.
struct WebSocketOptions {
    std::vector<std::string> subprotocols;  // the preferred first
    std::vector<SavedMessage> messages;
    std::vector<ConnectStep> on_connect;
    std::vector<MessageScript> on_message;
    std::string reply_key;  // JSON path pairing a reply with its message; empty means `$.id`

    static constexpr std::string_view record_name = "WebSocketOptions";
    static constexpr auto fields() {
        using rec::Omit;
        using W = WebSocketOptions;
        return std::tuple{rec::field("subprotocols", &W::subprotocols, Omit::when_default),
                          rec::field("messages", &W::messages, Omit::when_default),
                          rec::field("onConnect", &W::on_connect, Omit::when_default),
                          rec::field("onMessage", &W::on_message, Omit::when_default),
                          rec::field("replyKey", &W::reply_key, Omit::when_default)};
    }
    bool operator==(const WebSocketOptions&) const = default;
    // The field index of `key` (0 to 4), or 5 for a key that is skipped.
    static std::size_t match_field(std::string_view key);
    static json::ReadResult<WebSocketOptions> from_value_tracked(Json v, const rec::ValuePath& at,
                                                                 rec::Warnings& warnings) {
        return rec::from_value_tracked<WebSocketOptions>(std::move(v), at, warnings);
    }
    bool is_default() const { return *this == WebSocketOptions{}; }
    static json::ReadResult<WebSocketOptions> from_value(Json v) {
        return rec::from_value<WebSocketOptions>(std::move(v));
    }
};

// `auto`: Streamable HTTP for http(s) addresses (falling back to HTTP with Server-Sent Events),
// otherwise a program over its standard streams.
enum class McpTransport : std::uint8_t { auto_, streamable_http, sse, stdio };
constexpr std::array<std::string_view, 4> enum_names(McpTransport) {
    return {"auto", "streamableHttp", "sse", "stdio"};
}

enum class McpCallKind : std::uint8_t { tool, resource, prompt };
constexpr std::array<std::string_view, 3> enum_names(McpCallKind) { return {"tool", "resource", "prompt"}; }

// Section `mcp`.
struct McpOptions {
    McpTransport transport = McpTransport::auto_;
    std::vector<KeyValue> env;  // environment of a started program
    std::string cwd;            // relative to the workspace folder; empty: the workspace folder
    McpCallKind call = McpCallKind::tool;
    std::string name;       // tool or prompt name, or resource URI
    std::string arguments;  // a JSON object, as text

    static constexpr std::string_view record_name = "McpOptions";
    static constexpr auto fields() {
        using rec::Omit;
        using M = McpOptions;
        return std::tuple{rec::field("transport", &M::transport, Omit::when_default),
                          rec::field("env", &M::env, Omit::when_default),
                          rec::field("cwd", &M::cwd, Omit::when_default),
                          rec::field("call", &M::call, Omit::when_default),
                          rec::field("name", &M::name, Omit::when_default),
                          rec::field("arguments", &M::arguments, Omit::when_default)};
    }
    bool operator==(const McpOptions&) const = default;
    // The field index of `key` (0 to 5), or 6 for a key that is skipped.
    static std::size_t match_field(std::string_view key);
    static json::ReadResult<McpOptions> from_value_tracked(Json v, const rec::ValuePath& at, rec::Warnings& warnings) {
        return rec::from_value_tracked<McpOptions>(std::move(v), at, warnings);
    }
    bool is_default() const { return *this == McpOptions{}; }
    static json::ReadResult<McpOptions> from_value(Json v) { return rec::from_value<McpOptions>(std::move(v)); }
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SocketOptions)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::DnsOptions)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::MqttSubscription)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::MqttOptions)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::GrpcOptions)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SocketIoOptions)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::WebSocketOptions)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::McpOptions)
