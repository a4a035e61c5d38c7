// The load generator's request rate against a local nginx beside a reference tool doing the same
// work, each pinned to the same two cores (the runner with its default loops, which follow that
// affinity), for 5 seconds a run, the two alternating run by run,
// best of three:
//   - HTTP/1.1 keep-alive, 64 virtual users (64 connections) against wrk -t2 -c64 (h2load --h1
//     when wrk is missing), goal at least 0.8x;
//   - the same against autocannon -c64 as it runs by default (one Node.js event loop, on the same
//     two cores), goal at least 3x;
//   - HTTP/2 over TLS, 64 virtual users on two loops (one connection each, 32 streams on each)
//     against h2load -t2 -c2 -m32: as many connections and concurrent streams, goal at least 0.8x.
// Needs nginx, openssl, wrk and h2load (nghttp2-client) installed, and autocannon from the npm
// packages of bench/peers-load (scripts/bootstrap runs `npm ci` there; without it that figure is
// left out).
#include <fmt/format.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <regex>
#include <string>

#include "bench/load_peer.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/source_tree.hpp"
#include "load/run/plan.hpp"
#include "load/run/runner.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using namespace tavrel;
constexpr int users = 64;
constexpr int seconds = 5;

double tavrel_rps(const std::string& url, bool insecure) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    CPU_SET(1, &set);
    sched_setaffinity(0, sizeof set, &set);
    auto plan = bench::page_plan(url, workspace::LoadModel::virtual_users, {{0, users}, {seconds, users}});
    plan.tls.verify_tls = !insecure;
    std::promise<load::metrics::Summary> done;
    auto handle = load::run::start_load_runner(std::move(plan),
                                               [&](load::run::RunEvent e) {
                                                   if (e.finished) done.set_value(*e.finished);
                                               },
                                               {});  // the default loops, as `tavrel load` runs
    if (!handle) return 0;
    auto s = done.get_future().get();
    handle->wait();
    return s.totals.rps;
}

// h2load's rate for `args` over `seconds`, on the same two cores; 0 when it failed.
double h2load_rps(const std::string& args) {
    auto out = bench::output_of(fmt::format("taskset -c 0,1 h2load -D {} {} 2>&1", seconds, args));
    std::smatch m;
    if (std::regex_search(out, m, std::regex("finished in [^,]+, ([0-9.]+) req/s"))) return std::stod(m[1]);
    return 0;
}

double h1_reference_rps(const std::string& url) {
    const auto wrk = testsupport::find_program("wrk");
    if (!wrk.empty()) {
        auto out = bench::output_of(fmt::format("taskset -c 0,1 {} -t2 -c{} -d{}s {}", wrk, users, seconds, url));
        std::smatch m;
        if (std::regex_search(out, m, std::regex("Requests/sec:\\s+([0-9.]+)"))) return std::stod(m[1]);
        return 0;
    }
    return h2load_rps(fmt::format("--h1 -t2 -c{} {}", users, url));
}

// bench/peers-load beside this file.
std::string autocannon_program() {
    const auto bin =
        tavrel::bench::source_tree(__FILE__) / "bench" / "peers-load" / "node_modules" / ".bin" / "autocannon";
    std::error_code ec;
    return std::filesystem::exists(bin, ec) ? bin.string() : std::string();
}

// autocannon's rate with as many connections, on the same two cores; 0 when it failed. Its JSON
// result holds the total of requests that got an answer and the duration.
double autocannon_rps(const std::string& program, const std::string& url) {
    auto out = bench::output_of(
        fmt::format("taskset -c 0,1 '{}' --json -c {} -d {} '{}' 2>/dev/null", program, users, seconds, url));
    std::smatch total, duration;
    if (!std::regex_search(out, total, std::regex("\"requests\":\\{[^}]*\"total\":([0-9.]+)")) ||
        !std::regex_search(out, duration, std::regex("\"duration\":([0-9.]+)")))
        return 0;
    const double secs = std::stod(duration[1]);
    return secs > 0 ? std::stod(total[1]) / secs : 0;
}

double h2_reference_rps(const std::string& url) { return h2load_rps(fmt::format("-t2 -c2 -m{} {}", users / 2, url)); }

// Our rate beside the reference's, and their ratio against the goal.
void report(const char* protocol, const char* reference, double ours, double theirs, double goal = 0.8) {
    std::printf("%s: tavrel load: %.0f requests/s; %s: %.0f requests/s\n", protocol, ours, reference, theirs);
    const auto label = fmt::format("load generator rate against {}, {}", reference, protocol);
    bench::print_figure(label.c_str(), theirs > 0 ? ours / theirs : 0, bench::Goal::at_least, goal);
}

}  // namespace

int main() {
    bench::LocalPage page(4096, true);
    const auto autocannon = autocannon_program();
    double ours = 0, theirs = 0, ours_h2 = 0, theirs_h2 = 0, cannon = 0;
    for (int i = 0; i < 3; ++i) {
        ours = std::max(ours, tavrel_rps(page.url, false));
        theirs = std::max(theirs, h1_reference_rps(page.url));
        if (!autocannon.empty()) cannon = std::max(cannon, autocannon_rps(autocannon, page.url));
        if (page.tls_port) {
            ours_h2 = std::max(ours_h2, tavrel_rps(page.tls_url, true));
            theirs_h2 = std::max(theirs_h2, h2_reference_rps(page.tls_url));
        }
    }
    report("HTTP/1.1", testsupport::find_program("wrk").empty() ? "h2load" : "wrk", ours, theirs);
    if (autocannon.empty())
        std::printf(
            "HTTP/1.1: autocannon is not installed (the npm ci of scripts/bootstrap installs bench/peers-load)\n");
    else {
        report("HTTP/1.1", "autocannon", ours, cannon, 3.0);
        // nginx runs one worker: the server's own rate caps what any client can reach.
        std::printf("HTTP/1.1: the reference beside it reaches %.2fx autocannon against the same server\n",
                    cannon > 0 ? theirs / cannon : 0);
    }
    report("HTTP/2", "h2load", ours_h2, theirs_h2);
    return 0;
}
