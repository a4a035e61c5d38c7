#pragma once
// A compact JSON object written into a byte buffer member by member: "{" when it is opened, a
// comma before every member but the first, "}" at `end`. Keys are escaped as `append_json_string`
// (auth.hpp) writes strings; after `key` the caller appends the value, while the member writers of
// `CompactJson` write a whole member. Writing into a string cannot fail.
//
// `RequestJson` writes the members of a request's compact text, the request text of a history row
// (request_text.hpp): each nested record straight from its field table, with the keys, order and
// omissions of its JSON value (`to_value`), so the text is the bytes of that value written compact.
// `ServerJson` does the same for the kind sections of a server definition (server_definition.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::workspace {

enum class AuthLocation : std::uint8_t;
enum class OAuth2ClientAuth : std::uint8_t;
enum class JwtAlgorithm : std::uint8_t;
enum class Framing : std::uint8_t;
enum class LineEnding : std::uint8_t;
enum class MatchKind : std::uint8_t;
enum class MockFault : std::uint8_t;
enum class ReplyMode : std::uint8_t;
struct Auth;
struct KeyValue;
struct Example;
struct OpenApiOperation;
struct Scripts;
struct RequestSettings;
struct Body;
struct DnsOptions;
struct McpOptions;
struct SocketOptions;
struct MqttOptions;
struct GrpcOptions;
struct SocketIoOptions;
struct WebSocketOptions;
struct SavedMessage;
struct ConnectStep;
struct MessageScript;
struct HttpMockConfig;
struct WsServerConfig;
struct SseServerConfig;
struct SocketServerConfig;
struct DnsServerConfig;
struct TcpProxyConfig;
struct SocketIoServerConfig;
struct McpServerConfig;
struct ReplyRule;

class JsonMapWriter {
public:
    explicit JsonMapWriter(std::string& out) : out_(out) { out_.push_back('{'); }
    // The next member's key and its colon.
    void key(std::string_view k);
    void end() { out_.push_back('}'); }
    // The buffer, for the value of the member whose key was just written.
    std::string& out() { return out_; }

private:
    std::string& out_;
    bool first_ = true;
};

// Whole members of an open compact object: a comma unless it is the object's first member, the key
// as a JSON string, a colon and the value; afterwards the object has members.
struct CompactJson {
    // "type" with a variant's name, as the first member of the object just opened.
    static void tag_type(JsonMapWriter& map, std::string_view name);
    // The value as a JSON string, escaped as `append_json_string` writes it.
    static void field_str(JsonMapWriter& map, std::string_view key, std::string_view value);
    // The string, or null when there is none.
    static void field_opt_str(JsonMapWriter& map, std::string_view key, const std::optional<std::string>& value);
    // The value as true or false.
    static void field_bool(JsonMapWriter& map, std::string_view key, bool value);
    // true or false, or null when there is none.
    static void field_opt_bool(JsonMapWriter& map, std::string_view key, std::optional<bool> value);
    // The value as an unsigned decimal number.
    static void field_u64(JsonMapWriter& map, std::string_view key, std::uint64_t value);
    // An array of the strings, in order.
    static void field_str_list(JsonMapWriter& map, std::string_view key, const std::vector<std::string>& values);
};

struct RequestJson {
    // "seq": the position among the siblings.
    static void field_seq(JsonMapWriter& map, std::uint32_t seq);
    // An array of key/value rows under `key`: "key", "value", "enabled" only when false,
    // "description" only when not empty.
    static void field_key_values(JsonMapWriter& map, std::string_view key, const std::vector<KeyValue>& rows);
    static void field_examples(JsonMapWriter& map, const std::vector<Example>& examples);
    static void field_openapi(JsonMapWriter& map, const OpenApiOperation& openapi);
    static void field_scripts(JsonMapWriter& map, const Scripts& scripts);
    // "auth", then the object `Auth::to_json_bytes` writes.
    static void field_auth(JsonMapWriter& map, const Auth& auth);
    static void field_settings(JsonMapWriter& map, const RequestSettings& settings);
    static void field_body(JsonMapWriter& map, const Body& body);
    static void field_dns(JsonMapWriter& map, const DnsOptions& dns);
    static void field_mcp(JsonMapWriter& map, const McpOptions& mcp);
    static void field_socket(JsonMapWriter& map, const SocketOptions& socket);
    static void field_mqtt(JsonMapWriter& map, const MqttOptions& mqtt);
    static void field_grpc(JsonMapWriter& map, const GrpcOptions& grpc);
    static void field_socketio(JsonMapWriter& map, const SocketIoOptions& socketio);
    static void field_websocket(JsonMapWriter& map, const WebSocketOptions& websocket);
    // The lists of a connection's options: "messages", "onConnect" (each step "type" first) and
    // "onMessage".
    static void field_messages(JsonMapWriter& map, const std::vector<SavedMessage>& messages);
    static void field_on_connect(JsonMapWriter& map, const std::vector<ConnectStep>& steps);
    static void field_on_message(JsonMapWriter& map, const std::vector<MessageScript>& scripts);
    // "framing": "raw", "line" or "lengthPrefixed".
    static void field_framing(JsonMapWriter& map, Framing framing);
    // "lineEnding": "none", "lf" or "crLf".
    static void field_line_ending(JsonMapWriter& map, LineEnding line_ending);
    // "location": "query" or "header".
    static void field_location(JsonMapWriter& map, AuthLocation location);
    // "clientAuth": "body" or "basicHeader".
    static void field_client_auth(JsonMapWriter& map, OAuth2ClientAuth client_auth);
    // "algorithm": the algorithm's name, "HS256" to "ES384".
    static void field_algorithm(JsonMapWriter& map, JwtAlgorithm algorithm);
};

// The kind sections of a server definition, each written from its field table with the members,
// order and omissions of its server file section; the caller decides whether a section is written.
struct ServerJson {
    static void field_http(JsonMapWriter& map, const HttpMockConfig& http);
    static void field_websocket(JsonMapWriter& map, const WsServerConfig& websocket);
    static void field_sse(JsonMapWriter& map, const SseServerConfig& sse);
    static void field_socket(JsonMapWriter& map, const SocketServerConfig& socket);
    static void field_dns(JsonMapWriter& map, const DnsServerConfig& dns);
    static void field_proxy(JsonMapWriter& map, const TcpProxyConfig& proxy);
    static void field_socketio(JsonMapWriter& map, const SocketIoServerConfig& socketio);
    static void field_mcp(JsonMapWriter& map, const McpServerConfig& mcp);
    // "rules": the reply rules of a WebSocket or socket mock, each with "match", "pattern" and
    // "reply" always.
    static void field_rules(JsonMapWriter& map, const std::vector<ReplyRule>& rules);
    // "match": "any", "contains", "exact", "regex" or "json"; also the member of a request's wait
    // steps and message scripts.
    static void field_match(JsonMapWriter& map, MatchKind match);
    // "fault": "none", "error", "reset" or "hang"; the callers leave "none" out.
    static void field_fault(JsonMapWriter& map, MockFault fault);
    // "mode": "echo", "rules", "manual" or "discard"; the callers leave "echo" out.
    static void field_mode(JsonMapWriter& map, ReplyMode mode);
};

}  // namespace tavrel::workspace
