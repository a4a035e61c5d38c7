// The core's road for a large answer, step by step, on the 50 MB JSON body of
// web/bench/response-body.mjs (one line of small records, gzip level 1 as nginx sends it):
// - undoing the gzip coding (`decode_body`, the send pipeline's limit of 100 MiB);
// - the body view (`body_view`: the first 10 MiB checked as UTF-8, no pretty form past 5 MiB);
// - the send result (`build_send_result`: the body kept, the view made a JSON value);
// - writing the rpc answer ({"result": ...}) as JSON text: `json::write_compact` against
//   nlohmann's dump(-1, ' ', false, replace), which the answer was written with before;
// - all of it, as one send answers it.
// Goals: the answer written in at most half of nlohmann's time, the whole road in at most 0.9x
// of what it takes with nlohmann's dump (the gzip decoding, the same in both, is most of it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "api/send/response_body.hpp"
#include "bench/ratio_reporter.hpp"
#include "core/json/write.hpp"
#include "engine/http/decode.hpp"
#include "engine/tests/http/compress_util.hpp"

namespace {

using namespace tavrel;
namespace http = engine::http;

constexpr std::uint64_t kLimit = std::uint64_t{100} << 20;

const std::string& body() {
    static const std::string text = [] {
        std::string out = "[";
        for (int i = 0; out.size() < 50u * 1024 * 1024; ++i) {
            if (i > 0) out += ',';
            out += "{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(i) +
                   "\",\"price\":" + std::to_string(i % 100) + ",\"tags\":[\"a\",\"b\",\"c\"],\"ok\":true}";
        }
        out += ']';
        return out;
    }();
    return text;
}

const std::string& gzipped() {
    // The fastest level: the 50 MB are packed once, and the decoder's work hardly depends on it.
    static const std::string packed = engine::http::testing::deflate_with(body(), 15 + 16, 1);
    return packed;
}

http::HttpResponse response_of(std::string bytes) {
    http::HttpResponse r;
    r.head.status = 200;
    r.head.status_text = "OK";
    r.head.http_version = "HTTP/1.1";
    r.head.url = "http://127.0.0.1:8080/big.json";
    r.head.headers = {{"content-type", "application/json"}, {"content-encoding", "gzip"}};
    r.wire_size = gzipped().size();
    r.body = std::move(bytes);
    return r;
}

Json answer_of(Json result) {
    Json answer = Json::object();
    answer["result"] = std::move(result);
    return answer;
}

void BM_GzipDecode(benchmark::State& state) {
    for (auto _ : state) {
        auto d = http::decode_body(gzipped(), "gzip", kLimit);
        if (d.bytes.size() != body().size()) {
            state.SkipWithError("the body did not decode whole");
            return;
        }
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}

void BM_BodyView(benchmark::State& state) {
    const http::Headers headers{{"content-type", "application/json"}};
    for (auto _ : state) benchmark::DoNotOptimize(api::send::body_view(body(), headers));
}

void BM_BuildSendResult(benchmark::State& state) {
    api::send::KeptResponses kept;
    for (auto _ : state) {
        state.PauseTiming();
        auto r = response_of(body());
        state.ResumeTiming();
        api::send::BodyView view;
        benchmark::DoNotOptimize(api::send::build_send_result(kept, std::move(r), {}, &view));
    }
}

const Json& answer() {
    static const Json a = [] {
        api::send::KeptResponses kept;
        return answer_of(api::send::build_send_result(kept, response_of(body()), {}));
    }();
    return a;
}

void BM_WriteAnswerNlohmann(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(answer().dump(-1, ' ', false, Json::error_handler_t::replace));
}

void BM_WriteAnswer(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::write_compact(answer()));
}

template <bool fast>
void whole_road(benchmark::State& state) {
    api::send::KeptResponses kept;
    for (auto _ : state) {
        auto d = http::decode_body(gzipped(), "gzip", kLimit);
        auto result = api::send::build_send_result(kept, response_of(std::move(d.bytes)), {});
        const auto a = answer_of(std::move(result));
        if constexpr (fast) benchmark::DoNotOptimize(json::write_compact(a));
        else benchmark::DoNotOptimize(a.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}
void BM_WholeRoadNlohmann(benchmark::State& state) { whole_road<false>(state); }
void BM_WholeRoad(benchmark::State& state) { whole_road<true>(state); }

BENCHMARK(BM_GzipDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BodyView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSendResult)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAnswerNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRoadNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRoad)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("body: %zu bytes, gzip: %zu bytes, answer: %zu bytes\n", body().size(), gzipped().size(),
                json::write_compact(answer()).size());
    tavrel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratio("writing the answer: write_compact / nlohmann dump", "BM_WriteAnswer", "BM_WriteAnswerNlohmann",
                   tavrel::bench::Goal::at_most, 0.5);
    reporter.ratio("the whole road: with write_compact / with nlohmann dump", "BM_WholeRoad", "BM_WholeRoadNlohmann",
                   tavrel::bench::Goal::at_most, 0.9);
    benchmark::Shutdown();
    return 0;
}
