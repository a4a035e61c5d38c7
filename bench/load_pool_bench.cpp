// The load tests' connection pool against h2load on a local nginx, the same work on both sides:
//   - 100,000 GETs from 64 tasks over HTTP/1.1 (plain), against `h2load --h1 -c64`;
//   - 100,000 GETs from 64 tasks over HTTP/2 (TLS, ALPN), against `h2load -c1 -m64`.
// Goal: at least 0.8x h2load's requests per second each, opening 64 connections and 1
// connection. The pool runs on one I/O thread, as h2load does. Starts nginx itself on free loopback ports with a self-signed certificate made by
// `openssl req`; needs nginx, openssl and h2load (nghttp2-client). Each pair of measures
// alternates, three runs each, and each keeps its best run.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "bench/self_signed.hpp"
#include "core/runtime/runtime.hpp"
#include "engine/pool/load_pool.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"

namespace {

using namespace tavrel;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using V = workspace::HttpVersionPref;

constexpr int total_requests = 100000;
constexpr int tasks = 64;
constexpr int runs = 3;

struct Outcome {
    double rps = -1;  // -1: the run failed
    std::uint64_t connections = 0;
};

// One task's share of the requests, one after the other.
core::Task<bool> sender(engine::pool::LoadPool* pool, std::string url, int n, std::atomic<int>* failed) {
    for (int i = 0; i < n; ++i) {
        // A named request: g++ 12 frees a braced temporary in a co_await argument twice.
        engine::pool::TargetRequest request{"GET", url, {}, nullptr, false, 0};
        auto r = co_await pool->send(std::move(request));
        if (!r.ok || r.status != 200) failed->fetch_add(1);
    }
    co_return true;
}

Outcome through_pool(core::Runtime& rt, const std::string& url, V version) {
    engine::pool::LoadPoolOptions o;
    o.http_version = version;
    o.tls_files.verify_tls = false;
    auto made = engine::pool::pool_tls_connector(rt.blocking(), o);
    if (!made) return {};
    engine::pool::LoadPool& pool = **made;
    std::atomic<int> failed{0};
    const auto start = Clock::now();
    std::vector<std::future<bool>> all;
    for (int t = 0; t < tasks; ++t)
        all.push_back(asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                                     sender(&pool, url, total_requests / tasks + (t < total_requests % tasks), &failed),
                                     asio::use_future));
    for (auto& f : all) f.get();
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed.load() > 0) {
        std::fprintf(stderr, "%d requests to %s failed\n", failed.load(), url.c_str());
        return {};
    }
    return {total_requests / secs, pool.opened_connections()};
}

// h2load's "finished in 1.23s, 81234.56 req/s" line; -1 when it failed.
double h2load(const std::string& args, const fs::path& out) {
    const auto cmd = fmt::format("h2load -n{} {} > {} 2>&1", total_requests, args, out.string());
    if (std::system(cmd.c_str()) != 0) return -1;
    std::ifstream in(out);
    std::string line;
    bool all_ok = false;
    double rps = -1;
    while (std::getline(in, line)) {
        if (line.starts_with("finished in")) {
            const auto comma = line.find(", ");
            if (comma != std::string::npos) rps = std::atof(line.c_str() + comma + 2);
        }
        if (line.starts_with("requests:") &&
            line.find(fmt::format("{} succeeded", total_requests)) != std::string::npos)
            all_ok = true;
    }
    return all_ok ? rps : -1;
}

// Alternates ours and h2load, keeping the best of each.
std::pair<Outcome, double> best_alternating(const std::function<Outcome()>& ours,
                                            const std::function<double()>& theirs) {
    Outcome best;
    double best_theirs = -1;
    for (int i = 0; i < runs; ++i) {
        const auto a = ours();
        const auto b = theirs();
        if (a.rps < 0 || b < 0) return {Outcome{}, -1};
        if (a.rps > best.rps) best = a;
        best_theirs = std::max(best_theirs, b);
    }
    return {best, best_theirs};
}

}  // namespace

int main() {
    const auto dir = testsupport::make_temp_dir("tavrel-load-pool-bench");
    fs::create_directories(dir / "www");
    fs::permissions(dir, fs::perms::all, fs::perm_options::add);
    std::ofstream(dir / "www" / "small.txt") << std::string(512, 'a');
    const auto cert = dir / "c.pem", key = dir / "c.key";
    if (!tavrel::bench::make_self_signed(cert, key)) return 1;
    const auto plain = testsupport::free_port(), tls = testsupport::free_port();
    testsupport::write_nginx_conf(dir,
                                  fmt::format(R"(
  keepalive_requests 10000000;
  server {{
    listen 127.0.0.1:{1};
    listen 127.0.0.1:{2} ssl http2;
    ssl_certificate {3}; ssl_certificate_key {4};
    ssl_protocols TLSv1.2 TLSv1.3;
    root {0}/www;
  }})",
                                              dir.string(), plain, tls, cert.string(), key.string()),
                                  512);
    auto nginx = testsupport::start_nginx(dir);
    auto stop = [&] {
        nginx.stop();
        fs::remove_all(dir);
    };
    if (!testsupport::wait_for_port(plain) || !testsupport::wait_for_port(tls)) {
        std::fprintf(stderr, "nginx did not start (is it installed?)\n");
        stop();
        return 1;
    }

    core::Runtime rt(1, 2);
    const auto h1_url = fmt::format("http://127.0.0.1:{}/small.txt", plain);
    const auto h2_url = fmt::format("https://127.0.0.1:{}/small.txt", tls);
    const auto out = dir / "h2load.out";
    const auto [ours_h1, theirs_h1] =
        best_alternating([&] { return through_pool(rt, h1_url, V::auto_); },
                         [&] { return h2load(fmt::format("--h1 -c{} {}", tasks, h1_url), out); });
    const auto [ours_h2, theirs_h2] =
        best_alternating([&] { return through_pool(rt, h2_url, V::auto_); },
                         [&] { return h2load(fmt::format("-c1 -m{} {}", tasks, h2_url), out); });
    stop();

    if (ours_h1.rps < 0 || theirs_h1 < 0 || ours_h2.rps < 0 || theirs_h2 < 0) {
        std::fprintf(stderr, "a run failed (h2load installed? nginx answering?)\n");
        return 1;
    }
    using bench::Goal;
    using bench::goal_note;
    std::printf(
        "100,000 GETs, 64 tasks, HTTP/1.1: pool %.0f req/s over %llu connections, h2load %.0f req/s; "
        "vs h2load: %.2fx %s\n",
        ours_h1.rps, static_cast<unsigned long long>(ours_h1.connections), theirs_h1, ours_h1.rps / theirs_h1,
        goal_note(ours_h1.rps / theirs_h1, Goal::at_least, 0.8).c_str());
    std::printf(
        "100,000 GETs, 64 tasks, HTTP/2: pool %.0f req/s over %llu connections, h2load %.0f req/s; "
        "vs h2load: %.2fx %s\n",
        ours_h2.rps, static_cast<unsigned long long>(ours_h2.connections), theirs_h2, ours_h2.rps / theirs_h2,
        goal_note(ours_h2.rps / theirs_h2, Goal::at_least, 0.8).c_str());
    std::printf("connections opened over HTTP/1.1: %llu (goal: %d: %s)\n",
                static_cast<unsigned long long>(ours_h1.connections), tasks,
                ours_h1.connections == tasks ? "met" : "NOT MET");
    std::printf("connections opened over HTTP/2: %llu (goal: 1: %s)\n",
                static_cast<unsigned long long>(ours_h2.connections), ours_h2.connections == 1 ? "met" : "NOT MET");
    return 0;
}
