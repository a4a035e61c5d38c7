#pragma once
// Running the MCP client in tests: the runtime, the peers' folder, waits on channels with a
// generous limit (it only keeps a broken test from hanging), and events as one line each.
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/mcp/session.hpp"
#include "engine/tests/socketio/sio_test_support.hpp"
#include "testsupport/child.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::engine::mcp::testing {

namespace asio = boost::asio;

inline core::Runtime& runtime() { return socketio::testing::shared_runtime(); }

template <class T>
T run(core::Task<T> task) {
    return asio::co_spawn(::tavrel::core::runtime::fresh_strand(runtime().io()), std::move(task), asio::use_future)
        .get();
}

inline std::filesystem::path peers_dir() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "peers-mcp";
}

// The node program, or "" when node or the peers are not installed (the test is then skipped).
inline std::string node_with_peers() {
    const auto node = testsupport::find_program("node");
    if (node.empty() || !std::filesystem::exists(peers_dir() / "node_modules" / "@modelcontextprotocol")) return "";
    return node;
}

inline std::string line_of(const std::optional<McpTransportEvent>& e) {
    if (!e) return "<none>";
    switch (e->kind) {
        case EventKind::message: return "message " + e->message.dump();
        case EventKind::error: return "error " + e->text;
        case EventKind::closed: return "closed " + e->text;
        case EventKind::stderr_line: return "stderr " + e->text;
        case EventKind::notice: return "notice " + e->text;
    }
    return "?";
}

inline std::string line_of(const std::optional<McpEvent>& e) {
    if (!e) return "<none>";
    if (const auto* t = std::get_if<McpTrafficRecord>(&*e)) return (t->direction == 0 ? "sent " : "got ") + t->text;
    if (const auto* s = std::get_if<McpStderrLine>(&*e)) return "stderr " + s->line;
    if (const auto* n = std::get_if<McpNotice>(&*e)) return "notice " + n->text;
    if (const auto* x = std::get_if<McpError>(&*e)) return "error " + x->text;
    return "closed " + std::get<McpClosed>(*e).reason;
}

template <class T>
std::string next_line(core::runtime::Receiver<T>& in, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return line_of(socketio::testing::next(runtime(), in, limit));
}

// Reads events until one line contains `needle`; all lines read so far, joined by line feeds.
template <class T>
std::string lines_until(core::runtime::Receiver<T>& in, std::string_view needle) {
    std::string all;
    for (;;) {
        auto line = next_line(in);
        all += line + "\n";
        if (line.find(needle) != std::string::npos || line == "<none>") return all;
    }
}

}  // namespace tavrel::engine::mcp::testing
