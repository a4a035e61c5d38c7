// The agent's live tools, called through the in-process tool dispatch as an agent's calls arrive
// (a workspace open, loopback hosts needing no question), each beside a reference doing the same
// work in the same run:
//   - send_message then wait_for_message on one WebSocket to an echo server on npm ws
//     (servers/tests/peers-ws/echo_server.mjs): at least 0.6x the round trips per second of a Node
//     ws client doing request and reply to the same server (a road of `make bench`);
//   - read_console of 200 lines (log lines holding "order") from a 5,000-entry console: at least
//     3x faster than `jq` selecting and cutting the same entries from the console written as JSON
//     lines.
// Each pair alternates, three rounds each, and keeps the best round of each. It needs node, the ws
// peer (`npm ci` in servers/tests/peers-ws, which scripts/bootstrap runs) and jq.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/agents/tools/registry.hpp"
#include "api/api.hpp"
#include "api/send/console.hpp"
#include "api/send/state.hpp"
#include "api/session/agents.hpp"
#include "bench/output_of.hpp"
#include "bench/ratio_reporter.hpp"
#include "core/runtime/chained_strand.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/strand.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/fsutil.hpp"

namespace {

using namespace tavrel;
using namespace tavrel::api;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr int tool_round_trips = 2000;
constexpr int node_round_trips = 20000;
constexpr int console_entries = 5000;
constexpr int console_lines = 200;
constexpr int reads_per_round = 20;
constexpr int runs = 3;

// The ws peer in the source tree. The compiler may name this file relative to the build folder,
// which holds this program in its bench/ folder.
fs::path ws_peers() {
    fs::path file(__FILE__);
    if (file.is_relative()) file = fs::canonical("/proc/self/exe").parent_path().parent_path() / file;
    return file.lexically_normal().parent_path().parent_path() / "servers" / "tests" / "peers-ws";
}
const fs::path peers = ws_peers();

constexpr std::string_view node_client = R"JS(
// node client.js <port> <count>: request and reply, one in flight; prints the seconds taken.
'use strict';
const WebSocket = require('ws');
const [port, countText] = process.argv.slice(2);
const count = Number(countText);
const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
let i = 0, start;
ws.on('open', () => { start = process.hrtime.bigint(); ws.send('m' + i); });
ws.on('message', (data) => {
  if (data.toString() !== 'm' + i) { console.error('unexpected reply'); process.exit(1); }
  if (++i === count) {
    console.log(Number(process.hrtime.bigint() - start) / 1e9);
    process.exit(0);
  }
  ws.send('m' + i);
});
ws.on('error', (e) => { console.error(e.message); process.exit(1); });
)JS";

// The console's selection as jq does it: log lines whose message holds "order", the newest 200.
constexpr std::string_view jq_filter =
    R"([inputs | select(.item.type == "log" and (.item.message | ascii_downcase | contains("order")))] | .[-200:] | .[])";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The best of each side over alternating rounds; -1 for a side that failed.
std::pair<double, double> best_alternating(const std::function<double()>& ours, const std::function<double()>& theirs) {
    double a = 1e300, b = 1e300;
    for (int i = 0; i < runs; ++i) {
        const double ta = ours(), tb = theirs();
        if (ta < 0 || tb < 0) return {ta < 0 ? -1 : a, tb < 0 ? -1 : b};
        a = std::min(a, ta);
        b = std::min(b, tb);
    }
    return {a, b};
}

// An `Api` over a fresh data folder with a workspace open, on a runtime of four threads and four
// lanes, and an agent session whose tools it calls. As in the desktop program, the agent's tool
// calls run on the lane its connection was given (and the live connection it opens with them),
// the workspace call from the page on the shared context.
struct Agent {
    fs::path dir = testsupport::make_temp_dir("tavrel-agent-live-bench");
    std::shared_ptr<Api> api;
    core::Runtime rt{4, 1};
    asio::any_io_executor lane = rt.lane();
    session::SessionPtr session;

    Agent() {
        ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        ApiOptions options;
        options.secrets_key = workspace::file_key_source(dir / "data" / "secrets.key");
        api = Api::create(dir / "data", std::make_shared<HeadlessSink>(), std::move(options));
    }
    ~Agent() {
        rt.stop();
        api.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A tool call, on the agent's lane.
    template <class T>
    T run(asio::awaitable<T> task) {
        return asio::co_spawn(core::runtime::chained_strand(lane), std::move(task), asio::use_future).get();
    }
    bool open_workspace() {
        auto creating = rpc(api, "workspace.create", Json{{"path", (dir / "ws").string()}, {"name", "Bench"}});
        auto made = asio::co_spawn(core::runtime::fresh_strand(rt.io()), std::move(creating), asio::use_future).get();
        if (!made) {
            std::printf("agent_live: the workspace was not made: %s\n", made.error().message.c_str());
            return false;
        }
        session = api->register_agent("bench");
        return true;
    }
    core::Task<agents::ToolOutcome> tool(std::string name, Json args) {
        agents::ToolCall call;
        call.arguments = std::move(args);
        call.session = session;
        co_return co_await agents::tools::dispatch_tool(api, std::move(name), std::move(call));
    }
};

void print_error(const char* tool, const agents::ToolOutcome& out) {
    std::printf("agent_live: %s failed: %s\n", tool, out ? out->result.dump().c_str() : out.error().message.c_str());
}

// Seconds for `tool_round_trips` sends, each followed by the wait for its echo; -1 on a failure.
core::Task<double> tool_round_trips_on(Agent* agent, std::string id) {
    const auto start = Clock::now();
    for (int i = 0; i < tool_round_trips; ++i) {
        const auto text = fmt::format("m{}", i);
        // The arguments are made before each co_await: g++ 12 miscompiles braced lists inside one.
        Json send_args{{"connectionId", id}, {"text", text}};
        auto sent = co_await agent->tool("send_message", std::move(send_args));
        if (!sent) {
            print_error("send_message", sent);
            co_return -1;
        }
        Json wait_args{{"connectionId", id}, {"match", "exact"}, {"pattern", text}, {"timeoutMs", 60000}};
        auto got = co_await agent->tool("wait_for_message", std::move(wait_args));
        if (!got || !got->result.contains("message")) {
            print_error("wait_for_message", got);
            co_return -1;
        }
    }
    co_return seconds_since(start);
}

// Round trips per second of each side, or an empty result after saying why.
std::optional<std::pair<double, double>> websocket_figures(Agent& agent, const fs::path& node, const fs::path& dir) {
    const auto port = testsupport::free_port();
    testsupport::Child echo({node.string(), (peers / "echo_server.mjs").string(), std::to_string(port)},
                            dir / "echo.out");
    if (!testsupport::wait_for_port(port, std::chrono::seconds(60))) {
        std::printf("agent_live: the ws echo server did not start\n");
        return std::nullopt;
    }
    Json request{{"name", "Echo"}, {"kind", "websocket"}, {"url", fmt::format("ws://127.0.0.1:{}/", port)}};
    auto opened = agent.run(agent.tool("open_connection", Json{{"request", request}}));
    if (!opened || !opened->result.contains("connectionId")) {
        print_error("open_connection", opened);
        return std::nullopt;
    }
    const std::string id = opened->result["connectionId"];
    std::ofstream(dir / "client.js") << node_client;
    const auto node_cmd = fmt::format("NODE_PATH={} {} {} {} {} 2>/dev/null", (peers / "node_modules").string(),
                                      node.string(), (dir / "client.js").string(), port, node_round_trips);
    const auto [ours, theirs] = best_alternating(
        [&] {
            const double s = agent.run(tool_round_trips_on(&agent, id));
            return s < 0 ? -1 : s / tool_round_trips;
        },
        [&] {
            const auto out = bench::output_of(node_cmd);
            char* end = nullptr;
            const double s = std::strtod(out.c_str(), &end);
            if (end == out.c_str() || s <= 0) {
                std::printf("agent_live: the node ws client failed\n");
                return -1.0;
            }
            return s / node_round_trips;
        });
    agent.run(agent.tool("close_connection", Json{{"connectionId", id}}));
    if (ours < 0 || theirs < 0) return std::nullopt;
    return std::pair{1 / ours, 1 / theirs};
}

// Fills the console with 5,000 entries: every other one a log line (a quarter of those about an
// order, a tenth errors), the others exchanges.
void fill_console(send::ConsoleStore& console) {
    for (int i = 0; i < console_entries; ++i) {
        if (i % 2 == 0) {
            const auto n = i / 2;
            console.push(send::ConsoleSource::user, "Checkout",
                         send::LogItem{n % 10 == 0 ? "error" : "info",
                                       n % 4 == 0 ? fmt::format("Order {} shipped to the warehouse", n)
                                                  : fmt::format("cart {} updated with {} items", n, n % 7)},
                         nullptr);
        } else {
            console.push(send::ConsoleSource::agent, std::nullopt,
                         send::ExchangeItem{"HTTP", "GET", fmt::format("https://shop.test/orders/{}", i), 200, "OK",
                                            std::nullopt, 1.5, 512, std::nullopt},
                         nullptr);
        }
    }
}

// Seconds per read of each side, or an empty result after saying why.
std::optional<std::pair<double, double>> console_figures(Agent& agent, const fs::path& jq, const fs::path& dir) {
    auto& console = *agent.api->send_state().console;
    fill_console(console);
    const auto lines_file = dir / "console.jsonl";
    {
        std::ofstream out(lines_file);
        for (const auto& e : console.list()) out << e.dump() << '\n';
    }
    const Json args{{"kind", "logs"}, {"search", "order"}, {"limit", console_lines}};

    // Both sides pick the same entries.
    auto first = agent.run(agent.tool("read_console", args));
    if (!first) {
        print_error("read_console", first);
        return std::nullopt;
    }
    const auto jq_cmd = fmt::format("{} -cn '{}' {}", jq.string(), jq_filter, lines_file.string());
    std::vector<std::uint64_t> ours_ids, jq_ids;
    for (const auto& l : first->result["lines"]) ours_ids.push_back(l["id"]);
    const auto jq_out = bench::output_of(jq_cmd);
    for (std::size_t at = 0; at < jq_out.size();) {
        const auto end = std::min(jq_out.find('\n', at), jq_out.size());
        if (end > at) jq_ids.push_back(Json::parse(jq_out.substr(at, end - at))["id"]);
        at = end + 1;
    }
    if (ours_ids.size() != static_cast<std::size_t>(console_lines) || ours_ids != jq_ids) {
        std::printf("agent_live: read_console and jq picked different entries (%zu and %zu)\n", ours_ids.size(),
                    jq_ids.size());
        return std::nullopt;
    }

    return best_alternating(
        [&] {
            const auto start = Clock::now();
            for (int i = 0; i < reads_per_round; ++i)
                if (!agent.run(agent.tool("read_console", args))) return -1.0;
            return seconds_since(start) / reads_per_round;
        },
        [&] {
            const auto start = Clock::now();
            for (int i = 0; i < reads_per_round; ++i)
                if (bench::output_of(jq_cmd).empty()) return -1.0;
            return seconds_since(start) / reads_per_round;
        });
}

// The row of `make bench`'s table of roads.
constexpr const char* road = "agent WebSocket round trips / ws client (node)";

}  // namespace

int main() {
    const auto node = testsupport::find_program("node");
    const auto jq = testsupport::find_program("jq");
    if (node.empty() || !fs::exists(peers / "node_modules" / "ws")) {
        std::printf(
            "agent_live: node and the ws package are needed (npm ci in servers/tests/peers-ws; scripts/bootstrap)\n");
        bench::print_road_skipped(road, bench::Goal::at_least, 0.6,
                                  "node or the ws package missing (scripts/bootstrap)");
        return 1;
    }
    if (jq.empty()) {
        std::printf("agent_live: jq is needed (scripts/bootstrap)\n");
        return 1;
    }
    Agent agent;
    if (!agent.open_workspace()) return 1;
    const auto dir = agent.dir / "peers";
    fs::create_directories(dir);

    int failed = 0;
    if (auto ws = websocket_figures(agent, node, dir)) {
        std::printf(
            "WebSocket request and reply: send_message + wait_for_message %.0f round trips/s, ws (Node) %.0f round "
            "trips/s\n",
            ws->first, ws->second);
        bench::print_figure("Agent WebSocket round trips per second, tools / ws", ws->first / ws->second,
                            bench::Goal::at_least, 0.6);
        bench::print_road(road, ws->first / ws->second, bench::Goal::at_least, 0.6);
    } else {
        bench::print_road(road, 0, bench::Goal::at_least, 0.6);
        ++failed;
    }
    if (auto c = console_figures(agent, jq, dir)) {
        std::printf("Console of %d entries, %d lines: read_console %.2f ms, jq %.2f ms\n", console_entries,
                    console_lines, c->first * 1e3, c->second * 1e3);
        bench::print_figure("read_console speed-up over jq", c->second / c->first, bench::Goal::at_least, 3.0);
    } else {
        ++failed;
    }
    return failed == 0 ? 0 : 1;
}
