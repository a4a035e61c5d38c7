// Receiving a stream of Socket.IO events: a socket.io 4 server (node, bench/peers-sio, with the
// packages of engine/tests/peers-sio) pushes 100,000 small events over WebSocket; the time from the
// ask to the last event, received and reported as session events by the Socket.IO client, against
// socket.io-client in node on the same server in the same run. Prints the ratio node / Tavrel
// (goal: at least 1.2x). Each side runs three times, alternating; each figure is the best of its
// three. The server writes what it has queued in batches (a few writev calls for many events), so
// that its own cost per event stays below either client's and the figures are the clients'.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench/ratio_reporter.hpp"
#include "core/runtime/runtime.hpp"
#include "engine/socketio/connect.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "core/runtime/chained_strand.hpp"

namespace {

using namespace tavrel;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr int events = 100000;
constexpr int runs = 3;

const std::filesystem::path peers = std::filesystem::path(TAVREL_SOURCE_DIR) / "engine" / "tests" / "peers-sio";
const std::filesystem::path flood_server =
    std::filesystem::path(TAVREL_SOURCE_DIR) / "bench" / "peers-sio" / "flood_server.js";

// Counts the received "tick" events up to "done"; -1 when the session ended first.
core::Task<int> count_ticks(engine::live::EventReceiver* events) {
    int ticks = 0;
    for (;;) {
        auto e = co_await events->receive();
        if (!e) co_return -1;
        const auto* m = std::get_if<engine::live::SessionMessage>(&*e);
        if (!m || !m->incoming) continue;
        if (m->topic == "done") co_return ticks;
        if (m->topic == "tick") ++ticks;
    }
}

// Milliseconds from the ask to the last event, or -1.
double tavrel_run(core::Runtime& rt, engine::http::TlsConfigCache& cache, const std::string& url) {
    // On a lane, as the desktop program runs the page's Socket.IO connection.
    const auto ex = rt.lane();
    engine::socketio::SocketIoConnectRequest r;
    r.url = url;
    r.transport = workspace::SocketIoTransport::websocket;
    auto s = asio::co_spawn(::tavrel::core::runtime::chained_strand(ex),
                            engine::socketio::socketio_connect(r, cache, {}, nullptr), asio::use_future)
                 .get();
    if (!s) return -1;
    const auto start = Clock::now();
    if (!engine::live::SocketSession::send(
            s->commands, workspace::SocketOutgoing{workspace::SocketEmit{"flood", std::to_string(events), {}, false}}))
        return -1;
    const int ticks =
        asio::co_spawn(::tavrel::core::runtime::chained_strand(ex), count_ticks(&s->events), asio::use_future).get();
    const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return ticks == events ? ms : -1;
}

double node_run(const std::string& node, const std::string& url) {
    const auto cmd = fmt::format("'{}' '{}' '{}' {}", node, (peers / "flood_client.js").string(), url, events);
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[64] = {};
    const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
    ::pclose(p);
    return got ? std::atof(buf) : -1;
}

// The row of `make bench`'s table of roads.
constexpr const char* road = "Socket.IO client events / socket.io-client (node)";

// `bench_socketio URL [RUNS]`: Tavrel's side alone against a socket.io server already running at
// URL (node bench/peers-sio/flood_server.js PORT), for counting and profiling this program
// without the server's and the reference's work in the figures.
int tavrel_only(const std::string& url, int count) {
    core::Runtime rt(2, 1);
    engine::http::TlsConfigCache cache;
    for (int i = 0; i < count; ++i) {
        const auto t = tavrel_run(rt, cache, url);
        std::printf("%d events: Tavrel %.1f ms\n", events, t);
        if (t < 0) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) return tavrel_only(argv[1], argc > 2 ? std::atoi(argv[2]) : runs);
    const auto node = testsupport::find_program("node");
    if (node.empty() || !std::filesystem::exists(peers / "node_modules" / "socket.io-client")) {
        std::printf("socketio: the node peers are not installed (see scripts/bootstrap)\n");
        bench::print_road_skipped(road, bench::Goal::at_least, 1.2,
                                  "node or socket.io-client missing (scripts/bootstrap)");
        return 1;
    }
    const auto port = testsupport::free_port();
    testsupport::Child server({node, flood_server.string(), std::to_string(port)});
    if (!testsupport::wait_for_port(port, std::chrono::seconds(20))) {
        bench::print_road_skipped(road, bench::Goal::at_least, 1.2, "the socket.io server did not start");
        return 1;
    }
    const auto url = fmt::format("http://127.0.0.1:{}", port);
    core::Runtime rt(2, 1);
    engine::http::TlsConfigCache cache;

    double best_tavrel = 1e300, best_node = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t = tavrel_run(rt, cache, url);
        const auto n = node_run(node, url);
        if (t < 0 || n < 0) {
            std::printf("socketio: a run failed (tavrel %.1f ms, node %.1f ms)\n", t, n);
            bench::print_road(road, 0, bench::Goal::at_least, 1.2);
            return 1;
        }
        best_tavrel = std::min(best_tavrel, t);
        best_node = std::min(best_node, n);
    }
    std::printf("%d events: Tavrel %.1f ms, socket.io-client %.1f ms\n", events, best_tavrel, best_node);
    bench::print_figure("socketio events received, node time / Tavrel time", best_node / best_tavrel,
                        bench::Goal::at_least, 1.2);
    bench::print_road(road, best_node / best_tavrel, bench::Goal::at_least, 1.2);
    return 0;
}
