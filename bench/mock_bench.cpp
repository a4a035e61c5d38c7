// The HTTP mock's static answer against nginx: one route (GET /data, 200, a 1 KB JSON body, its
// content type left to the mock's guess) with
// the traffic log on (every entry handed to a sink that keeps the last entries, as the
// application's log does), against nginx serving the same 1 KB file as application/json. Both
// servers run on the same core (the mock's runtime on one thread, nginx's single worker) and
// the clients on two others: wrk (HTTP/1.1 keep-alive) and h2load (h2c, prior knowledge), the
// same threads and connections for both. Each pair of runs alternates, three times; each figure
// is the best of its three. Prints both rates and the ratio mock / nginx (goal: at least 0.7x,
// for each protocol).
//
// Cores: TAVREL_BENCH_SERVER_CORE (default 14) and TAVREL_BENCH_CLIENT_CORES (default "12,13");
// TAVREL_BENCH_SECONDS sets each run's length (default 4).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>

#include "bench/cores.hpp"
#include "bench/output_of.hpp"
#include "bench/ratio_reporter.hpp"
#include "core/runtime/runtime.hpp"
#include "servers/server/server.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"

namespace {

using namespace tavrel;
namespace fs = std::filesystem;

constexpr int runs = 3;
constexpr int client_threads = 2;
constexpr int connections = 32;
// h2load's streams in flight on each connection.
constexpr int h2_streams = 10;
// The entries the sink keeps, as a log view would.
constexpr std::size_t kept_entries = 10000;

// A 1 KB JSON document.
std::string json_body() {
    std::string body = "{\"items\":[";
    for (int i = 0; body.size() < 1000; ++i)
        body += fmt::format("{}{{\"id\":{},\"name\":\"item {}\"}}", i ? "," : "", i, i);
    body += "]}";
    return body;
}

// Requests per second as the tool reports them, or none when it failed or saw errors.
std::optional<double> wrk_rate(const std::string& cores, std::uint16_t port, int seconds) {
    const auto out =
        tavrel::bench::output_of(fmt::format("taskset -c {} wrk -t{} -c{} -d{}s http://127.0.0.1:{}/data 2>&1", cores,
                                             client_threads, connections, seconds, port));
    std::smatch m;
    if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos) return std::nullopt;
    if (!std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) return std::nullopt;
    return std::stod(m[1]);
}

std::optional<double> h2load_rate(const std::string& cores, std::uint16_t port, int seconds) {
    const auto out =
        tavrel::bench::output_of(fmt::format("taskset -c {} h2load -t{} -c{} -m{} -D{} http://127.0.0.1:{}/data 2>&1",
                                             cores, client_threads, connections, h2_streams, seconds, port));
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(requests: \d+ total, \d+ started, (\d+) done, (\d+) succeeded)")) ||
        m[1] != m[2] || m[1] == "0")
        return std::nullopt;
    if (!std::regex_search(out, m, std::regex(R"(finished in [0-9.]+m?s, ([0-9.]+) req/s)"))) return std::nullopt;
    return std::stod(m[1]);
}

}  // namespace

int main() {
    const auto server_core = std::stoi(bench::env_or("TAVREL_BENCH_SERVER_CORE", "14"));
    const auto client_cores = bench::env_or("TAVREL_BENCH_CLIENT_CORES", "12,13");
    const auto seconds = std::stoi(bench::env_or("TAVREL_BENCH_SECONDS", "4"));
    // The mock's threads (started below) inherit this; the clients get their own cores.
    if (!bench::pin_to_core(server_core)) {
        std::printf("mock: cannot pin to core %d\n", server_core);
        return 1;
    }

    const auto body = json_body();
    const auto dir = testsupport::make_temp_dir("tavrel-mock-bench");
    fs::create_directories(dir / "www");
    fs::permissions(dir, fs::perms::all, fs::perm_options::add);
    std::ofstream(dir / "www" / "data") << body;
    const auto h1_port = testsupport::free_port(), h2_port = testsupport::free_port();
    testsupport::write_nginx_conf(dir,
                                  fmt::format(R"(
  keepalive_requests 10000000;
  default_type application/json;
  server {{
    listen 127.0.0.1:{1};
    listen 127.0.0.1:{2} http2;
    root {0}/www;
  }})",
                                              dir.string(), h1_port, h2_port),
                                  1024);
    auto nginx = testsupport::start_nginx(dir);
    auto cleanup = [&] {
        nginx.stop();
        fs::remove_all(dir);
    };
    if (!testsupport::wait_for_port(h1_port) || !testsupport::wait_for_port(h2_port)) {
        std::printf("mock: nginx did not start\n");
        cleanup();
        return 1;
    }

    std::mutex log_mutex;
    std::deque<servers::ServerEvent> log;
    std::uint64_t logged = 0;
    {
        core::Runtime rt(1, 1);
        workspace::Server def;
        def.name = "bench";
        def.kind = workspace::ServerKind::http;
        def.host = "127.0.0.1";
        workspace::MockRoute route;
        route.method = "GET";
        route.path = "/data";
        route.status = 200;
        route.body = body;
        def.http.routes.push_back(route);
        auto sink = [&](servers::ServerEvent e) {
            std::lock_guard lock(log_mutex);
            ++logged;
            log.push_back(std::move(e));
            if (log.size() > kept_entries) log.pop_front();
        };
        auto started = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                                             servers::start_server(rt.io(), def, {}, sink, {}), boost::asio::use_future)
                           .get();
        if (!started) {
            std::printf("mock: the mock did not start: %s\n", started.error().c_str());
            cleanup();
            return 1;
        }
        const auto mock_port = (*started)->port();

        double best[2][2] = {};  // [wrk, h2load][mock, nginx]
        bool failed = false;
        for (int i = 0; i < runs && !failed; ++i) {
            const std::optional<double> r[2][2] = {
                {wrk_rate(client_cores, mock_port, seconds), wrk_rate(client_cores, h1_port, seconds)},
                {h2load_rate(client_cores, mock_port, seconds), h2load_rate(client_cores, h2_port, seconds)}};
            for (int t = 0; t < 2; ++t)
                for (int s = 0; s < 2; ++s) {
                    if (!r[t][s]) failed = true;
                    else best[t][s] = std::max(best[t][s], *r[t][s]);
                }
        }
        (*started)->stop();
        if (failed) {
            std::printf("mock: a run failed (wrk and h2load installed? every answer a 200?)\n");
            cleanup();
            return 1;
        }
        std::printf("%d connections, %d client threads, server on core %d, clients on %s; entries logged: %llu\n",
                    connections, client_threads, server_core, client_cores.c_str(),
                    static_cast<unsigned long long>(logged));
        std::printf("HTTP/1.1 (wrk): mock %.0f requests/s, nginx %.0f requests/s\n", best[0][0], best[0][1]);
        std::printf("h2c (h2load, %d streams each): mock %.0f requests/s, nginx %.0f requests/s\n", h2_streams,
                    best[1][0], best[1][1]);
        bench::print_figure("HTTP/1.1 static route, mock / nginx", best[0][0] / best[0][1], bench::Goal::at_least, 0.7);
        bench::print_figure("h2c static route, mock / nginx", best[1][0] / best[1][1], bench::Goal::at_least, 0.7);
    }
    cleanup();
    return 0;
}
