// Tracked reading (the reader the agent tools use, which records the path of every unknown key)
// of a 1 MB request value with no unknown key, against the plain reader of the same value. The
// value is mostly structure: rows of headers and parameters, examples with their own headers,
// saved messages, message scripts and connect steps, so the per-key cost of tracking shows.
// Goal: tracked reading at most 1.2x the plain reader.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/ratio_reporter.hpp"
#include "core/record/record.hpp"
#include "workspace/model/request.hpp"

namespace {

using namespace tavrel;

Json rows(const std::string& prefix, int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back({{"key", prefix + std::to_string(i)},
                       {"value", "value " + std::to_string(i * 7919)},
                       {"enabled", i % 3 != 0},
                       {"description", "row " + std::to_string(i)}});
    return out;
}

const Json& input() {
    static const Json value = [] {
        Json req = Json::object();
        req["name"] = "Large request";
        req["kind"] = "websocket";
        req["method"] = "GET";
        req["url"] = "wss://api.example.test/v1/stream";
        req["headers"] = rows("X-Header-", 3500);
        req["pathParams"] = rows("param", 1750);
        req["settings"] = {{"timeoutMs", 5000},
                           {"repeat", {{"condition", "status == 200"}, {"intervalMs", 10}, {"timeoutMs", 100}}},
                           {"stream", {{"event", "done"}, {"maxEvents", 5}}}};
        Json messages = Json::array(), scripts = Json::array(), steps = Json::array();
        for (int i = 0; i < 1750; ++i) {
            messages.push_back({{"name", "m" + std::to_string(i)},
                                {"format", "json"},
                                {"text", "{\"n\":1}"},
                                {"event", "e"},
                                {"ack", true}});
            scripts.push_back({{"name", "s" + std::to_string(i)},
                               {"direction", "both"},
                               {"match", "contains"},
                               {"pattern", "x"},
                               {"script", "log()"},
                               {"enabled", true}});
            steps.push_back({{"type", "wait"}, {"match", "exact"}, {"pattern", "ready"}, {"timeoutMs", 100}});
        }
        req["websocket"] = {
            {"subprotocols", {"a", "b"}}, {"messages", messages}, {"onConnect", steps}, {"onMessage", scripts}};
        Json examples = Json::array();
        for (int i = 0; i < 350; ++i)
            examples.push_back({{"name", "example " + std::to_string(i)},
                                {"status", 200},
                                {"headers", rows("E-", 5)},
                                {"body", "{}"}});
        req["examples"] = examples;
        return req;
    }();
    return value;
}

template <bool Tracked>
void read_request(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Json copy = input();
        state.ResumeTiming();
        rec::Warnings warnings;
        auto r = Tracked ? workspace::Request::from_value_tracked(std::move(copy), rec::root_path, warnings)
                         : workspace::Request::from_value(std::move(copy));
        if (!r || !warnings.empty()) {
            state.SkipWithError("the input did not read as a request without unknown keys");
            return;
        }
        benchmark::DoNotOptimize(r);
    }
}
void BM_PlainFromValue(benchmark::State& state) { read_request<false>(state); }
void BM_TrackedFromValue(benchmark::State& state) { read_request<true>(state); }
BENCHMARK(BM_PlainFromValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackedFromValue)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("input: %zu bytes of JSON text\n", input().dump().size());
    tavrel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratio("tracked / plain reading of a request value", "BM_TrackedFromValue", "BM_PlainFromValue",
                   tavrel::bench::Goal::at_most, 1.2);
    benchmark::Shutdown();
    return 0;
}
