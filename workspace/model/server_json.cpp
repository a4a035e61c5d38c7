// The section writers of a server definition's compact text. Each record is written from its field
// table (record_json.hpp), the rule of the server file and of `to_value`.
#include <optional>

#include "workspace/model/json_map_writer.hpp"
#include "workspace/model/record_json.hpp"
#include "workspace/model/server_sections.hpp"

namespace tavrel::workspace {
namespace server_json {
namespace {

// The member writers of a server definition's sections: those of every compact text, and fault,
// mode, the reply rules and the optional numbers (each left out while unset).
struct Members : RecordJson<Members> {
    using RecordJson::member;
    static void member(JsonMapWriter& map, std::string_view, MockFault v) { ServerJson::field_fault(map, v); }
    static void member(JsonMapWriter& map, std::string_view, ReplyMode v) { ServerJson::field_mode(map, v); }
    template <UnsignedNumber I>
    static void member(JsonMapWriter& map, std::string_view key, const std::optional<I>& v) {
        if (v) member(map, key, *v);
    }
    static void member(JsonMapWriter& map, std::string_view, const std::vector<ReplyRule>& v) {
        ServerJson::field_rules(map, v);
    }
};

}  // namespace
}  // namespace server_json

void ServerJson::field_http(JsonMapWriter& map, const HttpMockConfig& http) {
    server_json::Members::append_record(map, "http", http);
}
void ServerJson::field_websocket(JsonMapWriter& map, const WsServerConfig& websocket) {
    server_json::Members::append_record(map, "websocket", websocket);
}
void ServerJson::field_sse(JsonMapWriter& map, const SseServerConfig& sse) {
    server_json::Members::append_record(map, "sse", sse);
}
void ServerJson::field_socket(JsonMapWriter& map, const SocketServerConfig& socket) {
    server_json::Members::append_record(map, "socket", socket);
}
void ServerJson::field_dns(JsonMapWriter& map, const DnsServerConfig& dns) {
    server_json::Members::append_record(map, "dns", dns);
}
void ServerJson::field_proxy(JsonMapWriter& map, const TcpProxyConfig& proxy) {
    server_json::Members::append_record(map, "proxy", proxy);
}
void ServerJson::field_socketio(JsonMapWriter& map, const SocketIoServerConfig& socketio) {
    server_json::Members::append_record(map, "socketio", socketio);
}
void ServerJson::field_mcp(JsonMapWriter& map, const McpServerConfig& mcp) {
    server_json::Members::append_record(map, "mcp", mcp);
}
void ServerJson::field_rules(JsonMapWriter& map, const std::vector<ReplyRule>& rules) {
    server_json::Members::append_rows(map, "rules", rules);
}

}  // namespace tavrel::workspace
