// The fixed arrival rate's latency figures when the server stalls: 1,000 arrivals a second against
// a local nginx whose one process is stopped for 1 s in every 10, each latency counted from its
// arrival's due time. Goal: p50, p90, p95, p99 and p99.9 of the run's summary within 5% of the
// exact percentiles of the raw samples (each of the run's samples, seen as it is folded into the
// metrics). wrk's figures under the same stalls are printed beside them: a closed loop waits out
// each stall and leaves the requests it did not send out of its percentiles.
// `bench_load_rate [SECONDS]`, 30 s by default. Needs nginx and wrk (scripts/bootstrap).
#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_peer.hpp"
#include "bench/ratio_reporter.hpp"
#include "load/metrics/metrics.hpp"
#include "load/run/plan.hpp"
#include "load/run/runner.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using namespace tavrel;
constexpr std::uint32_t rate = 1000;

// Stops nginx for 1 s in every 10 (from second 5 on) until `done`.
void stall_server(pid_t pid, const std::atomic<bool>& done) {
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; !done; ++round) {
        std::this_thread::sleep_until(start + std::chrono::seconds(5 + 10 * round));
        if (done) break;
        ::kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ::kill(pid, SIGCONT);
    }
}

// The exact q-quantile of sorted samples, in ms: the smallest value with at least q of them at
// or below it.
double exact_ms(const std::vector<std::uint64_t>& sorted, double q) {
    const auto rank =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size()))));
    return static_cast<double>(sorted[rank - 1]) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::max(10L, std::atol(argv[1])) : 30;
    bench::LocalPage page(8192);
    const auto pid = page.pid();
    if (pid <= 0) {
        std::fprintf(stderr, "bench_load_rate: no nginx pid file\n");
        return 1;
    }
    const auto& url = page.url;
    auto plan = bench::page_plan(url, workspace::LoadModel::arrival_rate,
                                 {{0, rate}, {static_cast<std::uint32_t>(seconds), rate}});
    plan.settings.max_in_flight = 5000;  // a stall of 1 s holds 1,000; none is dropped
    plan.timeout = std::chrono::seconds(10);

    std::vector<std::uint64_t> samples;
    samples.reserve(static_cast<std::size_t>(seconds) * rate + 1000);
    load::run::RunnerOptions options;
    options.threads = 2;
    options.on_sample = [&samples](const load::metrics::Sample& s) {  // under the metrics' lock
        if (!s.dropped) samples.push_back(s.latency_us);
    };
    std::atomic<bool> done{false};
    std::thread staller(stall_server, pid, std::cref(done));
    std::promise<load::metrics::Summary> finished;
    auto handle = load::run::start_load_runner(
        std::move(plan),
        [&](load::run::RunEvent e) {
            if (e.finished) finished.set_value(*e.finished);
        },
        options);
    if (!handle) {
        done = true;
        staller.join();
        std::fprintf(stderr, "bench_load_rate: %s\n", handle.error().c_str());
        return 1;
    }
    const auto summary = finished.get_future().get();
    handle->wait();
    done = true;
    staller.join();
    ::kill(pid, SIGCONT);

    std::sort(samples.begin(), samples.end());
    const auto& l = summary.totals.latency;
    const std::pair<const char*, std::pair<double, double>> rows[] = {{"p50", {l.p50, 0.5}},
                                                                      {"p90", {l.p90, 0.9}},
                                                                      {"p95", {l.p95, 0.95}},
                                                                      {"p99", {l.p99, 0.99}},
                                                                      {"p99.9", {l.p999, 0.999}}};
    std::printf("%ld s at %u arrivals/s with a 1 s stall in every 10: %zu samples, %llu dropped\n", seconds, rate,
                samples.size(), static_cast<unsigned long long>(summary.totals.dropped));
    double worst = 0;
    for (const auto& [name, v] : rows) {
        const double exact = samples.empty() ? 0 : exact_ms(samples, v.second);
        const double off = exact > 0 ? std::abs(v.first / exact - 1) : 1;
        worst = std::max(worst, off);
        std::printf("  %-6s summary %10.3f ms   exact %10.3f ms   off by %.2f%%\n", name, v.first, exact, off * 100);
    }
    bench::print_figure("largest gap between the summary's percentiles and the exact ones", worst * 100,
                        bench::Goal::at_most, 5, "%");

    const auto wrk = testsupport::find_program("wrk");
    if (wrk.empty()) {
        std::printf("wrk: not installed (scripts/bootstrap installs it)\n");
        return 0;
    }
    done = false;
    std::thread again(stall_server, pid, std::cref(done));
    const auto out = bench::output_of(fmt::format("{} -t2 -c50 -d{}s --latency {}", wrk, seconds, url));
    done = true;
    again.join();
    ::kill(pid, SIGCONT);
    std::printf("wrk under the same stalls (closed loop, 50 connections):\n");
    const std::regex line(R"(^\s*(50|75|90|99)%\s+(\S+)\s*$)");
    std::istringstream lines(out);
    for (std::string s; std::getline(lines, s);) {
        std::smatch m;
        if (std::regex_match(s, m, line)) std::printf("  p%s %s\n", m[1].str().c_str(), m[2].str().c_str());
        if (s.find("Requests/sec") != std::string::npos) std::printf("  %s\n", s.c_str());
    }
    return 0;
}
