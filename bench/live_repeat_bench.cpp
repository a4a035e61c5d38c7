// Keep sending: "ws.repeat" every 10 ms for 30 s, through the rpc entry as the desktop calls it,
// against a Node client (npm ws) sending every 10 ms with setInterval, both at once to the same
// python3-websockets server, which notes when each message arrives. Goals: at least as many
// messages as Node's (within 1%: at least 0.99x its count), and a p99 deviation of the gaps
// between arrivals from 10 ms no larger than Node's.
//
// Usage: bench_live_repeat [SECONDS] (30 by default). Needs node with the engine's test peers
// (engine/tests/peers, installed by scripts/bootstrap) and python3-websockets.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/api.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/source_tree.hpp"
#include "core/runtime/runtime.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/secret_key.hpp"
#include "core/runtime/strand.hpp"

namespace {

using namespace tavrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int every_ms = 10;
const fs::path peers = bench::source_tree(__FILE__) / "engine" / "tests" / "peers";

// python3 server.py PORT DIR: notes the arrival of every message, by connection path, and writes
// DIR/<path>.txt (one monotonic nanosecond count a line) when the connection ends.
constexpr const char* server_py = R"PY(
import asyncio, os, sys, time
import websockets

port, out = int(sys.argv[1]), sys.argv[2]

async def handler(ws, path=None):
    path = path or getattr(ws, "path", None) or getattr(getattr(ws, "request", None), "path", None) or "/conn"
    name = path.strip("/") or "conn"
    arrivals = []
    try:
        async for _ in ws:
            arrivals.append(time.monotonic_ns())
    except websockets.ConnectionClosed:
        pass
    tmp = os.path.join(out, name + ".part")
    with open(tmp, "w") as f:
        f.write("\n".join(str(a) for a in arrivals) + "\n")
    os.rename(tmp, os.path.join(out, name + ".txt"))

async def main():
    async with websockets.serve(handler, "127.0.0.1", port):
        await asyncio.Future()

asyncio.run(main())
)PY";

// node client.js PORT SECONDS: sends "tick" every 10 ms with setInterval for SECONDS, then closes.
constexpr const char* client_js = R"JS(
'use strict';
const WebSocket = require('ws');
const [port, seconds] = process.argv.slice(2);
const ws = new WebSocket(`ws://127.0.0.1:${port}/node`);
ws.on('open', () => {
  const timer = setInterval(() => ws.send('tick'), 10);
  setTimeout(() => { clearInterval(timer); ws.close(); }, Number(seconds) * 1000);
});
ws.on('close', () => process.exit(0));
ws.on('error', () => process.exit(1));
)JS";

struct Pacing {
    std::size_t messages = 0;
    double p99_deviation_ms = -1;  // of the gaps between arrivals from the interval
};

Pacing read_arrivals(const fs::path& file) {
    std::ifstream in(file);
    std::vector<long long> at;
    for (long long ns; in >> ns;) at.push_back(ns);
    Pacing p;
    p.messages = at.size();
    std::vector<double> deviation;
    for (std::size_t i = 1; i < at.size(); ++i)
        deviation.push_back(std::abs(static_cast<double>(at[i] - at[i - 1]) / 1e6 - every_ms));
    if (deviation.empty()) return p;
    std::sort(deviation.begin(), deviation.end());
    p.p99_deviation_ms = deviation[std::min(deviation.size() - 1, deviation.size() * 99 / 100)];
    return p;
}

bool wait_for_file(const fs::path& file, std::chrono::seconds patience) {
    for (auto until = Clock::now() + patience; Clock::now() < until;) {
        if (fs::exists(file)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const auto node = testsupport::find_program("node");
    if (node.empty() || !fs::exists(peers / "node_modules" / "ws")) {
        std::printf("bench_live_repeat: node or the engine's test peers are missing (see scripts/bootstrap)\n");
        return 1;
    }
    if (std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0) {
        std::printf("bench_live_repeat: python3-websockets is missing (see scripts/bootstrap)\n");
        return 1;
    }
    testsupport::TempDir dir("tavrel-bench-repeat");
    std::ofstream(dir.path / "server.py") << server_py;
    std::ofstream(dir.path / "client.js") << client_js;
    const auto port = testsupport::free_port();
    testsupport::Child server(
        {"/usr/bin/python3", (dir.path / "server.py").string(), std::to_string(port), dir.path.string()},
        dir.path / "server.log");
    if (!testsupport::wait_for_port(port, std::chrono::seconds(30))) {
        std::printf("bench_live_repeat: the logging server did not start\n");
        return 1;
    }

    core::Runtime rt(4, 2);
    auto sink = std::make_shared<api::HeadlessSink>();
    auto app = api::Api::create(dir.path / "data", sink,
                                api::ApiOptions{workspace::file_key_source(dir.path / "data" / "secrets.key")});
    auto call = [&](std::string method, Json params) {
        return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                                     api::rpc(app, std::move(method), std::move(params)), boost::asio::use_future)
            .get();
    };
    auto must = [&](const char* what, const api::ApiResult& r) {
        if (r) return true;
        std::printf("bench_live_repeat: %s failed: %s\n", what, r.error().message.c_str());
        return false;
    };
    if (!must("workspace.create",
              call("workspace.create", Json{{"path", (dir.path / "ws").string()}, {"name", "Bench"}})))
        return 1;
    Json request{{"name", "Pacing"}, {"kind", "websocket"}, {"url", fmt::format("ws://127.0.0.1:{}/tavrel", port)}};
    if (!must("ws.connect", call("ws.connect", Json{{"connId", "r1"}, {"request", request}}))) return 1;

    // Both start together and run side by side on the same server.
    setenv("NODE_PATH", (peers / "node_modules").c_str(), 1);
    testsupport::Child client({node, (dir.path / "client.js").string(), std::to_string(port), std::to_string(seconds)},
                              dir.path / "client.log");
    if (!must("ws.repeat",
              call("ws.repeat",
                   Json{{"connId", "r1"}, {"message", {{"name", "tick"}, {"text", "tick"}}}, {"everyMs", every_ms}})))
        return 1;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    must("ws.stopRepeat", call("ws.stopRepeat", Json{{"connId", "r1"}}));
    must("ws.close", call("ws.close", Json{{"connId", "r1"}}));

    const auto ours_file = dir.path / "tavrel.txt";
    const auto node_file = dir.path / "node.txt";
    if (!wait_for_file(ours_file, std::chrono::seconds(30)) || !wait_for_file(node_file, std::chrono::seconds(30))) {
        std::printf("bench_live_repeat: a connection's arrivals were not written\n");
        return 1;
    }
    const auto ours = read_arrivals(ours_file);
    const auto theirs = read_arrivals(node_file);
    std::printf("ws.repeat every %d ms for %d s: %zu messages, p99 gap deviation %.3f ms\n", every_ms, seconds,
                ours.messages, ours.p99_deviation_ms);
    std::printf("node ws setInterval every %d ms for %d s: %zu messages, p99 gap deviation %.3f ms\n", every_ms,
                seconds, theirs.messages, theirs.p99_deviation_ms);
    if (theirs.messages == 0 || ours.messages == 0) {
        std::printf("bench_live_repeat: a side sent nothing\n");
        return 1;
    }
    bench::print_figure("messages, ws.repeat / node", static_cast<double>(ours.messages) / theirs.messages,
                        bench::Goal::at_least, 0.99);
    std::printf(
        "p99 gap deviation: %.3f ms %s\n", ours.p99_deviation_ms,
        bench::goal_note(ours.p99_deviation_ms, bench::Goal::at_most, theirs.p99_deviation_ms, " ms (node's)").c_str());
    return 0;
}
