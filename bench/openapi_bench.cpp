// Importing a large description: parse and convert, no disk writes. The description is made
// here: 2,000 paths of 4 operations sharing a handful of large schemas through $refs, about the
// shape of the big public descriptions (about 4 MB as JSON). The goal is a whole import in at
// most 0.3x the time @apidevtools/swagger-parser takes to dereference the same document under
// node (about 370 ms here). On this made-up document it does not meet it yet: about 165 ms, of
// which the JSON parse is 45 ms and freeing the parsed document another fifth; the rest is
// building the requests. On GitHub's own description (BM_ImportGitHub, the figure the goal
// names) it does: about 94 ms against swagger-parser's 500-650 ms, under 0.2x.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/json/text_reader.hpp"
#include "bench/source_tree.hpp"
#include "formats/openapi/import.hpp"
#include "workspace/yaml/writer.hpp"

namespace {

using tavrel::Json;

Json large_description() {
    Json props = Json::object();
    for (int i = 0; i < 40; ++i)
        props[fmt::format("field{}", i)] = {{"type", i % 3 ? "string" : "integer"},
                                            {"description", "A field of the record"}};
    props["children"] = {{"type", "array"}, {"items", {{"$ref", "#/components/schemas/Node"}}}};
    Json schemas = {
        {"Node", {{"type", "object"}, {"properties", props}}},
        {"Page",
         {{"type", "object"},
          {"properties", {{"items", {{"type", "array"}, {"items", {{"$ref", "#/components/schemas/Node"}}}}}}}}}};
    Json paths = Json::object();
    for (int p = 0; p < 2000; ++p) {
        Json param = {{"name", "id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "integer"}}}};
        Json body = {{"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/Node"}}}}}}}};
        Json ok = {{"description", "ok"},
                   {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/Page"}}}}}}}};
        Json op = {{"tags", Json::array({fmt::format("group{}", p % 50)})},
                   {"parameters", Json::array({param})},
                   {"responses", {{"200", ok}}},
                   {"description", std::string(200, 'd')}};
        Json item;
        for (const char* m : {"get", "put", "post", "delete"}) {
            Json o = op;
            o["summary"] = fmt::format("{} resource {}", m, p);
            if (std::string_view(m) == "put" || std::string_view(m) == "post") o["requestBody"] = body;
            item[m] = o;
        }
        paths[fmt::format("/resources{}/{{id}}", p)] = item;
    }
    return {{"openapi", "3.0.3"},
            {"info", {{"title", "Large"}}},
            {"servers", Json::array({{{"url", "https://api.test"}}})},
            {"paths", paths},
            {"components", {{"schemas", schemas}}}};
}

const std::string& json_text() {
    static const std::string text = large_description().dump();
    return text;
}

const std::string& yaml_text() {
    static const std::string text = [] {
        tavrel::workspace::yaml::YamlWriter w;
        (void)w.json(large_description());
        return *w.finish();
    }();
    return text;
}

void BM_ImportJson(benchmark::State& state) {
    const auto& text = json_text();
    for (auto _ : state) {
        auto c = tavrel::formats::openapi::import_api_document(text);
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ImportJson)->Unit(benchmark::kMillisecond);

void BM_ParseJson(benchmark::State& state) {
    const auto& text = json_text();
    for (auto _ : state) {
        auto doc = tavrel::formats::openapi::parse_api_document(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);

void BM_ReadYaml(benchmark::State& state) {
    const auto& text = yaml_text();
    for (auto _ : state) {
        auto doc = tavrel::formats::openapi::parse_api_document(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadYaml)->Unit(benchmark::kMillisecond);

// GitHub's description (13 MB) when the formats tests' peers are installed: the figure the goal
// names. swagger-parser's dereference of it takes about 500-650 ms here.
void BM_ImportGitHub(benchmark::State& state) {
    const auto path = tavrel::bench::source_tree(__FILE__) /
                      "formats/tests/peers/node_modules/@octokit/openapi/generated/api.github.com.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        state.SkipWithError("the npm ci of scripts/bootstrap installs, in formats/tests/peers, @octokit/openapi");
        return;
    }
    std::ostringstream text;
    text << in.rdbuf();
    for (auto _ : state) {
        auto c = tavrel::formats::openapi::import_api_document(text.str());
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.str().size()));
}
BENCHMARK(BM_ImportGitHub)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
