// The load pool against nginx on 127.0.0.1: kept-alive HTTP/1.1 connections reused, a
// connection the server closed while idle dropped before the send, a request cut off on a reused
// connection sent once more, and the response measured and captured.
#include "engine/pool/load_pool.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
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
    location = /repeated {{ add_header X-A 1; add_header X-B 2; add_header X-A 3; return 204; }}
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

    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", peer->port, path); }
    // Waits until nginx has closed every connection it held (its idle time-out is 1 s).
    static bool server_closed_idle() {
        return core::tests::wait_until([] { return core::tests::established_on(peer->port) == 0; });
    }
    LoadResponse send(LoadPool& pool, std::string method, std::string path, bool capture = false, std::size_t limit = 0,
                      http::Headers headers = {}) {
        TargetRequest r{std::move(method), url(path), std::move(headers), nullptr, capture, limit};
        return run_task(rt, pool.send(std::move(r)));
    }
};

TEST_F(LoadPoolNginx, SequentialRequestsShareOneConnection) {
    auto pool_made = pool_tls_connector(rt.blocking(), LoadPoolOptions{}).value();
    LoadPool& pool = *pool_made;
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

// One reading of the clock ends a request: its total counts from the start it was handed up to the
// end it gives back, which comes after its send, head and body; a failed request gives no end.
TEST_F(LoadPoolNginx, AResponseGivesTheEndItsTotalCountsUpTo) {
    auto pool_made = pool_tls_connector(rt.blocking(), LoadPoolOptions{}).value();
    LoadPool& pool = *pool_made;
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared);
        auto request =
            std::make_shared<const TargetRequest>(TargetRequest{"GET", url("/page.txt"), {}, nullptr, false, 0});
        const auto start = std::chrono::steady_clock::now() - std::chrono::milliseconds(5);
        const auto r = run_task(
            rt, shared ? pool.send_shared(start, request) : pool.send_with_timeout(start, TargetRequest(*request)));
        ASSERT_TRUE(r.ok) << r.error->message;
        EXPECT_EQ(r.total, r.ended - start);
        EXPECT_LE(r.ended, std::chrono::steady_clock::now());
        EXPECT_GE(r.total, std::chrono::milliseconds(5) + *r.time_to_first_byte + *r.download_time);
    }
    const auto failed =
        run_task(rt, pool.send_with_timeout(std::chrono::steady_clock::now(),
                                            TargetRequest{"GET", "http://[::1/bad", {}, nullptr, false, 0}));
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(failed.ended, std::chrono::steady_clock::time_point{});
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
        auto copies_made = pool_tls_connector(rt.blocking(), {}).value();
        auto shared_made = pool_tls_connector(rt.blocking(), {}).value();
        LoadPool &copies = *copies_made, &shared = *shared_made;
        auto request =
            std::make_shared<const TargetRequest>(TargetRequest{c.method, c.url, c.headers, nullptr, false, 0});
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const auto a = run_task(rt, copies.send(TargetRequest(*request)));
            // By the request, or by the pool's entry for it, which is one and the same.
            const auto& entry = shared.share(request);
            EXPECT_EQ(&entry, &shared.share(request));
            const auto b = run_task(rt, i % 2 ? shared.send_shared(std::chrono::steady_clock::now(), entry)
                                              : shared.send_shared(std::chrono::steady_clock::now(), request));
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
    auto pool_made = pool_tls_connector(rt.blocking(), once).value();
    LoadPool& pool = *pool_made;
    for (int i = 0; i < 3; ++i) {
        auto r = send(pool, "GET", "/page.txt");
        ASSERT_TRUE(r.ok) << r.error->message;
        EXPECT_TRUE(r.new_connection);
        EXPECT_TRUE(r.connect_time);
    }
    EXPECT_EQ(pool.opened_connections(), 3u);
}

// A connection the server closed while it sat idle is not ready: it is dropped before anything is
// written on it and the request, whatever its method, goes out on a new connection.
TEST_F(LoadPoolNginx, IdleClosedConnectionIsDroppedBeforeTheSend) {
    auto pool_made = pool_tls_connector(rt.blocking(), LoadPoolOptions{}).value();
    LoadPool& pool = *pool_made;
    ASSERT_TRUE(send(pool, "GET", "/page.txt").ok);
    std::uint64_t opened = 1;
    for (const char* method : {"GET", "POST"}) {
        ASSERT_TRUE(server_closed_idle()) << "nginx kept the idle connection past its time-out";
        auto again = send(pool, method, method == std::string_view("GET") ? "/page.txt" : "/post");
        ASSERT_TRUE(again.ok) << method << ": " << again.error->message;
        EXPECT_TRUE(again.new_connection) << method;
        EXPECT_EQ(pool.opened_connections(), ++opened) << method;
    }
    // A connection still open is reused.
    auto reused = send(pool, "POST", "/post");
    ASSERT_TRUE(reused.ok) << reused.error->message;
    EXPECT_FALSE(reused.new_connection);
    EXPECT_EQ(pool.opened_connections(), opened);
}

// A peer that answers the first request of each connection and keeps the connection, then closes
// it without an answer when the second one comes: the second request was sent on a reused
// connection and failed before its answer was complete, so it goes out once more on a new one,
// a POST as well. On a connection opened for the request the same failure is reported at once.
TEST(LoadPoolRetry, ARequestCutOffOnAReusedConnectionIsSentOnceMoreWhateverItsMethod) {
    const auto dir = temp_dir("load-pool-retry");
    const auto port = free_port();
    std::ofstream(dir / "peer.py") << R"py(
import socket, sys, threading, time
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", int(sys.argv[1]))); srv.listen(64)
log = open(sys.argv[2], "a", buffering=1)
def serve(c):
    n, data = 0, b""
    while True:
        while b"\r\n\r\n" not in data:
            more = c.recv(65536)
            if not more: c.close(); return
            data += more
        head, _, data = data.partition(b"\r\n\r\n")
        line = head.split(b"\r\n")[0].decode()
        length = 0
        for h in head.split(b"\r\n")[1:]:
            k, _, v = h.partition(b":")
            if k.strip().lower() == b"content-length": length = int(v)
        while len(data) < length:
            data += c.recv(65536)
        data = data[length:]
        n += 1
        log.write(line + "\n")
        if n == 2 or "/cut" in line: c.close(); return
        if "/both" in line: time.sleep(0.3)  # both requests open their connection meanwhile
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)py";
    const auto python = need_program("python3");
    ASSERT_FALSE(python.empty());
    Child peer({python, (dir / "peer.py").string(), std::to_string(port), (dir / "requests.log").string()},
               dir / "peer.log");
    ASSERT_TRUE(wait_for_port(port));
    core::Runtime rt{2, 2};
    const auto url = [&](std::string_view path) { return fmt::format("http://127.0.0.1:{}{}", port, path); };
    const auto send = [&](LoadPool& pool, std::string method, std::string_view path) {
        TargetRequest r{std::move(method),
                        url(path),
                        {{"Content-Length", "4"}},
                        std::make_shared<const std::string>("body"),
                        false,
                        0};
        return run_task(rt, pool.send(std::move(r)));
    };
    for (const char* method : {"GET", "POST", "PATCH"}) {
        auto pool_made = pool_tls_connector(rt.blocking(), LoadPoolOptions{}).value();
        LoadPool& pool = *pool_made;
        ASSERT_TRUE(send(pool, method, "/first").ok) << method;
        auto second = send(pool, method, "/second");
        ASSERT_TRUE(second.ok) << method << ": " << second.error->message;
        EXPECT_TRUE(second.new_connection) << method;
        EXPECT_EQ(pool.opened_connections(), 2u) << method;
    }
    auto pool_made = pool_tls_connector(rt.blocking(), LoadPoolOptions{}).value();
    LoadPool& pool = *pool_made;
    auto cut = send(pool, "POST", "/cut");
    ASSERT_FALSE(cut.ok);
    EXPECT_EQ(cut.error->message, "Server closed the connection without sending a response");
    EXPECT_EQ(pool.opened_connections(), 1u);

    // Two idle connections, both cut off at their second request: the retry takes the other
    // reused one, fails again, and that second failure is reported (one retry per request).
    auto twice_made = pool_tls_connector(rt.blocking(), LoadPoolOptions{}).value();
    LoadPool& twice = *twice_made;
    const auto spawn = [&](std::string path) {
        TargetRequest r{"GET", url(path), {}, nullptr, false, 0};
        return asio::co_spawn(core::runtime::fresh_strand(rt.io()), twice.send(std::move(r)), asio::use_future);
    };
    auto a = spawn("/both");
    auto b = spawn("/both");
    ASSERT_TRUE(a.get().ok);
    ASSERT_TRUE(b.get().ok);
    ASSERT_EQ(twice.opened_connections(), 2u);
    auto both_cut = send(twice, "GET", "/again");
    ASSERT_FALSE(both_cut.ok);
    EXPECT_EQ(both_cut.error->message, "Server closed the connection without sending a response");
    EXPECT_FALSE(both_cut.new_connection);
    EXPECT_EQ(twice.opened_connections(), 2u);

    std::ifstream in(dir / "requests.log");
    std::map<std::string, int> seen;
    for (std::string line; std::getline(in, line);) ++seen[line];
    // Each second request reached the peer twice: on the reused connection and on the new one.
    for (const char* method : {"GET", "POST", "PATCH"}) {
        EXPECT_EQ(seen[fmt::format("{} /first HTTP/1.1", method)], 1) << method;
        EXPECT_EQ(seen[fmt::format("{} /second HTTP/1.1", method)], 2) << method;
    }
    EXPECT_EQ(seen["POST /cut HTTP/1.1"], 1);
    EXPECT_EQ(seen["GET /both HTTP/1.1"], 2);
    EXPECT_EQ(seen["GET /again HTTP/1.1"], 2);
    fs::remove_all(dir);
}

// A peer that answers and then closes the connection at once, by a reset ("/rst"), a plain close
// ("/fin") or a close that leaves with the answer ("/whole"). The next request takes that
// connection a moment after its answer, once the peer has closed it, or at once: a close already
// there is seen before the send and the request goes out once, on a new connection; one that
// comes after the send fails it before any byte of an answer (the reset fails the write, the
// close ends the read), and the request goes out once more on a new connection, whatever its
// method.
TEST(LoadPoolRetry, AConnectionClosedJustAfterItsAnswerIsLeftForANewOne) {
    const auto dir = temp_dir("load-pool-closed-after");
    const auto port = free_port();
    std::ofstream(dir / "peer.py") << R"py(
import socket, struct, sys
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", int(sys.argv[1]))); srv.listen(8)
log = open(sys.argv[2], "a", buffering=1)
while True:
    c, _ = srv.accept()
    data = b""
    while b"\r\n\r\n" not in data:
        more = c.recv(65536)
        if not more: break
        data += more
    if b"\r\n\r\n" not in data: c.close(); continue
    line = data.split(b"\r\n")[0].decode()
    # /whole: the answer and the close leave in one segment, so the close is there with the answer.
    if "/whole" in line: c.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
    if "/rst" in line: c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    c.close()
    log.write(line + "\n")
)py";
    const auto python = need_program("python3");
    ASSERT_FALSE(python.empty());
    Child server({python, (dir / "peer.py").string(), std::to_string(port), (dir / "requests.log").string()},
                 dir / "peer.log");
    ASSERT_TRUE(wait_for_port(port));
    core::Runtime rt{2, 2};
    const auto logged = [&] {
        std::ifstream in(dir / "requests.log");
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    };
    std::size_t expected_lines = 0;
    for (const bool at_once : {false, true}) {
        for (const char* path : {"/rst", "/fin", "/whole"}) {
            for (const char* method : {"GET", "POST"}) {
                SCOPED_TRACE(::testing::Message() << path << " " << method << (at_once ? " at once" : ""));
                auto pool_made = pool_tls_connector(rt.blocking(), LoadPoolOptions{}).value();
                LoadPool& pool = *pool_made;
                const auto send = [&] {
                    TargetRequest r{method, fmt::format("http://127.0.0.1:{}{}", port, path), {}, nullptr, false, 0};
                    return run_task(rt, pool.send(std::move(r)));
                };
                const auto first = send();
                ASSERT_TRUE(first.ok);
                // The peer has closed its end once it logged the request.
                if (!at_once) ASSERT_TRUE(core::tests::wait_until([&] { return logged() == expected_lines + 1; }));
                auto again = send();
                ASSERT_TRUE(again.ok) << again.error->message;
                EXPECT_TRUE(again.new_connection);
                EXPECT_EQ(pool.opened_connections(), 2u);
                // A connection seen closed is left before anything is sent on it, however soon it
                // is taken again: the request goes out once.
                if (!at_once || path == std::string_view("/whole")) EXPECT_EQ(again.bytes_sent, first.bytes_sent);
                ASSERT_TRUE(core::tests::wait_until([&] { return logged() == expected_lines + 2; }));
                expected_lines += 2;
            }
        }
    }
    fs::remove_all(dir);
}

// Every request of a run goes out from the head its form wrote once: the request line, the
// header lines with title-cased names and the blank line, then the body (in the same write up to
// 64 KiB, after it above), and a HEAD request's answer is read without a body. All of them, each
// sent three times, share one connection with a peer that keeps every request's bytes, over plain
// TCP and over TLS.
TEST(LoadPoolWire, EachSendWritesTheFormsHeadAndItsBody) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "over TLS" : "plain");
        const auto dir = temp_dir(tls ? "load-pool-wire-tls" : "load-pool-wire");
        const auto port = free_port();
        std::ofstream(dir / "peer.py") << R"py(
import socket, ssl, sys
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", int(sys.argv[1]))); srv.listen(8)
log = open(sys.argv[2], "a", buffering=1)
context = None
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
while True:
    c, _ = srv.accept()
    if context:
        try: c = context.wrap_socket(c, server_side=True)
        except OSError: c.close(); continue  # the probe that waits for the port
    data = b""
    while True:
        while b"\r\n\r\n" not in data:
            more = c.recv(65536)
            if not more: break
            data += more
        if b"\r\n\r\n" not in data: c.close(); break
        head, _, data = data.partition(b"\r\n\r\n")
        length = 0
        for h in head.split(b"\r\n")[1:]:
            k, _, v = h.partition(b":")
            if k.strip().lower() == b"content-length": length = int(v)
        while len(data) < length:
            data += c.recv(65536)
        body, data = data[:length], data[length:]
        log.write((head + b"\r\n\r\n" + body).hex() + "\n")
        answer = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"
        c.sendall(answer if head.startswith(b"HEAD ") else answer + b"ok")
)py";
        const auto python = need_program("python3");
        ASSERT_FALSE(python.empty());
        LoadPoolOptions options;
        std::vector<std::string> args{python, (dir / "peer.py").string(), std::to_string(port),
                                      (dir / "requests.log").string()};
        if (tls) {
            const auto cert = make_cert(dir, "peer", "localhost", "IP:127.0.0.1");
            args.push_back(cert.cert.string());
            args.push_back(cert.key.string());
            options.tls_files.ca_cert_path = cert.cert.string();
        }
        Child server(args, dir / "peer.log");
        ASSERT_TRUE(wait_for_port(port));
        core::Runtime rt{2, 2};
        options.request_timeout = 10s;  // a HEAD answer read as if a body followed fails instead of hanging
        auto pool_made = pool_tls_connector(rt.blocking(), options).value();
        LoadPool& pool = *pool_made;
        struct Case {
            const char* method;
            std::size_t body;
        };
        // The last body is larger than a socket's send buffer: most of it waits for the peer to read.
        const Case cases[] = {{"GET", 0},  {"POST", 10},    {"PUT", 64 * 1024}, {"PUT", 64 * 1024 + 1},
                              {"HEAD", 0}, {"PUT", 6 << 20}};
        std::vector<std::string> expected;
        for (const auto& c : cases) {
            std::string body(c.body, 'b');
            for (std::size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
            http::Headers rows{{"x-trace-id", "t-1"}};
            if (c.body > 0) rows.push_back({"content-length", std::to_string(c.body)});
            std::string wire =
                fmt::format("{} /w HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Trace-Id: t-1\r\n", c.method, port);
            if (c.body > 0) wire += fmt::format("Content-Length: {}\r\n", c.body);
            wire += "\r\n" + body;
            // Once as a fresh request, twice as one shared request (its head written once, then reused).
            const auto shared = std::make_shared<const TargetRequest>(
                TargetRequest{c.method, fmt::format("{}://127.0.0.1:{}/w", tls ? "https" : "http", port), rows,
                              c.body ? std::make_shared<const std::string>(body) : nullptr, false, 0});
            for (int round = 0; round < 3; ++round) {
                auto got = round == 0 ? run_task(rt, pool.send(TargetRequest(*shared)))
                                      : run_task(rt, pool.send_shared(std::chrono::steady_clock::now(), shared));
                ASSERT_TRUE(got.ok) << c.method << " " << c.body << ": " << got.error->message;
                EXPECT_EQ(got.status, 200);
                // Every byte of the answer: its head, and "ok" unless it answers a HEAD.
                EXPECT_EQ(got.bytes_received, response_head_size("OK", {{"Content-Length", "2"}}) +
                                                  (c.method == std::string_view("HEAD") ? 0 : 2))
                    << c.method;
                EXPECT_EQ(got.bytes_sent, wire.size()) << c.method << " " << c.body;
                EXPECT_EQ(got.new_connection, expected.empty()) << c.method << " " << c.body << " " << round;
                expected.push_back(wire);
            }
        }
        EXPECT_EQ(pool.opened_connections(), 1u);
        std::ifstream in(dir / "requests.log");
        std::vector<std::string> seen;
        for (std::string line; std::getline(in, line);) {
            std::string bytes;
            for (std::size_t i = 0; i + 1 < line.size(); i += 2)
                bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
            seen.push_back(std::move(bytes));
        }
        ASSERT_EQ(seen.size(), expected.size());
        for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << "request " << i;
        fs::remove_all(dir);
    }
}

// Each framing of an answer is read to its end over plain HTTP/1.1: a reason of its own, a chunked
// body with a trailer, an interim answer before the final one, white space before a colon, a body
// that ends with the connection, bytes past the answer, and a body cut short. The connection is
// kept for the next request only when the answer ended where its framing said and the server
// left it open.
TEST(LoadPoolAnswers, EachFramingIsReadToItsEndAndTheConnectionKeptOnlyWhenItCanBe) {
    const auto dir = temp_dir("load-pool-answers");
    const auto port = free_port();
    std::ofstream(dir / "peer.py") << R"py(
import socket, sys, threading, time
answers = {
    "/reason": b"HTTP/1.1 200 Fine\r\nContent-Length: 5\r\n\r\nhello",
    "/chunked": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n",
    "/interim": b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
    "/spaced": b"HTTP/1.1 200 OK\r\nContent-Length : 2\r\nX-Odd\t: v\r\n\r\nok",
    "/close": b"HTTP/1.1 200 OK\r\n\r\nuntil the end",
    "/extra": b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n",
    "/short": b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
    "/stall": b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\npart",
    "/closing": b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
    "/old": b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
    "/old-kept": b"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok",
    "/blanks": b"HTTP/1.1 200 OK\r\ncontent-length:2\r\nX-Wide: \t padded value \t\r\nX-Empty:\r\n\r\nok",
    "/empty": b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
    "/not-modified": b"HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n",
    "/listed": b"HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok",
    "/bad-length": b"HTTP/1.1 200 OK\r\nContent-Length: 2x\r\n\r\nok",
    "/conflicting": b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok",
    "/obs-text": b"HTTP/1.1 200 OK\r\nX-Name: caf\xc3\xa9\r\nContent-Length: 2\r\n\r\nok",
    "/bad-value": b"HTTP/1.1 200 OK\r\nX-Name: a long value\x1fb\r\nContent-Length: 2\r\n\r\nok",
    "/lf-before-blank": b"HTTP/1.1 200 OK\r\nContent-Length: 2\n\r\nok",
    "/lf-blank": b"HTTP/1.1 200 OK\nContent-Length: 6\n\nab\r\n\r\n",
}
# The body after its head, in a second write.
late = {"/late": (b"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello", b" world")}
# A head of n bytes with its blank line, then the body "ok".
def head_of(n):
    start = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Pad: "
    return start + b"p" * (n - len(start) - 4) + b"\r\n\r\nok"
answers["/head-at-limit"] = head_of(409600)
answers["/head-past-limit"] = head_of(409601)
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", int(sys.argv[1]))); srv.listen(64)
def serve(c):
    data = b""
    while True:
        while b"\r\n\r\n" not in data:
            more = c.recv(65536)
            if not more: c.close(); return
            data += more
        head, _, data = data.partition(b"\r\n\r\n")
        path = head.split(b" ")[1].decode()
        if path in late:
            c.sendall(late[path][0]); time.sleep(0.05); c.sendall(late[path][1])
            continue
        c.sendall(answers[path])
        if path in ("/close", "/short"): c.close(); return
        if path == "/stall": c.recv(1); c.close(); return  # the rest of the body never comes
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)py";
    const auto python = need_program("python3");
    ASSERT_FALSE(python.empty());
    Child server({python, (dir / "peer.py").string(), std::to_string(port)}, dir / "peer.log");
    ASSERT_TRUE(wait_for_port(port));
    core::Runtime rt{2, 2};
    LoadPoolOptions options;
    options.request_timeout = 10s;  // an answer read past its end fails instead of hanging
    struct Case {
        const char* path;
        std::uint16_t status;
        std::string body;  // captured
        std::uint64_t received;
        http::Headers captured;  // the captured rows, lower-case names
        bool kept;
        const char* error = nullptr;  // the failure's message, in part
    };
    const std::string pad(409600 - 47, 'p');  // the padding of a head of 409,600 bytes
    const Case cases[] = {
        {"/reason",
         200,
         "hello",
         response_head_size("Fine", {{"Content-Length", "5"}}) + 5,
         {{"content-length", "5"}},
         true},
        {"/chunked",
         200,
         "hello world",
         response_head_size("OK", {{"Transfer-Encoding", "chunked"}}) + 11,
         {{"transfer-encoding", "chunked"}},
         true},
        {"/interim",
         201,
         "ok",
         response_head_size("Created", {{"Content-Length", "2"}}) + 2,
         {{"content-length", "2"}},
         true},
        {"/spaced",
         200,
         "ok",
         response_head_size("OK", {{"Content-Length", "2"}, {"X-Odd", "v"}}) + 2,
         {{"content-length", "2"}, {"x-odd", "v"}},
         true},
        {"/close", 200, "until the end", response_head_size("OK", {}) + 13, {}, false},
        {"/extra",
         200,
         "ok",
         response_head_size("OK", {{"Content-Length", "2"}}) + 2,
         {{"content-length", "2"}},
         false},
        {"/short", 0, "", 0, {}, false, "connection closed before message completed"},
        {"/head-at-limit", 200, "ok", 409600 + 2, {{"content-length", "2"}, {"x-pad", pad}}, true},
        {"/head-past-limit", 0, "", 0, {}, false, "message head is too large"},
        {"/closing",
         200,
         "ok",
         response_head_size("OK", {{"Content-Length", "2"}, {"Connection", "close"}}) + 2,
         {{"content-length", "2"}, {"connection", "close"}},
         false},
        {"/old", 200, "ok", response_head_size("OK", {{"Content-Length", "2"}}) + 2, {{"content-length", "2"}}, false},
        {"/old-kept",
         200,
         "ok",
         response_head_size("OK", {{"Connection", "Keep-Alive"}, {"Content-Length", "2"}}) + 2,
         {{"connection", "Keep-Alive"}, {"content-length", "2"}},
         true},
        {"/blanks",
         200,
         "ok",
         response_head_size("OK", {{"content-length", "2"}, {"X-Wide", "padded value"}, {"X-Empty", ""}}) + 2,
         {{"content-length", "2"}, {"x-wide", "padded value"}, {"x-empty", ""}},
         true},
        {"/empty", 200, "", response_head_size("OK", {{"Content-Length", "0"}}), {{"content-length", "0"}}, true},
        {"/not-modified",
         304,
         "",
         response_head_size("Not Modified", {{"Content-Length", "5"}}),
         {{"content-length", "5"}},
         true},
        {"/listed",
         200,
         "ok",
         response_head_size("OK", {{"Content-Length", "2, 2"}, {"Content-Length", "2"}}) + 2,
         {{"content-length", "2, 2"}, {"content-length", "2"}},
         true},
        {"/bad-length", 0, "", 0, {}, false, "bad Content-Length"},
        {"/conflicting", 0, "", 0, {}, false, "multiple Content-Length"},
        {"/obs-text",
         200,
         "ok",
         response_head_size("OK", {{"X-Name", "caf\xc3\xa9"}, {"Content-Length", "2"}}) + 2,
         {{"x-name", "caf\xc3\xa9"}, {"content-length", "2"}},
         true},
        {"/bad-value", 0, "", 0, {}, false, "bad value"},
        // A head whose blank line follows a bare line feed ends there and is refused at once (it
        // waited for the time-out); so is a head of bare line feeds whose body holds a blank line.
        {"/lf-before-blank", 0, "", 0, {}, false, "invalid HTTP response: bad value"},
        {"/lf-blank", 0, "", 0, {}, false, "invalid HTTP response: bad reason"},
        {"/late",
         200,
         "hello world",
         response_head_size("OK", {{"Content-Length", "11"}}) + 11,
         {{"content-length", "11"}},
         true},
    };
    for (const auto& c : cases) {
        auto pool_made = pool_tls_connector(rt.blocking(), options).value();
        LoadPool& pool = *pool_made;
        const auto send = [&] {
            TargetRequest r{"GET", fmt::format("http://127.0.0.1:{}{}", port, c.path), {}, nullptr, true, 1024};
            return run_task(rt, pool.send(std::move(r)));
        };
        auto first = send();
        if (c.error) {
            ASSERT_FALSE(first.ok) << c.path;
            EXPECT_NE(first.error->message.find(c.error), std::string::npos) << c.path << ": " << first.error->message;
            EXPECT_EQ(first.status, c.status) << c.path;  // none, even after a head
            continue;
        }
        ASSERT_TRUE(first.ok) << c.path << ": " << first.error->message;
        EXPECT_EQ(first.status, c.status) << c.path;
        ASSERT_TRUE(first.captured) << c.path;
        EXPECT_EQ(first.captured->body, c.body) << c.path;
        EXPECT_EQ(first.bytes_received, c.received) << c.path;
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& h : c.captured) rows.emplace_back(h.name, h.value);
        EXPECT_EQ(first.captured->headers, rows) << c.path;
        auto second = send();
        ASSERT_TRUE(second.ok) << c.path << ": " << second.error->message;
        EXPECT_EQ(second.captured->body, c.body) << c.path;
        EXPECT_EQ(second.new_connection, !c.kept) << c.path;
        EXPECT_EQ(pool.opened_connections(), c.kept ? 1u : 2u) << c.path;
    }
    // A time-out that ends a request after its head came reports no status either.
    LoadPoolOptions quick = options;
    quick.request_timeout = 2s;
    auto pool_made = pool_tls_connector(rt.blocking(), quick).value();
    LoadPool& pool = *pool_made;
    auto stalled = run_task(
        rt, pool.send(TargetRequest{"GET", fmt::format("http://127.0.0.1:{}/stall", port), {}, nullptr, true, 1024}));
    ASSERT_FALSE(stalled.ok);
    EXPECT_NE(stalled.error->message.find("timed out"), std::string::npos) << stalled.error->message;
    EXPECT_TRUE(stalled.time_to_first_byte) << "the head came before the time-out";
    EXPECT_EQ(stalled.status, 0);
    fs::remove_all(dir);
}

TEST_F(LoadPoolNginx, CaptureKeepsAtMostTheLimitAndCountsEveryByte) {
    auto pool_made = pool_tls_connector(rt.blocking(), LoadPoolOptions{}).value();
    LoadPool& pool = *pool_made;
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

TEST_F(LoadPoolNginx, CapturedHeadersKeepTheValuesOfOneNameTogether) {
    auto pool_made = pool_tls_connector(rt.blocking(), LoadPoolOptions{}).value();
    LoadPool& pool = *pool_made;
    auto r = send(pool, "GET", "/repeated", true, 100);
    ASSERT_TRUE(r.ok) << r.error->message;
    ASSERT_TRUE(r.captured);
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& h : r.captured->headers)
        if (h.first.starts_with("x-")) ours.push_back(h);
    const std::vector<std::pair<std::string, std::string>> grouped{{"x-a", "1"}, {"x-a", "3"}, {"x-b", "2"}};
    EXPECT_EQ(ours, grouped);
}

TEST_F(LoadPoolNginx, CapturedGzipBodyIsDecodedAndCountedEncoded) {
    auto pool_made = pool_tls_connector(rt.blocking(), LoadPoolOptions{}).value();
    LoadPool& pool = *pool_made;
    auto r = send(pool, "GET", "/page.txt", true, 1 << 20, {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(r.ok) << r.error->message;
    ASSERT_TRUE(r.captured);
    EXPECT_EQ(r.captured->body, peer->page);
    EXPECT_LT(r.bytes_received, peer->page.size());
}

TEST_F(LoadPoolNginx, RefusedConnectionIsReportedWithoutRetry) {
    auto pool_made = pool_tls_connector(rt.blocking(), LoadPoolOptions{}).value();
    LoadPool& pool = *pool_made;
    TargetRequest r{"GET", fmt::format("http://127.0.0.1:{}/", free_port()), {}, nullptr, false, 0};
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
