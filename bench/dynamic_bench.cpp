// Dynamic values: $guid evaluations per second on one core (goal: over one million), and
// rendering a 1 MB body holding 10,000 {{$guid}} references against render_template's plain copy
// of a body of the same size without references (goal: at most 10x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/ratio_reporter.hpp"
#include "workspace/dynamic/dynamic.hpp"
#include "workspace/vars/render.hpp"

namespace {

using namespace tavrel::workspace;

constexpr std::size_t body_bytes = 1'000'000;
constexpr int references = 10'000;

// Filler text with a reference every 100 bytes.
const std::string& body_with_references() {
    static const std::string text = [] {
        std::string out;
        out.reserve(body_bytes);
        const std::string ref = "{{$guid}}";
        const std::string filler(body_bytes / references - ref.size(), 'x');
        for (int i = 0; i < references; ++i) out.append(filler).append(ref);
        return out;
    }();
    return text;
}

const std::string& body_without_references() {
    static const std::string text(body_with_references().size(), 'x');
    return text;
}

void BM_Guid(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(dynamic::evaluate("$guid"));
    state.counters["per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RenderReferences(benchmark::State& state) {
    const ResolveContext ctx;
    for (auto _ : state) {
        Unresolved u;
        benchmark::DoNotOptimize(render_template(ctx, body_with_references(), u));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_bytes));
}

void BM_RenderPlainCopy(benchmark::State& state) {
    const ResolveContext ctx;
    for (auto _ : state) {
        Unresolved u;
        benchmark::DoNotOptimize(render_template(ctx, body_without_references(), u));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_bytes));
}

BENCHMARK(BM_Guid);
BENCHMARK(BM_RenderReferences)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderPlainCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tavrel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (const double ns = reporter.time("BM_Guid"); ns > 0)
        std::printf("$guid evaluations per second on one core: %.0f %s\n", 1e9 / ns,
                    tavrel::bench::goal_note(1e9 / ns, tavrel::bench::Goal::at_least, 1e6, "").c_str());
    reporter.ratio("render 10,000 references / plain copy (1 MB)", "BM_RenderReferences", "BM_RenderPlainCopy",
                   tavrel::bench::Goal::at_most, 10);
    benchmark::Shutdown();
    return 0;
}
