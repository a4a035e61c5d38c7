// The member writers of a request's compact text. Each record is written from its field table:
// its keys in declaration order, each only when the table writes it (the rule `to_value` follows),
// and each value by its type through the member writers of json_map_writer.hpp.
#include <concepts>
#include <tuple>
#include <variant>

#include "workspace/model/auth.hpp"
#include "workspace/model/body.hpp"
#include "workspace/model/connection_options.hpp"
#include "workspace/model/example.hpp"
#include "workspace/model/json_map_writer.hpp"
#include "workspace/model/request_parts.hpp"
#include "workspace/model/request_settings.hpp"

namespace tavrel::workspace {
namespace request_json {
namespace {

// An unsigned number, a boolean not included.
template <class I>
concept Unsigned = std::unsigned_integral<I> && !std::same_as<I, bool>;

// One member by the type of its value, under the field's key. Framing, line ending, match and the
// lists of a connection have writers of their own, whose keys are those of every field holding them.
void member(JsonMapWriter& map, std::string_view key, const std::string& v);
void member(JsonMapWriter& map, std::string_view key, bool v);
template <Unsigned I>
void member(JsonMapWriter& map, std::string_view key, I v);
void member(JsonMapWriter& map, std::string_view key, Framing v);
void member(JsonMapWriter& map, std::string_view key, LineEnding v);
void member(JsonMapWriter& map, std::string_view key, MatchKind v);
template <rec::UnitEnum E>
void member(JsonMapWriter& map, std::string_view key, E v);
void member(JsonMapWriter& map, std::string_view key, const std::optional<std::string>& v);
void member(JsonMapWriter& map, std::string_view key, const std::optional<bool>& v);
template <class X>
void member(JsonMapWriter& map, std::string_view key, const std::optional<X>& v);
void member(JsonMapWriter& map, std::string_view key, const std::vector<std::string>& v);
void member(JsonMapWriter& map, std::string_view key, const std::vector<KeyValue>& v);
void member(JsonMapWriter& map, std::string_view key, const std::vector<SavedMessage>& v);
void member(JsonMapWriter& map, std::string_view key, const std::vector<ConnectStep>& v);
void member(JsonMapWriter& map, std::string_view key, const std::vector<MessageScript>& v);
template <rec::Record R>
void member(JsonMapWriter& map, std::string_view key, const std::vector<R>& v);
template <rec::Record R>
void member(JsonMapWriter& map, std::string_view key, const R& v);

// The record's written members into an open object.
template <class R>
void append_members(JsonMapWriter& map, const R& record) {
    std::apply(
        [&](const auto&... f) {
            const auto one = [&](const auto& field) {
                if (rec::Codec<R>::is_written(record, field)) member(map, field.key, record.*(field.member));
            };
            (one(f), ...);
        },
        R::fields());
}

template <class R>
void append_object(std::string& out, const R& record) {
    JsonMapWriter map(out);
    append_members(map, record);
    map.end();
}

// A connect step: "type" with the variant's name, then the variant's members.
void append_object(std::string& out, const ConnectStep& step) {
    JsonMapWriter map(out);
    CompactJson::tag_type(map, rec::variant_name(step));
    std::visit([&](const auto& variant) { append_members(map, variant); },
               static_cast<const ConnectStep::variant_type&>(step));
    map.end();
}

template <class R>
void append_rows(JsonMapWriter& map, std::string_view key, const std::vector<R>& rows) {
    map.key(key);
    auto& out = map.out();
    out.push_back('[');
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out.push_back(',');
        append_object(out, rows[i]);
    }
    out.push_back(']');
}

template <class R>
void append_record(JsonMapWriter& map, std::string_view key, const R& record) {
    map.key(key);
    append_object(map.out(), record);
}

void member(JsonMapWriter& map, std::string_view key, const std::string& v) { CompactJson::field_str(map, key, v); }
void member(JsonMapWriter& map, std::string_view key, bool v) { CompactJson::field_bool(map, key, v); }
template <Unsigned I>
void member(JsonMapWriter& map, std::string_view key, I v) {
    CompactJson::field_u64(map, key, v);
}
void member(JsonMapWriter& map, std::string_view, Framing v) { RequestJson::field_framing(map, v); }
void member(JsonMapWriter& map, std::string_view, LineEnding v) { RequestJson::field_line_ending(map, v); }
void member(JsonMapWriter& map, std::string_view, MatchKind v) { ServerJson::field_match(map, v); }
template <rec::UnitEnum E>
void member(JsonMapWriter& map, std::string_view key, E v) {
    CompactJson::field_str(map, key, rec::enum_name(v));
}
void member(JsonMapWriter& map, std::string_view key, const std::optional<std::string>& v) {
    CompactJson::field_opt_str(map, key, v);
}
void member(JsonMapWriter& map, std::string_view key, const std::optional<bool>& v) {
    CompactJson::field_opt_bool(map, key, v);
}
template <class X>
void member(JsonMapWriter& map, std::string_view key, const std::optional<X>& v) {
    if (v) return member(map, key, *v);
    map.key(key);
    map.out().append("null");
}
void member(JsonMapWriter& map, std::string_view key, const std::vector<std::string>& v) {
    CompactJson::field_str_list(map, key, v);
}
void member(JsonMapWriter& map, std::string_view key, const std::vector<KeyValue>& v) {
    RequestJson::field_key_values(map, key, v);
}
void member(JsonMapWriter& map, std::string_view, const std::vector<SavedMessage>& v) {
    RequestJson::field_messages(map, v);
}
void member(JsonMapWriter& map, std::string_view, const std::vector<ConnectStep>& v) {
    RequestJson::field_on_connect(map, v);
}
void member(JsonMapWriter& map, std::string_view, const std::vector<MessageScript>& v) {
    RequestJson::field_on_message(map, v);
}
template <rec::Record R>
void member(JsonMapWriter& map, std::string_view key, const std::vector<R>& v) {
    append_rows(map, key, v);
}
template <rec::Record R>
void member(JsonMapWriter& map, std::string_view key, const R& v) {
    append_record(map, key, v);
}

}  // namespace
}  // namespace request_json

void RequestJson::field_key_values(JsonMapWriter& map, std::string_view key, const std::vector<KeyValue>& rows) {
    request_json::append_rows(map, key, rows);
}
void RequestJson::field_examples(JsonMapWriter& map, const std::vector<Example>& examples) {
    request_json::append_rows(map, "examples", examples);
}
void RequestJson::field_openapi(JsonMapWriter& map, const OpenApiOperation& openapi) {
    request_json::append_record(map, "openapi", openapi);
}
void RequestJson::field_scripts(JsonMapWriter& map, const Scripts& scripts) {
    request_json::append_record(map, "scripts", scripts);
}
void RequestJson::field_auth(JsonMapWriter& map, const Auth& auth) {
    map.key("auth");
    auth.to_json_bytes(map.out());
}
void RequestJson::field_settings(JsonMapWriter& map, const RequestSettings& settings) {
    request_json::append_record(map, "settings", settings);
}
void RequestJson::field_body(JsonMapWriter& map, const Body& body) { request_json::append_record(map, "body", body); }
void RequestJson::field_dns(JsonMapWriter& map, const DnsOptions& dns) { request_json::append_record(map, "dns", dns); }
void RequestJson::field_mcp(JsonMapWriter& map, const McpOptions& mcp) { request_json::append_record(map, "mcp", mcp); }
void RequestJson::field_socket(JsonMapWriter& map, const SocketOptions& socket) {
    request_json::append_record(map, "socket", socket);
}
void RequestJson::field_mqtt(JsonMapWriter& map, const MqttOptions& mqtt) {
    request_json::append_record(map, "mqtt", mqtt);
}
void RequestJson::field_grpc(JsonMapWriter& map, const GrpcOptions& grpc) {
    request_json::append_record(map, "grpc", grpc);
}
void RequestJson::field_socketio(JsonMapWriter& map, const SocketIoOptions& socketio) {
    request_json::append_record(map, "socketio", socketio);
}
void RequestJson::field_websocket(JsonMapWriter& map, const WebSocketOptions& websocket) {
    request_json::append_record(map, "websocket", websocket);
}
void RequestJson::field_messages(JsonMapWriter& map, const std::vector<SavedMessage>& messages) {
    request_json::append_rows(map, "messages", messages);
}
void RequestJson::field_on_connect(JsonMapWriter& map, const std::vector<ConnectStep>& steps) {
    request_json::append_rows(map, "onConnect", steps);
}
void RequestJson::field_on_message(JsonMapWriter& map, const std::vector<MessageScript>& scripts) {
    request_json::append_rows(map, "onMessage", scripts);
}

}  // namespace tavrel::workspace
