#pragma once
// The client side of an MCP session above its transport. `McpClient::connect` opens a transport
// for a URL or a program's command line, runs the initialize handshake (falling back from
// Streamable HTTP to HTTP+SSE when the server refuses the newer transport), and gives the session
// handle, the server's description and the receiving end of the session's events. A session task
// reads everything the transport delivers: it answers the server's requests, completes waiting
// requests and reports traffic, standard-error lines, notes, errors and the end as events.
//
// `McpSession::close` ends a session: waiting requests fail with "The connection closed ({})",
// and every sender of the outgoing queue, the session task's too, is dropped, so the transport
// runs its own ending (a started program is stopped, an HTTP session deleted) and the task ends.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/expected.hpp"
#include "core/http/header.hpp"
#include "core/json/json.hpp"
#include "core/record/record.hpp"
#include "core/runtime/channel.hpp"
#include "core/task.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/error.hpp"
#include "engine/http/options.hpp"
#include "engine/http/tls.hpp"
#include "engine/mcp/transport.hpp"
#include "workspace/model/connection_options.hpp"

namespace tavrel::engine::mcp {

using McpTransport = workspace::McpTransport;

inline constexpr std::chrono::seconds default_initialize_wait{30};
inline constexpr std::size_t stderr_lines_kept = 20;
inline constexpr std::string_view client_protocol_version = "2025-11-25";

struct McpRpcError {
    std::int64_t code = 0;
    std::string message;
    std::optional<Json> data;
    bool local = false;  // made by the client itself (closed connection, time-out), code 0
    bool operator==(const McpRpcError&) const = default;

    static McpRpcError client_failure(std::string text) { return {0, std::move(text), std::nullopt, true}; }

    // From a JSON-RPC error object.
    static McpRpcError from_json(const Json& error);
};

struct McpTrafficRecord {
    std::string text;  // compact JSON
    std::optional<std::string> method;
    std::optional<std::string> id;
    std::uint64_t size = 0;
    double time = 0;             // wall-clock ms since the epoch
    std::uint8_t direction = 0;  // 0 sent, 1 received

    static McpTrafficRecord of(const Json& message, std::uint8_t direction);
};

struct McpStderrLine {
    std::string line;
    double time = 0;
};
struct McpNotice {
    std::string text;
    double time = 0;
};
struct McpError {
    std::string text;
};
struct McpClosed {
    std::string reason;
};
using McpEvent = std::variant<McpTrafficRecord, McpStderrLine, McpNotice, McpError, McpClosed>;
using McpEventSender = core::runtime::Sender<McpEvent>;
using McpEventReceiver = core::runtime::Receiver<McpEvent>;

// The server's description as "mcp.connect" answers it; "title", "instructions", "sessionId" and
// "pid" are null when the server or the transport gives none.
struct McpServerInfo {
    std::string transport;
    std::string protocol_version;
    std::string name;
    std::optional<std::string> title;
    std::string version;
    std::optional<std::string> instructions;
    Json capabilities;
    std::optional<std::string> session_id;
    std::optional<std::uint32_t> pid;
    double connect_ms = 0;

    static constexpr std::string_view record_name = "McpServerInfo";
    static constexpr auto fields() {
        using I = McpServerInfo;
        return std::tuple{rec::field("transport", &I::transport),
                          rec::field("protocolVersion", &I::protocol_version),
                          rec::field("name", &I::name),
                          rec::field("title", &I::title),
                          rec::field("version", &I::version),
                          rec::field("instructions", &I::instructions),
                          rec::field("capabilities", &I::capabilities),
                          rec::field("sessionId", &I::session_id),
                          rec::field("pid", &I::pid),
                          rec::field("connectMs", &I::connect_ms)};
    }
    bool operator==(const McpServerInfo&) const = default;
};

using McpAnswer = std::expected<Json, McpRpcError>;

class McpSession {
public:
    McpSession() = default;

    // Sends a request and waits at most `timeout` for its answer. A request given up (time-out,
    // or the caller's task stopped) is cancelled towards the server with "notifications/cancelled".
    core::Task<McpAnswer> request(std::string method, Json params, std::chrono::milliseconds timeout) const;
    // Sends a notification; a closed transport is not reported.
    void notify(std::string_view method, Json params) const;
    // Fails the waiting requests with "The connection closed ({reason})" and drops every sender
    // of the outgoing queue, so the transport ends. Idempotent.
    void close(std::string_view reason) const;
    // Completes once the session task has ended (at once when it has).
    core::Task<void> wait_closed() const;
    bool ended() const;

    struct Shared;
    explicit McpSession(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
    const std::shared_ptr<Shared>& shared() const { return shared_; }

private:
    std::shared_ptr<Shared> shared_;
};

struct McpConnection {
    McpSession session;
    McpServerInfo info;
    McpEventReceiver events;
};

struct McpConnectRequest {
    std::string target;  // a URL, or the command line of the program to start
    McpTransport transport = McpTransport::auto_;
    core::http::Headers headers;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> cwd;
    http::ClientOptions options;                // its time-out also bounds the initialize handshake
    http::TlsConfigCache* tls_cache = nullptr;  // outlives the connection
    http::CookieJar* jar = nullptr;             // may be null; outlives the connection
};

struct McpClient {
    // Runs on the caller's executor; the session's tasks run there too.
    static core::Task<http::Result<McpConnection>> connect(McpConnectRequest request);
};

// The answer to a request of the server (ping, roots/list, or -32601); none for anything else.
std::optional<Json> answer_server_request(const Json& message);
// "{message} ({code})", or the message alone when the code is not an integer.
std::string rpc_error_text(const Json& error);

}  // namespace tavrel::engine::mcp
