// WebSocket echo: 64 clients (Beast, in this process, on 4 threads) each send a small text message
// and wait for its echo, 2,000 times, against the WebSocket mock in echo mode (its runtime on
// `tavrel serve`'s 2 io threads; TAVREL_BENCH_SERVER_THREADS sets another count) and against an
// echo server on the ws package in node (one thread by its nature), on the same machine in the
// same run. Prints the ratio of messages per second, mock / node (goal: at least 2x); each side
// runs three times, alternating, and each figure is the best of its three.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench/cores.hpp"
#include "bench/ratio_reporter.hpp"
#include "core/runtime/runtime.hpp"
#include "servers/server/server.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "core/runtime/strand.hpp"

namespace {

using namespace tavrel;
namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

constexpr int clients = 64;
constexpr int round_trips = 2000;
constexpr int runs = 3;
// The clients are not to be what limits the figure.
constexpr int client_threads = 4;
// The mock's runtime threads: as many io threads as `tavrel serve` runs a mock on, unless
// TAVREL_BENCH_SERVER_THREADS says otherwise (the desktop's runtime has one per core).
std::size_t server_threads() {
    const auto n = std::atoi(bench::env_or("TAVREL_BENCH_SERVER_THREADS", "2").c_str());
    return n > 0 ? static_cast<std::size_t>(n) : 2;
}

const std::filesystem::path peers = std::filesystem::path(TAVREL_SOURCE_DIR) / "servers" / "tests" / "peers-ws";

asio::awaitable<void> one_client(std::uint16_t port, std::atomic<int>* done, std::atomic<bool>* failed) {
    try {
        auto ex = co_await asio::this_coro::executor;
        beast::websocket::stream<beast::tcp_stream> ws(ex);
        co_await beast::get_lowest_layer(ws).async_connect(
            asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
        beast::get_lowest_layer(ws).socket().set_option(asio::ip::tcp::no_delay(true));
        co_await ws.async_handshake("127.0.0.1", "/", asio::use_awaitable);
        const std::string message = "hello, echo";
        beast::flat_buffer buffer;
        for (int i = 0; i < round_trips; ++i) {
            co_await ws.async_write(asio::buffer(message), asio::use_awaitable);
            buffer.clear();
            co_await ws.async_read(buffer, asio::use_awaitable);
        }
        co_await ws.async_close(beast::websocket::close_code::normal, asio::use_awaitable);
    } catch (...) {
        failed->store(true);
    }
    done->fetch_add(1);
}

// Messages per second (each round trip counts as one), or -1.
double echo_run(std::uint16_t port) {
    asio::io_context io(client_threads);
    std::atomic<int> done{0};
    std::atomic<bool> failed{false};
    const auto start = Clock::now();
    for (int i = 0; i < clients; ++i)
        asio::co_spawn(asio::make_strand(io), one_client(port, &done, &failed), asio::detached);
    std::vector<std::thread> threads;
    for (int i = 1; i < client_threads; ++i) threads.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& t : threads) t.join();
    const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed || done != clients) return -1;
    return clients * round_trips / seconds;
}

}  // namespace

int main() {
    const auto node = testsupport::find_program("node");
    if (node.empty() || !std::filesystem::exists(peers / "node_modules" / "ws")) {
        std::printf("ws_echo: the ws package is not installed (see scripts/bootstrap)\n");
        return 1;
    }
    const auto node_port = testsupport::free_port();
    testsupport::Child node_server({node, (peers / "echo_server.mjs").string(), std::to_string(node_port)});
    if (!testsupport::wait_for_port(node_port, std::chrono::seconds(20))) return 1;

    core::Runtime rt(server_threads(), 1);
    workspace::Server def;
    def.name = "echo";
    def.kind = workspace::ServerKind::websocket;
    def.host = "127.0.0.1";
    auto started =
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                       servers::start_server(rt.io(), def, {}, [](servers::ServerEvent) {}, {}), asio::use_future)
            .get();
    if (!started) {
        std::printf("ws_echo: the mock did not start: %s\n", started.error().c_str());
        return 1;
    }
    const auto mock_port = (*started)->port();

    double best_mock = 0, best_node = 0;
    for (int i = 0; i < runs; ++i) {
        const auto m = echo_run(mock_port);
        const auto n = echo_run(node_port);
        if (m < 0 || n < 0) {
            std::printf("ws_echo: a run failed (mock %.0f/s, node %.0f/s)\n", m, n);
            return 1;
        }
        best_mock = std::max(best_mock, m);
        best_node = std::max(best_node, n);
    }
    std::printf("%d clients x %d echoes: mock (%zu io threads) %.0f messages/s, node ws %.0f messages/s\n", clients,
                round_trips, server_threads(), best_mock, best_node);
    bench::print_figure("WebSocket echo, mock / node ws", best_mock / best_node, bench::Goal::at_least, 2.0);
    (*started)->stop();
    return 0;
}
