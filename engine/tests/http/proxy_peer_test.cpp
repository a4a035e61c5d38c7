// Requests through HTTP proxies: a scripted proxy for the exact CONNECT bytes and answers, and
// tinyproxy for forwarding, tunnels, refusals and Basic credentials. Loopback targets never go
// through a proxy, so the tests name 127.0.0.1 in its IPv4-mapped IPv6 form.
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "engine/http/send.hpp"
#include "engine/http/transport.hpp"
#include "engine/tests/http/test_peers.hpp"

namespace tavrel::engine::http {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Reply = testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::ok_response;
using testsupport::RecordingHttp;

class Proxies : public ::testing::Test {
protected:
    core::Runtime rt{2, 2};
    TlsConfigCache cache;
    fs::path dir = temp_dir("proxy");

    ~Proxies() override { fs::remove_all(dir); }

    // tinyproxy on a free port with extra configuration lines.
    Child start_tinyproxy(std::uint16_t port, std::string_view extra) {
        const auto exe = need_program("tinyproxy");
        const auto conf = dir / fmt::format("tp{}.conf", port);
        std::ofstream(conf) << fmt::format(
            "Port {}\nListen 127.0.0.1\nTimeout 10\nMaxClients 20\nAllow 127.0.0.1\n"
            "DisableViaHeader Yes\n{}\n",
            port, extra);
        if (exe.empty()) return {};
        Child c({exe, "-d", "-c", conf.string()}, dir / fmt::format("tp{}.log", port));
        EXPECT_TRUE(wait_for_port(port));
        return c;
    }

    Result<ConnectedTransport> connect(ConnectTarget t) { return run_task(rt, connect_transport(std::move(t), cache)); }

    Result<HttpResponse> get(std::string url, ClientOptions o) {
        EngineRequest r{"GET", std::move(url), {}, nullptr, {}};
        return run_task(rt, http_send(std::move(r), cache, rt.blocking(), std::move(o), nullptr));
    }
};

TEST_F(Proxies, ConnectRequestAndAnswersFromAScriptedProxy) {
    struct Case {
        std::string_view name;
        std::string answer;
        std::string_view error;  // empty: the tunnel opens
    };
    // An answer head of n bytes with its blank line.
    auto head_of = [](std::size_t n) {
        std::string h = "HTTP/1.1 200 OK\r\nX-Pad: ";
        h += std::string(n - h.size() - 4, 'p');
        return h + "\r\n\r\n";
    };
    const Case cases[] = {
        {"largest head", head_of(16385), ""},
        {"head a byte too large", head_of(16386), "Proxy response header too large"},
        {"HTTP/1.0 200", "HTTP/1.0 200 Connection established\r\n\r\n", ""},
        {"code alone", "HTTP/1.1 200\r\n\r\n", ""},
        {"299", "HTTP/1.1 299 Fine\r\n\r\n", ""},
        {"199", "HTTP/1.1 199 Soon\r\n\r\n", "Proxy refused tunnel to [::1]:443: HTTP/1.1 199 Soon"},
        {"300", "HTTP/1.1 300 Choices\r\n\r\n", "Proxy refused tunnel to [::1]:443: HTTP/1.1 300 Choices"},
        {"four digits", "HTTP/1.1 2000 OK\r\n\r\n", "Proxy refused tunnel to [::1]:443: HTTP/1.1 2000 OK"},
        {"20x", "HTTP/1.1 20x OK\r\n\r\n", "Proxy refused tunnel to [::1]:443: HTTP/1.1 20x OK"},
        // Tokens are split at any run of Unicode white space, and the code may have leading zeros.
        {"leading blank", " HTTP/1.1 200 OK\r\n\r\n", ""},
        {"form feed", "HTTP/1.1\f200\r\n\r\n", ""},
        {"no-break space", "HTTP/1.1\u00a0 200\r\n\r\n", ""},
        {"leading zeros", "HTTP/1.1 000200 OK\r\n\r\n", ""},
        {"plus sign", "HTTP/1.1 +200 OK\r\n\r\n", ""},
        {"largest number", "HTTP/1.1 65535\r\n\r\n", "Proxy refused tunnel to [::1]:443: HTTP/1.1 65535"},
        {"too large", "HTTP/1.1 65536\r\n\r\n", "Proxy refused tunnel to [::1]:443: HTTP/1.1 65536"},
        {"sign alone", "HTTP/1.1 + 200\r\n\r\n", "Proxy refused tunnel to [::1]:443: HTTP/1.1 + 200"},
        {"no code", "HTTP/1.1\r\n\r\n", "Proxy refused tunnel to [::1]:443: HTTP/1.1"},
        {"407", "HTTP/1.1 407 Auth\r\n\r\n",
         "Proxy requires authentication (407). Add credentials to the proxy URL in Settings (only Basic auth is "
         "supported)."},
        {"closed", "", "Proxy closed the connection during CONNECT"},
        // The blank line alone is a whole head, with an empty status line.
        {"blank line alone", "\r\n\r\n", "Proxy refused tunnel to [::1]:443: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHttp proxy([&](const HttpRequest&) { return Reply{c.answer, false}; });
        ConnectTarget t;
        t.host = "[::1]";
        t.port = 443;
        t.proxy = ProxyUrl{"127.0.0.1", "user", std::nullopt, proxy.port()};
        t.force_tunnel = true;
        auto r = connect(t);
        ASSERT_EQ(proxy.requests().size(), 1u);
        EXPECT_EQ(proxy.requests()[0].raw,
                  fmt::format("CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\nProxy-Authorization: "
                              "{}\r\n\r\n",
                              basic_auth_value("user", "")));
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_FALSE(r->via_proxy);
            EXPECT_EQ(r->remote_ip, "127.0.0.1");
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (EngineError{std::string(c.error), ErrorKind::proxy}));
    }
    EXPECT_EQ(proxy_connect_request({"p", std::nullopt, std::string("pw"), 80}, "example.com", 443),
              "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n");
}

TEST_F(Proxies, UnreachableProxiesAreNamed) {
    const auto port = free_port();
    ConnectTarget t;
    t.host = "example.com";
    t.port = 80;
    t.proxy = ProxyUrl{"127.0.0.1", std::nullopt, std::nullopt, port};
    auto r = connect(t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (EngineError{fmt::format("Could not connect to proxy 127.0.0.1:{0}: Could not connect to "
                                                  "127.0.0.1:{0}: connection refused (is the server running?)",
                                                  port),
                                      ErrorKind::proxy}));
    // A 64-octet label is longer than DNS allows: the lookup fails here without asking a name server.
    t.proxy->host = std::string(64, 'p') + ".invalid";
    r = connect(t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::proxy);
    EXPECT_TRUE(r.error().message.starts_with("Proxy Could not resolve host '" + t.proxy->host + "': "))
        << r.error().message;
}

TEST_F(Proxies, TinyproxyForwardsAndTunnels) {
    const auto port = free_port();
    auto tinyproxy = start_tinyproxy(port, "");
    RecordingHttp origin([](const HttpRequest&) { return Reply{ok_response("via proxy"), true}; });

    ClientOptions o;
    o.timeout = 20s;
    o.proxy.http = ProxyUrl{"127.0.0.1", std::nullopt, std::nullopt, port};
    o.proxy.https = o.proxy.http;
    o.http_version = workspace::HttpVersionPref::http2;
    auto r = get(fmt::format("http://[::ffff:127.0.0.1]:{}/fwd", origin.port()), o);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "via proxy");
    EXPECT_EQ(r->head.connection.protocol, "HTTP/1.1");
    EXPECT_EQ(r->head.connection.proxy, fmt::format("127.0.0.1:{}", port));
    EXPECT_FALSE(r->head.connection.note) << "HTTP/1.1 through the forwarding proxy, without a message";
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_TRUE(origin.requests()[0].raw.starts_with("GET /fwd HTTP/1.")) << origin.requests()[0].raw;

    // TLS through a CONNECT tunnel to a real TLS server.
    const auto cert = make_cert(dir, "s", "localhost", "DNS:localhost");
    const auto tls_port = free_port();
    Child server({need_program("openssl"), "s_server", "-quiet", "-www", "-accept", std::to_string(tls_port), "-cert",
                  cert.cert.string(), "-key", cert.key.string()},
                 dir / "s_server.log");
    ASSERT_TRUE(wait_for_port(tls_port));
    o.http_version = workspace::HttpVersionPref::auto_;
    o.tls_files.verify_tls = false;
    r = get(fmt::format("https://[::ffff:127.0.0.1]:{}/", tls_port), o);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, 200);
    EXPECT_TRUE(r->head.tls);
    EXPECT_EQ(r->head.connection.remote_ip, "127.0.0.1");
    EXPECT_GT(r->timing.tls_ms, 0);
}

TEST_F(Proxies, TinyproxyRefusalsAndCredentials) {
    const auto port = free_port();
    auto tinyproxy = start_tinyproxy(port, "BasicAuth user secret\nConnectPort 443");
    ClientOptions o;
    o.timeout = 20s;
    o.proxy.https = ProxyUrl{"127.0.0.1", std::nullopt, std::nullopt, port};
    const auto target = fmt::format("https://[::ffff:127.0.0.1]:{}/", free_port());
    auto r = get(target, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::proxy);
    EXPECT_TRUE(r.error().message.starts_with("Proxy requires authentication (407).")) << r.error().message;

    o.proxy.https->username = "user";
    o.proxy.https->password = "secret";
    r = get(target, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::proxy);
    EXPECT_TRUE(r.error().message.starts_with("Proxy refused tunnel to [::ffff:7f00:1]:")) << r.error().message;
}

}  // namespace
}  // namespace tavrel::engine::http
