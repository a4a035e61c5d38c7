// `tavrel run` speed: the real program runs 1,000 requests against a local nginx, as 1,000 saved
// requests in one iteration and as 10 requests over 100 iterations, with the JSON report written
// (and discarded). Reports the best of three wall times and requests per second. Starts nginx
// itself on a free loopback port; needs nginx and the built tavrel beside this program
// (../cli/tavrel, or TAVREL_BINARY). The same again with one test per request (a post-response
// script with one `pm.test`). The 1,000 saved requests alternate with one curl making the same
// 1,000 GETs, each on a connection of its own as the run opens them ("Connection: close"), three
// runs each, best of each (goal: at most 1.3x curl's time; a road of `make bench`); it needs curl.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "bench/ratio_reporter.hpp"
#include "bench/tavrel_binary.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr int total_requests = 1000;
constexpr const char* road = "tavrel run, 1,000 GETs on fresh connections / curl";

using tavrel::testsupport::free_port;
using tavrel::testsupport::wait_for_port;

double best_of_three(const std::function<bool()>& work) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        if (!work()) return -1;
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

double seconds_of(const std::function<bool()>& work) {
    const auto start = Clock::now();
    if (!work()) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `a` and `b` in turn, three times, so that other work on the machine slows both alike; the
// best of each, -1 for one that failed.
std::pair<double, double> alternating_best(const std::function<bool()>& a, const std::function<bool()>& b) {
    double best_a = 1e300, best_b = 1e300;
    for (int i = 0; i < 3; ++i) {
        const double ta = seconds_of(a), tb = seconds_of(b);
        if (ta < 0 || tb < 0) return {ta < 0 ? -1 : best_a, tb < 0 ? -1 : best_b};
        best_a = std::min(best_a, ta);
        best_b = std::min(best_b, tb);
    }
    return {best_a, best_b};
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

constexpr std::string_view one_test = "pm.test('ok', function () { pm.response.to.have.status(200); });";

// A workspace of `requests` GETs to `base`, spread over folders of 50, each with one test when asked.
void make_workspace(const fs::path& root, const std::string& base, int requests, bool with_test = false) {
    write(root / "tavrel.yaml",
          fmt::format("version: 1\nid: bench\nname: Bench\nvariables:\n- key: base\n  value: {}\n", base));
    for (int i = 0; i < requests; ++i)
        write(root / "requests" / fmt::format("f{:03}", i / 50) / fmt::format("r{:04}.yaml", i),
              fmt::format("name: R{0}\nseq: {0}\nmethod: GET\nurl: '{{{{base}}}}/item/{0}'\n", i) +
                  (with_test ? fmt::format("scripts:\n  postResponse: \"{}\"\n", one_test) : std::string()));
}

void report(const char* what, double seconds) {
    if (seconds < 0) std::printf("%-44s failed\n", what);
    else std::printf("%-44s %8.3f s  %8.0f requests/s\n", what, seconds, total_requests / seconds);
}

}  // namespace

int main(int, char** argv) {
    const auto found = tavrel::bench::tavrel_binary(argv[0]);
    if (!found) {
        tavrel::bench::print_road_skipped(road, tavrel::bench::Goal::at_most, 1.3, "no tavrel program built");
        return 1;
    }
    if (tavrel::testsupport::find_program("curl").empty()) {
        tavrel::bench::print_road_skipped(road, tavrel::bench::Goal::at_most, 1.3, "no curl installed");
        return 1;
    }
    const std::string& tavrel = *found;
    const auto dir = tavrel::testsupport::make_temp_dir("tavrel-runner-bench");
    fs::create_directories(dir);
    const auto port = free_port();
    tavrel::testsupport::write_nginx_conf(dir,
                                          fmt::format(R"(
  keepalive_requests 100000;
  default_type application/json;
  server {{
    listen 127.0.0.1:{};
    location / {{ return 200 '{{"ok":true}}'; }}
  }})",
                                                      port),
                                          256);
    auto nginx = tavrel::testsupport::start_nginx(dir);
    auto stop = [&] {
        nginx.stop();
        fs::remove_all(dir);
    };
    if (!wait_for_port(port)) {
        std::fprintf(stderr, "nginx did not start (is it installed?)\n");
        tavrel::bench::print_road_skipped(road, tavrel::bench::Goal::at_most, 1.3, "nginx did not start");
        stop();
        return 1;
    }
    const auto base = fmt::format("http://127.0.0.1:{}", port);
    make_workspace(dir / "wide", base, total_requests);
    make_workspace(dir / "narrow", base, 10);
    make_workspace(dir / "tested", base, 10, true);
    auto run = [&](const std::string& args) {
        return std::system(fmt::format("{} run {} --json >/dev/null 2>&1", tavrel, args).c_str()) == 0;
    };
    {
        std::ofstream cfg(dir / "urls.cfg");
        for (int i = 0; i < total_requests; ++i) cfg << fmt::format("url = \"{}/item/{}\"\n", base, i);
    }
    const auto curl_gets = fmt::format("curl -s --fail --http1.1 -H 'Connection: close' -K '{}' >/dev/null 2>&1",
                                       (dir / "urls.cfg").string());
    std::printf("tavrel run, %d requests to nginx on 127.0.0.1 (best of three)\n", total_requests);
    const auto [wide, curl] = alternating_best([&] { return run((dir / "wide").string()); },
                                               [&] { return std::system(curl_gets.c_str()) == 0; });
    report("1,000 saved requests, 1 iteration", wide);
    report("curl, 1,000 GETs on fresh connections", curl);
    if (wide > 0 && curl > 0)
        tavrel::bench::print_figure("tavrel run / curl, 1,000 GETs", wide / curl, tavrel::bench::Goal::at_most, 1.3);
    else std::printf("tavrel run / curl, 1,000 GETs: not measured (goal: at most 1.3x)\n");
    tavrel::bench::print_road(road, wide > 0 && curl > 0 ? wide / curl : 0, tavrel::bench::Goal::at_most, 1.3);
    report("10 saved requests, 100 iterations",
           best_of_three([&] { return run((dir / "narrow").string() + " -n 100"); }));
    report("the same, one test each", best_of_three([&] { return run((dir / "tested").string() + " -n 100"); }));

    stop();
    return 0;
}
