// The HTTP mock's static answer against nginx, as the mock is shipped: one route (GET /data, 200, a
// 1 KB JSON body, its content type left to the mock's guess) with the traffic log on (every entry
// handed to a sink that keeps the last entries, as the application's log does), the mock's runtime
// on `tavrel serve`'s io threads (2) against nginx with as many workers serving the same 1 KB file
// as application/json. Both are held to the same server cores, the clients to others: wrk (HTTP/1.1
// keep-alive) at 1, 32, 256 and 1,000 connections, and h2load (h2c, prior knowledge) at 32, the
// same threads and connections for both. Each pair of runs alternates, three times; each figure is
// the best of its three. Prints both rates, wrk's 99th percentile and the server's CPU time per
// request beside each, and the ratio mock / nginx (goal: at least 0.7x at each connection count,
// the mock's p99 at most 2x nginx's at 256 connections and more).
//
// Cores: TAVREL_BENCH_SERVER_CORES (default "10,11"; the mock gets one io thread per core listed,
// nginx one worker per core) and TAVREL_BENCH_CLIENT_CORES (default "12,13,14,15", wrk's and
// h2load's threads); TAVREL_BENCH_SECONDS sets each run's length (default 4);
// TAVREL_BENCH_CONNECTIONS another list of connection counts ("256" for a quick run).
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
#include <ranges>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/cores.hpp"
#include "bench/output_of.hpp"
#include "bench/ratio_reporter.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/strand.hpp"
#include "servers/server/server.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using namespace tavrel;
namespace fs = std::filesystem;

constexpr int runs = 3;
// h2load's connections and streams in flight on each.
constexpr int h2_connections = 32;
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

std::vector<int> int_list(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(std::stoi(item));
    return out;
}

// CPU time (user and system) in seconds of one process, or of this one.
double cpu_seconds(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::stringstream fields(text.substr(close + 2));
    std::string f;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14) utime = std::stod(f);
        if (i == 15) {
            stime = std::stod(f);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// nginx's workers: the children of its master.
double nginx_cpu_seconds(pid_t master) {
    std::ifstream in(fmt::format("/proc/{0}/task/{0}/children", master));
    double sum = 0;
    for (pid_t child; in >> child;) sum += cpu_seconds(child);
    return sum;
}

struct Run {
    double rate = 0;    // requests per second
    double p99_ms = 0;  // wrk's 99th percentile
    double cpu_us = 0;  // the server's CPU time per request
    int timeouts = 0;   // wrk's requests without an answer within 2 s
};

double to_ms(double value, const std::string& unit) {
    if (unit == "us") return value / 1000;
    if (unit == "s") return value * 1000;
    return value;
}

// One wrk run, or none when it failed or saw errors; `cpu` reads the server's CPU seconds.
template <class Cpu>
std::optional<Run> wrk_run(const std::string& cores, int threads, int connections, std::uint16_t port, int seconds,
                           Cpu cpu) {
    const auto before = cpu();
    const auto out = tavrel::bench::output_of(
        fmt::format("taskset -c {} wrk --latency -t{} -c{} -d{}s http://127.0.0.1:{}/data 2>&1", cores,
                    std::min(threads, connections), connections, seconds, port));
    const auto used = cpu() - before;
    std::smatch m;
    Run run;
    // wrk's time-outs (no answer within 2 s) are a result, shown beside the rate; other errors fail the run.
    if (std::regex_search(out, m,
                          std::regex(R"(Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+))"))) {
        if (m[1] != "0" || m[2] != "0" || m[3] != "0") {
            std::printf("%s", out.c_str());
            return std::nullopt;
        }
        run.timeouts = std::stoi(m[4]);
    }
    if (out.find("Non-2xx") != std::string::npos) {
        std::printf("%s", out.c_str());
        return std::nullopt;
    }
    if (!std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) return std::nullopt;
    run.rate = std::stod(m[1]);
    if (std::regex_search(out, m, std::regex(R"(\s99%\s+([0-9.]+)(us|ms|s)\b)")))
        run.p99_ms = to_ms(std::stod(m[1]), m[2]);
    if (std::regex_search(out, m, std::regex(R"((\d+) requests in)")) && std::stod(m[1]) > 0)
        run.cpu_us = used * 1e6 / std::stod(m[1]);
    return run;
}

template <class Cpu>
std::optional<Run> h2load_run(const std::string& cores, int threads, std::uint16_t port, int seconds, Cpu cpu) {
    const auto before = cpu();
    const auto out =
        tavrel::bench::output_of(fmt::format("taskset -c {} h2load -t{} -c{} -m{} -D{} http://127.0.0.1:{}/data 2>&1",
                                             cores, threads, h2_connections, h2_streams, seconds, port));
    const auto used = cpu() - before;
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(requests: \d+ total, \d+ started, (\d+) done, (\d+) succeeded)")) ||
        m[1] != m[2] || m[1] == "0")
        return std::nullopt;
    Run run;
    run.cpu_us = used * 1e6 / std::stod(m[1]);
    if (!std::regex_search(out, m, std::regex(R"(finished in [0-9.]+m?s, ([0-9.]+) req/s)"))) return std::nullopt;
    run.rate = std::stod(m[1]);
    return run;
}

// Keeps the best rate of the runs, with its p99 and CPU per request; the lowest p99 of all.
void keep_best(Run& best, const Run& r) {
    best.timeouts += r.timeouts;
    if (r.rate > best.rate) {
        const auto p99 = best.p99_ms;
        const auto timeouts = best.timeouts;
        best = r;
        best.timeouts = timeouts;
        if (p99 > 0) best.p99_ms = std::min(p99, r.p99_ms);
    } else if (r.p99_ms > 0 && (best.p99_ms == 0 || r.p99_ms < best.p99_ms)) {
        best.p99_ms = r.p99_ms;
    }
}

}  // namespace

int main() {
    const auto server_cores = bench::env_or("TAVREL_BENCH_SERVER_CORES", "10,11");
    const auto client_cores = bench::env_or("TAVREL_BENCH_CLIENT_CORES", "12,13,14,15");
    const auto seconds = std::stoi(bench::env_or("TAVREL_BENCH_SECONDS", "4"));
    const auto counts = int_list(bench::env_or("TAVREL_BENCH_CONNECTIONS", "1,32,256,1000"));
    const auto cores = int_list(server_cores);
    const int server_threads = static_cast<int>(cores.size());
    const int client_threads = static_cast<int>(int_list(client_cores).size());
    if (server_threads == 0 || client_threads == 0 || counts.empty()) {
        std::printf("mock: no cores or connection counts given\n");
        return 1;
    }
    // The mock's threads and nginx (started below) inherit this; the clients get their own cores.
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) CPU_SET(c, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) {
        std::printf("mock: cannot pin to cores %s\n", server_cores.c_str());
        return 1;
    }

    const auto body = json_body();
    const auto dir = testsupport::make_temp_dir("tavrel-mock-bench");
    fs::create_directories(dir / "www");
    fs::permissions(dir, fs::perms::all, fs::perm_options::add);
    std::ofstream(dir / "www" / "data") << body;
    const auto h1_port = testsupport::free_port(), h2_port = testsupport::free_port();
    // A master and as many workers as the mock has threads, each taking the connections it can.
    std::ofstream(dir / "nginx.conf") << fmt::format(R"(worker_processes {1};
pid {0}/nginx.pid;
error_log {0}/error.log;
worker_rlimit_nofile 8192;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  client_body_temp_path {0}/t1; proxy_temp_path {0}/t2; fastcgi_temp_path {0}/t3;
  uwsgi_temp_path {0}/t4; scgi_temp_path {0}/t5;
  keepalive_requests 10000000;
  default_type application/json;
  server {{
    listen 127.0.0.1:{2};
    listen 127.0.0.1:{3} http2;
    root {0}/www;
  }}
}}
)",
                                                     dir.string(), server_threads, h1_port, h2_port);
    const auto d = dir.string();
    testsupport::Child nginx({"/usr/sbin/nginx", "-c", d + "/nginx.conf", "-e", d + "/error.log", "-g", "daemon off;"},
                             dir / "nginx.out");
    auto cleanup = [&] {
        nginx.stop();
        fs::remove_all(dir);
    };
    if (!testsupport::wait_for_port(h1_port) || !testsupport::wait_for_port(h2_port)) {
        std::printf("mock: nginx did not start\n");
        cleanup();
        return 1;
    }
    const auto nginx_pid = nginx.pid();
    const auto nginx_cpu = [nginx_pid] { return nginx_cpu_seconds(nginx_pid); };
    const auto mock_cpu = [] { return cpu_seconds(::getpid()); };

    std::mutex log_mutex;
    std::deque<servers::ServerEvent> log;
    std::uint64_t logged = 0;
    {
        core::Runtime rt(static_cast<std::size_t>(server_threads), 1);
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

        std::vector<Run> best_mock(counts.size()), best_nginx(counts.size());
        Run h2_mock, h2_nginx;
        bool failed = false;
        for (int i = 0; i < runs && !failed; ++i) {
            for (std::size_t k = 0; k < counts.size() && !failed; ++k) {
                const auto m = wrk_run(client_cores, client_threads, counts[k], mock_port, seconds, mock_cpu);
                const auto n = wrk_run(client_cores, client_threads, counts[k], h1_port, seconds, nginx_cpu);
                if (!m || !n) {
                    std::printf("mock: a wrk run at %d connections failed (%s)\n", counts[k], m ? "nginx" : "mock");
                    failed = true;
                    break;
                }
                keep_best(best_mock[k], *m);
                keep_best(best_nginx[k], *n);
            }
            if (failed) break;
            const auto m = h2load_run(client_cores, client_threads, mock_port, seconds, mock_cpu);
            const auto n = h2load_run(client_cores, client_threads, h2_port, seconds, nginx_cpu);
            if (!m || !n) {
                std::printf("mock: an h2load run failed (%s)\n", m ? "nginx" : "mock");
                failed = true;
                break;
            }
            keep_best(h2_mock, *m);
            keep_best(h2_nginx, *n);
        }
        (*started)->stop();
        if (failed) {
            std::printf("mock: a run failed (wrk and h2load installed? every answer a 200?)\n");
            cleanup();
            return 1;
        }
        std::printf(
            "mock on %d io threads, nginx %d workers, both on cores %s; clients on %s (%d threads); "
            "entries logged: %llu\n",
            server_threads, server_threads, server_cores.c_str(), client_cores.c_str(), client_threads,
            static_cast<unsigned long long>(logged));
        for (std::size_t k = 0; k < counts.size(); ++k) {
            const auto& m = best_mock[k];
            const auto& n = best_nginx[k];
            std::printf(
                "HTTP/1.1 (wrk -c%d): mock %.0f requests/s (p99 %.2f ms, %.1f us CPU/request, %d timed out), "
                "nginx %.0f requests/s (p99 %.2f ms, %.1f us CPU/request, %d timed out)\n",
                counts[k], m.rate, m.p99_ms, m.cpu_us, m.timeouts, n.rate, n.p99_ms, n.cpu_us, n.timeouts);
        }
        std::printf(
            "h2c (h2load -c%d, %d streams each): mock %.0f requests/s (%.1f us CPU/request), nginx %.0f "
            "requests/s (%.1f us CPU/request)\n",
            h2_connections, h2_streams, h2_mock.rate, h2_mock.cpu_us, h2_nginx.rate, h2_nginx.cpu_us);
        for (std::size_t k = 0; k < counts.size(); ++k) {
            const auto label = fmt::format("HTTP/1.1 static route, {} connections, mock / nginx", counts[k]);
            bench::print_figure(label.c_str(), best_mock[k].rate / best_nginx[k].rate, bench::Goal::at_least, 0.7);
            if (counts[k] >= 256 && best_nginx[k].p99_ms > 0) {
                const auto p99 = fmt::format("HTTP/1.1 p99, {} connections, mock / nginx", counts[k]);
                bench::print_figure(p99.c_str(), best_mock[k].p99_ms / best_nginx[k].p99_ms, bench::Goal::at_most, 2.0);
            }
        }
        bench::print_figure("h2c static route, mock / nginx", h2_mock.rate / h2_nginx.rate, bench::Goal::at_least, 0.7);
    }
    cleanup();
    return 0;
}
