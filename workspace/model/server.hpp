#pragma once
// A local server definition: a name, a kind, where it listens, optional TLS, whether it starts
// with the workspace, and one section per kind. Definitions travel as JSON between the front end,
// the agent tools and the course's labs; `Server::to_value` and `Server::from_value` are that form.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"
#include "workspace/model/instances.hpp"
#include "workspace/model/server_sections.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::workspace {

namespace yaml {
class Document;
}

// What a server speaks; it selects the section that is used. `tcp` and `udp` share `socket`, and
// `tcp_proxy` uses the section under the key `proxy`.
enum class ServerKind : std::uint8_t { http, websocket, sse, tcp, udp, dns, tcp_proxy, socketio, mcp };
constexpr std::array<std::string_view, 9> enum_names(ServerKind) {
    return {"http", "websocket", "sse", "tcp", "udp", "dns", "tcpProxy", "socketio", "mcp"};
}

// Reading checks form only: it does not check that the sections fit the kind, that the port is
// free, or that paths, templates and close codes are usable; the servers do, when they start.
struct Server {
    std::string name;  // required; the server's file is named after it
    ServerKind kind = ServerKind::http;
    std::uint32_t seq = 0;           // position in the workspace's list of servers
    std::string host = "127.0.0.1";  // or "0.0.0.0" to be reachable from other devices
    std::uint16_t port = 0;          // 0: any free port, chosen at start
    ServerTls tls;
    bool auto_start = false;  // start together with the workspace
    HttpMockConfig http;
    WsServerConfig websocket;
    SseServerConfig sse;
    SocketServerConfig socket;
    DnsServerConfig dns;
    TcpProxyConfig proxy;
    SocketIoServerConfig socketio;
    McpServerConfig mcp;
    std::string docs;  // free notes (Markdown)

    // The SHA-256 digest of the definition text (`server_definition_text`, server_definition.hpp)
    // as 64 lowercase hexadecimal digits: what a user's trust in the definition is kept under.
    WsResult<std::string> fingerprint() const;
    // Writes the server's file (workspace/store/servers_store.cpp), atomically; refused above 50 MB.
    static WsResult<void> save_yaml(const std::filesystem::path& path, const Server& server);

    static constexpr std::string_view record_name = "Server";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::required("name", &Server::name),
                          rec::field("kind", &Server::kind),
                          rec::field("seq", &Server::seq),
                          rec::field("host", &Server::host),
                          rec::field("port", &Server::port),
                          rec::field("tls", &Server::tls, Omit::when_default),
                          rec::field("autoStart", &Server::auto_start, Omit::when_default),
                          rec::field("http", &Server::http, Omit::when_default),
                          rec::field("websocket", &Server::websocket, Omit::when_default),
                          rec::field("sse", &Server::sse, Omit::when_default),
                          rec::field("socket", &Server::socket, Omit::when_default),
                          rec::field("dns", &Server::dns, Omit::when_default),
                          rec::field("proxy", &Server::proxy, Omit::when_default),
                          rec::field("socketio", &Server::socketio, Omit::when_default),
                          rec::field("mcp", &Server::mcp, Omit::when_default),
                          rec::field("docs", &Server::docs, Omit::when_default)};
    }
    bool operator==(const Server&) const = default;
    // The field index of `key` (0 to 15), or 16 for a key that is skipped.
    static std::size_t match_field(std::string_view key);

    static json::ReadResult<Server> from_value(Json v);
    // As `from_value`, recording the path of every key that a record does not know (counted
    // from `at`) in `warnings`.
    static json::ReadResult<Server> from_value_tracked(Json v, const rec::ValuePath& at, rec::Warnings& warnings);
    static json::ReadResult<Server> from_text(std::string_view text);
    // The record of the document of its file, or the reader's message (with its position).
    static json::ReadResult<Server> from_yaml(const yaml::Document& doc);
    Json to_value() const;
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Server)
