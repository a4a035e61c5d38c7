// The HTTP mock serving a 20-route set (mock_route_set.hpp: path parameters, a header match,
// templated JSON bodies) against @mockoon/cli and @stoplight/prism-cli serving the same routes
// (prism from an OpenAPI document of them), in the same run: wrk (HTTP/1.1 keep-alive) sends the
// requests round the 20 routes with the same threads and connections to each. The three servers
// run on the same core (the mock's runtime on one thread, each node program pinned there), the
// client on two others; each server keeps its traffic log on (the mock's entries go to a sink
// that keeps the last ones; mockoon and prism write theirs to a file). The runs alternate, three
// times; each figure is the best of its three. Prints the three rates and the ratios mock /
// mockoon and mock / prism (goal: at least 5x each).
//
// The peers are the npm packages in bench/peers-mock (the npm ci of scripts/bootstrap installs them);
// without node, wrk or them the benchmark says so and stops. TAVREL_BENCH_SERVER_CORE (default
// 14), TAVREL_BENCH_CLIENT_CORES (default "12,13") and TAVREL_BENCH_SECONDS (default 4) pick the
// cores and the length of a run.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <sched.h>
#include <unistd.h>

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

#include "bench/mock_route_set.hpp"
#include "bench/cores.hpp"
#include "bench/output_of.hpp"
#include "bench/ratio_reporter.hpp"
#include "core/runtime/runtime.hpp"
#include "servers/server/server.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"

namespace {

using namespace tavrel;
namespace fs = std::filesystem;

constexpr int runs = 3;
constexpr int client_threads = 2;
constexpr int connections = 32;
constexpr std::size_t kept_entries = 10000;

const fs::path peers = fs::path(TAVREL_SOURCE_DIR) / "bench" / "peers-mock";

// Requests per second as wrk reports them, or none when it failed or an answer was not a 2xx.
std::optional<double> wrk_rate(const std::string& cores, const fs::path& script, std::uint16_t port, int seconds) {
    const auto out =
        tavrel::bench::output_of(fmt::format("taskset -c {} wrk -t{} -c{} -d{}s -s '{}' http://127.0.0.1:{}/ 2>&1",
                                             cores, client_threads, connections, seconds, script.string(), port));
    std::smatch m;
    if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos) {
        std::fprintf(stderr, "mock_routes: wrk against port %u:\n%s", port, out.c_str());
        return std::nullopt;
    }
    if (!std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) return std::nullopt;
    return std::stod(m[1]);
}

// Whether the set answers its probe request as it should, within 60 s of starting.
bool answers(std::uint16_t port) {
    for (int i = 0; i < 600; ++i) {
        const auto out = tavrel::bench::output_of(fmt::format(
            "curl -s --max-time 2 -H 'x-tenant: gold' http://127.0.0.1:{}{} 2>/dev/null", port, bench::probe_path));
        if (out.find("\"tier\":\"gold\"") != std::string::npos) return true;
        ::usleep(100000);
    }
    return false;
}

}  // namespace

int main() {
    const auto node = testsupport::find_program("node");
    const auto taskset = testsupport::find_program("taskset");
    const auto mockoon = peers / "node_modules" / ".bin" / "mockoon-cli";
    const auto prism = peers / "node_modules" / ".bin" / "prism";
    if (node.empty() || taskset.empty() || testsupport::find_program("wrk").empty() ||
        testsupport::find_program("curl").empty()) {
        std::printf("mock_routes: skipped: node, taskset, wrk or curl is not installed (see scripts/bootstrap)\n");
        return 0;
    }
    if (!fs::exists(mockoon) || !fs::exists(prism)) {
        std::printf(
            "mock_routes: skipped: @mockoon/cli or @stoplight/prism-cli is not installed in %s "
            "(the npm ci of scripts/bootstrap installs them)\n",
            peers.string().c_str());
        return 0;
    }
    const auto server_core = bench::env_or("TAVREL_BENCH_SERVER_CORE", "14");
    const auto client_cores = bench::env_or("TAVREL_BENCH_CLIENT_CORES", "12,13");
    const auto seconds = std::stoi(bench::env_or("TAVREL_BENCH_SECONDS", "4"));
    if (!bench::pin_to_core(std::stoi(server_core))) {
        std::printf("mock_routes: cannot pin to core %s\n", server_core.c_str());
        return 1;
    }

    const testsupport::TempDir dir{"tavrel-mock-routes-bench"};
    const auto script = dir.path / "routes.lua";
    std::ofstream(script) << bench::wrk_script();
    const auto mockoon_port = testsupport::free_port(), prism_port = testsupport::free_port();
    std::ofstream(dir.path / "mockoon.json") << bench::mockoon_environment(mockoon_port);
    std::ofstream(dir.path / "openapi.json") << bench::openapi_document();
    testsupport::Child mockoon_server(
        {taskset, "-c", server_core, node, mockoon.string(), "start", "-d", (dir.path / "mockoon.json").string(), "-X"},
        dir.path / "mockoon.log");
    testsupport::Child prism_server({taskset, "-c", server_core, node, prism.string(), "mock", "-h", "127.0.0.1", "-p",
                                     std::to_string(prism_port), (dir.path / "openapi.json").string()},
                                    dir.path / "prism.log");

    std::mutex log_mutex;
    std::deque<servers::ServerEvent> log;
    std::uint64_t logged = 0;
    core::Runtime rt(1, 1);
    auto sink = [&](servers::ServerEvent e) {
        std::lock_guard lock(log_mutex);
        ++logged;
        log.push_back(std::move(e));
        if (log.size() > kept_entries) log.pop_front();
    };
    auto started = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                                         servers::start_server(rt.io(), bench::mock_route_set(0), {}, sink, {}),
                                         boost::asio::use_future)
                       .get();
    if (!started) {
        std::printf("mock_routes: the mock did not start: %s\n", started.error().c_str());
        return 1;
    }
    const auto mock_port = (*started)->port();
    double best[3] = {};  // mock, mockoon, prism
    const char* const names[3] = {"mock", "mockoon", "prism"};
    const std::uint16_t ports[3] = {mock_port, mockoon_port, prism_port};
    for (int s = 0; s < 3; ++s)
        if (!answers(ports[s])) {
            std::printf("mock_routes: %s does not answer the route set on port %u\n", names[s], ports[s]);
            (*started)->stop();
            return 1;
        }
    for (int i = 0; i < runs; ++i)
        for (int s = 0; s < 3; ++s) {
            const auto r = wrk_rate(client_cores, script, ports[s], seconds);
            if (!r) {
                std::printf("mock_routes: a wrk run failed (every answer a 2xx?)\n");
                (*started)->stop();
                return 1;
            }
            best[s] = std::max(best[s], *r);
        }
    (*started)->stop();
    std::printf(
        "20 routes, %d connections, %d client threads, servers on core %s, client on %s; mock entries logged: %llu\n",
        connections, client_threads, server_core.c_str(), client_cores.c_str(),
        static_cast<unsigned long long>(logged));
    std::printf("HTTP/1.1 (wrk): mock %.0f requests/s, mockoon %.0f requests/s, prism %.0f requests/s\n", best[0],
                best[1], best[2]);
    bench::print_figure("20-route set, mock / mockoon", best[0] / best[1], bench::Goal::at_least, 5.0);
    bench::print_figure("20-route set, mock / prism", best[0] / best[2], bench::Goal::at_least, 5.0);
    return 0;
}
