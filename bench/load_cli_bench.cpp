// `tavrel load` as users run it (the built program with its own defaults, started under `taskset`
// on the client cores) beside wrk on the same cores with the same connections, against one nginx
// with as many workers as it has cores of its own (its page "hello" over kept-alive HTTP/1.1):
//   - closed model, 1, 16, 64, 256 and 1,000 virtual users against wrk -c of as many connections
//     (wrk's threads: one per client core, at most one per connection): the rate, goal at least
//     0.9x wrk's from 64 users on (roads of `make bench`) and 0.8x below, and the CPU time per
//     request (user and system, the whole program from its start to its exit), goal at most 1.5x
//     wrk's;
//   - a fixed arrival rate of 20,000 requests a second: the CPU time per request against wrk with
//     as many connections as the run opened held to about the same rate by a pause after each
//     answer, which pays for its idle time as an arrival rate does, goal at most 1.5x (a road of
//     `make bench`); printed beside it, the same against wrk unpaced, goal at most 2x; and 50,000
//     a second held with none dropped in any of the three runs (each run's rate at least 0.99x the
//     schedule's).
// Runs alternate with their reference, three each, and the best of each counts (the machine is
// shared: other work slows both alike). `bench_load_cli [SECONDS]`, 5 s a run by default;
// TAVREL_BENCH_SERVER_CORES and TAVREL_BENCH_CLIENT_CORES ("8-11" and "12-15" by default, or the
// two halves of a smaller machine) pick the cores. Needs nginx and wrk (scripts/bootstrap).
#include <fmt/format.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/cores.hpp"
#include "bench/output_of.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/tavrel_binary.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using namespace tavrel;
namespace fs = std::filesystem;

// The rows of `make bench`'s table of roads this program measures.
std::string closed_road(int users) {
    const auto count = users >= 1000 ? fmt::format("{},{:03}", users / 1000, users % 1000) : fmt::format("{}", users);
    return fmt::format("tavrel load closed, {} VUs, rate / wrk", count);
}
constexpr const char* rate_road = "tavrel load 20,000 arrivals/s, CPU a request / wrk paced to the rate";

// The number of cores in a taskset list such as "8-11,14".
int cores_in(const std::string& list) {
    int n = 0;
    std::size_t at = 0;
    while (at < list.size()) {
        auto end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const auto part = list.substr(at, end - at);
        const auto dash = part.find('-');
        n += dash == std::string::npos ? 1 : std::atoi(part.c_str() + dash + 1) - std::atoi(part.c_str()) + 1;
        at = end + 1;
    }
    return std::max(1, n);
}

// CPU seconds (user and system) that the waited-for children have used so far.
double children_cpu() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Measure {
    double rps = 0;
    double cpu_us = 0;  // per request
    std::uint64_t requests = 0;
    std::uint64_t dropped = 0;
    std::uint64_t connections = 0;
};

// The output of `command` and the CPU time it took.
std::pair<std::string, double> timed(const std::string& command) {
    const double before = children_cpu();
    auto out = bench::output_of(command);
    return {out, children_cpu() - before};
}

std::uint64_t json_number(const std::string& out, const char* key) {
    std::smatch m;
    if (std::regex_search(out, m, std::regex(fmt::format("\"{}\": ([0-9.]+)", key))))
        return static_cast<std::uint64_t>(std::stod(m[1]));
    return 0;
}

struct Setup {
    std::string server_cores, client_cores;
    int seconds = 5;
    std::string tavrel;
    fs::path ws;
    std::string url;
    fs::path dir;
};

// A Lua script that has each of wrk's connections wait `ms` after every answer (its `delay`), so
// that `connections` of them send about connections * 1000 / ms requests a second.
std::string paced_wrk_script(const Setup& s, std::uint64_t ms) {
    const auto path = s.dir / fmt::format("paced-{}.lua", ms);
    std::ofstream(path) << "function delay()\n  return " << ms << "\nend\n";
    return path.string();
}

Measure tavrel_run(const Setup& s, const std::string& test) {
    auto [out, cpu] = timed(fmt::format("taskset -c {} '{}' load '{}' {} --json -q 2>/dev/null", s.client_cores,
                                        s.tavrel, s.ws.string(), test));
    Measure m;
    std::smatch rps;
    if (std::regex_search(out, rps, std::regex("\"rps\": ([0-9.]+)"))) m.rps = std::stod(rps[1]);
    m.requests = json_number(out, "requests");
    m.dropped = json_number(out, "dropped");
    m.connections = json_number(out, "connections");
    m.cpu_us = m.requests ? cpu / static_cast<double>(m.requests) * 1e6 : 0;
    return m;
}

// wrk as fast as it goes, or with `script` (a Lua file) when given.
Measure wrk_run(const Setup& s, std::uint64_t connections, const std::string& script = {}) {
    const auto threads = std::min<std::uint64_t>(cores_in(s.client_cores), connections);
    auto [out, cpu] = timed(fmt::format("taskset -c {} wrk -t{} -c{} -d{}s {}{} 2>&1", s.client_cores, threads,
                                        connections, s.seconds, script.empty() ? "" : "-s '" + script + "' ", s.url));
    Measure m;
    std::smatch rps, total;
    if (std::regex_search(out, rps, std::regex("Requests/sec:\\s+([0-9.]+)"))) m.rps = std::stod(rps[1]);
    if (std::regex_search(out, total, std::regex("([0-9]+) requests in"))) m.requests = std::stoull(total[1]);
    m.cpu_us = m.requests ? cpu / static_cast<double>(m.requests) * 1e6 : 0;
    return m;
}

// The pause in whole milliseconds after each answer that holds `connections` nearest `rate`
// requests a second, an answer taking what it took at `unpaced_rps` (at least 1 ms).
std::uint64_t nearest_pause(std::uint64_t connections, double rate, double unpaced_rps) {
    const double c = static_cast<double>(connections);
    const double answer_ms = unpaced_rps > 0 ? c * 1000 / unpaced_rps : 0;
    const auto rate_at = [&](double ms) { return c * 1000 / (ms + answer_ms); };
    const double ideal = c * 1000 / rate - answer_ms;
    const double low = std::max(1.0, std::floor(ideal)), high = std::max(1.0, std::ceil(ideal));
    return static_cast<std::uint64_t>(std::abs(rate_at(low) - rate) <= std::abs(rate_at(high) - rate) ? low : high);
}

void keep_best(Measure& best, const Measure& m) {
    if (m.rps > best.rps) best.rps = m.rps;
    if (m.cpu_us > 0 && (best.cpu_us == 0 || m.cpu_us < best.cpu_us)) best.cpu_us = m.cpu_us;
    best.connections = std::max(best.connections, m.connections);
}

void write_test(const Setup& s, const std::string& name, const std::string& body) {
    std::ofstream(s.ws / "loadtests" / (name + ".yaml")) << "name: " << name << "\ntargets:\n- request: page.yaml\n"
                                                         << body;
}

}  // namespace

int main(int argc, char** argv) {
    Setup s;
    s.seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 5;
    const auto machine = static_cast<int>(std::thread::hardware_concurrency());
    const bool large = machine >= 16;
    s.server_cores =
        bench::env_or("TAVREL_BENCH_SERVER_CORES", large ? "8-11" : fmt::format("0-{}", std::max(0, machine / 2 - 1)));
    s.client_cores =
        bench::env_or("TAVREL_BENCH_CLIENT_CORES",
                      large ? "12-15" : fmt::format("{}-{}", machine / 2, std::max(machine / 2, machine - 1)));
    const auto skip_roads = [](const char* why) {
        for (const int users : {64, 256, 1000})
            bench::print_road_skipped(closed_road(users).c_str(), bench::Goal::at_least, 0.9, why);
        bench::print_road_skipped(rate_road, bench::Goal::at_most, 1.5, why);
        return 1;
    };
    auto binary = bench::tavrel_binary("bench_load_cli");
    if (!binary) return skip_roads("no tavrel program built");
    s.tavrel = *binary;
    const auto nginx = testsupport::find_program("nginx");
    if (nginx.empty() || testsupport::find_program("wrk").empty()) {
        std::fprintf(stderr, "bench_load_cli: needs nginx and wrk (scripts/bootstrap)\n");
        return skip_roads("needs nginx and wrk (scripts/bootstrap)");
    }

    testsupport::TempDir dir("tavrel-load-cli-bench");
    const auto port = testsupport::free_port();
    s.url = fmt::format("http://127.0.0.1:{}/", port);
    const auto d = dir.path.string();
    // A master and as many workers as the server's cores (testsupport's nginx runs one worker).
    std::ofstream(dir.path / "nginx.conf") << fmt::format(
        "worker_processes {1};\npid {0}/nginx.pid;\nerror_log {0}/error.log;\nworker_rlimit_nofile 20000;\n"
        "events {{ worker_connections 8192; }}\nhttp {{\n  access_log off;\n"
        "  client_body_temp_path {0}/t1; proxy_temp_path {0}/t2; fastcgi_temp_path {0}/t3;\n"
        "  uwsgi_temp_path {0}/t4; scgi_temp_path {0}/t5;\n"
        "  server {{ listen 127.0.0.1:{2} backlog=4096; keepalive_requests 100000000; "
        "location / {{ return 200 'hello'; }} }}\n}}\n",
        d, cores_in(s.server_cores), port);
    testsupport::Child server({"/usr/bin/taskset", "-c", s.server_cores, nginx, "-c", d + "/nginx.conf", "-e",
                               d + "/error.log", "-g", "daemon off;"},
                              dir.path / "nginx.out");
    if (!testsupport::wait_for_port(port)) {
        std::fprintf(stderr, "bench_load_cli: nginx did not start\n");
        return skip_roads("nginx did not start");
    }

    s.dir = dir.path;
    s.ws = dir.path / "ws";
    fs::create_directories(s.ws / "requests");
    fs::create_directories(s.ws / "loadtests");
    std::ofstream(s.ws / "tavrel.yaml") << "version: 1\nid: bench\nname: Bench\n";
    std::ofstream(s.ws / "requests" / "page.yaml") << "name: Page\nmethod: GET\nurl: '" << s.url << "'\n";
    std::printf("nginx: %d workers on cores %s; clients on cores %s; %d s a run\n", cores_in(s.server_cores),
                s.server_cores.c_str(), s.client_cores.c_str(), s.seconds);

    constexpr int runs = 3;
    for (const int users : {1, 16, 64, 256, 1000}) {
        const auto name = fmt::format("c{}", users);
        write_test(s, name,
                   fmt::format("stages:\n- durationSecs: 0\n  target: {0}\n- durationSecs: {1}\n  target: {0}\n", users,
                               s.seconds));
        Measure ours, theirs;
        for (int i = 0; i < runs; ++i) {
            keep_best(ours, tavrel_run(s, name));
            keep_best(theirs, wrk_run(s, static_cast<std::uint64_t>(users)));
        }
        std::printf(
            "%d connections: tavrel load %.0f requests/s, %.2f us CPU a request; wrk %.0f requests/s, %.2f us\n", users,
            ours.rps, ours.cpu_us, theirs.rps, theirs.cpu_us);
        const double rate = theirs.rps > 0 ? ours.rps / theirs.rps : 0;
        const bool road = users >= 64;
        bench::print_figure(fmt::format("closed model, {} VUs: rate against wrk's", users).c_str(), rate,
                            bench::Goal::at_least, road ? 0.9 : 0.8);
        if (road) bench::print_road(closed_road(users).c_str(), rate, bench::Goal::at_least, 0.9);
        bench::print_figure(fmt::format("closed model, {} VUs: CPU per request against wrk's", users).c_str(),
                            theirs.cpu_us > 0 ? ours.cpu_us / theirs.cpu_us : 0, bench::Goal::at_most, 1.5);
    }

    const auto rate_test = [&](std::uint32_t rate) {
        const auto name = fmt::format("r{}", rate);
        write_test(s, name,
                   fmt::format("model: arrivalRate\nmaxInFlight: 5000\nstages:\n- durationSecs: 0\n  target: {0}\n"
                               "- durationSecs: {1}\n  target: {0}\n",
                               rate, s.seconds));
        return name;
    };
    {
        const auto name = rate_test(20000);
        Measure ours, theirs, paced;
        for (int i = 0; i < runs; ++i) {
            const auto m = tavrel_run(s, name);
            keep_best(ours, m);
            const auto connections = std::max<std::uint64_t>(1, m.connections);
            const auto unpaced = wrk_run(s, connections);
            keep_best(theirs, unpaced);
            // The same connections held to about the same rate: wrk then pays for its idle time
            // as the arrival rate does. A connection's cycle is its pause (whole milliseconds) and
            // an answer's time, which the unpaced run gives (connections / rate); the pause whose
            // cycle comes nearest the rate's.
            const auto ms = nearest_pause(connections, 20000, unpaced.rps);
            const auto m_paced = wrk_run(s, connections, paced_wrk_script(s, ms));
            std::printf("  run %d: wrk paced by %llu ms a request on each of %llu connections: %.0f requests/s\n",
                        i + 1, static_cast<unsigned long long>(ms), static_cast<unsigned long long>(connections),
                        m_paced.rps);
            keep_best(paced, m_paced);
        }
        std::printf(
            "20,000 arrivals/s: tavrel load %.0f requests/s, %.2f us CPU a request over %llu connections; wrk with "
            "as many: %.2f us; wrk with as many held to about that rate: %.0f requests/s, %.2f us (%.2fx)\n",
            ours.rps, ours.cpu_us, static_cast<unsigned long long>(ours.connections), theirs.cpu_us, paced.rps,
            paced.cpu_us, paced.cpu_us > 0 ? ours.cpu_us / paced.cpu_us : 0);
        const double against_paced = paced.cpu_us > 0 ? ours.cpu_us / paced.cpu_us : 0;
        bench::print_figure("arrival rate 20,000/s: CPU per request against wrk's", ours.cpu_us / theirs.cpu_us,
                            bench::Goal::at_most, 2.0);
        bench::print_figure("arrival rate 20,000/s: CPU per request against wrk's paced to the rate", against_paced,
                            bench::Goal::at_most, 1.5);
        bench::print_road(rate_road, against_paced, bench::Goal::at_most, 1.5);
    }
    {
        const auto name = rate_test(50000);
        std::uint64_t worst = 0;
        double slowest = 1e300;
        for (int i = 0; i < runs; ++i) {
            const auto m = tavrel_run(s, name);
            std::printf("50,000 arrivals/s, run %d: %.0f requests/s, %llu dropped, %.2f us CPU a request\n", i + 1,
                        m.rps, static_cast<unsigned long long>(m.dropped), m.cpu_us);
            worst = std::max(worst, m.dropped);
            slowest = std::min(slowest, m.rps);
        }
        bench::print_figure("arrival rate 50,000/s: most arrivals dropped in a run", static_cast<double>(worst),
                            bench::Goal::at_most, 0, "");
        // None dropped is not enough: arrivals started late (a driver behind its schedule) drop
        // nothing but do not hold the rate either.
        bench::print_figure("arrival rate 50,000/s: slowest run's rate against the schedule", slowest / 50000,
                            bench::Goal::at_least, 0.99);
    }
    return 0;
}
