// The load pool against nginx on 127.0.0.1: kept-alive HTTP/1.1 connections reused, a
// connection the server closed while idle replaced once for a request that may be sent again,
// and the response measured and captured.
#include "engine/pool/load_pool.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "engine/tests/http/test_peers.hpp"
#include "core/tests/tcp_table.hpp"
#include "core/tests/wait_until.hpp"
#include "testsupport/nginx.hpp"

namespace tavrel::engine::pool {
namespace {

using namespace http::testing;
using namespace std::chrono_literals;

struct NginxPeer {
    fs::path dir;
    std::string page;
    std::uint16_t port = 0;
    Child nginx;
};

NginxPeer* peer = nullptr;

class LoadPoolNginx : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peer = new NginxPeer;
        auto& p = *peer;
        p.dir = temp_dir("load-pool");
        fs::create_directories(p.dir / "www");
        for (int i = 0; i < 300; ++i) p.page += fmt::format("row {} of the page\n", i);
        std::ofstream(p.dir / "www" / "page.txt", std::ios::binary) << p.page;
        p.port = free_port();
        // A short idle time-out, so a kept-alive connection is closed by the server between requests.
        testsupport::write_nginx_conf(p.dir, fmt::format(R"(
  types {{ text/plain txt; }}
  server {{
    listen 127.0.0.1:{1};
    root {0}/www;
    keepalive_timeout 1s;
    gzip on; gzip_types text/plain; gzip_min_length 1;
    location = /post {{ return 200 "posted"; }}
    location = /timing {{ add_header Server-Timing "db;dur=5"; add_header Server-Timing "app;dur=7"; return 204; }}
  }})",
                                                         p.dir.string(), p.port));
        const auto nginx = need_program("nginx");
        if (nginx.empty()) return;
        p.nginx = testsupport::start_nginx(p.dir, nginx);
        EXPECT_TRUE(wait_for_port(p.port));
    }
    static void TearDownTestSuite() {
        fs::remove_all(peer->dir);
        delete peer;
    }

    core::Runtime rt{2, 2};
    http::TlsConfigCache cache;

    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", peer->port, path); }
    // Waits until nginx has closed every connection it held (its idle time-out is 1 s).
    static bool server_closed_idle() {
        return core::tests::wait_until([] { return core::tests::established_on(peer->port) == 0; });
    }
    LoadResponse send(LoadPool& pool, std::string method, std::string path, bool capture = false, std::size_t limit = 0,
                      http::Headers headers = {}) {
        LoadRequest r{std::move(method), url(path), std::move(headers), nullptr, capture, limit};
        return run_task(rt, pool.send(std::move(r)));
    }
};

TEST_F(LoadPoolNginx, SequentialRequestsShareOneConnection) {
    LoadPool pool(cache, rt.blocking(), {});
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto r = send(pool, "GET", "/page.txt");
        ASSERT_TRUE(r.ok) << r.error->message;
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.new_connection, i == 0);
        EXPECT_EQ(r.connect_time.has_value(), i == 0);
        EXPECT_GT(r.bytes_received, peer->page.size());
        EXPECT_GT(r.bytes_sent, 0u);
        EXPECT_TRUE(r.time_to_first_byte && r.download_time);
    }
    EXPECT_EQ(pool.opened_connections(), 1u);
}

// A request shared by many sends is built once; every send of it must go out and be measured
// as a fresh copy of it would, a request that cannot be built failing each time alike.
TEST_F(LoadPoolNginx, ASharedRequestIsSentAndMeasuredAsItsCopies) {
    struct Case {
        std::string method, url;
        http::Headers headers;
        bool sent;
    };
    const Case cases[] = {
        {"GET", url("/page.txt"), {}, true},
        {"POST", url("/post"), {{"X-Trace", "a"}, {"Host", fmt::format("localhost:{}", peer->port)}}, true},
        {"GET", "http://[::1/bad", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.url);
        LoadPool copies(cache, rt.blocking(), {}), shared(cache, rt.blocking(), {});
        auto request = std::make_shared<const LoadRequest>(LoadRequest{c.method, c.url, c.headers, nullptr, false, 0});
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const auto a = run_task(rt, copies.send(LoadRequest(*request)));
            const auto b = run_task(rt, shared.send_shared(std::chrono::steady_clock::now(), request));
            ASSERT_EQ(a.ok, c.sent);
            ASSERT_EQ(b.ok, c.sent);
            if (!a.ok) {
                EXPECT_EQ(a.error->message, b.error->message);
                continue;
            }
            EXPECT_EQ(a.status, b.status);
            EXPECT_EQ(a.bytes_sent, b.bytes_sent);
            EXPECT_EQ(a.bytes_received, b.bytes_received);
            EXPECT_EQ(a.new_connection, b.new_connection);
        }
        EXPECT_EQ(copies.opened_connections(), shared.opened_connections());
    }
}

TEST_F(LoadPoolNginx, WithoutKeepAliveEveryRequestOpensAConnection) {
    LoadPoolOptions once;
    once.keep_alive = false;
    LoadPool pool(cache, rt.blocking(), once);
    for (int i = 0; i < 3; ++i) {
        auto r = send(pool, "GET", "/page.txt");
        ASSERT_TRUE(r.ok) << r.error->message;
        EXPECT_TRUE(r.new_connection);
        EXPECT_TRUE(r.connect_time);
    }
    EXPECT_EQ(pool.opened_connections(), 3u);
}

TEST_F(LoadPoolNginx, IdleClosedConnectionIsRetriedOnceForIdempotentMethodsOnly) {
    LoadPool pool(cache, rt.blocking(), {});
    ASSERT_TRUE(send(pool, "GET", "/page.txt").ok);
    ASSERT_TRUE(server_closed_idle()) << "nginx kept the idle connection past its time-out";
    auto again = send(pool, "GET", "/page.txt");
    ASSERT_TRUE(again.ok) << again.error->message;
    EXPECT_TRUE(again.new_connection);
    EXPECT_EQ(pool.opened_connections(), 2u);

    // A POST the server may have received is reported, never sent twice.
    ASSERT_TRUE(server_closed_idle()) << "nginx kept the idle connection past its time-out";
    auto post = send(pool, "POST", "/post");
    ASSERT_FALSE(post.ok);
    EXPECT_EQ(post.error->message, "Server closed the connection without sending a response");
    EXPECT_EQ(post.error->kind, http::ErrorKind::io);
    EXPECT_FALSE(post.new_connection);
    EXPECT_EQ(pool.opened_connections(), 2u);
}

TEST_F(LoadPoolNginx, CaptureKeepsAtMostTheLimitAndCountsEveryByte) {
    LoadPool pool(cache, rt.blocking(), {});
    auto r = send(pool, "GET", "/page.txt", true, 100);
    ASSERT_TRUE(r.ok) << r.error->message;
    ASSERT_TRUE(r.captured);
    EXPECT_EQ(r.captured->body, peer->page.substr(0, 100));
    EXPECT_GT(r.bytes_received, peer->page.size());
    const auto has_type = std::ranges::any_of(
        r.captured->headers, [](const auto& h) { return h.first == "content-type" && h.second == "text/plain"; });
    EXPECT_TRUE(has_type);

    auto timing = send(pool, "GET", "/timing");
    ASSERT_TRUE(timing.ok) << timing.error->message;
    EXPECT_EQ(timing.server_timing, "db;dur=5, app;dur=7");
    EXPECT_FALSE(timing.captured);
}

TEST_F(LoadPoolNginx, CapturedGzipBodyIsDecodedAndCountedEncoded) {
    LoadPool pool(cache, rt.blocking(), {});
    auto r = send(pool, "GET", "/page.txt", true, 1 << 20, {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(r.ok) << r.error->message;
    ASSERT_TRUE(r.captured);
    EXPECT_EQ(r.captured->body, peer->page);
    EXPECT_LT(r.bytes_received, peer->page.size());
}

TEST_F(LoadPoolNginx, RefusedConnectionIsReportedWithoutRetry) {
    LoadPool pool(cache, rt.blocking(), {});
    LoadRequest r{"GET", fmt::format("http://127.0.0.1:{}/", free_port()), {}, nullptr, false, 0};
    auto out = run_task(rt, pool.send(std::move(r)));
    ASSERT_FALSE(out.ok);
    EXPECT_EQ(out.error->kind, http::ErrorKind::connect);
    EXPECT_EQ(pool.opened_connections(), 0u);
}

TEST(LoadPoolHead, SizeCountsStatusLineAndHeaderLines) {
    EXPECT_EQ(response_head_size("OK", {}), 19u);
    EXPECT_EQ(response_head_size("Not Found", {{"a", "bc"}, {"Server", "x"}}), 17u + 9 + 7 + 11);
}

}  // namespace
}  // namespace tavrel::engine::pool
