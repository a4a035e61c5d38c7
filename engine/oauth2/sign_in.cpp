#include "engine/oauth2/sign_in.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <map>
#include <memory>

#include "core/text/trim.hpp"
#include "core/url/form_params.hpp"
#include "core/url/url.hpp"
#include "engine/http/utf8.hpp"
#include "workspace/auth/crypto.hpp"
#include "workspace/auth/encoding.hpp"

namespace tavrel::engine::oauth2 {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using workspace::OAuth2GrantType;
using Params = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kPageHead =
    "<!doctype html><meta charset=utf-8><title>Tavrel</title>"
    "<body style=\"font-family:system-ui;padding:3em;text-align:center\">";
constexpr std::string_view kRedirectScript =
    "<p>Finishing sign-in\u2026</p><script>var "
    "h=location.hash.slice(1);if(h){location.replace(location.pathname+'?'+h)}"
    "else{document.body.textContent='Sign-in failed: the redirect has no token.'}</script></body>";

Error auth_error(std::string message) { return auth_failure(std::move(message)); }

// Where the browser comes back to.
struct RedirectTarget {
    std::string host;  // "127.0.0.1" or "::1"
    std::uint16_t port = 0;
    std::string path;
};

Result<RedirectTarget> check_redirect_uri(const std::string& redirect_uri) {
    auto u = url::parse(redirect_uri);
    if (!u)
        return std::unexpected(auth_error(fmt::format("Invalid redirect URI '{}': {}", url::mask_password(redirect_uri),
                                                      url::reason(u.error().code))));
    if (u->scheme != "http" || (u->host != "[::1]" && u->host != "127.0.0.1" && u->host != "localhost"))
        return std::unexpected(
            auth_error("Redirect URI must be a loopback address such as http://127.0.0.1:53682/callback"));
    if (!u->port) return std::unexpected(auth_error("Redirect URI must include a port"));
    return RedirectTarget{u->host == "[::1]" ? "::1" : "127.0.0.1", *u->port, u->path.empty() ? "/" : u->path};
}

// What one sign-in waits for.
struct Expected {
    std::string path;
    std::string state;
    OAuth2GrantType grant = OAuth2GrantType::authorization_code;
};

// The answer to one connection, and whether (and how) it ends the wait.
struct Verdict {
    std::string answer;
    std::optional<Result<Params>> outcome;  // none: keep waiting
};

// The request-target: the second piece of the first line, split at Unicode white space.
std::string request_target(std::string_view text) {
    const auto line = text.substr(0, text.find('\n'));
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (i < line.size() && pieces.size() < 2) {
        while (i < line.size()) {
            const auto n = text::space_at(line, i);
            if (n == 0) break;
            i += n;
        }
        const auto start = i;
        while (i < line.size() && text::space_at(line, i) == 0) ++i;
        if (i > start) pieces.push_back(line.substr(start, i - start));
    }
    return pieces.size() >= 2 ? std::string(pieces[1]) : std::string("/");
}

Verdict judge(std::string_view bytes, const Expected& e) {
    const auto text = http::utf8::lossy(bytes);
    auto u = url::parse("http://localhost" + request_target(text));
    if (!u || u->path != e.path) return {std::string(kNotFound), std::nullopt};
    Params params;
    for (const auto& p : u->search_params()) params[p.name] = p.value;
    const bool implicit = e.grant == OAuth2GrantType::implicit;
    if (implicit && params.empty()) return {oauth2_redirect_page(), std::nullopt};
    auto state = params.find("state");
    if (state == params.end() || state->second != e.state)
        return {oauth2_result_page(false, "This link does not belong to the current sign-in."), std::nullopt};
    if (auto error = params.find("error"); error != params.end()) {
        const auto description = params.contains("error_description") ? params["error_description"] : std::string();
        return {oauth2_result_page(false, fmt::format("Sign-in failed: {} {}", error->second, description)),
                std::unexpected(auth_error(fmt::format("Authorization failed: {} {}", error->second, description)))};
    }
    if (auto got = params.find(implicit ? "access_token" : "code"); got != params.end() && !got->second.empty())
        return {oauth2_result_page(true, "Signed in. You can close this tab and return to Tavrel."), std::move(params)};
    if (implicit)
        return {oauth2_result_page(false, "Sign-in failed: no token"),
                std::unexpected(auth_error("The redirect did not include an access token"))};
    return {oauth2_result_page(false, "Sign-in failed: no code"),
            std::unexpected(auth_error("Redirect did not include an authorization code"))};
}

// The listener, shared with the watchdog that closes the wait when the time limit passes.
struct Listener {
    explicit Listener(const asio::any_io_executor& ex) : acceptor(ex) {}
    tcp::acceptor acceptor;
    bool timed_out = false;
};

// One accepted connection and its own time limit: when the limit passes, its pending operation
// is cancelled (the socket stays open, so a late answer can still be written).
struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    bool timed_out = false;
};

void arm(asio::steady_timer& timer, const std::shared_ptr<Connection>& conn, Clock::duration limit) {
    conn->timed_out = false;
    timer.expires_after(limit);
    timer.async_wait([conn](boost::system::error_code ec) {
        if (ec) return;
        conn->timed_out = true;
        conn->socket.cancel(ec);
    });
}

// Reads until the request line is complete, the buffer is full, the peer stops or the limit
// passes. Gives none when nothing arrived before the limit.
core::Task<std::optional<std::string>> read_request_line(std::shared_ptr<Connection> conn, Clock::duration limit) {
    asio::steady_timer timer(conn->socket.get_executor());
    arm(timer, conn, limit);
    std::string bytes;
    char chunk[kMaxCallbackBytes];
    while (bytes.size() < kMaxCallbackBytes && bytes.find('\n') == std::string::npos) {
        auto [ec, n] =
            co_await conn->socket.async_read_some(asio::buffer(chunk, kMaxCallbackBytes - bytes.size()), use_tuple);
        bytes.append(chunk, n);
        if (ec) break;
    }
    timer.cancel();
    if (conn->timed_out && bytes.empty()) co_return std::nullopt;
    co_return bytes;
}

core::Task<void> answer(std::shared_ptr<Connection> conn, std::string bytes, bool ending, Clock::duration limit) {
    asio::steady_timer timer(conn->socket.get_executor());
    arm(timer, conn, limit);
    co_await asio::async_write(conn->socket, asio::buffer(bytes), use_tuple);
    timer.cancel();
    boost::system::error_code ignored;
    if (ending) conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
    conn->socket.close(ignored);
}

Result<std::shared_ptr<Listener>> listen_on(const asio::any_io_executor& ex, const RedirectTarget& target) {
    auto listener = std::make_shared<Listener>(ex);
    boost::system::error_code ec;
    const auto fail = [&] {
        return std::unexpected(auth_error(fmt::format("Could not listen on {}:{} for the OAuth redirect: {}",
                                                      target.host, target.port, ec.message())));
    };
    const auto address = asio::ip::make_address(target.host, ec);
    if (ec) return fail();
    const tcp::endpoint endpoint(address, target.port);
    auto& a = listener->acceptor;
    if (a.open(endpoint.protocol(), ec); ec) return fail();
    // Lets a sign-in start again at once after the last one; a running listener still holds the port.
    if (a.set_option(tcp::acceptor::reuse_address(true), ec); ec) return fail();
    if (a.bind(endpoint, ec); ec) return fail();
    if (a.listen(asio::socket_base::max_listen_connections, ec); ec) return fail();
    return listener;
}

// Serves connections one after the other until one ends the sign-in or the time limit passes.
core::Task<Result<Params>> wait_for_callback(std::shared_ptr<Listener> listener, Expected expected,
                                             SignInLimits limits) {
    const auto deadline = Clock::now() + limits.wait;
    asio::steady_timer watchdog(listener->acceptor.get_executor(), limits.wait);
    watchdog.async_wait([listener](boost::system::error_code ec) {
        if (ec) return;
        listener->timed_out = true;
        listener->acceptor.cancel(ec);
    });
    const auto timed_out = [] {
        return std::unexpected(auth_error("Timed out waiting for the sign-in to finish in the browser"));
    };
    for (;;) {
        if (listener->timed_out || Clock::now() >= deadline) co_return timed_out();
        auto [ec, socket] = co_await listener->acceptor.async_accept(use_tuple);
        if (listener->timed_out) co_return timed_out();
        if (ec) co_return std::unexpected(auth_error(fmt::format("Redirect listener failed: {}", ec.message())));
        auto conn = std::make_shared<Connection>(std::move(socket));
        const Clock::duration remaining = deadline - Clock::now();
        const auto limit = std::max<Clock::duration>(std::min<Clock::duration>(limits.read, remaining), {});
        auto bytes = co_await read_request_line(conn, limit);
        if (!bytes) continue;  // silent: closed without an answer
        auto verdict = judge(*bytes, expected);
        co_await answer(conn, std::move(verdict.answer), verdict.outcome.has_value(), limits.read);
        if (verdict.outcome) {
            watchdog.cancel();
            co_return std::move(*verdict.outcome);
        }
    }
}

// Steps from the listener to the stored token; runs on one strand, so the watchdogs and the
// connections never race.
core::Task<Result<TokenSet>> interactive_sign_in(SignInLimits limits, TokenClient client, OAuth2Config config,
                                                 OAuthTokens& tokens, std::string scope, LinkOpener open_link,
                                                 RedirectTarget target) {
    auto listening = listen_on(co_await asio::this_coro::executor, target);
    if (!listening) co_return std::unexpected(listening.error());
    auto listener = std::move(*listening);
    struct CloseAtEnd {
        std::shared_ptr<Listener> l;
        ~CloseAtEnd() {
            boost::system::error_code ignored;
            l->acceptor.close(ignored);
        }
    } close_at_end{listener};

    const bool implicit = config.grant_type == OAuth2GrantType::implicit;
    auto state = workspace::auth::random_uuid_text();
    std::erase(state, '-');
    const auto [verifier, challenge] = pkce_pair();
    const bool use_pkce = config.pkce && !implicit;

    auto authorize =
        oauth2_authorize_url(config, state, use_pkce ? std::optional<std::string_view>(challenge) : std::nullopt);
    if (!authorize) co_return std::unexpected(authorize.error());
    std::optional<std::string> open_failure;
    if (auto u = url::parse(*authorize); !u || (u->scheme != "http" && u->scheme != "https"))
        open_failure = "the authorization URL must start with http:// or https://";
    else open_failure = open_link(*authorize);
    if (open_failure)
        co_return std::unexpected(auth_error(fmt::format("Could not open the browser: {}", *open_failure)));

    // Named first: g++ 12 destroys a braced temporary in a co_await argument twice.
    Expected expected{target.path, state, config.grant_type};
    auto params = co_await wait_for_callback(listener, std::move(expected), limits);
    {
        boost::system::error_code ignored;
        listener->acceptor.close(ignored);
    }
    if (!params) co_return std::unexpected(params.error());

    Result<TokenSet> token;
    if (implicit) {
        token = oauth2_parse_fragment(*params, client.now());
    } else {
        FormPairs extra;
        extra.emplace_back("code", (*params)["code"]);
        extra.emplace_back("redirect_uri", config.redirect_uri);
        if (use_pkce) extra.emplace_back("code_verifier", verifier);
        token = co_await oauth2_grant_request(client, config, std::move(extra));
    }
    if (token) tokens.put(workspace::auth::oauth2_token_key(scope, config), *token);
    co_return token;
}

std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::pair<std::string, std::string> pkce_pair() {
    auto verifier = workspace::auth::base64url_encode(workspace::auth::random_bytes(32));
    auto challenge = pkce_challenge(verifier);
    return {std::move(verifier), std::move(challenge)};
}

std::string pkce_challenge(std::string_view verifier) {
    return workspace::auth::base64url_encode(workspace::auth::digest(workspace::auth::Hash::sha256, verifier));
}

std::string oauth2_redirect_page() {
    const auto body = fmt::format("{}{}", kPageHead, kRedirectScript);
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: "
        "{}\r\nConnection: close\r\n\r\n{}",
        body.size(), body);
}

std::string oauth2_result_page(bool signed_in, std::string_view message) {
    const auto body = fmt::format("{}<h2>{}</h2><p>{}</p></body>", kPageHead,
                                  signed_in ? "\u2713 Done" : "Something went wrong", html_escape(message));
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
        "close\r\n\r\n{}",
        body.size(), body);
}

Result<std::string> oauth2_authorize_url(const OAuth2Config& config, std::string_view state,
                                         std::optional<std::string_view> challenge) {
    auto u = url::parse(text::trim(config.auth_url));
    if (!u)
        return std::unexpected(auth_error(fmt::format(
            "Invalid authorization URL '{}': {}", url::mask_password(config.auth_url), url::reason(u.error().code))));
    const auto add = [&](std::string_view name, std::string_view value) { u->append_query_param(name, value); };
    add("response_type", config.grant_type == OAuth2GrantType::implicit ? "token" : "code");
    add("client_id", config.client_id);
    add("redirect_uri", config.redirect_uri);
    add("state", state);
    if (auto scope = text::trim(config.scope); !scope.empty()) add("scope", scope);
    if (auto audience = text::trim(config.audience); !audience.empty()) add("audience", audience);
    if (challenge) {
        add("code_challenge", *challenge);
        add("code_challenge_method", "S256");
    }
    return u->href();
}

core::Task<Result<TokenSet>> oauth2_sign_in(SignInLimits limits, TokenClient client, OAuth2Config config,
                                            OAuthTokens& tokens, std::string scope, LinkOpener open_link) {
    if (config.grant_type == OAuth2GrantType::client_credentials || config.grant_type == OAuth2GrantType::password) {
        FormPairs none;
        auto token = co_await oauth2_grant_request(client, config, std::move(none));
        if (token) tokens.put(workspace::auth::oauth2_token_key(scope, config), *token);
        co_return token;
    }
    auto target = check_redirect_uri(config.redirect_uri);
    if (!target) co_return std::unexpected(target.error());
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand,
                                      interactive_sign_in(limits, std::move(client), std::move(config), tokens,
                                                          std::move(scope), std::move(open_link), std::move(*target)),
                                      asio::use_awaitable);
}

}  // namespace tavrel::engine::oauth2
