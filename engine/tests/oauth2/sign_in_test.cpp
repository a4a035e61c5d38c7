// The browser sign-in end to end: a test browser (the injected link opener) asks the test
// authorization server, follows its redirect to the sign-in's loopback listener and, for the
// implicit grant, runs the redirect page's step; the sign-in then exchanges the code. Stray
// connections, wrong states, silent peers and bad settings are thrown at the listener too.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "core/url/form_params.hpp"
#include "core/url/url.hpp"
#include "engine/oauth2/sign_in.hpp"
#include "engine/tests/http/test_peers.hpp"
#include "engine/tests/oauth2/authorization_server.hpp"

namespace tavrel::engine::oauth2 {
namespace {

using namespace std::chrono_literals;
using http::testing::run_task;
using testing::OAuthServer;
using workspace::OAuth2ClientAuth;
using workspace::OAuth2GrantType;
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kSignedIn = "Signed in. You can close this tab and return to Tavrel.";
constexpr std::string_view kForeign = "This link does not belong to the current sign-in.";

std::uint16_t free_port_v6() {
    asio::io_context io;
    tcp::acceptor a(io, {asio::ip::make_address("::1"), 0});
    return a.local_endpoint().port();
}

tcp::endpoint endpoint_of(const url::Url& u) {
    std::string host = u.host == "localhost" ? "127.0.0.1" : u.host;
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    return {asio::ip::make_address(host), u.port.value_or(80)};
}

// Sends `parts` over one connection and returns every byte of the answer. The pause between parts
// is what these cases test: each part reaches the sign-in listener as a read of its own.
std::string raw_exchange(const tcp::endpoint& to, const std::vector<std::string>& parts) {
    asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(to, ec);
    if (ec) return "connect failed: " + ec.message();
    timeval tv{10, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (const auto& p : parts) {
        if (&p != &parts.front()) std::this_thread::sleep_for(100ms);
        asio::write(s, asio::buffer(p), ec);
    }
    std::string out;
    char buf[4096];
    for (;;) {
        auto n = s.read_some(asio::buffer(buf), ec);
        out.append(buf, n);
        if (ec) return out;
    }
}

struct Page {
    unsigned status = 0;
    std::string location, body;
};

// One GET as a browser makes it.
Page browser_get(const std::string& url_text) {
    auto u = url::parse(url_text);
    if (!u) return {};
    auto raw = raw_exchange(endpoint_of(*u), {fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n",
                                                          u->path_and_query(), u->host_and_port())});
    bhttp::response_parser<bhttp::string_body> parser;
    parser.eager(true);
    boost::system::error_code ec;
    parser.put(asio::buffer(raw), ec);
    parser.put_eof(ec);
    Page p{parser.get().result_int(), std::string(parser.get()[bhttp::field::location]), parser.get().body()};
    return p;
}

// What a browser does with the authorization URL: asks the server, follows its redirect to the
// listener and, when the redirect page comes back for a fragment, runs its script's request.
std::vector<Page> follow(const std::string& authorize_url) {
    std::vector<Page> pages{browser_get(authorize_url)};
    if (pages.back().status != 302) return pages;
    const auto location = pages.back().location;
    const auto hash = location.find('#');
    pages.push_back(browser_get(location.substr(0, hash)));
    if (hash != std::string::npos && pages.back().body.find("location.hash") != std::string::npos) {
        auto u = url::parse(location.substr(0, hash));
        pages.push_back(
            browser_get(fmt::format("http://{}{}?{}", u->host_and_port(), u->path, location.substr(hash + 1))));
    }
    return pages;
}

// The injected link opener: runs `script` with the URL on a thread of its own, as a browser
// that the sign-in does not wait for.
class Browser {
public:
    using Script = std::function<std::vector<Page>(const std::string& authorize_url)>;
    explicit Browser(Script script = follow) : script_(std::move(script)) {}
    ~Browser() { finish(); }
    LinkOpener opener() {
        return [this](const std::string& url) -> std::optional<std::string> {
            opened = url;
            thread_ = std::thread([this, url] { pages_ = script_(url); });
            return std::nullopt;
        };
    }
    std::vector<Page> pages() {
        finish();
        return pages_;
    }
    std::string opened;

private:
    void finish() {
        if (thread_.joinable()) thread_.join();
    }
    Script script_;
    std::thread thread_;
    std::vector<Page> pages_;
};

class SignIn : public ::testing::Test {
protected:
    core::Runtime rt{2, 2};
    http::TlsConfigCache cache;
    OAuthServer server;
    std::unique_ptr<OAuthTokens> tokens = OAuthTokens::in_memory();
    SignInLimits limits{20s, 3s};

    TokenClient client() {
        TokenClient c{&cache, &rt.blocking(), {}, nullptr, [] { return kNow; }};
        c.options.timeout = 10s;
        return c;
    }
    OAuth2Config config(OAuth2GrantType grant, std::string redirect = {}) {
        OAuth2Config c;
        c.grant_type = grant;
        c.token_url = server.url("/token");
        c.auth_url = server.url("/authorize");
        c.redirect_uri =
            redirect.empty() ? fmt::format("http://127.0.0.1:{}/cb", http::testing::free_port()) : redirect;
        c.client_id = "app one";
        c.client_secret = "s3cr@t";
        return c;
    }
    Result<TokenSet> sign_in(const OAuth2Config& c, LinkOpener opener) {
        return run_task(rt, oauth2_sign_in(limits, client(), c, *tokens, "ws-1", std::move(opener)));
    }
    std::string key(const OAuth2Config& c) { return workspace::auth::oauth2_token_key("ws-1", c); }
};

TEST_F(SignIn, AuthorizationCodeWithAndWithoutPkce) {
    struct Case {
        bool pkce;
        OAuth2ClientAuth auth;
        std::string redirect;
    };
    const Case cases[] = {
        {true, OAuth2ClientAuth::basic_header, fmt::format("http://127.0.0.1:{}/cb", http::testing::free_port())},
        {false, OAuth2ClientAuth::body, fmt::format("http://localhost:{}/cb/x?keep=1", http::testing::free_port())},
        {true, OAuth2ClientAuth::body, fmt::format("http://[::1]:{}/cb", free_port_v6())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirect);
        auto cfg = config(OAuth2GrantType::authorization_code, c.redirect);
        cfg.pkce = c.pkce;
        cfg.client_auth = c.auth;
        cfg.scope = " profile ";
        // A usable stored token is not reused: the sign-in always asks.
        tokens->put(key(cfg), TokenSet{"old", "Bearer", std::nullopt, std::nullopt, std::nullopt, 1});
        Browser browser;
        auto token = sign_in(cfg, browser.opener());
        const auto pages = browser.pages();
        ASSERT_TRUE(token) << token.error().message;
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(pages[1].status, 200u);
        EXPECT_NE(pages[1].body.find(kSignedIn), std::string::npos) << pages[1].body;
        EXPECT_TRUE(token->access_token.starts_with("authorization_code-"));
        EXPECT_EQ(tokens->get(key(cfg)), *token);

        const auto asked = server.authorize_requests().back();
        EXPECT_EQ(asked.has("code_challenge"), c.pkce);
        EXPECT_EQ(asked.get("scope"), "profile");
        EXPECT_EQ(asked.get("redirect_uri"), c.redirect);
        EXPECT_EQ(asked.get("state")->size(), 32u);
        const auto exchange = server.token_requests().back().form;
        std::vector<std::string> names;
        for (const auto& p : exchange) names.push_back(p.name);
        std::vector<std::string> expected{"grant_type", "code", "redirect_uri"};
        if (c.pkce) expected.push_back("code_verifier");
        expected.push_back("scope");
        if (c.auth == OAuth2ClientAuth::body) expected.insert(expected.end(), {"client_id", "client_secret"});
        EXPECT_EQ(names, expected);
        EXPECT_EQ(exchange.get("redirect_uri"), c.redirect);
    }
}

TEST_F(SignIn, ImplicitGrantComesBackThroughTheRedirectPage) {
    auto cfg = config(OAuth2GrantType::implicit, fmt::format("http://localhost:{}", http::testing::free_port()));
    Browser browser;
    auto token = sign_in(cfg, browser.opener());
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(*token, (TokenSet{"implicit-1", "Bearer", kNow + 3'600'000, std::nullopt, std::nullopt, kNow}));
    EXPECT_EQ(tokens->get(key(cfg)), *token);
    const auto pages = browser.pages();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[1].body.size(), 326u);  // the redirect page, whose script sends the fragment back
    EXPECT_NE(pages[2].body.find(kSignedIn), std::string::npos);
    const auto asked = server.authorize_requests().back();
    EXPECT_EQ(asked.get("response_type"), "token");
    EXPECT_FALSE(asked.has("code_challenge"));  // PKCE is on, but never for the implicit grant
    EXPECT_TRUE(server.token_requests().empty());
}

TEST_F(SignIn, StrayConnectionsDoNotEndTheWait) {
    limits.read = 300ms;
    auto cfg = config(OAuth2GrantType::authorization_code);
    const auto redirect = *url::parse(cfg.redirect_uri);
    const auto listener = endpoint_of(redirect);
    std::vector<std::string> answers;
    Browser browser([&](const std::string& authorize_url) {
        const auto state = std::string(url::parse(authorize_url)->search_params().get("state").value_or(""));
        const auto ask = [&](std::vector<std::string> parts) { answers.push_back(raw_exchange(listener, parts)); };
        ask({"\x16\x03\x01\x00\xff garbage\r\n\r\n"});
        ask({"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
        ask({"GET /cb?code=stolen&state=wrong HTTP/1.1\r\n\r\n"});
        ask({"GET /cb?code=stolen HTTP/1.1\r\n\r\n"});
        ask({std::string(9000, 'A')});
        ask({});  // connects and says nothing
        // The real callback, its request line split over two writes.
        const auto location = browser_get(authorize_url).location;
        const auto query = location.substr(location.find('?'));  // "?code=..."
        ask({"GET /cb" + query.substr(0, 8), query.substr(8) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
        return std::vector<Page>{};
    });
    auto token = sign_in(cfg, browser.opener());
    browser.pages();
    ASSERT_TRUE(token) << token.error().message;
    ASSERT_EQ(answers.size(), 7u);
    EXPECT_EQ(answers[0], kNotFound);
    EXPECT_EQ(answers[1], kNotFound);
    EXPECT_EQ(answers[2], oauth2_result_page(false, kForeign));
    EXPECT_EQ(answers[3], oauth2_result_page(false, kForeign));
    // Only the first 8192 bytes are looked at; closing over the unread rest may reset the connection
    // before the answer is read.
    EXPECT_TRUE(answers[4] == kNotFound || answers[4].empty()) << answers[4];
    EXPECT_EQ(answers[5], "");  // closed without an answer
    EXPECT_EQ(answers[6], oauth2_result_page(true, kSignedIn));
    ASSERT_EQ(server.token_requests().size(), 1u);
    EXPECT_NE(server.token_requests()[0].form.get("code"), "stolen");
}

TEST_F(SignIn, TheBrowsersAnswerEndsTheSignIn) {
    struct Case {
        OAuthServer::Behaviour behaviour;
        std::string_view page, message;
    };
    OAuthServer::Behaviour deny, drop_code;
    deny.deny = "access_denied";
    drop_code.drop_code = true;
    const Case cases[] = {
        {deny, "Sign-in failed: access_denied ", "Authorization failed: access_denied "},
        {drop_code, "Sign-in failed: no code", "Redirect did not include an authorization code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        server.set(c.behaviour);
        auto cfg = config(OAuth2GrantType::authorization_code);
        Browser browser;
        auto token = sign_in(cfg, browser.opener());
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().message, c.message);
        EXPECT_FALSE(token.error().network);
        const auto pages = browser.pages();
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(pages[1].body,
                  oauth2_result_page(false, c.page).substr(oauth2_result_page(false, c.page).find("<!")));
        EXPECT_FALSE(tokens->get(key(cfg)));
    }
}

TEST_F(SignIn, RefusesWhatItCannotServeBeforeOpeningTheBrowser) {
    asio::io_context io;
    tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto busy = taken.local_endpoint().port();
    struct Case {
        std::string redirect, auth_url;
        std::optional<std::string> opener_error;
        std::string message;
        bool opened;
    };
    const auto port = http::testing::free_port();
    const auto good = fmt::format("http://127.0.0.1:{}/cb", port);
    const Case cases[] = {
        {"http://127.0.0.1/cb", "", {}, "Redirect URI must include a port", false},
        {"http://127.0.0.1:80/cb", "", {}, "Redirect URI must include a port", false},
        {"https://127.0.0.1:8080/cb",
         "",
         {},
         "Redirect URI must be a loopback address such as http://127.0.0.1:53682/callback",
         false},
        {"http://192.168.1.2:8080/cb",
         "",
         {},
         "Redirect URI must be a loopback address such as http://127.0.0.1:53682/callback",
         false},
        {"http://0.0.0.0:8080/cb",
         "",
         {},
         "Redirect URI must be a loopback address such as http://127.0.0.1:53682/callback",
         false},
        {"http://u:pw@127.0.0.1:99999/cb",
         "",
         {},
         "Invalid redirect URI 'http://u:****@127.0.0.1:99999/cb': invalid port",
         false},
        {fmt::format("http://127.0.0.1:{}/cb", busy),
         "",
         {},
         fmt::format("Could not listen on 127.0.0.1:{} for the OAuth redirect: Address already in use", busy),
         false},
        {good,
         "ftp://example.test/auth",
         {},
         "Could not open the browser: the authorization URL must start with http:// or https://",
         false},
        {good, "", "no display", "Could not open the browser: no display", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirect + " " + c.auth_url);
        auto cfg = config(OAuth2GrantType::authorization_code, c.redirect);
        if (!c.auth_url.empty()) cfg.auth_url = c.auth_url;
        bool opened = false;
        auto token = sign_in(cfg, [&](const std::string&) {
            opened = true;
            return c.opener_error;
        });
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().message, c.message);
        EXPECT_EQ(opened, c.opened);
    }
    auto cfg = config(OAuth2GrantType::authorization_code);
    cfg.auth_url = " not a url ";
    auto bad = sign_in(cfg, [](const std::string&) { return std::nullopt; });
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("Invalid authorization URL ' not a url ': ")) << bad.error().message;
}

TEST_F(SignIn, TimesOutAndFreesItsPort) {
    limits.wait = 300ms;
    auto cfg = config(OAuth2GrantType::authorization_code);
    auto token = sign_in(cfg, [](const std::string&) { return std::nullopt; });
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message, "Timed out waiting for the sign-in to finish in the browser");
    asio::io_context io;
    boost::system::error_code ec;
    tcp::acceptor again(io);
    again.open(tcp::v4());
    again.bind(endpoint_of(*url::parse(cfg.redirect_uri)), ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST_F(SignIn, DirectGrantsAskTheEndpointAndReplaceTheStoredToken) {
    auto cfg = config(OAuth2GrantType::client_credentials);
    tokens->put(key(cfg), TokenSet{"old", "Bearer", std::nullopt, std::nullopt, std::nullopt, 1});
    auto token = sign_in(cfg, [](const std::string&) -> std::optional<std::string> { return "never opened"; });
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(token->access_token, "client_credentials-1");
    EXPECT_EQ(tokens->get(key(cfg)), *token);
}

TEST(SignInParts, AuthorizeUrlPkceAndPages) {
    OAuth2Config c;
    c.grant_type = OAuth2GrantType::authorization_code;
    c.auth_url = "  https://id.example/auth?tenant=a b#frag ";
    c.client_id = "app one";
    c.redirect_uri = "http://127.0.0.1:53682/callback";
    c.scope = "  openid  email ";
    c.audience = " ";
    EXPECT_EQ(
        *oauth2_authorize_url(c, "s1", "ch"),
        "https://id.example/auth?tenant=a%20b&response_type=code&client_id=app+one&redirect_uri=http%3A%2F%2F127.0.0.1"
        "%3A53682%2Fcallback&state=s1&scope=openid++email&code_challenge=ch&code_challenge_method=S256#frag");
    c.grant_type = OAuth2GrantType::implicit;
    c.scope.clear();
    c.audience = "api";
    EXPECT_EQ(
        *oauth2_authorize_url(c, "s2", std::nullopt),
        "https://id.example/auth?tenant=a%20b&response_type=token&client_id=app+one&redirect_uri=http%3A%2F%2F127.0.0.1"
        "%3A53682%2Fcallback&state=s2&audience=api#frag");

    // RFC 7636, appendix B.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const auto [verifier, challenge] = pkce_pair();
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(challenge, testing::s256(verifier));
    EXPECT_NE(pkce_pair().first, verifier);

    const auto page = oauth2_result_page(false, "a <b> & \"c\" 'd'");
    EXPECT_NE(page.find("<h2>Something went wrong</h2><p>a &lt;b&gt; &amp; &quot;c&quot; 'd'</p></body>"),
              std::string::npos);
    EXPECT_EQ(page.find("Cache-Control"), std::string::npos);
    const auto body_at = page.find("\r\n\r\n") + 4;
    EXPECT_NE(page.find(fmt::format("Content-Length: {}\r\n", page.size() - body_at)), std::string::npos);
    EXPECT_NE(oauth2_result_page(true, "x").find("<h2>\u2713 Done</h2>"), std::string::npos);
    const auto redirect = oauth2_redirect_page();
    EXPECT_TRUE(
        redirect.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: "
                             "no-store\r\nContent-Length: 326\r\nConnection: close\r\n\r\n<!doctype html>"));
    EXPECT_EQ(redirect.size() - (redirect.find("\r\n\r\n") + 4), 326u);
}

}  // namespace
}  // namespace tavrel::engine::oauth2
