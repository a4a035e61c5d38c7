// The fallback proxy in front of nginx: loop guard, hop-by-hop headers, redirects and gzip
// relayed unchanged, and a backend that cannot be reached.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include "core/expected.hpp"
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/text/case.hpp"
#include "engine/http/tls.hpp"
#include "servers/mock/handler.hpp"
#include "servers/tests/mock_peer.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::servers {
namespace {

using testing::MockPeer;
using testing::route;
using testing::run;

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (testsupport::find_program("nginx").empty()) GTEST_SKIP() << "nginx is not installed";
        port_ = testsupport::free_port();
        testsupport::write_nginx_conf(dir_.path, fmt::format(R"(
  server {{
    listen 127.0.0.1:{};
    gzip on; gzip_min_length 1; gzip_types text/plain;
    location = /redir {{ return 302 /elsewhere; }}
    location = /echo {{ default_type text/plain; return 200 "fwd=$http_x_tavrel_forwarded custom=$http_x_custom ka=$http_keep_alive q=$args"; }}
    location = /agent {{ default_type text/plain; return 200 "ua=$http_user_agent accept=$http_accept"; }}
    location = /big {{ default_type text/plain; return 200 "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"; }}
    location = /hops {{ default_type text/plain; add_header Trailer t; add_header Trailers t; add_header Upgrade u;
      add_header Keep-Alive timeout=5; add_header Proxy-Connection p; add_header Proxy-Authenticate Basic;
      add_header Proxy-Authorization z; add_header TE e; add_header Proxy-Authentication-Info i; add_header Trailered k;
      return 200 "te=$http_te trailer=$http_trailer trailers=$http_trailers upgrade=$http_upgrade pc=$http_proxy_connection pa=$http_proxy_authorization pai=$http_proxy_authentication_info conn=$http_connection"; }}
    location = /status999 {{ return 999 "odd"; }}
    location = /status599 {{ return 599 "x"; }}
  }})",
                                                             port_));
        nginx_ = testsupport::start_nginx(dir_.path);
        ASSERT_TRUE(testsupport::wait_for_port(port_));
    }

    ServerDeps deps() {
        ServerDeps d;
        d.client = mock::HttpClient{&cache_, nullptr, {}, {}};
        return d;
    }
    // The forwarding client's work runs on the peer's own pool.
    ServerDeps deps(MockPeer& peer) {
        auto d = deps();
        d.client->blocking = &peer.runtime().blocking();
        return d;
    }
    // A mock whose requests no route takes go to `url` (this test's nginx unless given).
    workspace::Server proxying(std::vector<workspace::MockRoute> routes = {}, std::optional<std::string> url = {}) {
        auto def = testing::http_mock(std::move(routes));
        def.http.fallback = workspace::MockFallback::proxy;
        def.http.proxy_url = url ? *url : fmt::format("http://127.0.0.1:{}", port_);
        return def;
    }

    testsupport::TempDir dir_{"tavrel-servers-proxy"};
    testsupport::Child nginx_;
    std::uint16_t port_ = 0;
    engine::http::TlsConfigCache cache_;
};

// Each header of one hop stays behind in both directions; the end-to-end ones go along.
TEST(ProxyHeaders, EachHopByHopHeaderStaysBehind) {
    for (std::string_view name : {"te", "trailer", "trailers", "upgrade", "connection", "keep-alive",
                                  "proxy-connection", "transfer-encoding", "proxy-authenticate", "proxy-authorization"})
        EXPECT_TRUE(mock::is_hop_by_hop_header(name)) << name;
    for (std::string_view name : {"authorization", "www-authenticate", "content-type", "x-custom", "tes", "proxy"})
        EXPECT_FALSE(mock::is_hop_by_hop_header(name)) << name;
}

TEST_F(ProxyTest, RelaysTheBackendsAnswerUnchanged) {
    auto def = proxying({route("GET", "/mine", 200, "from the mock")}, fmt::format("  http://127.0.0.1:{}//  ", port_));
    MockPeer peer;
    auto d = deps(peer);
    peer.start_or_fail(def, d);
    const std::string base = "curl -s -S --max-time 20 ";
    EXPECT_EQ(run(base + "'" + peer.url() + "/mine'").text, "from the mock");
    // Hop-by-hop headers and those the Connection header names stay behind; the guard goes along.
    EXPECT_EQ(run(base + "-H 'Connection: keep-alive, X-Custom' -H 'X-Custom: 1' -H 'Keep-Alive: timeout=5' '" +
                  peer.url() + "/echo?a=1'")
                  .text,
              "fwd=1 custom= ka= q=a=1");
    // Redirects are relayed, not followed.
    const auto redirect = core::text::ascii_lower(run(base + "-D - -o /dev/null '" + peer.url() + "/redir'").text);
    EXPECT_NE(redirect.find(" 302"), std::string::npos) << redirect;
    EXPECT_NE(redirect.find("location: http://127.0.0.1:"), std::string::npos) << redirect;
    // A gzip answer stays encoded, with its content-encoding.
    const auto gz =
        run(base + "-H 'Accept-Encoding: gzip' -D /dev/stderr -o - '" + peer.url() + "/big' 2>/dev/null | gzip -dc");
    EXPECT_EQ(gz.text, std::string(76, 'a'));
    const auto http = peer.wait_for(TrafficKind::http, 4);
    ASSERT_EQ(http.size(), 4u);
    EXPECT_EQ(http[1].http->note, "proxy");
    EXPECT_FALSE(http[1].http->route);
    EXPECT_FALSE(http[3].http->response_body_complete);  // gzip
    // The request goes as the client sent it: no default header of this program's is added.
    EXPECT_EQ(run(base + "-H 'User-Agent:' -H 'Accept:' '" + peer.url() + "/agent'").text, "ua= accept=");
}

// Every hop-by-hop header stays behind in both directions, and so does the backend's own Connection;
// a name that only starts like one of them goes along.
TEST_F(ProxyTest, NoHopByHopHeaderCrossesEitherWay) {
    auto def = proxying();
    MockPeer peer;
    auto d = deps(peer);
    peer.start_or_fail(def, d);
    const auto answer =
        run("curl -s -S --max-time 20 -D /dev/stderr -H 'TE: trailers' -H 'Connection: close' -H 'Upgrade: foo' -H "
            "'Trailer: x' -H 'Trailers: x' "
            "-H 'Proxy-Connection: keep-alive' -H 'Proxy-Authorization: Basic eg==' "
            "-H 'Proxy-Authentication-Info: i' '" +
            peer.url() + "/hops' 2>&1");
    const auto text = core::text::ascii_lower(answer.text);
    EXPECT_TRUE(text.ends_with("\r\n\r\nte= trailer= trailers= upgrade= pc= pa= pai=i conn=")) << text;
    for (const char* name : {"\ntrailer:", "\ntrailers:", "\nupgrade:", "\nkeep-alive:", "\nproxy-connection:",
                             "\nproxy-authenticate:", "\nproxy-authorization:", "\nte:"})
        EXPECT_EQ(text.find(name), std::string::npos) << name << text;
    // The mock's own Connection header alone.
    EXPECT_EQ(text.find("\nconnection:"), text.rfind("\nconnection:")) << text;
    EXPECT_NE(text.find("\nproxy-authentication-info: i"), std::string::npos) << text;
    EXPECT_NE(text.find("\ntrailered: k"), std::string::npos) << text;
}

// A backend's error names URLs inside other text: each mark that may open one or close one bounds
// the URL whose password is hidden, so text beside it is never read as the URL's own.
TEST(ProxyMessages, EachMarkAroundAUrlBoundsTheMaskedPassword) {
    struct Case {
        std::string text;
        std::string masked;
    };
    const Case cases[] = {
        {"at http://u:pw@h/x now", "at http://u:****@h/x now"},
        {"at\thttp://u:pw@h/x", "at\thttp://u:****@h/x"},
        {"'http://u:pw@h/x'", "'http://u:****@h/x'"},
        {"\"http://u:pw@h/x\"", "\"http://u:****@h/x\""},
        {"(http://u:pw@h/x)", "(http://u:****@h/x)"},
        {"<http://u:pw@h/x>", "<http://u:****@h/x>"},
        {"http://a:1@h/ and https://b:2@k/", "http://a:****@h/ and https://b:****@k/"},
        // What follows the closing mark is not part of the URL.
        {"http://h a:b@c", "http://h a:b@c"},
        {"http://h\ta:b@c", "http://h\ta:b@c"},
        {"http://h'a:b@c", "http://h'a:b@c"},
        {"http://h\"a:b@c", "http://h\"a:b@c"},
        {"http://h)a:b@c", "http://h)a:b@c"},
        {"http://h>a:b@c", "http://h>a:b@c"},
        {"no address here", "no address here"},
    };
    for (const auto& c : cases) EXPECT_EQ(mock::mask_url_passwords(c.text), c.masked) << c.text;
}

// Any three-digit status the backend answers is relayed as it is, the highest as well.
TEST_F(ProxyTest, RelaysTheBackendsStatusUpToTheHighest) {
    auto def = proxying({route("GET", "/mine", 200, "from the mock")});
    MockPeer peer;
    auto d = deps(peer);
    peer.start_or_fail(def, d);
    for (const char* code : {"999", "599"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(
            run("curl -s -S --max-time 20 -o /dev/null -w '%{http_code}' '" + peer.url() + "/status" + code + "'").text,
            code);
    }
}

TEST_F(ProxyTest, ABackendUrlThatPointsAtTheMockEndsInTheLoopError) {
    MockPeer peer;
    const auto port = testsupport::free_port();
    auto def = proxying({}, fmt::format("http://127.0.0.1:{}", port));
    def.port = port;
    auto d = deps(peer);
    peer.start_or_fail(def, d);
    const auto out = run("curl -s --max-time 20 -w ' %{http_code}' '" + peer.url() + "/x'");
    EXPECT_EQ(out.text, R"({"error":"The request came back to the mock: the backend URL points at this server"} 502)");
    const auto http = peer.wait_for(TrafficKind::http, 2);
    ASSERT_EQ(http.size(), 2u);
    std::vector<std::string> notes{http[0].http->note.value_or(""), http[1].http->note.value_or("")};
    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(notes, (std::vector<std::string>{"proxy", "proxy failed"}));
}

TEST_F(ProxyTest, ProxyErrorsAre502WithTheReasonAndNoSecret) {
    struct Case {
        std::string url;
        std::string starts;
    };
    const auto closed = testsupport::free_port();
    const Case cases[] = {
        {" / ", R"({"error":"No backend URL is set for requests that match no route"})"},
        {fmt::format("http://user:hunter2@127.0.0.1:{}", closed), R"({"error":"Could not reach the backend: )"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto def = proxying({}, c.url);
        MockPeer peer;
        auto d = deps(peer);
        peer.start_or_fail(def, d);
        const auto out = run("curl -s --max-time 20 -w ' %{http_code}' '" + peer.url() + "/x'");
        EXPECT_TRUE(out.text.starts_with(c.starts)) << out.text;
        EXPECT_TRUE(out.text.ends_with(" 502")) << out.text;
        EXPECT_EQ(out.text.find("hunter2"), std::string::npos) << out.text;
        const auto http = peer.wait_for(TrafficKind::http, 1);
        ASSERT_EQ(http.size(), 1u);
        EXPECT_EQ(http[0].http->note, "proxy failed");
    }
}

// The client's options are asked for at each forwarded request; when none can be made, that
// request gets the reason as a backend that cannot be reached, without the password it names.
TEST_F(ProxyTest, EachForwardedRequestTakesTheClientsOptionsAsTheyStandThen) {
    auto def = proxying();
    MockPeer peer;
    auto d = deps(peer);
    auto asked = std::make_shared<std::atomic<int>>(0);
    d.client->current = [asked]() -> std::expected<engine::http::ClientOptions, std::string> {
        if (asked->fetch_add(1) == 0) return std::unexpected("Invalid proxy URL 'http://u:hunter2@proxy.test:bad'");
        return engine::http::ClientOptions{};
    };
    peer.start_or_fail(def, d);
    const std::string curl = "curl -s --max-time 20 -w ' %{http_code}' '" + peer.url() + "/echo'";
    EXPECT_EQ(run(curl).text,
              R"({"error":"Could not reach the backend: Invalid proxy URL 'http://u:****@proxy.test:bad'"} 502)");
    EXPECT_EQ(run(curl).text, "fwd=1 custom= ka= q= 200");
    EXPECT_EQ(asked->load(), 2);
}

}  // namespace
}  // namespace tavrel::servers
