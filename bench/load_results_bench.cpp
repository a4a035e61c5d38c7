// Opening a stored load run: a summary of 30 targets, 20 thresholds and a one-hour timeline
// (3,600 points) read from its JSON text straight into records, against nlohmann::json::parse
// alone on the same text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/ratio_reporter.hpp"
#include "workspace/model/load_result.hpp"

namespace {

using namespace tavrel;
using namespace tavrel::workspace;

MetricsSummary metrics(int seed) {
    MetricsSummary m;
    m.requests = 120000 + static_cast<std::uint64_t>(seed) * 37;
    m.errors = 412 + static_cast<std::uint64_t>(seed);
    m.error_rate = 0.3433333 + seed * 0.001;
    m.rps = 33.3417 + seed;
    m.bytes_in = 98765432;
    m.bytes_out = 1234567;
    m.latency = {1.25, 48.731, 41.2, 88.94, 121.377, 240.5, 803.1, 1504.25};
    m.status_codes = {{200, 118000}, {404, 1588}, {503, 412}};
    m.error_kinds = {{"timeout", 300}, {"connect", 112}};
    m.connections = 64;
    const PhaseSummary phase{120000, 3.141, 2.718, 9.81, 15.5, 120.25};
    m.timing = {phase, phase, phase, phase};
    m.capture_misses = 3;
    return m;
}

const std::string& input() {
    static const std::string text = [] {
        Summary s;
        s.started_at = 1765432109876.0;
        s.duration_ms = 3600000;
        s.totals = metrics(0);
        for (int i = 0; i < 30; ++i)
            s.targets.push_back(
                {"Target " + std::to_string(i), "Folder/Request " + std::to_string(i) + ".yaml", metrics(i)});
        for (int i = 0; i < 20; ++i)
            s.thresholds.push_back({"p95 < " + std::to_string(200 + i), ThresholdMetric::p95, ThresholdOp::lt,
                                    200.0 + i, "Folder/Request " + std::to_string(i) + ".yaml", 121.377 + i, true});
        for (std::uint32_t sec = 0; sec < 3600; ++sec)
            s.points.push_back({sec, 33.25 + sec % 7, sec % 3, 41.125 + sec % 11, 120.5 + sec % 13, 240.75 + sec % 17,
                                50 + sec % 5, 50.0 + sec * 0.01});
        s.passed = true;
        s.peak_cpu_percent = 87.5f;
        s.warm_up_ms = 10000;
        return s.to_value().dump();
    }();
    return text;
}

void BM_SummaryFromText(benchmark::State& state) {
    for (auto _ : state) {
        auto s = Summary::from_json_text(input());
        if (!s) state.SkipWithError(s.error().text().c_str());
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().size()));
}
void BM_NlohmannParse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(input()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().size()));
}
BENCHMARK(BM_SummaryFromText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("input: %zu bytes\n", input().size());
    tavrel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratio("stored summary from text / nlohmann::json::parse", "BM_SummaryFromText", "BM_NlohmannParse",
                   tavrel::bench::Goal::at_most, 2.0);
    benchmark::Shutdown();
    return 0;
}
