// Start-up: the built `tavrel` doing one small thing from nothing, beside curl doing the same:
//   - `tavrel run` of a workspace holding one GET to a local nginx, against one `curl` of the same
//     URL (goal: at most 1.5x curl's time);
//   - `tavrel --version` against `curl --version` (goal: at most 1.5x).
// Each pair alternates, 21 runs each, so other work on the machine slows both alike; the figures
// are each side's median, its best beside it. Printed for each program too: its page faults
// (minor and major) and peak RSS from the rusage of its runs (medians), and the shared libraries
// the dynamic loader maps before main (LD_TRACE_LOADED_OBJECTS, as ldd lists them). Needs nginx,
// curl and the built tavrel ($TAVREL_BINARY or this build's).
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/output_of.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/tavrel_binary.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"

extern char** environ;

namespace {

using namespace tavrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int runs = 21;
constexpr const char* run_road = "tavrel run of one request / curl's one request (start-up)";
constexpr const char* version_road = "tavrel --version / curl --version (start-up)";

struct Run {
    double ms = -1;  // -1: it could not start or did not exit 0
    long minor_faults = 0, major_faults = 0, max_rss_kib = 0;
};

// Runs `argv` to its end, its output thrown away, timing it from the spawn to its exit.
Run run_once(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Run r;
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return r;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return r;
    const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
    r.ms = ms;
    r.minor_faults = usage.ru_minflt;
    r.major_faults = usage.ru_majflt;
    r.max_rss_kib = usage.ru_maxrss;
    return r;
}

template <class T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    double median_ms = -1, best_ms = -1;
    long minor_faults = 0, major_faults = 0, max_rss_kib = 0;
};

Figures figures_of(const std::vector<Run>& rs) {
    Figures f;
    if (rs.empty()) return f;
    std::vector<double> ms;
    std::vector<long> minor, major, rss;
    for (const auto& r : rs) {
        ms.push_back(r.ms);
        minor.push_back(r.minor_faults);
        major.push_back(r.major_faults);
        rss.push_back(r.max_rss_kib);
    }
    f.median_ms = median(ms);
    f.best_ms = *std::min_element(ms.begin(), ms.end());
    f.minor_faults = median(minor);
    f.major_faults = median(major);
    f.max_rss_kib = median(rss);
    return f;
}

// Runs `ours` and `theirs` in turn `runs` times; empty figures for a side once one of its runs failed.
std::pair<Figures, Figures> alternating(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
    std::vector<Run> a, b;
    for (int i = 0; i < runs; ++i) {
        const auto ra = run_once(ours), rb = run_once(theirs);
        if (ra.ms < 0 || rb.ms < 0)
            return {ra.ms < 0 ? Figures{} : figures_of(a), rb.ms < 0 ? Figures{} : figures_of(b)};
        a.push_back(ra);
        b.push_back(rb);
    }
    return {figures_of(a), figures_of(b)};
}

// The shared objects the dynamic loader maps for `program` before its main, the loader itself
// included and the kernel's vDSO left out.
int shared_libraries(const std::string& program) {
    const auto out = bench::output_of(fmt::format("LD_TRACE_LOADED_OBJECTS=1 '{}' 2>/dev/null", program));
    int n = 0;
    std::size_t at = 0;
    while (at < out.size()) {
        auto end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const auto line = out.substr(at, end - at);
        if (line.find('/') != std::string::npos && line.find("(0x") != std::string::npos) ++n;
        at = end + 1;
    }
    return n;
}

void print_side(const char* what, const Figures& f, int libraries) {
    if (f.median_ms < 0) {
        std::printf("  %-34s failed\n", what);
        return;
    }
    std::printf(
        "  %-34s median %7.2f ms, best %7.2f ms; %ld minor and %ld major page faults, peak RSS %ld KiB, %d "
        "shared libraries\n",
        what, f.median_ms, f.best_ms, f.minor_faults, f.major_faults, f.max_rss_kib, libraries);
}

void print_pair(const char* title, const char* road, const char* ours_what, const char* theirs_what,
                const std::pair<Figures, Figures>& got, int ours_libraries, int theirs_libraries) {
    std::printf("%s (%d runs each, alternating)\n", title, runs);
    print_side(ours_what, got.first, ours_libraries);
    print_side(theirs_what, got.second, theirs_libraries);
    const bool measured = got.first.median_ms > 0 && got.second.median_ms > 0;
    const double ratio = measured ? got.first.median_ms / got.second.median_ms : 0;
    if (measured) bench::print_figure("  median time against curl's", ratio, bench::Goal::at_most, 1.5);
    bench::print_road(road, ratio, bench::Goal::at_most, 1.5);
}

}  // namespace

int main() {
    const auto skip = [](const char* why) {
        bench::print_road_skipped(run_road, bench::Goal::at_most, 1.5, why);
        bench::print_road_skipped(version_road, bench::Goal::at_most, 1.5, why);
        return 1;
    };
    const auto tavrel = bench::tavrel_binary("bench_startup");
    if (!tavrel) return skip("no tavrel program built");
    const auto curl = testsupport::find_program("curl");
    const auto nginx = testsupport::find_program("nginx");
    if (curl.empty() || nginx.empty()) return skip("needs curl and nginx (scripts/bootstrap)");

    testsupport::TempDir dir("tavrel-startup-bench");
    const auto port = testsupport::free_port();
    testsupport::write_nginx_conf(dir.path, fmt::format(R"(
  default_type application/json;
  server {{
    listen 127.0.0.1:{};
    location / {{ return 200 '{{"ok":true}}'; }}
  }})",
                                                        port));
    auto server = testsupport::start_nginx(dir.path, nginx);
    if (!testsupport::wait_for_port(port)) return skip("nginx did not start");
    const auto url = fmt::format("http://127.0.0.1:{}/item/1", port);
    const auto ws = dir.path / "ws";
    fs::create_directories(ws / "requests");
    std::ofstream(ws / "tavrel.yaml") << "version: 1\nid: bench\nname: Bench\n";
    std::ofstream(ws / "requests" / "one.yaml") << "name: One\nmethod: GET\nurl: '" << url << "'\n";

    const int ours_libraries = shared_libraries(*tavrel), curl_libraries = shared_libraries(curl);
    print_pair("One GET to nginx on 127.0.0.1, from starting the program to its exit", run_road,
               "tavrel run (one saved request)", "curl (the same URL)",
               alternating({*tavrel, "run", ws.string(), "--json"}, {curl, "-s", "--fail", "-o", "/dev/null", url}),
               ours_libraries, curl_libraries);
    print_pair("The program's version, from starting it to its exit", version_road, "tavrel --version",
               "curl --version", alternating({*tavrel, "--version"}, {curl, "--version"}), ours_libraries,
               curl_libraries);
    server.stop();
    return 0;
}
