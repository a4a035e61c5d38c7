// The section writers of a server definition's compact text. Each record is written from its field
// table: its keys in declaration order, each only when the table writes it (the rule of the server
// file and of `to_value`), and each value by its type through the member writers of
// json_map_writer.hpp.
#include <concepts>
#include <optional>
#include <tuple>

#include "workspace/model/json_map_writer.hpp"
#include "workspace/model/server_sections.hpp"

namespace tavrel::workspace {
namespace server_json {
namespace {

// An unsigned number, a boolean not included.
template <class I>
concept Unsigned = std::unsigned_integral<I> && !std::same_as<I, bool>;

// One member by the type of its value, under the field's key. Match, fault, mode, framing, line
// ending and the reply rules have writers of their own, whose keys are those of every field
// holding them.
void member(JsonMapWriter& map, std::string_view key, const std::string& v);
void member(JsonMapWriter& map, std::string_view key, bool v);
template <Unsigned I>
void member(JsonMapWriter& map, std::string_view key, I v);
void member(JsonMapWriter& map, std::string_view key, MatchKind v);
void member(JsonMapWriter& map, std::string_view key, MockFault v);
void member(JsonMapWriter& map, std::string_view key, ReplyMode v);
void member(JsonMapWriter& map, std::string_view key, Framing v);
void member(JsonMapWriter& map, std::string_view key, LineEnding v);
template <rec::UnitEnum E>
void member(JsonMapWriter& map, std::string_view key, E v);
template <Unsigned I>
void member(JsonMapWriter& map, std::string_view key, const std::optional<I>& v);
void member(JsonMapWriter& map, std::string_view key, const std::vector<KeyValue>& v);
void member(JsonMapWriter& map, std::string_view key, const std::vector<ReplyRule>& v);
template <rec::Record R>
void member(JsonMapWriter& map, std::string_view key, const std::vector<R>& v);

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
void member(JsonMapWriter& map, std::string_view, MatchKind v) { ServerJson::field_match(map, v); }
void member(JsonMapWriter& map, std::string_view, MockFault v) { ServerJson::field_fault(map, v); }
void member(JsonMapWriter& map, std::string_view, ReplyMode v) { ServerJson::field_mode(map, v); }
void member(JsonMapWriter& map, std::string_view, Framing v) { RequestJson::field_framing(map, v); }
void member(JsonMapWriter& map, std::string_view, LineEnding v) { RequestJson::field_line_ending(map, v); }
template <rec::UnitEnum E>
void member(JsonMapWriter& map, std::string_view key, E v) {
    CompactJson::field_str(map, key, rec::enum_name(v));
}
// Every optional number of a section is left out while unset, so only a set one comes here.
template <Unsigned I>
void member(JsonMapWriter& map, std::string_view key, const std::optional<I>& v) {
    if (v) member(map, key, *v);
}
void member(JsonMapWriter& map, std::string_view key, const std::vector<KeyValue>& v) {
    RequestJson::field_key_values(map, key, v);
}
void member(JsonMapWriter& map, std::string_view, const std::vector<ReplyRule>& v) { ServerJson::field_rules(map, v); }
template <rec::Record R>
void member(JsonMapWriter& map, std::string_view key, const std::vector<R>& v) {
    append_rows(map, key, v);
}

}  // namespace
}  // namespace server_json

void ServerJson::field_http(JsonMapWriter& map, const HttpMockConfig& http) {
    server_json::append_record(map, "http", http);
}
void ServerJson::field_websocket(JsonMapWriter& map, const WsServerConfig& websocket) {
    server_json::append_record(map, "websocket", websocket);
}
void ServerJson::field_sse(JsonMapWriter& map, const SseServerConfig& sse) {
    server_json::append_record(map, "sse", sse);
}
void ServerJson::field_socket(JsonMapWriter& map, const SocketServerConfig& socket) {
    server_json::append_record(map, "socket", socket);
}
void ServerJson::field_dns(JsonMapWriter& map, const DnsServerConfig& dns) {
    server_json::append_record(map, "dns", dns);
}
void ServerJson::field_proxy(JsonMapWriter& map, const TcpProxyConfig& proxy) {
    server_json::append_record(map, "proxy", proxy);
}
void ServerJson::field_socketio(JsonMapWriter& map, const SocketIoServerConfig& socketio) {
    server_json::append_record(map, "socketio", socketio);
}
void ServerJson::field_mcp(JsonMapWriter& map, const McpServerConfig& mcp) {
    server_json::append_record(map, "mcp", mcp);
}
void ServerJson::field_rules(JsonMapWriter& map, const std::vector<ReplyRule>& rules) {
    server_json::append_rows(map, "rules", rules);
}

}  // namespace tavrel::workspace
