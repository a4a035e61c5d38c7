// A file over a live TCP connection: a 10 MB file streamed through the rpc entry ("socket.connect",
// then "fileStream.start" in 10,000-byte chunks every 10 ms, 1 MB/s) into socat, beside the same
// file piped through `pv -L 1m` (1 MiB/s) into another socat, both at once. Each duration runs from
// the start to the last byte in socat's file; its error is how far it is from what its pacing asks
// for (the stream: 999 intervals after the first chunk, 9.99 s; pv: the size at its rate). Goal:
// the stream's error no larger than pv's. Then the same stream into a socat that is stopped
// (SIGSTOP) so nothing is read: goal, this program's resident memory grows by less than 8 MiB
// while the stream is held back for as long as the whole file would take.
//
// Usage: bench_live_file. Needs socat and pv (Debian).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/api.hpp"
#include "bench/ratio_reporter.hpp"
#include "core/runtime/runtime.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/secret_key.hpp"
#include "core/runtime/strand.hpp"

extern char** environ;

namespace {

using namespace tavrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t file_size = 10'000'000;
constexpr std::uint64_t chunk = 10'000;
constexpr int interval_ms = 10;
constexpr double pv_rate = 1024.0 * 1024.0;  // pv's "1m"
constexpr double memory_goal_mib = 8;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::uint64_t size_of(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// This program's resident memory in KiB.
long rss_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
}

// A process started here, so that it can be stopped and resumed by its id.
struct Spawned {
    pid_t pid = -1;
    explicit Spawned(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) pid = -1;
    }
    ~Spawned() {
        if (pid <= 0) return;
        ::kill(pid, SIGCONT);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
};

class Bench {
public:
    explicit Bench(const fs::path& dir) : dir_(dir) {
        app_ = api::Api::create(dir / "data", std::make_shared<api::HeadlessSink>(),
                                api::ApiOptions{workspace::file_key_source(dir / "data" / "secrets.key")});
    }
    ~Bench() { app_.reset(); }
    api::ApiResult call(std::string method, Json params) {
        return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                     api::rpc(app_, std::move(method), std::move(params)), boost::asio::use_future)
            .get();
    }
    bool must(const char* what, const api::ApiResult& r) {
        if (r) return true;
        std::printf("bench_live_file: %s failed: %s\n", what, r.error().message.c_str());
        return false;
    }
    bool connect(const std::string& id, std::uint16_t port) {
        Json request{{"name", "Sink"}, {"kind", "tcp"}, {"url", fmt::format("tcp://127.0.0.1:{}", port)}};
        // The listener may still be starting: a refused connect is tried again.
        for (auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
            if (call("socket.connect", Json{{"connId", id}, {"request", request}})) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::printf("bench_live_file: socket.connect to %u failed\n", port);
        return false;
    }
    Json stream_params(const std::string& id, const fs::path& file) {
        return Json{{"connId", id}, {"path", file.string()}, {"chunkSize", chunk}, {"intervalMs", interval_ms}};
    }

private:
    fs::path dir_;
    core::Runtime rt_{4, 2};
    std::shared_ptr<api::Api> app_;
};

}  // namespace

int main() {
    const auto socat = testsupport::find_program("socat");
    const auto pv = testsupport::find_program("pv");
    if (socat.empty() || pv.empty()) {
        std::printf("bench_live_file: socat and pv are needed (apt-get install socat pv)\n");
        return 1;
    }
    testsupport::TempDir dir("tavrel-bench-file");
    const auto source = dir.path / "source.bin";
    {
        std::string bytes(file_size, '\0');
        for (std::uint64_t i = 0; i < file_size; ++i) bytes[i] = static_cast<char>((i * 7919) % 251);
        std::ofstream(source, std::ios::binary) << bytes;
    }
    Bench bench(dir.path);
    if (!bench.must("workspace.create",
                    bench.call("workspace.create", Json{{"path", (dir.path / "ws").string()}, {"name", "Bench"}})))
        return 1;

    // ---- pacing: the stream and pv side by side, each into its own socat
    const auto ours_out = dir.path / "ours.bin";
    const auto pv_out = dir.path / "pv.bin";
    const auto ours_port = testsupport::free_port();
    const auto pv_port = testsupport::free_port();
    Spawned ours_sink({socat, "-u", fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr", ours_port),
                       "OPEN:" + ours_out.string() + ",creat,trunc"});
    Spawned pv_sink({socat, "-u", fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr", pv_port),
                     "OPEN:" + pv_out.string() + ",creat,trunc"});
    if (!bench.connect("f1", ours_port)) return 1;

    const auto pv_start = Clock::now();
    Spawned pipeline({"/bin/sh", "-c",
                      fmt::format("'{}' -q -L 1m '{}' | '{}' -u - TCP:127.0.0.1:{},retry=100,interval=0.01", pv,
                                  source.string(), socat, pv_port)});
    const auto ours_start = Clock::now();
    if (!bench.must("fileStream.start", bench.call("fileStream.start", bench.stream_params("f1", source)))) return 1;
    double ours_s = -1, pv_s = -1;
    for (auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until && (ours_s < 0 || pv_s < 0);) {
        if (ours_s < 0 && size_of(ours_out) >= file_size) ours_s = seconds_since(ours_start);
        if (pv_s < 0 && size_of(pv_out) >= file_size) pv_s = seconds_since(pv_start);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bench.must("socket.close", bench.call("socket.close", Json{{"connId", "f1"}}));
    if (ours_s < 0 || pv_s < 0) {
        std::printf("bench_live_file: a side did not deliver the whole file within 60 s\n");
        return 1;
    }
    const double ours_expected = static_cast<double>(file_size / chunk - 1) * interval_ms / 1000.0;
    const double pv_expected = static_cast<double>(file_size) / pv_rate;
    const double ours_error = std::abs(ours_s - ours_expected) / ours_expected * 100;
    const double pv_error = std::abs(pv_s - pv_expected) / pv_expected * 100;
    std::printf("fileStream over TCP: %.3f s for %.2f s of pacing (error %.2f%%)\n", ours_s, ours_expected, ours_error);
    std::printf("pv -L 1m into socat: %.3f s for %.2f s of pacing (error %.2f%%)\n", pv_s, pv_expected, pv_error);
    std::printf("duration error: %.2f%% %s\n", ours_error,
                bench::goal_note(ours_error, bench::Goal::at_most, pv_error, "% (pv's)").c_str());

    // ---- memory: the same stream into a socat that reads nothing
    const auto held_port = testsupport::free_port();
    Spawned held_sink({socat, "-u", fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr", held_port),
                       "OPEN:" + (dir.path / "held.bin").string() + ",creat,trunc"});
    if (!bench.connect("f2", held_port)) return 1;
    ::kill(held_sink.pid, SIGSTOP);
    const long before = rss_kib();
    if (!bench.must("fileStream.start", bench.call("fileStream.start", bench.stream_params("f2", source)))) return 1;
    long peak = before;
    const auto held_for = std::chrono::milliseconds(static_cast<long>(ours_expected * 1000) + 2000);
    for (auto until = Clock::now() + held_for; Clock::now() < until;) {
        peak = std::max(peak, rss_kib());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bench.must("fileStream.stop", bench.call("fileStream.stop", Json{{"connId", "f2"}}));
    bench.must("socket.close", bench.call("socket.close", Json{{"connId", "f2"}}));
    std::printf("resident memory with the sink stopped: %.1f MiB before, %.1f MiB at most over %.1f s\n",
                before / 1024.0, peak / 1024.0, std::chrono::duration<double>(held_for).count());
    bench::print_figure("memory growth with the sink stopped", (peak - before) / 1024.0, bench::Goal::at_most,
                        memory_goal_mib, " MiB");
    return 0;
}
