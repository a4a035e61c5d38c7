// The load generator's request rate against a local nginx beside h2load's doing the same work:
// HTTP/1.1 keep-alive, the same number of connections (64 virtual users: 64 connections), both
// pinned to the same two cores, for 5 seconds each, best of three. Goal: at least 0.8x. (wrk, the
// reference the goal was first stated against, is used instead when it is installed.)
// Needs nginx and h2load (nghttp2-client) installed.
#include <fmt/format.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <regex>
#include <string>

#include "bench/ratio_reporter.hpp"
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

std::string output_of(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

double tavrel_rps(const std::string& url) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    CPU_SET(1, &set);
    sched_setaffinity(0, sizeof set, &set);
    load::run::LoadPlan plan;
    load::run::PreparedTarget t;
    t.name = "page";
    t.request = "page";
    auto r = std::make_shared<engine::pool::LoadRequest>();
    r->method = "GET";
    r->url = url;
    t.fixed = r;
    plan.targets.push_back(t);
    plan.settings.stages = {{0, users}, {seconds, users}};
    std::promise<load::metrics::Summary> done;
    auto handle = load::run::start_load_runner(
        std::move(plan), [&](load::run::RunEvent e) {
            if (e.finished) done.set_value(*e.finished);
        },
        {.threads = 2});
    if (!handle) return 0;
    auto s = done.get_future().get();
    handle->wait();
    return s.totals.rps;
}

double reference_rps(const std::string& url) {
    const auto wrk = testsupport::find_program("wrk");
    if (!wrk.empty()) {
        auto out = output_of(fmt::format("taskset -c 0,1 {} -t2 -c{} -d{}s {}", wrk, users, seconds, url));
        std::smatch m;
        if (std::regex_search(out, m, std::regex("Requests/sec:\\s+([0-9.]+)"))) return std::stod(m[1]);
        return 0;
    }
    auto out = output_of(fmt::format("taskset -c 0,1 h2load --h1 -t2 -c{} -D {} {} 2>&1", users, seconds, url));
    std::smatch m;
    if (std::regex_search(out, m, std::regex("finished in [^,]+, ([0-9.]+) req/s"))) return std::stod(m[1]);
    return 0;
}

}  // namespace

int main() {
    testsupport::TempDir dir("tavrel-load-bench");
    const auto port = testsupport::free_port();
    testsupport::write_nginx_conf(dir.path,
                                  fmt::format("  server {{ listen 127.0.0.1:{}; keepalive_requests 1000000; "
                                              "location / {{ return 200 'hello'; }} }}",
                                              port),
                                  4096);
    auto nginx = testsupport::start_nginx(dir.path, testsupport::find_program("nginx"));
    testsupport::wait_for_port(port);
    const auto url = fmt::format("http://127.0.0.1:{}/", port);
    double ours = 0, theirs = 0;
    for (int i = 0; i < 3; ++i) {
        ours = std::max(ours, tavrel_rps(url));
        theirs = std::max(theirs, reference_rps(url));
    }
    std::printf("tavrel load: %.0f requests/s; reference: %.0f requests/s\n", ours, theirs);
    bench::print_figure("load generator rate against the reference", theirs > 0 ? ours / theirs : 0, bench::Goal::at_least,
                        0.8);
    return 0;
}
