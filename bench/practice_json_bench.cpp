// The practice server's /json route against nginx serving the same bytes: the practice server
// (its runtime on one thread) and nginx (one worker serving the answer's bytes as a static file)
// pinned to the same core, h2load on two other cores with the same connections and streams over
// h2c (prior knowledge). The runs alternate, three each; each figure is the best of its three.
// Prints both rates and the ratio practice / nginx (goal: at least 0.8x).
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
#include "core/expected.hpp"
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "bench/cores.hpp"
#include "bench/output_of.hpp"
#include "bench/ratio_reporter.hpp"
#include "core/runtime/runtime.hpp"
#include "testkit/server.hpp"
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
constexpr int h2_streams = 10;

// Requests per second as h2load reports them, or none when it failed or an answer was not a 2xx.
std::optional<double> h2load_rate(const std::string& cores, const std::string& url, int seconds) {
    const auto out = tavrel::bench::output_of(fmt::format("taskset -c {} h2load -t{} -c{} -m{} -D{} {} 2>&1", cores,
                                                          client_threads, connections, h2_streams, seconds, url));
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(requests: \d+ total, \d+ started, (\d+) done, (\d+) succeeded)")) ||
        m[1] != m[2] || m[1] == "0")
        return std::nullopt;
    if (!std::regex_search(out, m, std::regex(R"(status codes: (\d+) 2xx)")) || m[1] == "0") return std::nullopt;
    if (!std::regex_search(out, m, std::regex(R"(finished in [0-9.]+m?s, ([0-9.]+) req/s)"))) return std::nullopt;
    return std::stod(m[1]);
}

// A plain practice server on 127.0.0.1 (a future needs a value it can make empty).
core::Task<std::optional<std::expected<testkit::TestServer, std::string>>> start_practice() {
    auto bind = testkit::TestServer::bind({boost::asio::ip::address_v4::loopback(), 0}, nullptr);
    auto started = co_await std::move(bind);
    co_return std::move(started);
}

}  // namespace

int main() {
    const auto server_core = std::stoi(bench::env_or("TAVREL_BENCH_SERVER_CORE", "14"));
    const auto client_cores = bench::env_or("TAVREL_BENCH_CLIENT_CORES", "12,13");
    const auto seconds = std::stoi(bench::env_or("TAVREL_BENCH_SECONDS", "4"));
    // The practice server's thread and nginx (both started below) inherit this core.
    if (!bench::pin_to_core(server_core)) {
        std::printf("practice json: cannot pin to core %d\n", server_core);
        return 1;
    }

    core::Runtime rt(1, 1);
    auto started = *boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), start_practice(),
                                          boost::asio::use_future)
                        .get();
    if (!started) {
        std::printf("practice json: the practice server did not start: %s\n", started.error().c_str());
        return 1;
    }
    const auto practice_url = started->base_url() + "/json";

    // nginx serves exactly the bytes the practice server answers.
    const auto dir = testsupport::make_temp_dir("tavrel-practice-json-bench");
    fs::create_directories(dir / "www");
    fs::permissions(dir, fs::perms::all, fs::perm_options::add);
    const auto body = tavrel::bench::output_of("curl -sS --http2-prior-knowledge " + practice_url);
    std::ofstream(dir / "www" / "json") << body;
    const auto h2_port = testsupport::free_port();
    testsupport::write_nginx_conf(dir,
                                  fmt::format(R"(
  keepalive_requests 10000000;
  http2_max_requests 10000000;
  default_type application/json;
  server {{
    listen 127.0.0.1:{1} http2;
    root {0}/www;
  }})",
                                              dir.string(), h2_port),
                                  1024);
    auto nginx = testsupport::start_nginx(dir);
    auto cleanup = [&] {
        nginx.stop();
        fs::remove_all(dir);
    };
    if (body.empty() || !testsupport::wait_for_port(h2_port)) {
        std::printf("practice json: nginx did not start or /json answered nothing\n");
        cleanup();
        return 1;
    }
    const auto nginx_url = fmt::format("http://127.0.0.1:{}/json", h2_port);

    double best[2] = {};  // practice, nginx
    for (int i = 0; i < runs; ++i) {
        const std::optional<double> r[2] = {h2load_rate(client_cores, practice_url, seconds),
                                            h2load_rate(client_cores, nginx_url, seconds)};
        for (int s = 0; s < 2; ++s) {
            if (!r[s]) {
                std::printf("practice json: an h2load run failed (h2load installed? every answer a 200?)\n");
                cleanup();
                return 1;
            }
            best[s] = std::max(best[s], *r[s]);
        }
    }
    std::printf(
        "/json (%zu bytes) over h2c: %d connections, %d streams each, %d client threads; servers on core %d, "
        "clients on %s\n",
        body.size(), connections, h2_streams, client_threads, server_core, client_cores.c_str());
    std::printf("practice server %.0f requests/s, nginx %.0f requests/s\n", best[0], best[1]);
    bench::print_figure("/json over h2c, practice / nginx", best[0] / best[1], bench::Goal::at_least, 0.8);
    cleanup();
    return 0;
}
