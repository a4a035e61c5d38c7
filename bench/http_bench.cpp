// HTTP client speed against a local nginx, each beside curl doing the same work in one process:
//   - 1,000 sequential GETs over one kept-alive HTTP/1.1 connection (goal: at most 1.2x curl's time);
//   - a 100 MB download over HTTP/1.1 (plain) and HTTP/2 (TLS) (goal: at least 0.9x curl's throughput,
//     curl keeping the body in memory as a send does: written to a file on tmpfs).
// Starts nginx itself on free loopback ports with a self-signed certificate made by `openssl req`;
// needs nginx, openssl and curl installed. Each pair of measures alternates, five runs each, and
// each keeps its best run. `bench_http --only h1|h1s|h2 [runs]` runs only our download of the 100 MB
// (HTTP/1.1 plain, HTTP/1.1 over TLS, HTTP/2 over TLS), `runs` times (10 by default), and prints each run's throughput, page faults and CPU time: the
// program to profile, with no curl beside it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "bench/self_signed.hpp"
#include "core/runtime/runtime.hpp"
#include "core/version.hpp"
#include "engine/http/connection.hpp"
#include "engine/http/send.hpp"
#include "engine/http/transport.hpp"
#include "engine/http/transport_stream.hpp"

#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"

namespace {

using namespace tavrel;
using namespace tavrel::engine::http;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr int sequential_gets = 1000;
constexpr std::size_t download_bytes = 100u << 20;

using tavrel::testsupport::free_port;
using tavrel::testsupport::wait_for_port;

template <class T>
T run(core::Runtime& rt, core::Task<T> task) {
    return asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), std::move(task), asio::use_future).get();
}

// Runs `ours` and `theirs` alternately, five times each, and keeps the best time of each (-1 when a
// run failed): other work on the machine slows both alike instead of whichever ran while it was
// busy.
std::pair<double, double> best_alternating(const std::function<bool()>& ours, const std::function<bool()>& theirs) {
    double a = 1e300, b = 1e300;
    auto timed = [](const std::function<bool()>& work) {
        const auto start = Clock::now();
        if (!work()) return -1.0;
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (int i = 0; i < 5; ++i) {
        const double ta = timed(ours), tb = timed(theirs);
        if (ta < 0 || tb < 0) return {ta < 0 ? -1 : a, tb < 0 ? -1 : b};
        a = std::min(a, ta);
        b = std::min(b, tb);
    }
    return {a, b};
}

// 1,000 GETs over one connection, each body read to its end before the next request.
core::Task<bool> keep_alive_gets(std::uint16_t port, TlsConfigCache* cache) {
    ConnectTarget t;
    t.host = "127.0.0.1";
    t.port = port;
    auto transport = co_await connect_transport(t, *cache);
    if (!transport) co_return false;
    auto conn = detail::make_http1_connection(std::move(transport->stream));
    for (int i = 0; i < sequential_gets; ++i) {
        auto head = build_request_head(
            "GET", fmt::format("/small.txt?i={}", i), HttpVersion::http11,
            {{"Host", fmt::format("127.0.0.1:{}", port)}, {"User-Agent", tavrel::user_agent}, {"Accept", "*/*"}});
        auto r = co_await conn->send(conn, std::move(*head), nullptr);
        if (!r || r->head.status != 200) co_return false;
        for (;;) {
            auto chunk = co_await r->body->next_chunk();
            if (!chunk) co_return false;
            if (!*chunk) break;
        }
    }
    co_return true;
}

bool curl(const std::string& args) { return std::system(("curl -s " + args + " >/dev/null 2>&1").c_str()) == 0; }

// This process's minor page faults and CPU time so far (user and system, in seconds).
struct Usage {
    long faults = 0;
    double user = 0, system = 0;
};
Usage usage() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {u.ru_minflt, seconds(u.ru_utime), seconds(u.ru_stime)};
}

// `runs` of our download alone, each with its throughput, its minor page faults and the CPU time
// it took (nginx's is not counted: it is another process).
bool only_ours(const char* name, int runs, const std::function<bool()>& download) {
    const double mb = static_cast<double>(download_bytes) / (1 << 20);
    for (int i = 0; i < runs; ++i) {
        const auto before = usage();
        const auto start = Clock::now();
        if (!download()) return false;
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        const auto after = usage();
        std::printf("%s run %d: %.0f MB/s, %ld minor page faults, CPU %.0f ms (user %.0f, system %.0f)\n", name, i + 1,
                    mb / s, after.faults - before.faults,
                    1e3 * (after.user - before.user + after.system - before.system), 1e3 * (after.user - before.user),
                    1e3 * (after.system - before.system));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view only = argc > 2 && std::string_view(argv[1]) == "--only" ? argv[2] : "";
    if (argc > 1 && only != "h1" && only != "h1s" && only != "h2") {
        std::fprintf(stderr, "usage: bench_http [--only h1|h1s|h2 [runs]]\n");
        return 2;
    }
    const int only_runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
    const auto dir = tavrel::testsupport::make_temp_dir("tavrel-http-bench");
    fs::create_directories(dir / "www");
    fs::permissions(dir, fs::perms::all, fs::perm_options::add);
    std::ofstream(dir / "www" / "small.txt") << std::string(512, 'a');
    {
        std::ofstream big(dir / "www" / "big.bin", std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) & 0xff);
        for (std::size_t i = 0; i < download_bytes / block.size(); ++i) big << block;
    }
    const auto cert = dir / "c.pem", key = dir / "c.key";
    if (!tavrel::bench::make_self_signed(cert, key)) return 1;
    const auto plain = free_port(), tls = free_port();
    tavrel::testsupport::write_nginx_conf(dir, fmt::format(R"(
  keepalive_requests 100000;
  sendfile on;
  server {{
    listen 127.0.0.1:{1};
    listen 127.0.0.1:{2} ssl http2;
    ssl_certificate {3}; ssl_certificate_key {4};
    ssl_protocols TLSv1.2 TLSv1.3;
    root {0}/www;
  }})",
                                                           dir.string(), plain, tls, cert.string(), key.string()));
    auto nginx = tavrel::testsupport::start_nginx(dir);
    auto stop = [&] {
        nginx.stop();
        fs::remove_all(dir);
    };
    if (!wait_for_port(plain) || !wait_for_port(tls)) {
        std::fprintf(stderr, "nginx did not start (is it installed?)\n");
        stop();
        return 1;
    }

    core::Runtime rt(2, 2);
    TlsConfigCache cache;
    const auto base = fmt::format("http://127.0.0.1:{}", plain);

    auto download = [&](std::string url, workspace::HttpVersionPref version) {
        ClientOptions o;
        o.max_response_bytes = download_bytes * 2;
        o.decompress = false;
        o.http_version = version;
        o.tls_files.verify_tls = false;
        EngineRequest req{"GET", std::move(url), {}, nullptr, {}};
        auto r = run(rt, http_send(req, cache, rt.blocking(), o, nullptr));
        return r && r->body.size() == download_bytes;
    };
    const auto big_plain = base + "/big.bin";
    const auto big_tls = fmt::format("https://localhost:{}/big.bin", tls);
    if (!only.empty()) {
        const bool ok =
            only == "h1"
                ? only_ours("h1", only_runs, [&] { return download(big_plain, workspace::HttpVersionPref::http1); })
            : only == "h1s"
                ? only_ours("h1s", only_runs, [&] { return download(big_tls, workspace::HttpVersionPref::http1); })
                : only_ours("h2", only_runs, [&] { return download(big_tls, workspace::HttpVersionPref::http2); });
        stop();
        return ok ? 0 : 1;
    }
    {
        std::ofstream cfg(dir / "urls.cfg");
        for (int i = 0; i < sequential_gets; ++i)
            cfg << fmt::format("url = \"{}/small.txt?i={}\"\noutput = \"/dev/null\"\n", base, i);
    }
    const auto [ours_gets, curl_gets] =
        best_alternating([&] { return run(rt, keep_alive_gets(plain, &cache)); },
                         [&] { return curl("--http1.1 -K " + (dir / "urls.cfg").string()); });
    // curl keeps the body in memory too (a file on tmpfs), as a send does.
    const auto shm = fmt::format("/dev/shm/tavrel-bench-{}", ::getpid());
    auto curl_in_memory = [&](const std::string& args) {
        return [&, args] {
            const bool ok = curl(args + " -o " + shm);
            fs::remove(shm);
            return ok;
        };
    };
    const auto [ours_h1, curl_h1] =
        best_alternating([&] { return download(big_plain, workspace::HttpVersionPref::http1); },
                         curl_in_memory("--http1.1 " + big_plain));
    const auto [ours_h2, curl_h2] = best_alternating(
        [&] { return download(big_tls, workspace::HttpVersionPref::http2); }, curl_in_memory("-k --http2 " + big_tls));
    stop();

    if (ours_gets < 0 || curl_gets < 0 || ours_h1 < 0 || curl_h1 < 0 || ours_h2 < 0 || curl_h2 < 0) {
        std::fprintf(stderr, "a run failed (curl installed? nginx answering?)\n");
        return 1;
    }
    const double mb = static_cast<double>(download_bytes) / (1 << 20);
    using tavrel::bench::Goal;
    using tavrel::bench::goal_note;
    std::printf("1,000 keep-alive GETs: tavrel %.3f s, curl %.3f s; time vs curl: %.2fx %s\n", ours_gets, curl_gets,
                ours_gets / curl_gets, goal_note(ours_gets / curl_gets, Goal::at_most, 1.2).c_str());
    std::printf("100 MB over HTTP/1.1: tavrel %.0f MB/s, curl %.0f MB/s; throughput vs curl: %.2fx %s\n", mb / ours_h1,
                mb / curl_h1, curl_h1 / ours_h1, goal_note(curl_h1 / ours_h1, Goal::at_least, 0.9).c_str());
    std::printf("100 MB over HTTP/2 (TLS): tavrel %.0f MB/s, curl %.0f MB/s; throughput vs curl: %.2fx %s\n",
                mb / ours_h2, mb / curl_h2, curl_h2 / ours_h2,
                goal_note(curl_h2 / ours_h2, Goal::at_least, 0.9).c_str());
    return 0;
}
