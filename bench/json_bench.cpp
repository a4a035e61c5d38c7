// Reading a 5 MB request text (5,000 headers and a large body) with the project's JSON reader,
// into a value and straight into the saved request record (`workspace::Request`), against
// nlohmann::json::parse on the same input.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/ratio_reporter.hpp"
#include "core/json/text_reader.hpp"
#include "core/record/record.hpp"
#include "workspace/model/request.hpp"

namespace {

using namespace tavrel;

const std::string& input() {
    static const std::string text = [] {
        Json req = Json::object();
        req["name"] = "Large request";
        req["method"] = "POST";
        req["url"] = "https://api.example.test/v1/items?page=1";
        Json headers = Json::array();
        for (int i = 0; i < 5000; ++i)
            headers.push_back({{"key", "X-Header-" + std::to_string(i)},
                               {"value", "value with some text \"quoted\" " + std::to_string(i * 7919)},
                               {"enabled", i % 3 != 0}});
        req["headers"] = headers;
        std::string body;
        while (body.size() < 4'500'000) body += "Lorem ipsum dolor sit amet, \\u00e9 consectetur\\n ";
        req["body"] = {{"type", "text"}, {"text", body}};
        return req.dump();
    }();
    return text;
}

void BM_TavrelParseJson(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::parse_json(input()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().size()));
}
void BM_TavrelRecordFromText(benchmark::State& state) {
    for (auto _ : state) {
        auto r = rec::from_text<workspace::Request>(input());
        if (!r || r->body.text.empty()) {
            state.SkipWithError("the input did not read as a request with a body");
            return;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().size()));
}
void BM_NlohmannParse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(input()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().size()));
}
BENCHMARK(BM_TavrelParseJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TavrelRecordFromText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("input: %zu bytes\n", input().size());
    tavrel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratio("parse_json / nlohmann::json::parse", "BM_TavrelParseJson", "BM_NlohmannParse",
                   tavrel::bench::Goal::at_most, 1.0);
    reporter.ratio("record from text / nlohmann::json::parse", "BM_TavrelRecordFromText", "BM_NlohmannParse",
                   tavrel::bench::Goal::at_most, 1.0);
    benchmark::Shutdown();
    return 0;
}
