// The member writers of a request's compact text. Each record is written from its field table
// (record_json.hpp), the rule `to_value` follows.
#include <optional>
#include <variant>

#include "workspace/model/auth.hpp"
#include "workspace/model/body.hpp"
#include "workspace/model/connection_options.hpp"
#include "workspace/model/example.hpp"
#include "workspace/model/json_map_writer.hpp"
#include "workspace/model/record_json.hpp"
#include "workspace/model/request_parts.hpp"
#include "workspace/model/request_settings.hpp"

namespace tavrel::workspace {
namespace request_json {
namespace {

// The member writers of a request's text: those of every compact text, and the optional members
// (an unset one written null unless it is text or a flag), the lists of text and of a
// connection's messages, steps and message scripts, and the nested records.
struct Members : RecordJson<Members> {
    using RecordJson::append_object;
    using RecordJson::member;

    // A connect step: "type" with the variant's name, then the variant's members.
    static void append_object(std::string& out, const ConnectStep& step) {
        JsonMapWriter map(out);
        CompactJson::tag_type(map, rec::variant_name(step));
        std::visit([&](const auto& variant) { append_members(map, variant); },
                   static_cast<const ConnectStep::variant_type&>(step));
        map.end();
    }

    static void member(JsonMapWriter& map, std::string_view key, const std::optional<std::string>& v) {
        CompactJson::field_opt_str(map, key, v);
    }
    static void member(JsonMapWriter& map, std::string_view key, const std::optional<bool>& v) {
        CompactJson::field_opt_bool(map, key, v);
    }
    template <class X>
    static void member(JsonMapWriter& map, std::string_view key, const std::optional<X>& v) {
        if (v) return member(map, key, *v);
        map.key(key);
        map.out().append("null");
    }
    static void member(JsonMapWriter& map, std::string_view key, const std::vector<std::string>& v) {
        CompactJson::field_str_list(map, key, v);
    }
    static void member(JsonMapWriter& map, std::string_view, const std::vector<SavedMessage>& v) {
        RequestJson::field_messages(map, v);
    }
    static void member(JsonMapWriter& map, std::string_view, const std::vector<ConnectStep>& v) {
        RequestJson::field_on_connect(map, v);
    }
    static void member(JsonMapWriter& map, std::string_view, const std::vector<MessageScript>& v) {
        RequestJson::field_on_message(map, v);
    }
    template <rec::Record R>
    static void member(JsonMapWriter& map, std::string_view key, const R& v) {
        append_record(map, key, v);
    }
};

}  // namespace
}  // namespace request_json

void RequestJson::field_key_values(JsonMapWriter& map, std::string_view key, const std::vector<KeyValue>& rows) {
    request_json::Members::append_rows(map, key, rows);
}
void RequestJson::field_examples(JsonMapWriter& map, const std::vector<Example>& examples) {
    request_json::Members::append_rows(map, "examples", examples);
}
void RequestJson::field_openapi(JsonMapWriter& map, const OpenApiOperation& openapi) {
    request_json::Members::append_record(map, "openapi", openapi);
}
void RequestJson::field_scripts(JsonMapWriter& map, const Scripts& scripts) {
    request_json::Members::append_record(map, "scripts", scripts);
}
void RequestJson::field_auth(JsonMapWriter& map, const Auth& auth) {
    map.key("auth");
    auth.to_json_bytes(map.out());
}
void RequestJson::field_settings(JsonMapWriter& map, const RequestSettings& settings) {
    request_json::Members::append_record(map, "settings", settings);
}
void RequestJson::field_body(JsonMapWriter& map, const Body& body) {
    request_json::Members::append_record(map, "body", body);
}
void RequestJson::field_dns(JsonMapWriter& map, const DnsOptions& dns) {
    request_json::Members::append_record(map, "dns", dns);
}
void RequestJson::field_mcp(JsonMapWriter& map, const McpOptions& mcp) {
    request_json::Members::append_record(map, "mcp", mcp);
}
void RequestJson::field_socket(JsonMapWriter& map, const SocketOptions& socket) {
    request_json::Members::append_record(map, "socket", socket);
}
void RequestJson::field_mqtt(JsonMapWriter& map, const MqttOptions& mqtt) {
    request_json::Members::append_record(map, "mqtt", mqtt);
}
void RequestJson::field_grpc(JsonMapWriter& map, const GrpcOptions& grpc) {
    request_json::Members::append_record(map, "grpc", grpc);
}
void RequestJson::field_socketio(JsonMapWriter& map, const SocketIoOptions& socketio) {
    request_json::Members::append_record(map, "socketio", socketio);
}
void RequestJson::field_websocket(JsonMapWriter& map, const WebSocketOptions& websocket) {
    request_json::Members::append_record(map, "websocket", websocket);
}
void RequestJson::field_messages(JsonMapWriter& map, const std::vector<SavedMessage>& messages) {
    request_json::Members::append_rows(map, "messages", messages);
}
void RequestJson::field_on_connect(JsonMapWriter& map, const std::vector<ConnectStep>& steps) {
    request_json::Members::append_rows(map, "onConnect", steps);
}
void RequestJson::field_on_message(JsonMapWriter& map, const std::vector<MessageScript>& scripts) {
    request_json::Members::append_rows(map, "onMessage", scripts);
}

}  // namespace tavrel::workspace
