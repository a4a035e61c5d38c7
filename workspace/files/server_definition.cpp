#include "workspace/files/server_definition.hpp"

#include <openssl/evp.h>

#include <concepts>
#include <tuple>
#include <utility>

#include "core/text/utf8.hpp"
#include "workspace/model/json_map_writer.hpp"

namespace tavrel::workspace {

namespace {

// A member of the definition object: the plain ones written here, each kind section by its writer.
void definition_member(JsonMapWriter& map, std::string_view key, const std::string& v) {
    CompactJson::field_str(map, key, v);
}
void definition_member(JsonMapWriter& map, std::string_view key, bool v) { CompactJson::field_bool(map, key, v); }
// "seq" and "port".
template <class I>
requires std::unsigned_integral<I> &&
    (!std::same_as<I, bool>)void definition_member(JsonMapWriter& map, std::string_view key, I v) {
    CompactJson::field_u64(map, key, v);
}
void definition_member(JsonMapWriter& map, std::string_view key, ServerKind v) {
    CompactJson::field_str(map, key, rec::enum_name(v));
}
// "tls": "enabled" always, each path only when set.
void definition_member(JsonMapWriter& map, std::string_view key, const ServerTls& tls) {
    map.key(key);
    JsonMapWriter inner(map.out());
    std::apply(
        [&](const auto&... f) {
            const auto one = [&](const auto& field) {
                if (rec::Codec<ServerTls>::is_written(tls, field))
                    definition_member(inner, field.key, tls.*(field.member));
            };
            (one(f), ...);
        },
        ServerTls::fields());
    inner.end();
}
void definition_member(JsonMapWriter& map, std::string_view, const HttpMockConfig& v) {
    ServerJson::field_http(map, v);
}
void definition_member(JsonMapWriter& map, std::string_view, const WsServerConfig& v) {
    ServerJson::field_websocket(map, v);
}
void definition_member(JsonMapWriter& map, std::string_view, const SseServerConfig& v) {
    ServerJson::field_sse(map, v);
}
void definition_member(JsonMapWriter& map, std::string_view, const SocketServerConfig& v) {
    ServerJson::field_socket(map, v);
}
void definition_member(JsonMapWriter& map, std::string_view, const DnsServerConfig& v) {
    ServerJson::field_dns(map, v);
}
void definition_member(JsonMapWriter& map, std::string_view, const TcpProxyConfig& v) {
    ServerJson::field_proxy(map, v);
}
void definition_member(JsonMapWriter& map, std::string_view, const SocketIoServerConfig& v) {
    ServerJson::field_socketio(map, v);
}
void definition_member(JsonMapWriter& map, std::string_view, const McpServerConfig& v) {
    ServerJson::field_mcp(map, v);
}

}  // namespace

WsResult<std::string> server_definition_text(const Server& server) {
    Server def = server;
    def.seq = 0;
    def.auto_start = false;
    std::string out;
    JsonMapWriter map(out);
    // The members in the order of the definition's fields, each only when its field is written.
    std::apply(
        [&](const auto&... f) {
            const auto one = [&](const auto& field) {
                if (rec::Codec<Server>::is_written(def, field)) definition_member(map, field.key, def.*(field.member));
            };
            (one(f), ...);
        },
        Server::fields());
    map.end();
    // Strings are copied as they are and every escape is ASCII, so the text is UTF-8 exactly when
    // every string of the definition is.
    if (!text::is_valid_utf8(out))
        return ws_error(
            WorkspaceError::invalid_input("server '" + server.name + "' has a text that is not valid UTF-8"));
    return out;
}

WsResult<std::string> Server::fingerprint() const {
    auto text = server_definition_text(*this);
    if (!text) return ws_error(std::move(text.error()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text->data(), text->size(), digest, &len, EVP_sha256(), nullptr) != 1 || len != 32)
        return ws_error(WorkspaceError::from_io("server fingerprint", "SHA-256 is not available"));
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

}  // namespace tavrel::workspace
