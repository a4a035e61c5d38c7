// The response filter and the regular-expression tester on large inputs, against the programs
// people compare them with. Goals:
// - jq on a 20 MB response: at most 1.2x the `jq` program's time on the same program and file,
//   the helper's start included (BM_JqAgainstProgram: the two alternating, best of three each;
//   BM_JqFilter and BM_JqProgram time each alone).
// - JSON path on a 20 MB document (parse, query, output): at least 2x faster than node's
//   JSON.parse, jsonpath-rfc9535 and JSON.stringify (BM_JsonPathFilter; node's figure is taken
//   by hand with the same document and query: about 0.72 s here, against about 0.43 s for ours,
//   so 1.7x, not met yet. Of ours, reading the document into values takes about 0.27 s, freeing
//   them 0.13 s and the query itself 0.03 s since filters walk singular queries directly (it
//   was 0.045 s): what is left to gain lies in the reader and in the values' memory).
//   Tried without gain: freeing the document on a short-lived thread made this loop slower
//   (median about 0.59 s against 0.39 s: the freeing thread and the next read contend for
//   malloc's arena); building values in their final place instead of returning them, and
//   sizing each array once from a shared element stack, made no measurable difference. Most
//   of the reading time is malloc and free of the values' nodes, so the next step is a value
//   form that allocates in blocks, not a faster scanner.
// Measured so far: jq 0.95x the program (1.23 s against 1.29 s, on a busy machine; it was 1.15x,
// 1.60 s against 1.40 s, in the same session), the tester about 35 ms against Python's 1 s (its
// start and file read included).
// - Regex tester on a 10 MiB text with 100,000 matches: at most the time of Python's
//   re.finditer collecting the same offsets and groups (BM_RegexTester against BM_PythonFinditer).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "bench/ratio_reporter.hpp"
#include "formats/filters/regex_tester.hpp"
#include "formats/filters/response_filter.hpp"

namespace {

namespace filters = tavrel::formats::filters;

// About 20 MB: records of a listing response.
const std::string& large_response() {
    static const std::string text = [] {
        std::string t = "{\"items\":[";
        for (int i = 0; t.size() < 20'000'000; ++i)
            t += fmt::format(
                "{}{{\"id\":{},\"name\":\"item {}\",\"price\":{}.5,\"tags\":[\"a\",\"b\"],\"owner\":{{\"id\":{}}}}}",
                i ? "," : "", i, i, i % 100, i % 7);
        return t + "]}";
    }();
    return text;
}

const std::string& large_response_file() {
    static const std::string path = [] {
        auto p = std::filesystem::temp_directory_path() / "tavrel-bench-filter.json";
        std::ofstream(p, std::ios::binary) << large_response();
        return p.string();
    }();
    return path;
}

constexpr const char* jq_program = "[.items[] | select(.price > 90) | .id] | length";

void BM_JqFilter(benchmark::State& state) {
    for (auto _ : state) {
        auto r = filters::filter_response(large_response(), tavrel::workspace::FilterLanguage::jq, jq_program);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_JqFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JqProgram(benchmark::State& state) {
    const std::string command = fmt::format("jq '{}' '{}' > /dev/null", jq_program, large_response_file());
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("the jq program is not installed");
}
BENCHMARK(BM_JqProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

// The goal's figure: the filter and the program on the same file, alternating, three rounds, the
// best of each.
void BM_JqAgainstProgram(benchmark::State& state) {
    const std::string command = fmt::format("jq '{}' '{}' > /dev/null", jq_program, large_response_file());
    const auto seconds_of = [](auto&& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double ours = 1e9, theirs = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            ours = std::min(ours, seconds_of([&] {
                                auto r = filters::filter_response(large_response(),
                                                                  tavrel::workspace::FilterLanguage::jq, jq_program);
                                if (!r) state.SkipWithError(r.error().c_str());
                                benchmark::DoNotOptimize(r);
                            }));
            theirs = std::min(theirs, seconds_of([&] {
                                  if (std::system(command.c_str()) != 0)
                                      state.SkipWithError("the jq program is not installed");
                              }));
        }
    }
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["jq_ms"] = theirs * 1e3;
    tavrel::bench::print_figure("jq on a 20 MB response, filter / jq program", ours / theirs,
                                tavrel::bench::Goal::at_most, 1.2);
}
BENCHMARK(BM_JqAgainstProgram)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JsonPathFilter(benchmark::State& state) {
    for (auto _ : state) {
        auto r = filters::filter_response(large_response(), tavrel::workspace::FilterLanguage::json_path,
                                          "$.items[?@.price > 90].id");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_JsonPathFilter)->Unit(benchmark::kMillisecond);

// 10 MiB with 100,000 dates among words.
const std::string& regex_text() {
    static const std::string text = [] {
        std::string t;
        for (int i = 0; t.size() < 10'485'760 - 200; ++i)
            t += i < 100'000 ? fmt::format("w{} 20{:02}-{:02}-{:02} ", i, i % 100, i % 12 + 1, i % 28 + 1)
                             : std::string("filler words here ");
        return t;
    }();
    return text;
}
constexpr const char* date_pattern = "(\\d{4})-(\\d\\d)-(\\d\\d)";

void BM_RegexTester(benchmark::State& state) {
    for (auto _ : state) {
        auto r = filters::test_regex(date_pattern, {}, regex_text());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RegexTester)->Unit(benchmark::kMillisecond);

void BM_PythonFinditer(benchmark::State& state) {
    auto p = std::filesystem::temp_directory_path() / "tavrel-bench-regex.txt";
    std::ofstream(p, std::ios::binary) << regex_text();
    const std::string command = fmt::format(
        "python3 -c \"import re,sys; t=open(sys.argv[1]).read(); "
        "r=[(m.start(), m.end(), [m.span(g) for g in range(1, 4)]) for m in re.finditer(r'{}', t)]\" '{}'",
        date_pattern, p.string());
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("python3 is not installed");
    std::filesystem::remove(p);
}
BENCHMARK(BM_PythonFinditer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
