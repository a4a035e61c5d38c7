// The load generator's memory over a long fixed-rate run: 2,000 arrivals a second against a local
// nginx, resident memory read at a tenth of the run and at its end. Goal: the end within 5% of
// the first reading (the run's state is bounded: histograms of fixed size, one point per second).
// The figure is stated for 10 minutes: `bench_load_memory 600`; the default run lasts 60 seconds.
// Needs nginx.
#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>

#include "bench/load_peer.hpp"
#include "bench/ratio_reporter.hpp"
#include "load/run/plan.hpp"
#include "load/run/runner.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using namespace tavrel;
constexpr std::uint32_t rate = 2000;

// VmRSS of this process, in KiB.
long resident_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::max(10L, std::atol(argv[1])) : 60;
    bench::LocalPage page;
    auto plan = bench::page_plan(page.url, workspace::LoadModel::arrival_rate,
                                 {{0, rate}, {static_cast<std::uint32_t>(seconds), rate}});
    plan.timeout = std::chrono::seconds(10);

    const std::uint64_t first_at = static_cast<std::uint64_t>(seconds) * 100;  // a tenth, in ms
    std::atomic<long> first{0}, last{0};
    std::promise<load::metrics::Summary> done;
    auto handle = load::run::start_load_runner(std::move(plan),
                                               [&](load::run::RunEvent e) {
                                                   if (e.finished) {
                                                       done.set_value(*e.finished);
                                                       return;
                                                   }
                                                   if (e.snapshot->phase != load::metrics::LoadPhase::running) return;
                                                   if (first == 0 && e.snapshot->elapsed_ms >= first_at)
                                                       first = resident_kib();
                                                   last = resident_kib();
                                               },
                                               {.threads = 2});
    if (!handle) {
        std::fprintf(stderr, "bench_load_memory: %s\n", handle.error().c_str());
        return 1;
    }
    const auto summary = done.get_future().get();
    handle->wait();
    std::printf("%ld s at %u arrivals/s: %llu requests, %llu dropped; resident %ld KiB at %ld s, %ld KiB at the end\n",
                seconds, rate, static_cast<unsigned long long>(summary.totals.requests),
                static_cast<unsigned long long>(summary.totals.dropped), first.load(), seconds / 10, last.load());
    bench::print_figure("resident memory at the end against a tenth of the run",
                        first > 0 ? static_cast<double>(last) / static_cast<double>(first) : 0, bench::Goal::at_most,
                        1.05);
    return 0;
}
