#pragma once
// A saved request rendered for sending: every `{{name}}` resolved through the request's variable
// scopes, headers merged from the workspace and its folders, the body built, the live-protocol
// values parsed, and the effective authentication resolved. This is the one record that every
// sender (HTTP client, live connections, scripts, load tests) receives, so the text the auth step
// signs is the text that goes on the wire. Also the workspace context a rendering needs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/http/header.hpp"
#include "core/json/json.hpp"
#include "workspace/model/auth.hpp"
#include "workspace/model/body.hpp"
#include "workspace/model/connection_options.hpp"
#include "workspace/model/workspace_settings.hpp"

namespace tavrel::workspace::render {

namespace fs = std::filesystem;

using Header = core::http::Header;
using Headers = core::http::Headers;

// Credentials kept for the HTTP client, which answers a server's 401 challenge with them.
struct DigestCredentials {
    std::string username;
    std::string password;
    bool operator==(const DigestCredentials&) const = default;
};
struct NtlmCredentials {
    std::string username;
    std::string password;
    std::string domain;
    std::string workstation;
    bool operator==(const NtlmCredentials&) const = default;
};
using ChallengeCredentials = std::variant<DigestCredentials, NtlmCredentials>;

// Where a GraphQL subscription connects, for a request whose GraphQL operation subscribes.
struct GraphqlSubscription {
    std::string url;
    GraphqlTransport transport = GraphqlTransport::websocket;
    std::optional<Json> connection_params;
};

struct SocketIoCall {
    std::optional<Json> auth;                   // the connection's auth payload
    std::optional<std::vector<Json>> ack_args;  // none: events asking for an ack get none
};

struct McpCall {
    McpTransport transport = McpTransport::auto_;
    McpCallKind call = McpCallKind::tool;
    std::string name;
    Json arguments = Json::object();
    Headers env;  // environment of a started server program, in row order
    fs::path cwd;
};

struct RenderedRequest {
    std::string method;  // as saved, trimmed; never rendered
    std::string url;
    Headers headers;
    std::string body;  // bytes
    // The names left unresolved (ascending, no repeats), then each missing ":name" path segment
    // in the order met.
    std::vector<std::string> unresolved;
    // The effective authentication, "inherit" resolved through the folders and the workspace;
    // never `InheritAuth`. Its texts are not rendered: the auth step renders what it uses.
    Auth auth = NoAuth{};
    std::optional<OAuth2Config> oauth2;  // rendered settings, for the caller's token step
    std::optional<ChallengeCredentials> challenge;
    std::optional<GraphqlSubscription> graphql_subscription;
    std::optional<SocketIoCall> socketio;
    std::optional<McpCall> mcp;
};

// The workspace around a request.
struct RenderInputs {
    WorkspaceMeta workspace;           // first header layer; last fallback of an inherited auth
    std::vector<FolderMeta> folders;   // from the top folder down to the request's own
    fs::path root;                     // relative body files and the MCP working folder start here
    bool allow_outside_files = false;  // the "files outside the workspace" setting
    bool hidden_files = true;          // false (an AI agent's send): no body file below a hidden name
};

}  // namespace tavrel::workspace::render
