// Reading 2,000 request files of about 2 KB each (written to a temporary folder) into the saved
// request record (`workspace::Request`) as the program reads a request file, against YAML::LoadFile of yaml-cpp on the same files, which
// only builds its node tree. Goal: the YAML layer at least 2x faster (ratio <= 0.5x).
//
// yaml-cpp is a benchmark peer only: it is compared when the build defines TAVREL_HAVE_YAML_CPP
// and links yaml-cpp into this program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/files/workspace_files.hpp"
#include "workspace/model/request.hpp"

#if defined(TAVREL_HAVE_YAML_CPP) && __has_include(<yaml-cpp/yaml.h>)
#include <yaml-cpp/yaml.h>
#define TAVREL_BENCH_YAML_CPP 1
#endif

namespace {

using namespace tavrel;
using namespace tavrel::workspace;

constexpr int kFiles = 2000;

std::string request_file(int i) {
    std::string s = "name: Request number " + std::to_string(i) + "\nkind: http\nseq: " + std::to_string(i) +
                    "\nmethod: POST\nurl: https://api.example.test/v1/items/" + std::to_string(i) +
                    "?page=1&size=50\nheaders:\n";
    for (int h = 0; h < 22; ++h) {
        s += "- key: X-Header-" + std::to_string(h) + "\n  value: value of header " + std::to_string(h * 7919 + i) +
             "\n";
        if (h % 5 == 0) s += "  enabled: false\n  description: 'disabled: for now'\n";
    }
    s += "body:\n  type: json\n  text: |\n    {\n      \"id\": " + std::to_string(i) +
         ",\n      \"name\": \"item\",\n      \"tags\": [\"a\", \"b\"]\n    }\n";
    s += "settings:\n  timeoutMs: 5000\n  followRedirects: false\n  httpVersion: http2\n  repeat:\n"
         "    condition: status == 200\n    intervalMs: 1000\n    timeoutMs: 30000\n";
    s += "scripts:\n  preRequest: |\n    tv.variables.set('started', Date.now());\n    tv.log('sending');\n"
         "  postResponse: |\n    tv.test('status is 200', () => tv.expect(tv.response.status).toBe(200));\n";
    s += "docs: Lists the items of one page, with the usual paging parameters and headers.\n";
    s += "openapi:\n  operation: listItems\n";
    return s;
}

struct Files {
    std::filesystem::path dir;
    std::vector<std::filesystem::path> paths;
    std::size_t bytes = 0;
    Files() {
        dir = tavrel::testsupport::make_temp_dir("tavrel-yaml-bench");
        for (int i = 0; i < kFiles; ++i) {
            paths.push_back(dir / ("request-" + std::to_string(i) + ".yaml"));
            const auto text = request_file(i);
            bytes += text.size();
            std::ofstream(paths.back(), std::ios::binary) << text;
        }
    }
    ~Files() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const Files& request_files() {
    static const Files f;
    return f;
}

void BM_TavrelYamlRecords(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& p : request_files().paths) {
            auto r = workspace::files::read_request_file(p);
            if (!r) {
                state.SkipWithError(r.error().message.c_str());
                return;
            }
            benchmark::DoNotOptimize(r);
        }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request_files().bytes));
}
BENCHMARK(BM_TavrelYamlRecords)->Unit(benchmark::kMillisecond);

#ifdef TAVREL_BENCH_YAML_CPP
void BM_YamlCppLoadFile(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& p : request_files().paths) benchmark::DoNotOptimize(YAML::LoadFile(p.string()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request_files().bytes));
}
BENCHMARK(BM_YamlCppLoadFile)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("input: %d files, %zu bytes\n", kFiles, request_files().bytes);
    tavrel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef TAVREL_BENCH_YAML_CPP
    reporter.ratio("YAML files to records / YAML::LoadFile", "BM_TavrelYamlRecords", "BM_YamlCppLoadFile",
                   tavrel::bench::Goal::at_most, 0.5);
#else
    std::printf("yaml-cpp is not linked into this program: no ratio\n");
#endif
    benchmark::Shutdown();
    return 0;
}
