// `tavrel run --scenario` speed against a local nginx (the scenario test peers): a scenario looping
// 1,000 times over a request step with a check and a JSON output, and 100 parallel request steps
// to a page nginx answers after 100 ms. Reports the best of three wall times. For comparison, the
// same 100 requests with curl --parallel. Goal: the parallel step at most 2 times the wall time of
// curl.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "bench/tavrel_binary.hpp"
#include "api/tests/scenario/peers.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double best_of_three(const std::function<bool()>& work) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        if (!work()) return -1;
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void report(const char* what, double seconds) {
    if (seconds < 0) std::printf("%-48s failed\n", what);
    else std::printf("%-48s %8.3f s\n", what, seconds);
}

}  // namespace

int main(int, char** argv) {
    const auto found = tavrel::bench::tavrel_binary(argv[0]);
    if (!found) return 1;
    const std::string& tavrel = *found;
    tavrel::testing::ScenarioPeers peers;
    if (std::getenv("KEEP")) std::printf("peers in %s\n", peers.dir.c_str());
    const auto root = peers.dir / "ws";
    tavrel::testing::write_scenario_workspace(root, peers);
    tavrel::testing::write_file(root, "scenarios/loop.yaml",
                                R"({"name": "Loop", "steps": [{"type": "repeat", "times": 1000, "steps": [
      {"type": "request", "request": "web/json.yaml", "checks": [{"from": "status", "op": "equals", "value": "200"}],
       "outputs": [{"variable": "n", "path": "$.n"}]}]}]})");
    std::string members;
    for (int i = 0; i < 100; ++i)
        members += std::string(i ? "," : "") + R"({"type": "request", "request": "web/delay.yaml"})";
    tavrel::testing::write_file(root, "requests/web/delay.yaml", "name: Delay\nmethod: GET\nurl: '{{web}}/delay'\n");
    tavrel::testing::write_file(root, "scenarios/fan.yaml",
                                R"({"name": "Fan", "steps": [{"type": "parallel", "steps": [)" + members + "]}]}");
    auto run = [&](const std::string& name) {
        const auto cmd = fmt::format("{} run {} --scenario {} --json >{}/{}.out 2>&1", tavrel, root.string(), name,
                                     peers.dir.string(), name);
        if (std::system(cmd.c_str()) == 0) return true;
        std::ifstream out(peers.dir / (name + ".out"));
        std::string text((std::istreambuf_iterator<char>(out)), {});
        std::fprintf(stderr, "%s\n", text.substr(0, 600).c_str());
        return false;
    };
    std::printf("tavrel run --scenario against nginx on 127.0.0.1 (best of three)\n");
    const double loop = best_of_three([&] { return run("Loop"); });
    report("loop of 1,000 request steps (check, output)", loop);
    const double fan = best_of_three([&] { return run("Fan"); });
    report("100 parallel request steps, 100 ms each", fan);

    if (!tavrel::testsupport::find_program("curl").empty()) {
        std::string urls;
        for (int i = 0; i < 100; ++i) urls += " -o /dev/null " + peers.nginx_base() + "/delay";
        const double curl = best_of_three([&] {
            return std::system(fmt::format("curl -s --parallel --parallel-max 100{} >/dev/null 2>&1", urls).c_str()) ==
                   0;
        });
        report("curl --parallel --parallel-max 100", curl);
        if (fan > 0 && curl > 0) std::printf("%-48s %8.1fx (goal: at most 2x)\n", "tavrel / curl", fan / curl);
    }
    return 0;
}
