// The load pool's HTTP/2 half against real servers on 127.0.0.1: nginx over TLS (ALPN, its stream
// limit, GOAWAY after a number of requests), nghttpd with prior knowledge, and small in-test
// peers for what no server does on demand: a connection that breaks in the middle of a body, a
// TLS port that hangs up (one connect attempt shared by every waiting request) and a listener
// that never answers (the request time-out).
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include "engine/http/connection.hpp"
#include "engine/pool/load_pool.hpp"
#include "engine/tests/http/test_peers.hpp"
#include "testsupport/nginx.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::engine::pool {
namespace {

using namespace http::testing;
using namespace std::chrono_literals;
using V = workspace::HttpVersionPref;

// An upstream that holds every request until `expected` requests are in (or a guard time passed,
// so a pool that never sends them all fails the test instead of hanging it).
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    int expected = 0;

    void reset(int n) {
        std::lock_guard lock(mu);
        arrived = 0;
        expected = n;
    }
    testsupport::HttpReply pass() {
        std::unique_lock lock(mu);
        ++arrived;
        cv.notify_all();
        cv.wait_for(lock, 20s, [&] { return arrived >= expected; });
        return {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", true};
    }
};

struct Peers {
    fs::path dir;
    CertFiles cert;
    std::string page;
    Gate gate;
    std::unique_ptr<testsupport::RecordingHttp> upstream;
    // nginx: h2 over TLS; the same with a stream limit of 10; GOAWAY after 5 requests; TLS
    // without h2. nghttpd: prior knowledge.
    // openssl s_server: TLS without any ALPN answer.
    std::uint16_t h2 = 0, h2_limited = 0, h2_goaway = 0, h1_tls = 0, h2c = 0, no_alpn = 0, plain = 0;
    Child nginx, nghttpd, s_server;
};

Peers* peers = nullptr;

class LoadPoolH2 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peers = new Peers;
        auto& p = *peers;
        p.dir = temp_dir("load-pool-h2");
        p.cert = make_cert(p.dir, "localhost", "localhost", "DNS:localhost,IP:127.0.0.1");
        fs::create_directories(p.dir / "www");
        fs::permissions(p.dir, fs::perms::all, fs::perm_options::add);
        for (int i = 0; i < 300; ++i) p.page += fmt::format("row {} of the page\n", i);
        std::ofstream(p.dir / "www" / "page.txt", std::ios::binary) << p.page;
        p.upstream = std::make_unique<testsupport::RecordingHttp>(
            [](const testsupport::HttpRequest&) { return peers->gate.pass(); });
        p.h2 = free_port(), p.h2_limited = free_port(), p.h2_goaway = free_port(), p.h1_tls = free_port();
        p.h2c = free_port(), p.no_alpn = free_port(), p.plain = free_port();
        const auto tls =
            fmt::format("ssl_certificate {}; ssl_certificate_key {};", p.cert.cert.string(), p.cert.key.string());
        const auto site = fmt::format(
            "root {}/www; add_header X-Proto $server_protocol; location = /gate {{ proxy_pass http://127.0.0.1:{}; }}",
            p.dir.string(), p.upstream->port());
        testsupport::write_nginx_conf(p.dir,
                                      fmt::format(R"(
  types {{ text/plain txt; }}
  server {{ listen 127.0.0.1:{0} ssl http2; listen 127.0.0.1:{6}; {4} {5} keepalive_requests 100000; }}
  server {{ listen 127.0.0.1:{1} ssl http2; {4} {5} http2_max_concurrent_streams 10; }}
  server {{ listen 127.0.0.1:{2} ssl http2; {4} {5} keepalive_requests 5; }}
  server {{ listen 127.0.0.1:{3} ssl; {4} {5} }})",
                                                  p.h2, p.h2_limited, p.h2_goaway, p.h1_tls, tls, site, p.plain),
                                      1024);
        const auto nginx = need_program("nginx");
        const auto nghttpd = need_program("nghttpd");
        if (nginx.empty() || nghttpd.empty()) return;
        p.nginx = testsupport::start_nginx(p.dir, nginx);
        p.nghttpd = Child({nghttpd, "--no-tls", "--echo-upload", "-d", (p.dir / "www").string(), std::to_string(p.h2c)},
                          p.dir / "h2c.out");
        p.s_server = Child({need_program("openssl"), "s_server", "-quiet", "-www", "-accept", std::to_string(p.no_alpn),
                            "-cert", p.cert.cert.string(), "-key", p.cert.key.string()},
                           p.dir / "s_server.out");
        for (auto port : {p.h2, p.h2_limited, p.h2_goaway, p.h1_tls, p.h2c, p.no_alpn, p.plain})
            EXPECT_TRUE(wait_for_port(port)) << port;
    }
    static void TearDownTestSuite() {
        peers->upstream.reset();
        fs::remove_all(peers->dir);
        delete peers;
    }

    core::Runtime rt{4, 2};

    static LoadPoolOptions options(V version = V::auto_) {
        LoadPoolOptions o;
        o.tls_files.ca_cert_path = peers->cert.cert.string();
        o.http_version = version;
        return o;
    }
    static TargetRequest get(std::string url, bool capture = false) {
        return TargetRequest{"GET", std::move(url), {}, nullptr, capture, 1 << 20};
    }
    static std::string at(std::uint16_t port, std::string_view path, bool https = true) {
        return fmt::format("{}://127.0.0.1:{}{}", https ? "https" : "http", port, path);
    }

    // Sends `n` requests at once and waits for all of them.
    std::vector<LoadResponse> send_together(LoadPool& pool, int n, const std::string& url, std::string method = "GET",
                                            std::string body = {}) {
        auto shared = std::make_shared<const std::string>(std::move(body));
        std::vector<std::future<LoadResponse>> futures;
        for (int i = 0; i < n; ++i) {
            TargetRequest r{method, url, {}, shared, true, 1 << 20};
            futures.push_back(asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), pool.send(std::move(r)),
                                             asio::use_future));
        }
        std::vector<LoadResponse> out;
        for (auto& f : futures) out.push_back(f.get());
        return out;
    }
};

std::string header(const LoadResponse& r, std::string_view name) {
    if (!r.captured) return {};
    for (const auto& [n, v] : r.captured->headers)
        if (n == name) return v;
    return {};
}

TEST_F(LoadPoolH2, SequentialRequestsShareOneConnectionOfTheNegotiatedProtocol) {
    struct Case {
        const char* name;
        std::string url;
        V version;
        std::string proto;  // what nginx saw
    };
    const Case cases[] = {
        {"alpn h2", at(peers->h2, "/page.txt"), V::auto_, "HTTP/2.0"},
        {"alpn http/1.1 only", at(peers->h1_tls, "/page.txt"), V::auto_, "HTTP/1.1"},
        {"asked for h2", at(peers->h2, "/page.txt"), V::http2, "HTTP/2.0"},
        {"asked for http/1.1 from an h2 server", at(peers->h2, "/page.txt"), V::http1, "HTTP/1.1"},
        {"prior knowledge", at(peers->h2c, "/page.txt", false), V::http2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pool_made = pool_tls_connector(rt.blocking(), options(c.version)).value();
        LoadPool& pool = *pool_made;
        for (int i = 0; i < 4; ++i) {
            auto r = run_task(rt, pool.send(get(c.url, true)));
            ASSERT_TRUE(r.ok) << r.error->message;
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.new_connection, i == 0);
            EXPECT_EQ(r.connect_time.has_value(), i == 0);
            ASSERT_TRUE(r.captured);
            EXPECT_EQ(r.captured->body, peers->page);
            EXPECT_EQ(header(r, "x-proto"), c.proto);
            EXPECT_GT(r.bytes_received, peers->page.size());
            EXPECT_GT(r.bytes_sent, 0u);
            EXPECT_TRUE(r.time_to_first_byte && r.download_time);
        }
        EXPECT_EQ(pool.opened_connections(), 1u);
    }
}

TEST_F(LoadPoolH2, ServerWithoutH2IsRefusedWhenH2IsRequired) {
    auto pool_made = pool_tls_connector(rt.blocking(), options(V::http2)).value();
    LoadPool& pool = *pool_made;
    for (int i = 0; i < 2; ++i) {
        auto r = run_task(rt, pool.send(get(at(peers->no_alpn, "/"))));
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->message, "Server did not agree to HTTP/2 (ALPN)");
        EXPECT_EQ(r.error->kind, http::ErrorKind::protocol);
    }
    EXPECT_EQ(pool.opened_connections(), 2u);  // each attempt made its connection
}

TEST_F(LoadPoolH2, ConcurrentRequestsFillAConnectionUpToOneHundredBeforeOpeningAnother) {
    // Every request is held by the upstream until all of them arrived: they run at once.
    peers->gate.reset(101);
    auto pool_made = pool_tls_connector(rt.blocking(), options()).value();
    LoadPool& pool = *pool_made;
    const auto out = send_together(pool, 101, at(peers->h2, "/gate"));
    for (const auto& r : out) {
        ASSERT_TRUE(r.ok) << r.error->message;
        EXPECT_EQ(r.status, 200);
    }
    EXPECT_EQ(pool.opened_connections(), 2u);
    // The slots are free again: one more request reuses a connection.
    peers->gate.reset(1);
    auto after = run_task(rt, pool.send(get(at(peers->h2, "/gate"))));
    ASSERT_TRUE(after.ok) << after.error->message;
    EXPECT_FALSE(after.new_connection);
    EXPECT_EQ(pool.opened_connections(), 2u);
}

// A server that lets 10 streams run at once says so only in its settings, which may come after
// the first requests went out on the 100 streams the client assumes: nginx refuses the streams
// past its limit unprocessed, and each is given back and sent once more on a new connection. A
// request fails only when that second attempt is refused too, with the refusal.
TEST_F(LoadPoolH2, AServersLowerStreamLimitRefusesTheStreamsPastIt) {
    auto pool_made = pool_tls_connector(rt.blocking(), options()).value();
    LoadPool& pool = *pool_made;
    const auto out = send_together(pool, 60, at(peers->h2_limited, "/page.txt"));
    const auto refused = http::detail::exchange_error(http::detail::http2_stream_error(7));  // REFUSED_STREAM
    int answered = 0;
    for (const auto& r : out) {
        if (!r.ok) {
            EXPECT_EQ(*r.error, refused);
            continue;
        }
        EXPECT_EQ(r.status, 200);
        ++answered;
    }
    EXPECT_GE(answered, 10);
    // A refused request that failed was refused on a second connection.
    if (answered < 60) EXPECT_GE(pool.opened_connections(), 2u);
}

TEST_F(LoadPoolH2, GoawayMovesLaterRequestsToANewConnection) {
    // nginx answers 5 requests on a connection, then says GOAWAY: the connection takes no more
    // requests, and a request caught by it is given back unsent and goes out on a new one.
    auto pool_made = pool_tls_connector(rt.blocking(), options()).value();
    LoadPool& pool = *pool_made;
    for (int i = 0; i < 12; ++i) {
        auto r = run_task(rt, pool.send(get(at(peers->h2_goaway, "/page.txt"))));
        ASSERT_TRUE(r.ok) << i << ": " << r.error->message;
        EXPECT_EQ(r.new_connection, i % 5 == 0) << i;
    }
    EXPECT_EQ(pool.opened_connections(), 3u);
}

TEST_F(LoadPoolH2, WithoutKeepAliveEachRequestHasItsOwnConnection) {
    auto o = options();
    o.keep_alive = false;
    auto pool_made = pool_tls_connector(rt.blocking(), o).value();
    LoadPool& pool = *pool_made;
    for (const auto& r : send_together(pool, 5, at(peers->h2, "/page.txt"))) {
        ASSERT_TRUE(r.ok) << r.error->message;
        EXPECT_TRUE(r.new_connection);
        EXPECT_TRUE(r.connect_time);
    }
    EXPECT_EQ(pool.opened_connections(), 5u);
}

TEST_F(LoadPoolH2, BodiesBeyondTheFlowControlWindowGoBothWays) {
    // nghttpd echoes what is uploaded: 200 kB each way, past the 64 kB initial windows.
    std::string sent(200000, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
    auto pool_made = pool_tls_connector(rt.blocking(), options(V::http2)).value();
    LoadPool& pool = *pool_made;
    for (const auto& r : send_together(pool, 3, at(peers->h2c, "/upload", false), "POST", sent)) {
        ASSERT_TRUE(r.ok) << r.error->message;
        ASSERT_TRUE(r.captured);
        EXPECT_TRUE(r.captured->body == sent);
        EXPECT_GT(r.bytes_sent, sent.size());
        EXPECT_GT(r.bytes_received, sent.size());
    }
    EXPECT_EQ(pool.opened_connections(), 1u);
}

TEST_F(LoadPoolH2, PriorKnowledgeCarriesConcurrentRequests) {
    auto pool_made = pool_tls_connector(rt.blocking(), options(V::http2)).value();
    LoadPool& pool = *pool_made;
    for (const auto& r : send_together(pool, 40, at(peers->h2c, "/page.txt", false))) {
        ASSERT_TRUE(r.ok) << r.error->message;
        EXPECT_EQ(r.bytes_received - peers->page.size() > 0, true);
    }
    EXPECT_EQ(pool.opened_connections(), 1u);
}

TEST_F(LoadPoolH2, ProxiedOriginsAreForwardedOrTunnelled) {
    // Loopback names never go through a proxy: the targets are 127.0.0.1 written as IPv6.
    const auto tinyproxy = need_program("tinyproxy");
    if (tinyproxy.empty()) return;
    const auto proxy_port = free_port();
    const auto conf = peers->dir / "tinyproxy.conf";
    std::ofstream(conf) << fmt::format("Port {}\nListen 127.0.0.1\nTimeout 10\nMaxClients 20\nAllow 127.0.0.1\n",
                                       proxy_port);
    Child proxy({tinyproxy, "-d", "-c", conf.string()}, peers->dir / "tinyproxy.out");
    ASSERT_TRUE(wait_for_port(proxy_port));
    struct Case {
        const char* name;
        std::string url;
        V version;
        std::string proto;          // what nginx saw
        bool via;                   // forwarded: the proxy names itself in the answer
        std::uint64_t connections;  // tinyproxy closes a forwarding connection after each answer
    };
    auto mapped = [](std::uint16_t port, bool https) {
        return fmt::format("{}://[::ffff:127.0.0.1]:{}/page.txt", https ? "https" : "http", port);
    };
    const Case cases[] = {
        {"plain, forwarded", mapped(peers->plain, false), V::auto_, "HTTP/1.1", true, 2},
        {"TLS with h2, tunnelled", mapped(peers->h2, true), V::auto_, "HTTP/2.0", false, 1},
        {"prior knowledge, tunnelled", mapped(peers->h2c, false), V::http2, "", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool proxy_up : {true, false}) {
            auto o = options(c.version);
            o.tls_files.verify_tls = false;  // the certificate names 127.0.0.1, not its IPv6 form
            o.proxy = *http::ProxyConfig::from_settings(
                workspace::ManualProxy{fmt::format("http://127.0.0.1:{}", proxy_up ? proxy_port : free_port()), ""});
            auto pool_made = pool_tls_connector(rt.blocking(), o).value();
            LoadPool& pool = *pool_made;
            for (int i = 0; i < 2; ++i) {
                auto r = run_task(rt, pool.send(get(c.url, true)));
                if (!proxy_up) {
                    EXPECT_FALSE(r.ok);
                    continue;
                }
                ASSERT_TRUE(r.ok) << r.error->message;
                EXPECT_EQ(r.captured->body, peers->page);
                EXPECT_EQ(header(r, "x-proto"), c.proto);
                EXPECT_EQ(header(r, "via").find("tinyproxy") != std::string::npos, c.via);
            }
            if (proxy_up) EXPECT_EQ(pool.opened_connections(), c.connections);
        }
    }
}

// ---- small peers -------------------------------------------------------------------------------

// Accepts connections on 127.0.0.1 and hands each to `serve` on its own thread.
class RawServer {
public:
    using Serve = std::function<void(asio::ip::tcp::socket&)>;
    explicit RawServer(Serve serve)
        : serve_(std::move(serve)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] {
            for (;;) {
                auto s = std::make_shared<asio::ip::tcp::socket>(io_);
                boost::system::error_code ec;
                acceptor_.accept(*s, ec);
                if (ec || stopping_) return;
                ++accepted_;
                std::lock_guard lock(mu_);
                sockets_.push_back(s);
                conns_.emplace_back([this, s] { serve_(*s); });
            }
        });
    }
    ~RawServer() {
        stopping_ = true;
        {
            asio::io_context io;
            asio::ip::tcp::socket s(io);
            boost::system::error_code ec;
            s.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
        }
        thread_.join();
        std::lock_guard lock(mu_);
        for (auto& s : sockets_) ::shutdown(s->native_handle(), SHUT_RDWR);
        for (auto& t : conns_) t.join();
    }
    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    Serve serve_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::shared_ptr<asio::ip::tcp::socket>> sockets_;
    std::vector<std::thread> conns_;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopping_{false};
};

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
    std::string f;
    const auto n = payload.size();
    f += static_cast<char>(n >> 16), f += static_cast<char>(n >> 8), f += static_cast<char>(n);
    f += static_cast<char>(type), f += static_cast<char>(flags);
    for (int shift : {24, 16, 8, 0}) f += static_cast<char>(stream >> shift);
    f += payload;
    return f;
}

// Reads frames after the client preface until a HEADERS frame has come; the payload of the
// client's first SETTINGS frame goes to `settings` when given.
bool read_until_headers(asio::ip::tcp::socket& s, std::string* settings = nullptr) {
    std::string buf;
    std::size_t at = 24;
    for (;;) {
        while (buf.size() >= at + 9) {
            const auto len = (std::size_t(std::uint8_t(buf[at])) << 16) |
                             (std::size_t(std::uint8_t(buf[at + 1])) << 8) | std::uint8_t(buf[at + 2]);
            if (buf.size() < at + 9 + len) break;
            if (buf[at + 3] == 1) return true;
            if (settings && buf[at + 3] == 4 && buf[at + 4] == 0) {
                *settings = buf.substr(at + 9, len);
                settings = nullptr;
            }
            at += 9 + len;
        }
        char tmp[4096];
        boost::system::error_code ec;
        const auto n = s.read_some(asio::buffer(tmp), ec);
        if (ec) return false;
        buf.append(tmp, n);
    }
}

TEST(LoadPoolH2Peers, ConnectionBrokenInTheMiddleOfABodyFailsTheRequestAndKeepsWhatWasMeasured) {
    // Prior knowledge: settings, a head announcing 1000 bytes, 100 of them, then the end.
    RawServer server([](asio::ip::tcp::socket& s) {
        boost::system::error_code ec;
        asio::write(s, asio::buffer(frame(4, 0, 0, "")), ec);
        if (!read_until_headers(s)) return;
        const std::string head = std::string("\x88\x0f\x0d\x04", 4) + "1000";  // :status 200, content-length
        asio::write(s, asio::buffer(frame(1, 4, 1, head) + frame(0, 0, 1, std::string(100, 'x'))), ec);
        s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    });
    core::Runtime rt{2, 2};
    LoadPoolOptions o;
    o.http_version = V::http2;
    auto pool_made = pool_tls_connector(rt.blocking(), o).value();
    LoadPool& pool = *pool_made;
    auto r = run_task(rt, pool.send(TargetRequest{
                              "GET", fmt::format("http://127.0.0.1:{}/", server.port()), {}, nullptr, true, 100}));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->kind, http::ErrorKind::io);
    EXPECT_EQ(r.status, 0);  // the head came, the request failed
    EXPECT_TRUE(r.time_to_first_byte);
    EXPECT_FALSE(r.download_time);
    EXPECT_GE(r.bytes_received, 100u + response_head_size("OK", {{"content-length", "1000"}}));
    EXPECT_FALSE(r.captured);

    // The broken connection is not used again.
    auto again = run_task(
        rt, pool.send(TargetRequest{"GET", fmt::format("http://127.0.0.1:{}/", server.port()), {}, nullptr, false, 0}));
    EXPECT_FALSE(again.ok);
    EXPECT_TRUE(again.new_connection);
    EXPECT_EQ(server.accepted(), 2);
}

TEST(LoadPoolH2Peers, RequestsWaitingForOneConnectAllGetItsFailure) {
    // A TLS port that accepts, waits a little and hangs up: the handshake fails after the other
    // requests have queued behind the first.
    RawServer server([](asio::ip::tcp::socket& s) {
        char tmp[4096];
        boost::system::error_code ec;
        s.read_some(asio::buffer(tmp), ec);
        std::this_thread::sleep_for(300ms);
        s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    });
    core::Runtime rt{4, 2};
    for (auto version : {V::auto_, V::http2}) {
        SCOPED_TRACE(static_cast<int>(version));
        const int before = server.accepted();
        LoadPoolOptions o;
        o.http_version = version;
        auto pool_made = pool_tls_connector(rt.blocking(), o).value();
        LoadPool& pool = *pool_made;
        const auto url = fmt::format("https://127.0.0.1:{}/", server.port());
        std::vector<std::future<LoadResponse>> futures;
        for (int i = 0; i < 20; ++i)
            futures.push_back(asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                                             pool.send(TargetRequest{"GET", url, {}, nullptr, false, 0}),
                                             asio::use_future));
        std::optional<http::EngineError> first;
        for (auto& f : futures) {
            auto r = f.get();
            ASSERT_FALSE(r.ok);
            if (!first) first = *r.error;
            EXPECT_EQ(*r.error, *first);
        }
        EXPECT_EQ(first->kind, http::ErrorKind::tls);
        EXPECT_EQ(server.accepted() - before, 1);
        EXPECT_EQ(pool.opened_connections(), 0u);

        // A request that starts after the failure tries again.
        auto later = run_task(rt, pool.send(TargetRequest{"GET", url, {}, nullptr, false, 0}));
        EXPECT_FALSE(later.ok);
        EXPECT_EQ(server.accepted() - before, 2);
    }
}

TEST(LoadPoolH2Peers, RequestTimeOutAbandonsTheWaitWherever) {
    // A listener that reads and never answers.
    RawServer silent([](asio::ip::tcp::socket& s) {
        char tmp[4096];
        boost::system::error_code ec;
        while (!ec) s.read_some(asio::buffer(tmp), ec);
    });
    core::Runtime rt{4, 2};
    for (auto version : {V::auto_, V::http2}) {
        SCOPED_TRACE(static_cast<int>(version));
        LoadPoolOptions o;
        o.http_version = version;
        o.request_timeout = 300ms;
        auto pool_made = pool_tls_connector(rt.blocking(), o).value();
        LoadPool& pool = *pool_made;
        const auto url = fmt::format("http://127.0.0.1:{}/", silent.port());
        // Several at once: with HTTP/2 all but one wait for the connect lock the first one holds.
        std::vector<std::future<LoadResponse>> futures;
        int opened = 0;
        for (int i = 0; i < 5; ++i)
            futures.push_back(asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                                             pool.send(TargetRequest{"GET", url, {}, nullptr, false, 0}),
                                             asio::use_future));
        for (auto& f : futures) {
            auto r = f.get();
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.error->message, "Request timed out after 300ms");
            EXPECT_EQ(r.error->kind, http::ErrorKind::timeout);
            EXPECT_EQ(r.status, 0);
            EXPECT_GE(r.total, 300ms);
            if (r.new_connection) ++opened;
        }
        // Each HTTP/1.1 request opens its own connection. HTTP/2 with prior knowledge is set up
        // once the preface is written: the first request waits for its answer on a connection of
        // its own, not for the server's settings, and the others share it.
        EXPECT_EQ(opened, version == V::http2 ? 1 : 5);
    }
}

// With prior knowledge the first request follows the preface at once: a server that reads and
// never sends its settings still sees the request's HEADERS frame.
TEST(LoadPoolH2Peers, TheFirstRequestGoesOutWithoutWaitingForTheServersSettings) {
    std::atomic<bool> saw_headers{false};
    RawServer mute([&](asio::ip::tcp::socket& s) {
        std::string in;
        char tmp[4096];
        boost::system::error_code ec;
        std::size_t pos = 24;  // past the client preface
        while (!ec && !saw_headers) {
            in.append(tmp, s.read_some(asio::buffer(tmp), ec));
            while (in.size() >= pos + 9) {
                const std::size_t length =
                    (std::uint8_t(in[pos]) << 16) | (std::uint8_t(in[pos + 1]) << 8) | std::uint8_t(in[pos + 2]);
                if (in[pos + 3] == 0x1) saw_headers = true;
                pos += 9 + length;
            }
        }
        // The request then ends with the connection. A shutdown, not a close: the server's
        // destructor still reads this socket's descriptor from its own thread.
        s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    });
    core::Runtime rt{2, 1};
    LoadPoolOptions o;
    o.http_version = V::http2;
    o.request_timeout = 10s;  // only a hang reaches it
    auto pool_made = pool_tls_connector(rt.blocking(), o).value();
    LoadPool& pool = *pool_made;
    auto r = run_task(
        rt, pool.send(TargetRequest{"GET", fmt::format("http://127.0.0.1:{}/", mute.port()), {}, nullptr, false, 0}));
    EXPECT_TRUE(saw_headers);
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error->kind, http::ErrorKind::timeout) << r.error->message;
}

// An integer of HPACK with an `n`-bit prefix, the bits above it from `flags`.
std::string hpack_int(std::size_t v, int n, std::uint8_t flags) {
    const std::size_t max = (std::size_t{1} << n) - 1;
    if (v < max) return std::string(1, static_cast<char>(flags | v));
    std::string out(1, static_cast<char>(flags | max));
    for (v -= max; v >= 128; v >>= 7) out.push_back(static_cast<char>(0x80 | (v & 0x7f)));
    out.push_back(static_cast<char>(v));
    return out;
}

// The pool's connections open as the HTTP client's do: SETTINGS without server push and with the
// header list size this side accepts, 409,600 bytes; and the trailers of a response, which the
// pool does not keep, are held to it, counted as decoded: a 4,000-byte entry of the dynamic
// table, `references` to it and a literal field that makes up the size named. A response whose
// trailers pass it fails naming the bound.
TEST(LoadPoolH2Peers, SettingsAndTrailersAreTheHttpClients) {
    constexpr std::size_t limit = 409600;
    const std::string entry = std::string("\x40\x05x-big", 7) + hpack_int(4000, 7, 0) + std::string(4000, 'v');
    const std::size_t field = 5 + 4000 + 32, fill_name = 6 + 32;
    struct Case {
        std::string_view name;
        std::size_t references;
        std::size_t size;  // of the whole list
        bool refused;
    };
    const Case cases[] = {
        {"the size", 100, limit, false},
        {"one byte past it", 100, limit + 1, true},
        {"megabytes", 12000, 12001 * field + fill_name, true},
    };
    core::Runtime rt{2, 2};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t fill = c.size - (c.references + 1) * field - fill_name;
        const std::string trailers = entry + std::string(c.references, '\xbe') + std::string("\x00\x06x-fill", 8) +
                                     hpack_int(fill, 7, 0) + std::string(fill, 'f');
        ASSERT_LE(trailers.size(), 16384u);
        std::mutex mu;
        std::string settings;
        RawServer server([&](asio::ip::tcp::socket& s) {
            std::string seen;
            if (!read_until_headers(s, &seen)) return;
            {
                std::lock_guard lock(mu);
                settings = seen;
            }
            // Its settings and the acknowledgement of the client's; the head (:status 200), a
            // piece of body, then the trailers, which end the stream.
            const auto out = frame(4, 0, 0, "") + frame(4, 1, 0, "") + frame(1, 4, 1, "\x88") + frame(0, 0, 1, "body") +
                             frame(1, 4 | 1, 1, trailers);
            boost::system::error_code ec;
            asio::write(s, asio::buffer(out), ec);
            char tmp[4096];
            while (!ec) s.read_some(asio::buffer(tmp), ec);
        });
        LoadPoolOptions o;
        o.http_version = V::http2;
        o.request_timeout = 30s;  // only a hang reaches it
        auto pool_made = pool_tls_connector(rt.blocking(), o).value();
        LoadPool& pool = *pool_made;
        auto r = run_task(rt, pool.send(TargetRequest{
                                  "GET", fmt::format("http://127.0.0.1:{}/", server.port()), {}, nullptr, true, 100}));
        {
            std::lock_guard lock(mu);
            // ENABLE_PUSH 0, MAX_HEADER_LIST_SIZE 409600.
            EXPECT_EQ(settings, std::string("\x00\x02\x00\x00\x00\x00\x00\x06\x00\x06\x40\x00", 12));
        }
        if (!c.refused) {
            ASSERT_TRUE(r.ok) << r.error->message;
            ASSERT_TRUE(r.captured);
            EXPECT_EQ(r.captured->body, "body");
        } else {
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(*r.error,
                      (http::EngineError{"http2 error: response trailers are too large (the limit is 409600 bytes)",
                                         http::ErrorKind::io}));
        }
    }
}

TEST(LoadPoolOrigins, AllowedSetAndDistinctHosts) {
    core::Runtime rt{1, 1};
    auto pool_made = pool_tls_connector(rt.blocking(), LoadPoolOptions{}).value();
    LoadPool& pool = *pool_made;
    EXPECT_TRUE(pool.allows("http://anything/", {}));  // nothing added: everything allowed
    pool.add_origin("http://API.example:8080/a", {{"Host", "Front.Example"}});
    pool.add_origin("not a url", {});
    struct Case {
        std::string url;
        http::Headers headers;
        bool allowed;
    };
    const Case cases[] = {
        {"http://api.example:8080/other?q=1", {{"host", "front.example"}}, true},
        {"http://api.example:8080/", {}, false},  // the Host headers are part of the origin
        {"https://api.example:8080/", {{"Host", "front.example"}}, false},
        {"http://api.example/", {{"Host", "front.example"}}, false},
        {"::", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(pool.allows(c.url, c.headers), c.allowed) << c.url;

    std::vector<std::string> hosts;
    for (auto url : {"http://One.example/", "https://one.example:8443/x", "http://ONE.example:81/", "http://[::1]:9/",
                     "bad url", "http://one.example/"})
        LoadPool::distinct_origins(hosts, url, {});
    EXPECT_EQ(hosts, (std::vector<std::string>{"one.example", "::1"}));
}

// A target's request is prepared once for its origin: a URL that does not parse and a request no
// needed form can be built for are refused before anything is sent.
TEST(LoadPoolOrigins, PreparingARequestRefusesWhatCannotBeSent) {
    core::Runtime rt{1, 1};
    auto pool_made = pool_tls_connector(rt.blocking(), LoadPoolOptions{}).value();
    struct Case {
        TargetRequest target;
        std::string refusal;  // empty: prepared
    };
    const Case cases[] = {
        {{"GET", "http://127.0.0.1:9/", {}, nullptr, false, 0}, ""},
        {{"GET", "http://[::1/bad", {}, nullptr, false, 0}, "Invalid URL"},
        {{"GET", "http://127.0.0.1:9/", {{"Bad Name", "x"}}, nullptr, false, 0}, "Invalid header name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.url);
        auto prepared = prepare_load_request(*pool_made, c.target);
        if (c.refusal.empty()) {
            EXPECT_TRUE(prepared) << prepared.error().message;
            continue;
        }
        ASSERT_FALSE(prepared);
        EXPECT_TRUE(prepared.error().message.starts_with(c.refusal)) << prepared.error().message;
        EXPECT_EQ(prepared.error().kind, http::ErrorKind::invalid_request);
    }
    EXPECT_EQ(pool_made->opened_connections(), 0u);
}

// The pool of a run's loop is made only when it can work: HTTP/3 is refused, and a TLS file that
// cannot be used is named before any request goes out; without TLS files nothing is read.
TEST(LoadPoolOrigins, APoolIsMadeOnlyWhenItCanWork) {
    core::Runtime rt{1, 1};
    const auto dir = temp_dir("pool-connector");
    const auto missing = (dir / "none.pem").string();
    struct Case {
        std::string_view name;
        V version;
        std::optional<std::string> ca;
        std::string refusal;  // its start; empty: a pool is made
    };
    const Case cases[] = {
        {"HTTP/3", V::http3, std::nullopt, "HTTP/3 isn't supported for load tests yet"},
        {"a CA file that is not there", V::auto_, missing, "Could not read CA certificate file '" + missing + "'"},
        {"HTTP/2 without TLS files", V::http2, std::nullopt, ""},
        {"HTTP/1.1 without TLS files", V::http1, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadPoolOptions o;
        o.http_version = c.version;
        o.tls_files.ca_cert_path = c.ca;
        auto pool = pool_tls_connector(rt.blocking(), o);
        if (c.refusal.empty()) {
            ASSERT_TRUE(pool) << pool.error().message;
            EXPECT_EQ((*pool)->opened_connections(), 0u);
            continue;
        }
        ASSERT_FALSE(pool);
        EXPECT_TRUE(pool.error().message.starts_with(c.refusal)) << pool.error().message;
        EXPECT_EQ(pool.error().kind, http::ErrorKind::invalid_request);
    }
    fs::remove_all(dir);
}

// Every pool reads its TLS files into a cache of its own: a CA file made unusable after one pool
// was made (its modification time put back, so only a fresh read can tell) is refused for the
// next pool, while the first keeps the configuration it built.
TEST(LoadPoolOrigins, EachPoolReadsTheTlsFilesItself) {
    core::Runtime rt{1, 1};
    const auto dir = temp_dir("pool-own-cache");
    const auto cert = make_cert(dir, "ca", "127.0.0.1", "IP:127.0.0.1");
    LoadPoolOptions o;
    o.tls_files.ca_cert_path = cert.cert.string();
    auto first = pool_tls_connector(rt.blocking(), o);
    ASSERT_TRUE(first) << first.error().message;

    const auto when = fs::last_write_time(cert.cert);
    {
        std::ofstream out(cert.cert, std::ios::trunc);
        out << "not a certificate\n";
    }
    fs::last_write_time(cert.cert, when);
    auto second = pool_tls_connector(rt.blocking(), o);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message,
              "No certificates found in CA certificate file '" + cert.cert.string() + "' (expected PEM)");
    EXPECT_EQ(second.error().kind, http::ErrorKind::invalid_request);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrel::engine::pool
