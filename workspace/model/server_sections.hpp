#pragma once
// The per-kind sections of a server definition. A definition holds all of them at once; only the
// section of its kind is used when the server runs, and a section is written only while it differs
// from its default, whatever the kind: the larger sections say so with `is_default`, the TLS, HTTP
// mock, SSE and DNS sections are compared with a default-built section in place.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/instances.hpp"
#include "workspace/model/mock_mcp.hpp"
#include "workspace/model/mock_replies.hpp"
#include "workspace/model/mock_route.hpp"

namespace tavrel::workspace {

// What a request that no route of an HTTP mock matches gets.
enum class MockFallback : std::uint8_t {
    not_found,  // 404 with the list of routes
    proxy,      // forwarded to `proxy_url`
};
constexpr std::array<std::string_view, 2> enum_names(MockFallback) { return {"notFound", "proxy"}; }

// How the WebSocket, socket and Socket.IO servers answer what their clients send.
enum class ReplyMode : std::uint8_t {
    echo,     // send (emit) it back
    rules,    // the first matching rule answers
    manual,   // send only what the user sends
    discard,  // read and drop
};
constexpr std::array<std::string_view, 4> enum_names(ReplyMode) { return {"echo", "rules", "manual", "discard"}; }

// How a socket server's greeting, rule patterns and replies are written: `PayloadEncoding`
// (common.hpp).

// Serve over TLS; empty paths mean a self-signed certificate for the loopback name.
struct ServerTls {
    bool enabled = false;
    std::string cert_path;  // PEM chain, a file inside the workspace
    std::string key_path;   // PEM private key

    static constexpr std::string_view record_name = "ServerTls";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("enabled", &ServerTls::enabled),
                          rec::field("certPath", &ServerTls::cert_path, Omit::when_default),
                          rec::field("keyPath", &ServerTls::key_path, Omit::when_default)};
    }
    bool operator==(const ServerTls&) const = default;
    static json::ReadResult<ServerTls> from_value(Json v);
    // The same, with the path of every unknown key below `at` added to `warnings`.
    static json::ReadResult<ServerTls> from_value_tracked(Json v, const rec::ValuePath& at, rec::Warnings& warnings);
};

// Kind `http`: a mock API. Its routes are always written when the section is.
struct HttpMockConfig {
    std::vector<MockRoute> routes;
    MockFallback fallback = MockFallback::not_found;
    std::string proxy_url;  // base URL of the real back end for the `proxy` fallback
    bool cors = false;      // answer preflights and add the Access-Control-Allow headers

    static constexpr std::string_view record_name = "HttpMockConfig";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("routes", &HttpMockConfig::routes),
                          rec::field("fallback", &HttpMockConfig::fallback, Omit::when_default),
                          rec::field("proxyUrl", &HttpMockConfig::proxy_url, Omit::when_default),
                          rec::field("cors", &HttpMockConfig::cors, Omit::when_default)};
    }
    bool operator==(const HttpMockConfig&) const = default;
    static json::ReadResult<HttpMockConfig> from_value(Json v);
    // The same, with the path of every unknown key below `at` added to `warnings`.
    static json::ReadResult<HttpMockConfig> from_value_tracked(Json v, const rec::ValuePath& at,
                                                               rec::Warnings& warnings);
};

// Kind `websocket`.
struct WsServerConfig {
    ReplyMode mode = ReplyMode::echo;
    std::string greeting;  // sent to each client right after it connects
    std::vector<ReplyRule> rules;
    std::vector<ScheduledMessage> schedule;

    static constexpr std::string_view record_name = "WsServerConfig";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("mode", &WsServerConfig::mode, Omit::when_default),
                          rec::field("greeting", &WsServerConfig::greeting, Omit::when_default),
                          rec::field("rules", &WsServerConfig::rules, Omit::when_default),
                          rec::field("schedule", &WsServerConfig::schedule, Omit::when_default)};
    }
    bool operator==(const WsServerConfig&) const = default;
    bool is_default() const { return *this == WsServerConfig{}; }
    static json::ReadResult<WsServerConfig> from_value(Json v);
    // The same, with the path of every unknown key below `at` added to `warnings`.
    static json::ReadResult<WsServerConfig> from_value_tracked(Json v, const rec::ValuePath& at,
                                                               rec::Warnings& warnings);

    // Every rule whose close code cannot be sent, each named with its position and code. The
    // server refuses to run such rules; reading accepts them so that saved files still load.
    std::vector<std::string> close_code_problems() const;
};

// Kind `sse`.
struct SseServerConfig {
    std::vector<SseEventTemplate> events;  // sent in order to each client after it connects
    std::uint64_t interval_ms = 0;         // 0: all events at once
    bool repeat = false;                   // start again after the last event
    std::uint64_t retry_ms = 0;            // sent first as `retry`; 0 sends none
    bool close_after_last = false;         // end the stream after the last event (without repeat)

    static constexpr std::string_view record_name = "SseServerConfig";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("events", &SseServerConfig::events, Omit::when_default),
                          rec::field("intervalMs", &SseServerConfig::interval_ms, Omit::when_default),
                          rec::field("repeat", &SseServerConfig::repeat, Omit::when_default),
                          rec::field("retryMs", &SseServerConfig::retry_ms, Omit::when_default),
                          rec::field("closeAfterLast", &SseServerConfig::close_after_last, Omit::when_default)};
    }
    bool operator==(const SseServerConfig&) const = default;
    static json::ReadResult<SseServerConfig> from_value(Json v);
    // The same, with the path of every unknown key below `at` added to `warnings`.
    static json::ReadResult<SseServerConfig> from_value_tracked(Json v, const rec::ValuePath& at,
                                                                rec::Warnings& warnings);
    // The field index of `key` (0 to 4), or 5 for a key that is skipped.
    static std::size_t match_field(std::string_view key);

    // The settings' problem (zero or one): a stream that closes after its last event needs ids,
    // or the clients that reconnect are sent events again.
    std::vector<std::string> lint() const;
};

// Kinds `tcp` and `udp`.
struct SocketServerConfig {
    ReplyMode mode = ReplyMode::echo;
    std::string greeting;  // TCP: sent to each client right after it connects
    std::vector<ReplyRule> rules;
    PayloadEncoding encoding = PayloadEncoding::text;
    Framing framing = Framing::raw;  // TCP: how incoming bytes are split into messages
    // With `lengthPrefixed` framing: bytes of the big-endian length before each message. Read as
    // any u8, 0 included; the server refuses sizes it cannot frame with.
    std::uint8_t length_bytes = 2;
    LineEnding line_ending = LineEnding::none;  // appended to text replies

    static constexpr std::string_view record_name = "SocketServerConfig";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("mode", &SocketServerConfig::mode, Omit::when_default),
                          rec::field("greeting", &SocketServerConfig::greeting, Omit::when_default),
                          rec::field("rules", &SocketServerConfig::rules, Omit::when_default),
                          rec::field("encoding", &SocketServerConfig::encoding, Omit::when_default),
                          rec::field("framing", &SocketServerConfig::framing, Omit::when_default),
                          rec::field("lengthBytes", &SocketServerConfig::length_bytes, Omit::when_default),
                          rec::field("lineEnding", &SocketServerConfig::line_ending, Omit::when_default)};
    }
    bool operator==(const SocketServerConfig&) const = default;
    bool is_default() const { return *this == SocketServerConfig{}; }
    // The field index of `key` (0 to 6), or 7 for a key that is skipped.
    static std::size_t match_field(std::string_view key);
    static json::ReadResult<SocketServerConfig> from_value(Json v);
    // The same, with the path of every unknown key below `at` added to `warnings`.
    static json::ReadResult<SocketServerConfig> from_value_tracked(Json v, const rec::ValuePath& at,
                                                                   rec::Warnings& warnings);
};

// Kind `dns`.
struct DnsServerConfig {
    std::vector<DnsRecord> records;
    // Names without a record: empty answers that none exists, "system" asks this computer's
    // resolver, anything else is the address of a DNS server to ask.
    std::string upstream;

    static constexpr std::string_view record_name = "DnsServerConfig";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("records", &DnsServerConfig::records, Omit::when_default),
                          rec::field("upstream", &DnsServerConfig::upstream, Omit::when_default)};
    }
    bool operator==(const DnsServerConfig&) const = default;
    static json::ReadResult<DnsServerConfig> from_value(Json v);
    // The same, with the path of every unknown key below `at` added to `warnings`.
    static json::ReadResult<DnsServerConfig> from_value_tracked(Json v, const rec::ValuePath& at,
                                                                rec::Warnings& warnings);
};

// Kind `tcpProxy` (key `proxy`): a relay to `target` that can inject faults. Each number of 0
// switches its fault off.
struct TcpProxyConfig {
    std::string target;  // "host:port"
    bool upstream_tls = false;
    std::uint64_t delay_ms = 0;          // each chunk waits this long, both directions
    std::uint64_t bytes_per_second = 0;  // per direction; 0: no limit
    std::uint64_t drop_after_ms = 0;     // after the target connected; 0: never
    std::uint64_t drop_after_bytes = 0;  // both directions together; 0: never

    static constexpr std::string_view record_name = "TcpProxyConfig";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("target", &TcpProxyConfig::target),
                          rec::field("upstreamTls", &TcpProxyConfig::upstream_tls, Omit::when_default),
                          rec::field("delayMs", &TcpProxyConfig::delay_ms, Omit::when_default),
                          rec::field("bytesPerSecond", &TcpProxyConfig::bytes_per_second, Omit::when_default),
                          rec::field("dropAfterMs", &TcpProxyConfig::drop_after_ms, Omit::when_default),
                          rec::field("dropAfterBytes", &TcpProxyConfig::drop_after_bytes, Omit::when_default)};
    }
    bool operator==(const TcpProxyConfig&) const = default;
    // The field index of `key` (0 to 5), or 6 for a key that is skipped.
    static std::size_t match_field(std::string_view key);
    bool is_default() const { return *this == TcpProxyConfig{}; }
    static json::ReadResult<TcpProxyConfig> from_value(Json v);
    // The same, with the path of every unknown key below `at` added to `warnings`.
    static json::ReadResult<TcpProxyConfig> from_value_tracked(Json v, const rec::ValuePath& at,
                                                               rec::Warnings& warnings);
};

// Kind `socketio`.
struct SocketIoServerConfig {
    ReplyMode mode = ReplyMode::echo;
    std::string greeting_event;  // emitted to each client that joins a namespace; empty: none
    std::string greeting_args;   // JSON text (an array for several)
    std::vector<SocketIoRule> rules;
    std::vector<SocketIoScheduled> schedule;
    std::string path = "/socket.io/";  // only an absent key gives the default; "" stays ""
    bool cors = false;

    static constexpr std::string_view record_name = "SocketIoServerConfig";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("mode", &SocketIoServerConfig::mode, Omit::when_default),
                          rec::field("greetingEvent", &SocketIoServerConfig::greeting_event, Omit::when_default),
                          rec::field("greetingArgs", &SocketIoServerConfig::greeting_args, Omit::when_default),
                          rec::field("rules", &SocketIoServerConfig::rules, Omit::when_default),
                          rec::field("schedule", &SocketIoServerConfig::schedule, Omit::when_default),
                          rec::field("path", &SocketIoServerConfig::path, Omit::when_default),
                          rec::field("cors", &SocketIoServerConfig::cors, Omit::when_default)};
    }
    bool operator==(const SocketIoServerConfig&) const = default;
    bool is_default() const { return *this == SocketIoServerConfig{}; }
    // The field index of `key` (0 to 6), or 7 for a key that is skipped.
    static std::size_t match_field(std::string_view key);
    static json::ReadResult<SocketIoServerConfig> from_value(Json v);
    // The same, with the path of every unknown key below `at` added to `warnings`.
    static json::ReadResult<SocketIoServerConfig> from_value_tracked(Json v, const rec::ValuePath& at,
                                                                     rec::Warnings& warnings);
};

// Kind `mcp`.
struct McpServerConfig {
    std::string server_name;  // empty: the server's own name
    std::string version;
    std::string instructions;
    std::vector<McpToolMock> tools;
    std::vector<McpResourceMock> resources;
    std::vector<McpPromptMock> prompts;
    std::string path = "/mcp";  // the Streamable HTTP endpoint; "" stays ""
    bool cors = false;

    static constexpr std::string_view record_name = "McpServerConfig";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("serverName", &McpServerConfig::server_name, Omit::when_default),
                          rec::field("version", &McpServerConfig::version, Omit::when_default),
                          rec::field("instructions", &McpServerConfig::instructions, Omit::when_default),
                          rec::field("tools", &McpServerConfig::tools, Omit::when_default),
                          rec::field("resources", &McpServerConfig::resources, Omit::when_default),
                          rec::field("prompts", &McpServerConfig::prompts, Omit::when_default),
                          rec::field("path", &McpServerConfig::path, Omit::when_default),
                          rec::field("cors", &McpServerConfig::cors, Omit::when_default)};
    }
    bool operator==(const McpServerConfig&) const = default;
    // The section of a server that sets nothing: the values an absent "mcp" key reads as.
    static McpServerConfig default_config() { return {}; }
    bool is_default() const { return *this == default_config(); }
    // The field index of `key` (0 to 7), or 8 for a key that is skipped.
    static std::size_t match_field(std::string_view key);
    static json::ReadResult<McpServerConfig> from_value(Json v);
    // The same, with the path of every unknown key below `at` added to `warnings`.
    static json::ReadResult<McpServerConfig> from_value_tracked(Json v, const rec::ValuePath& at,
                                                                rec::Warnings& warnings);
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::ServerTls)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::HttpMockConfig)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::WsServerConfig)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SseServerConfig)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SocketServerConfig)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::DnsServerConfig)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::TcpProxyConfig)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SocketIoServerConfig)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::McpServerConfig)
