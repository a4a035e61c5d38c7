// Script runs on a warm pool: a fresh script with one pm.test, p50 and p95 of 1,000 runs (goal:
// p50 at most 2 ms, the cost of a scripted request in a run), then the resident memory of the
// workers over the runs (goal: flat after the first 100). Plain main; needs the
// tavrel-script-worker of the build.
#include <dirent.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "script/run.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace script = tavrel::script;

// The summed resident memory of this process's script workers, in KiB.
long workers_rss_kib() {
    long total = 0;
    DIR* d = ::opendir("/proc");
    while (dirent* e = ::readdir(d)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream status("/proc/" + std::string(e->d_name) + "/status");
        std::string line, name;
        long ppid = 0, rss = 0;
        while (std::getline(status, line)) {
            if (line.starts_with("Name:")) name = line.substr(5);
            if (line.starts_with("PPid:")) ppid = std::atol(line.c_str() + 5);
            if (line.starts_with("VmRSS:")) rss = std::atol(line.c_str() + 6);
        }
        if (ppid == ::getpid() && name.find("tavrel-script") != std::string::npos) total += rss;
    }
    ::closedir(d);
    return total;
}

}  // namespace

int main() {
    script::ScriptInput input;
    input.kind = script::ScriptKind::test;
    input.info.request_name = "bench";
    input.request.url = "http://127.0.0.1/";
    input.request.method = "GET";
    input.response = script::ScriptResponse{};
    input.response->code = 200;
    input.response->status = "OK";
    input.response->body = R"({"ok":true,"items":[1,2,3]})";
    const std::string source = "pm.test('status is 200', function () { pm.response.to.have.status(200); });";
    const script::ScriptLimits limits{script::default_memory_limit, std::chrono::seconds(5)};

    for (int i = 0; i < 20; ++i) script::run_script(source, input, limits, nullptr);  // warm the pool

    const int runs = std::getenv("BENCH_RUNS") ? std::atoi(std::getenv("BENCH_RUNS")) : 1000;
    std::vector<double> ms;
    ms.reserve(runs);
    long rss_at_100 = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto out = script::run_script(source, input, limits, nullptr);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (out.error || out.tests.size() != 1 || !out.tests[0].passed) {
            fmt::print(stderr, "run {} failed: {}\n", i, out.error.value_or("the test did not pass"));
            return 1;
        }
        if (i == 99) rss_at_100 = workers_rss_kib();
    }
    const long rss_at_end = workers_rss_kib();
    std::sort(ms.begin(), ms.end());
    fmt::print("script run, one pm.test, warm pool: p50 {:.2f} ms, p95 {:.2f} ms, max {:.2f} ms (goal p50 <= 2 ms)\n",
               ms[runs / 2], ms[runs * 95 / 100], ms.back());
    fmt::print("worker RSS: {} KiB after 100 runs, {} KiB after {} runs (goal: flat)\n", rss_at_100, rss_at_end, runs);
    return 0;
}
