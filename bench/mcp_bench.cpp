// MCP round trips: N `tools/call` (echo) requests one after another against the reference
// server-everything (node, engine/tests/peers-mcp), through the MCP client and through the MCP
// SDK's own client (`Client`, bench_client.js) in the same run: over a started program's standard
// streams (each client starts its own server; `StdioClientTransport`) and over Streamable HTTP
// (one server for both; `StreamableHTTPClientTransport`). The connection and the handshake are
// not counted. Prints both rates and the ratio Tavrel / SDK (goal: at least 1x for each
// transport). Each side runs three times, alternating; each figure is the best of its three.
// Both clients share the server's own cost of each call, which bounds the ratio from above.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/ratio_reporter.hpp"
#include "core/runtime/runtime.hpp"
#include "engine/mcp/session.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"

namespace {

using namespace tavrel;
namespace asio = boost::asio;
namespace mcp = engine::mcp;
using Clock = std::chrono::steady_clock;

constexpr int stdio_calls = 2000;
constexpr int http_calls = 500;
constexpr int runs = 3;
constexpr std::chrono::milliseconds call_wait{20000};

const std::filesystem::path peers = std::filesystem::path(TAVREL_SOURCE_DIR) / "engine" / "tests" / "peers-mcp";
const std::filesystem::path everything =
    peers / "node_modules" / "@modelcontextprotocol" / "server-everything" / "dist" / "index.js";

// Reads the session's events until it ends, so they do not pile up.
core::Task<void> drain(mcp::McpEventReceiver events) {
    for (;;) {
        auto e = co_await events.receive();
        if (!e) co_return;
    }
}

// `calls` echo round trips in order; false at the first wrong answer.
core::Task<bool> echo_calls(mcp::McpSession session, int calls) {
    for (int i = 0; i < calls; ++i) {
        const auto message = fmt::format("hello {}", i);
        Json arguments = Json::object();
        arguments["message"] = message;
        Json params = Json::object();
        params["name"] = "echo";
        params["arguments"] = std::move(arguments);
        auto answer = co_await session.request("tools/call", std::move(params), call_wait);
        if (!answer) co_return false;
        const std::string text = (*answer)["content"][0]["text"].get<std::string>();
        if (text != "Echo: " + message) co_return false;
    }
    co_return true;
}

core::Task<void> close_session(mcp::McpSession session) {
    session.close("closed by the user");
    co_await session.wait_closed();
}

// Milliseconds of `calls` round trips, or -1.
double tavrel_run(core::Runtime& rt, engine::http::TlsConfigCache& cache, std::string target, int calls) {
    mcp::McpConnectRequest r;
    r.target = std::move(target);
    r.tls_cache = &cache;
    r.options.timeout = call_wait;
    auto c = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), mcp::McpClient::connect(std::move(r)),
                            asio::use_future)
                 .get();
    if (!c) {
        std::printf("mcp: connect failed: %s\n", c.error().message.c_str());
        return -1;
    }
    asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), drain(std::move(c->events)), asio::detached);
    const auto start = Clock::now();
    const bool ok =
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), echo_calls(c->session, calls), asio::use_future)
            .get();
    const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), close_session(c->session), asio::use_future).get();
    return ok ? ms : -1;
}

// Milliseconds of the SDK client's round trips (bench_client.js with `args`), or -1.
double node_run(const std::string& node, const std::string& args) {
    const auto cmd = fmt::format("'{}' '{}' {}", node, (peers / "bench_client.js").string(), args);
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[64] = {};
    const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
    ::pclose(p);
    return got ? std::atof(buf) : -1;
}

// Runs both clients alternately; false when a run failed.
template <class Ours, class Theirs>
bool compare(const char* transport, int calls, Ours ours, Theirs theirs) {
    double best_tavrel = 1e300, best_sdk = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t = ours();
        const auto n = theirs();
        if (t < 0 || n < 0) {
            std::printf("mcp %s: a run failed (tavrel %.1f ms, SDK %.1f ms)\n", transport, t, n);
            return false;
        }
        best_tavrel = std::min(best_tavrel, t);
        best_sdk = std::min(best_sdk, n);
    }
    const double ours_rate = calls * 1000.0 / best_tavrel, sdk_rate = calls * 1000.0 / best_sdk;
    std::printf("%s, %d echo calls: Tavrel %.0f calls/s, SDK client %.0f calls/s\n", transport, calls, ours_rate,
                sdk_rate);
    bench::print_figure(fmt::format("MCP {} round trips, Tavrel rate / SDK rate", transport).c_str(),
                        ours_rate / sdk_rate, bench::Goal::at_least, 1.0);
    return true;
}

}  // namespace

int main() {
    const auto node = testsupport::find_program("node");
    if (node.empty() || !std::filesystem::exists(everything)) {
        std::printf("mcp: the node peers are not installed (see scripts/bootstrap)\n");
        return 1;
    }
    core::Runtime rt(1, 1);
    engine::http::TlsConfigCache cache;

    const auto stdio_target = fmt::format("'{}' '{}' stdio", node, everything.string());
    const bool stdio_ok = compare(
        "stdio", stdio_calls, [&] { return tavrel_run(rt, cache, stdio_target, stdio_calls); },
        [&] { return node_run(node, fmt::format("stdio {} '{}' '{}'", stdio_calls, node, everything.string())); });

    // The server notes every request on its standard output: into a file, not onto the console.
    const testsupport::TempDir dir("tavrel-mcp-bench");
    const auto port = testsupport::free_port();
    testsupport::Child server(
        {testsupport::find_program("env"), fmt::format("PORT={}", port), node, everything.string(), "streamableHttp"},
        dir.path / "server.log");
    if (!testsupport::wait_for_port(port, std::chrono::seconds(20))) return 1;
    const auto url = fmt::format("http://127.0.0.1:{}/mcp", port);
    const bool http_ok = compare(
        "Streamable HTTP", http_calls, [&] { return tavrel_run(rt, cache, url, http_calls); },
        [&] { return node_run(node, fmt::format("http {} '{}'", http_calls, url)); });
    return stdio_ok && http_ok ? 0 : 1;
}
