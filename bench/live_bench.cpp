// Live clients against local peers, each beside a reference client doing the same work:
//   - WebSocket: 100,000 echo round trips of 1 KiB text, one in flight, against a Node echo
//     server (npm ws): at least 1.2x the round trips per second of ws's own Node client, with a
//     lower peak RSS;
//   - MQTT: 100,000 QoS 1 publishes to mosquitto: at least the rate of `mosquitto_pub -l -q 1`
//     publishing the same lines, both counted as the messages a subscriber (mosquitto_sub, QoS 1)
//     received: mosquitto_pub exits 0 with about a third of its lines never sent, so its own
//     time alone compared our 100,000 with its third;
//   - GraphQL: 100,000 "next" messages of one subscription from a graphql-ws server: at least 1.2x
//     the rate of graphql-ws's own Node client.
// The Node packages are the engine's test peers (scripts/bootstrap installs engine/tests/peers);
// mosquitto and mosquitto_pub come from Debian. Each pair alternates, three runs each, and keeps
// the best run of each. The peak RSS of this program is read right after the WebSocket runs.
// `bench_live ws|mqtt|graphql` runs one of the three alone (for profiling); no argument runs all.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "bench/source_tree.hpp"
#include "core/runtime/runtime.hpp"
#include "engine/live/open_socket.hpp"
#include "engine/live/ws_session.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/chained_strand.hpp"

namespace {
using namespace tavrel;
using namespace tavrel::engine;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr int round_trips = 100000;
constexpr int publishes = 100000;
constexpr int publish_batch = 10000;  // below the 65,535 packet ids that may wait for their acknowledgement
constexpr int results = 100000;
constexpr int runs = 3;

const fs::path peers = bench::source_tree(__FILE__) / "engine" / "tests" / "peers";

constexpr std::string_view node_script = R"JS(
// node bench.js <what> <port> <count>: the reference clients; prints the seconds taken and the peak RSS in KiB.
'use strict';
const WebSocket = require('ws');
const [what, port, countText] = process.argv.slice(2);
const count = Number(countText);
const done = (start) => {
  console.log(JSON.stringify({ seconds: Number(process.hrtime.bigint() - start) / 1e9, rss: process.resourceUsage().maxRSS }));
  process.exit(0);
};
if (what === 'echo-server') {
  const wss = new WebSocket.WebSocketServer({ host: '127.0.0.1', port: Number(port) });
  wss.on('connection', (s) => s.on('message', (d, binary) => s.send(d, { binary })));
} else if (what === 'echo-client') {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
  const payload = 'x'.repeat(1024);
  let left = count, start;
  ws.on('open', () => { start = process.hrtime.bigint(); ws.send(payload); });
  ws.on('message', () => { if (--left === 0) done(start); else ws.send(payload); });
} else if (what === 'graphql-client') {
  const { createClient } = require('graphql-ws');
  const client = createClient({ url: `ws://127.0.0.1:${port}/graphql`, webSocketImpl: WebSocket });
  let got = 0;
  const start = process.hrtime.bigint();
  client.subscribe({ query: `subscription { count(to: ${count}) }` }, {
    next: () => { ++got; },
    error: (e) => { console.error(e); process.exit(1); },
    complete: () => { if (got !== count) process.exit(1); done(start); },
  });
}
)JS";

// Runs `task` on `lane`: as in the program, a session is opened on a lane, and its owner (here
// the bench's reader) takes its events there.
template <class T>
T run(const asio::any_io_executor& lane, core::Task<T> task) {
    return asio::co_spawn(::tavrel::core::runtime::chained_strand(lane), std::move(task), asio::use_future).get();
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The best time of each side over alternating runs; -1 for a side that failed.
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

struct NodeRun {
    double seconds = -1;
    long rss_kib = 0;
};

// Runs the reference client and reads its one line of figures.
NodeRun run_node(const fs::path& dir, const std::string& args) {
    const auto out = dir / "node.out";
    const auto cmd = fmt::format("NODE_PATH={} node {} {} > {} 2>/dev/null", (peers / "node_modules").string(),
                                 (dir / "bench.js").string(), args, out.string());
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    NodeRun r;
    if (std::sscanf(line.c_str(), "{\"seconds\":%lf,\"rss\":%ld}", &r.seconds, &r.rss_kib) != 2) return {};
    return r;
}

core::Task<double> ws_round_trips(std::uint16_t port, http::TlsConfigCache* cache) {
    live::WsConnectRequest request{fmt::format("ws://127.0.0.1:{}/", port), {}, {}};
    http::ClientOptions options;
    auto c = co_await live::ws_connect(std::move(request), *cache, std::move(options), nullptr);
    if (!c) co_return -1;
    const std::string payload(1024, 'x');
    const auto start = Clock::now();
    for (int i = 0; i < round_trips; ++i) {
        if (!live::WsSession::send(c->commands, workspace::WsText{payload})) co_return -1;
        for (;;) {
            auto e = co_await c->events.receive();
            if (!e) co_return -1;
            const auto* m = std::get_if<http::WsMessage>(&*e);
            if (m && m->incoming) break;
        }
    }
    co_return seconds_since(start);
}

// Publishes in batches; a subscription after each batch comes back only after the broker has
// acknowledged every publish before it.
core::Task<double> mqtt_publishes(live::SocketSession session) {
    const auto start = Clock::now();
    for (int sent = 0; sent < publishes; sent += publish_batch) {
        for (int i = 0; i < publish_batch; ++i)
            if (!live::SocketSession::send(
                    session.commands,
                    workspace::SocketPublish{"bench/t", fmt::format("line {}", sent + i), std::nullopt, 1, false}))
                co_return -1;
        if (!session.commands.send(workspace::SocketSubscribe{fmt::format("barrier/{}", sent), 0})) co_return -1;
        for (;;) {
            auto e = co_await session.events.receive();
            if (!e) co_return -1;
            if (std::holds_alternative<live::SessionError>(*e) || std::holds_alternative<live::SessionClosed>(*e))
                co_return -1;
            if (const auto* info = std::get_if<live::SessionInfo>(&*e);
                info && info->text.starts_with("Subscribed to barrier/"))
                break;
        }
    }
    co_return seconds_since(start);
}

core::Task<double> graphql_results(live::SocketSession session) {
    const auto start = Clock::now();
    int got = -1;  // the echo of the operation comes first
    for (;;) {
        auto e = co_await session.events.receive();
        if (!e) co_return -1;
        if (std::holds_alternative<live::SessionMessage>(*e)) ++got;
        if (std::holds_alternative<live::SessionClosed>(*e)) break;
    }
    co_return got == results ? seconds_since(start) : -1;
}

long own_peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct Delivered {
    double seconds = -1;  // the publisher's time, -1 when it failed
    int received = 0;     // distinct lines the subscriber got
    double rate() const { return seconds > 0 ? received / seconds : 0; }
};

// Runs `publish` (its time in seconds, or -1) while a mosquitto_sub on the broker counts the lines
// "line <n>" it receives. A line "end" published after the publisher is done marks the end: the
// broker delivers one topic's messages to a subscriber in the order it took them.
Delivered count_delivered(std::uint16_t port, const std::function<double()>& publish) {
    const auto pub = testsupport::find_program("mosquitto_pub");
    const auto say = [&](std::string_view text) {
        const auto cmd = fmt::format("{} -h 127.0.0.1 -p {} -t bench/t -q 1 -m {}", pub, port, text);
        return std::system(cmd.c_str()) == 0;
    };
    testsupport::ShellLines sub(
        fmt::format("exec {} -h 127.0.0.1 -p {} -t bench/t -q 1", testsupport::find_program("mosquitto_sub"), port));
    bool ready = false;
    for (int tries = 0; tries < 40 && !ready; ++tries) {
        if (!say("ready")) break;
        for (std::optional<std::string> line; !ready && (line = sub.next_line(std::chrono::milliseconds(250)));)
            ready = *line == "ready";
    }
    if (!ready) return {};
    std::vector<bool> seen(publishes, false);
    int received = 0;
    bool ended = false;
    std::thread reader([&] {
        while (auto line = sub.next_line(std::chrono::seconds(60))) {
            if (*line == "end") {
                ended = true;
                break;
            }
            if (!line->starts_with("line ")) continue;
            const int n = std::atoi(line->c_str() + 5);
            if (n >= 0 && n < publishes && !seen[n]) {
                seen[n] = true;
                ++received;
            }
        }
    });
    Delivered d;
    d.seconds = publish();
    if (!say("end")) d.seconds = -1;
    reader.join();
    if (!ended) d.seconds = -1;
    d.received = received;
    return d;
}

// The rows of `make bench`'s table of roads.
constexpr const char* ws_road = "WebSocket client round trips / ws (node)";
constexpr const char* graphql_road = "GraphQL subscription results / graphql-ws (node)";

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const auto wanted = [&](std::string_view part) { return only.empty() || only == part; };
    if (!fs::exists(peers / "node_modules" / "graphql-ws") || testsupport::find_program("node").empty()) {
        std::fprintf(stderr, "node and the engine's test peers are needed (scripts/bootstrap)\n");
        const char* why = "node or the engine's test peers missing (scripts/bootstrap)";
        if (wanted("ws")) bench::print_road_skipped(ws_road, bench::Goal::at_least, 1.2, why);
        if (wanted("graphql")) bench::print_road_skipped(graphql_road, bench::Goal::at_least, 1.2, why);
        return 1;
    }
    const auto dir = testsupport::make_temp_dir("tavrel-live-bench");
    std::ofstream(dir / "bench.js") << node_script;
    core::Runtime rt(2, 1);
    http::TlsConfigCache cache;
    const auto node = testsupport::find_program("node");
    const auto node_path = "NODE_PATH=" + (peers / "node_modules").string();

    // WebSocket echo.
    if (wanted("ws")) {
        const auto echo_port = testsupport::free_port();
        testsupport::Child echo({"/usr/bin/env", node_path, node, (dir / "bench.js").string(), "echo-server",
                                 std::to_string(echo_port), "0"});
        if (!testsupport::wait_for_port(echo_port)) {
            bench::print_road_skipped(ws_road, bench::Goal::at_least, 1.2, "the ws echo server did not start");
            return 1;
        }
        long node_rss = 0;
        const auto [ours_ws, node_ws] =
            best_alternating([&] { return run(rt.lane(), ws_round_trips(echo_port, &cache)); },
                             [&] {
                                 auto r = run_node(dir, fmt::format("echo-client {} {}", echo_port, round_trips));
                                 node_rss = std::max(node_rss, r.rss_kib);
                                 return r.seconds;
                             });
        const auto ours_rss = own_peak_rss_kib();
        echo.stop();
        std::printf("WebSocket echo: tavrel %.0f round trips/s, ws (Node) %.0f round trips/s\n", round_trips / ours_ws,
                    round_trips / node_ws);
        bench::print_figure("WebSocket round trips per second, tavrel / ws", node_ws / ours_ws, bench::Goal::at_least,
                            1.2);
        bench::print_road(ws_road, ours_ws > 0 && node_ws > 0 ? node_ws / ours_ws : 0, bench::Goal::at_least, 1.2);
        std::printf("Peak RSS: tavrel %ld KiB, ws (Node) %ld KiB %s\n", ours_rss, node_rss,
                    ours_rss < node_rss ? "(goal: lower: met)" : "(goal: lower: NOT MET)");
    }

    // MQTT QoS 1 publishes.
    if (wanted("mqtt")) {
        const auto broker_port = testsupport::free_port();
        std::ofstream(dir / "mosquitto.conf")
            << fmt::format("listener {} 127.0.0.1\npersistence false\nallow_anonymous true\nmax_queued_messages 0\n{}",
                           broker_port, ::geteuid() == 0 ? "user root\n" : "");
        testsupport::Child broker({testsupport::find_program("mosquitto"), "-c", (dir / "mosquitto.conf").string()},
                                  dir / "mosquitto.log");
        if (!testsupport::wait_for_port(broker_port)) return 1;
        {
            std::ofstream lines(dir / "lines.txt");
            for (int i = 0; i < publishes; ++i) lines << "line " << i << '\n';
        }
        Delivered ours_mqtt, pub_mqtt;
        for (int i = 0; i < runs; ++i) {
            const auto ours = count_delivered(broker_port, [&] {
                live::SocketOpenRequest req{workspace::RequestKind::mqtt, "", {}, false, {}};
                req.mqtt = mqtt::MqttConnectRequest{.url = fmt::format("mqtt://127.0.0.1:{}", broker_port),
                                                    .client_id = "bench"};
                const auto lane = rt.lane();
                auto s = run(lane, live::open_socket_connection(std::move(req), {}, cache));
                return s ? run(lane, mqtt_publishes(std::move(*s))) : -1.0;
            });
            const auto theirs = count_delivered(broker_port, [&] {
                const auto start = Clock::now();
                const auto cmd =
                    fmt::format("{} -h 127.0.0.1 -p {} -t bench/t -q 1 -l < {}",
                                testsupport::find_program("mosquitto_pub"), broker_port, (dir / "lines.txt").string());
                return std::system(cmd.c_str()) == 0 ? seconds_since(start) : -1.0;
            });
            std::printf("MQTT run %d: tavrel %d of %d delivered in %.3f s, mosquitto_pub %d of %d in %.3f s\n", i + 1,
                        ours.received, publishes, ours.seconds, theirs.received, publishes, theirs.seconds);
            if (ours.seconds < 0 || theirs.seconds < 0) {
                ours_mqtt = pub_mqtt = {};
                break;
            }
            if (ours.rate() > ours_mqtt.rate()) ours_mqtt = ours;
            if (theirs.rate() > pub_mqtt.rate()) pub_mqtt = theirs;
        }
        broker.stop();
        std::printf(
            "MQTT QoS 1 (best runs, counted on a subscriber): tavrel %d delivered, %.0f/s; mosquitto_pub %d "
            "delivered, %.0f/s\n",
            ours_mqtt.received, ours_mqtt.rate(), pub_mqtt.received, pub_mqtt.rate());
        if (ours_mqtt.rate() > 0 && pub_mqtt.rate() > 0)
            bench::print_figure("MQTT messages delivered per second, tavrel / mosquitto_pub",
                                ours_mqtt.rate() / pub_mqtt.rate(), bench::Goal::at_least, 1.0);
        else
            std::printf(
                "MQTT messages delivered per second, tavrel / mosquitto_pub: not measured (goal: at least 1x)\n");
    }

    // GraphQL subscription results.
    if (wanted("graphql")) {
        const auto graphql_port = testsupport::free_port();
        testsupport::Child server({node, (peers / "graphql_server.js").string(), "ws", std::to_string(graphql_port),
                                   (dir / "graphql.log").string()});
        if (!testsupport::wait_for_port(graphql_port)) {
            bench::print_road_skipped(graphql_road, bench::Goal::at_least, 1.2, "the graphql-ws server did not start");
            return 1;
        }
        const auto [ours_gql, node_gql] = best_alternating(
            [&] {
                live::SocketOpenRequest req{workspace::RequestKind::http, "", {}, true, {}};
                graphql::GraphqlOpenRequest g;
                g.request = {"POST",
                             "",
                             {},
                             std::make_shared<const std::string>(
                                 fmt::format(R"({{"query":"subscription {{ count(to: {}) }}"}})", results)),
                             {}};
                g.connect_url = fmt::format("ws://127.0.0.1:{}/graphql", graphql_port);
                req.graphql = std::move(g);
                const auto lane = rt.lane();
                auto s = run(lane, live::open_socket_connection(std::move(req), {}, cache));
                return s ? run(lane, graphql_results(std::move(*s))) : -1.0;
            },
            [&] { return run_node(dir, fmt::format("graphql-client {} {}", graphql_port, results)).seconds; });
        server.stop();
        std::printf("GraphQL results: tavrel %.0f/s, graphql-ws (Node) %.0f/s\n", results / ours_gql,
                    results / node_gql);
        bench::print_figure("GraphQL results per second, tavrel / graphql-ws", node_gql / ours_gql,
                            bench::Goal::at_least, 1.2);
        bench::print_road(graphql_road, ours_gql > 0 && node_gql > 0 ? node_gql / ours_gql : 0, bench::Goal::at_least,
                          1.2);
    }
    fs::remove_all(dir);
    return 0;
}
