// A 1 GiB download from the practice server's /stream-bytes route against nginx serving a 1 GiB
// sparse file: curl reads each to /dev/null over HTTP/1.1, three runs each, alternating; each
// figure is the best of its three. Prints both rates and the ratio practice / nginx (goal: at
// least 0.8x), and this program's peak resident memory before and after the practice server's
// downloads (goal: flat, at most 16 MiB more: the body is made piece by piece as the connection
// takes it, never whole).
//
// Cores: TAVREL_BENCH_SERVER_CORE (default 14) for both servers, TAVREL_BENCH_CLIENT_CORES
// (default "12,13") for curl.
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
constexpr std::uint64_t gib = 1ull << 30;

// Bytes per second of one curl download, or none when it failed or got fewer bytes.
std::optional<double> curl_rate(const std::string& cores, const std::string& url) {
    const auto out = tavrel::bench::output_of(
        fmt::format("taskset -c {} curl -sS --fail -o /dev/null -w '%{{size_download}} %{{speed_download}}' '{}' 2>&1",
                    cores, url));
    unsigned long long size = 0;
    double speed = 0;
    if (std::sscanf(out.c_str(), "%llu %lf", &size, &speed) != 2 || size != gib) return std::nullopt;
    return speed;
}

// This process's peak resident memory (VmHWM) in KiB.
long peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return -1;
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
    if (!bench::pin_to_core(server_core)) {
        std::printf("practice stream: cannot pin to core %d\n", server_core);
        return 1;
    }

    core::Runtime rt(1, 1);
    auto started = *boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), start_practice(),
                                          boost::asio::use_future)
                        .get();
    if (!started) {
        std::printf("practice stream: the practice server did not start: %s\n", started.error().c_str());
        return 1;
    }
    const auto practice_url = fmt::format("{}/stream-bytes/{}", started->base_url(), gib);

    const auto dir = testsupport::make_temp_dir("tavrel-practice-stream-bench");
    fs::create_directories(dir / "www");
    fs::permissions(dir, fs::perms::all, fs::perm_options::add);
    { std::ofstream(dir / "www" / "big"); }
    fs::resize_file(dir / "www" / "big", gib);  // sparse
    const auto port = testsupport::free_port();
    testsupport::write_nginx_conf(dir, fmt::format(R"(
  sendfile on;
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{1};
    root {0}/www;
  }})",
                                                   dir.string(), port));
    auto nginx = testsupport::start_nginx(dir);
    auto cleanup = [&] {
        nginx.stop();
        fs::remove_all(dir);
    };
    if (!testsupport::wait_for_port(port)) {
        std::printf("practice stream: nginx did not start\n");
        cleanup();
        return 1;
    }
    const auto nginx_url = fmt::format("http://127.0.0.1:{}/big", port);

    const auto peak_before = peak_kib();
    double best[2] = {};  // practice, nginx
    for (int i = 0; i < runs; ++i) {
        const std::optional<double> r[2] = {curl_rate(client_cores, practice_url), curl_rate(client_cores, nginx_url)};
        for (int s = 0; s < 2; ++s) {
            if (!r[s]) {
                std::printf("practice stream: a download failed or came short\n");
                cleanup();
                return 1;
            }
            best[s] = std::max(best[s], *r[s]);
        }
    }
    const auto peak_after = peak_kib();
    std::printf("1 GiB over HTTP/1.1 with curl, servers on core %d, curl on %s\n", server_core, client_cores.c_str());
    std::printf("practice /stream-bytes %.0f MB/s, nginx sparse file %.0f MB/s\n", best[0] / 1e6, best[1] / 1e6);
    std::printf("peak resident memory: %ld KiB before the downloads, %ld KiB after\n", peak_before, peak_after);
    bench::print_figure("1 GiB /stream-bytes, practice / nginx", best[0] / best[1], bench::Goal::at_least, 0.8);
    bench::print_figure("peak memory growth over the downloads", (peak_after - peak_before) / 1024.0,
                        bench::Goal::at_most, 16, " MiB");
    cleanup();
    return 0;
}
