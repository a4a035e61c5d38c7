// HTTP/3 requests against HTTP/2 ones from the same local Caddy in the same run:
//   - 1,000 sequential GETs over HTTP/3, each on a new QUIC connection (a request set to HTTP/3
//     always opens its own), against 1,000 sequential GETs over HTTP/2 (TLS), each on a new
//     connection too (goal: at most 1.2x the HTTP/2 time);
//   - the time to the response head of the HTTP/3 requests, connection set-up included (goal:
//     median at most 4.5 ms, 99th percentile under 20 ms: no pacing stall after the handshake).
// Starts Caddy itself (HTTP/1.1, 2 and 3) on a free loopback port with a self-signed certificate
// made by `openssl req`; needs caddy and openssl. The two versions alternate in rounds of 100
// requests, so other work on the machine slows both alike.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "bench/self_signed.hpp"
#include "core/runtime/runtime.hpp"
#include "engine/http/send.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"

namespace {

using namespace tavrel;
using namespace tavrel::engine::http;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using V = workspace::HttpVersionPref;

constexpr int requests = 1000;
constexpr int round_size = 100;

// One GET; its time to the head in milliseconds (set-up included), or -1 when it failed.
double get(core::Runtime& rt, TlsConfigCache& cache, const std::string& url, const std::string& ca, V version) {
    ClientOptions o;
    o.http_version = version;
    o.tls_files.ca_cert_path = ca;
    o.connect_timeout = std::chrono::milliseconds(5000);
    EngineRequest req{"GET", url, {}, nullptr, {}};
    auto r = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                            http_send(std::move(req), cache, rt.blocking(), std::move(o), nullptr), asio::use_future)
                 .get();
    if (!r || r->head.status != 200) {
        std::fprintf(stderr, "%s\n", r ? "unexpected status" : r.error().message.c_str());
        return -1;
    }
    const auto& t = r->timing;
    return t.dns_ms + t.connect_ms + t.tls_ms + t.ttfb_ms;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main() {
    const auto dir = testsupport::make_temp_dir("tavrel-http3-bench");
    fs::create_directories(dir / "home");
    const auto cert = dir / "c.pem", key = dir / "c.key";
    if (!tavrel::bench::make_self_signed(cert, key)) return 1;
    const auto port = testsupport::free_port();
    const auto d = dir.string();
    std::ofstream(dir / "Caddyfile") << fmt::format(R"({{
	admin off
	skip_install_trust
	default_sni localhost
	auto_https disable_redirects
	storage file_system {0}/data
	http_port {1}
	https_port {2}
	servers {{
		protocols h1 h2 h3
	}}
}}
https://localhost:{2} {{
	bind 127.0.0.1
	tls {3} {4}
	respond /hello "hello" 200
}}
)",
                                                    d, testsupport::free_port(), port, cert.string(), key.string());
    testsupport::Child caddy(
        {"/usr/bin/env", "HOME=" + d + "/home", "XDG_CONFIG_HOME=" + d + "/home", "XDG_DATA_HOME=" + d + "/home",
         "/usr/bin/caddy", "run", "--config", d + "/Caddyfile", "--adapter", "caddyfile"},
        dir / "caddy.out");
    auto stop = [&] {
        caddy.stop();
        fs::remove_all(dir);
    };
    if (!testsupport::wait_for_port(port)) {
        std::fprintf(stderr, "caddy did not start (is it installed?)\n");
        stop();
        return 1;
    }

    core::Runtime rt(2, 2);
    TlsConfigCache cache;
    const auto url = fmt::format("https://localhost:{}/hello", port);
    // One of each first: Caddy's HTTP/3 listener may come up a moment after its TCP one.
    for (int i = 0; i < 50 && get(rt, cache, url, cert.string(), V::http3) < 0; ++i) continue;
    get(rt, cache, url, cert.string(), V::http2);

    std::vector<double> h3_heads;
    double h3_secs = 0, h2_secs = 0;
    bool failed = false;
    for (int done = 0; done < requests && !failed; done += round_size) {
        auto start = Clock::now();
        for (int i = 0; i < round_size && !failed; ++i) {
            const auto head = get(rt, cache, url, cert.string(), V::http3);
            failed = head < 0;
            h3_heads.push_back(head);
        }
        h3_secs += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        for (int i = 0; i < round_size && !failed; ++i) failed = get(rt, cache, url, cert.string(), V::http2) < 0;
        h2_secs += std::chrono::duration<double>(Clock::now() - start).count();
    }
    stop();
    if (failed) {
        std::fprintf(stderr, "a request failed\n");
        return 1;
    }

    using bench::Goal;
    using bench::goal_note;
    const double ratio = h3_secs / h2_secs;
    std::printf("1,000 GETs, a new connection each: HTTP/3 %.3f s, HTTP/2 %.3f s; HTTP/3 vs HTTP/2: %.2fx %s\n",
                h3_secs, h2_secs, ratio, goal_note(ratio, Goal::at_most, 1.2).c_str());
    const double median = percentile(h3_heads, 0.5), p99 = percentile(h3_heads, 0.99);
    std::printf("HTTP/3 time to the head, median: %.2f ms %s\n", median,
                goal_note(median, Goal::at_most, 4.5, " ms").c_str());
    std::printf("HTTP/3 time to the head, 99th percentile: %.2f ms %s\n", p99,
                goal_note(p99, Goal::at_most, 20, " ms").c_str());
    return 0;
}
