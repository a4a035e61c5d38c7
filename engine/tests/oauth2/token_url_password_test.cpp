// A token URL may carry a user name and password (http://user:pass@host/token): whatever fails in
// the token request, the message shown to the user never holds that password, as written or
// decoded, nor the Basic credentials the HTTP client makes of it.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "core/text/base64.hpp"
#include "engine/oauth2/token_request.hpp"
#include "engine/tests/http/test_peers.hpp"
#include "engine/tests/oauth2/authorization_server.hpp"

namespace tavrel::engine::oauth2::url_password_tests {
namespace {

using namespace std::chrono_literals;
using http::testing::run_task;
using testing::OAuthServer;
using workspace::OAuth2ClientAuth;
using workspace::OAuth2GrantType;

TEST(TokenUrlPassword, NoFailedTokenRequestShowsIt) {
    core::Runtime rt{2, 2};
    http::TlsConfigCache cache;
    OAuthServer server;
    // A listener whose connections are never answered.
    boost::asio::io_context quiet_io;
    boost::asio::ip::tcp::acceptor quiet(quiet_io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto served = server.url("").substr(std::string_view("http://127.0.0.1:").size());
    const auto closed = http::testing::free_port();
    const std::string basic = text::base64_encode("alice:pa55w0rd");
    struct Case {
        const char* what;
        std::string url;
        std::optional<std::string> echo;  // the endpoint's 401 answer
        const char* starts;               // the message's own words
    };
    const Case cases[] = {
        {"nobody listens", fmt::format("http://alice:pa55w0rd@127.0.0.1:{}/token", closed), std::nullopt,
         "Could not connect to 127.0.0.1:"},
        {"the endpoint echoes the credentials", fmt::format("http://alice:pa55w0rd@127.0.0.1:{}/token", served),
         "no client alice:pa55w0rd (Basic " + basic + ")",
         "Token endpoint returned 401 with a non-JSON body: no client "},
        {"the endpoint echoes a password that was encoded in the URL",
         fmt::format("http://alice:pa%355w0rd@127.0.0.1:{}/token", served),
         R"({"error":"invalid_client","error_description":"pa%355w0rd is pa55w0rd"})",
         "Token request failed (401): invalid_client "},
        {"https to a plain server", fmt::format("https://alice:pa55w0rd@127.0.0.1:{}/token", served), std::nullopt,
         "TLS handshake with 127.0.0.1 failed"},
        {"no answer in time", fmt::format("http://alice:pa55w0rd@127.0.0.1:{}/token", quiet.local_endpoint().port()),
         std::nullopt, "Request timed out"},
        {"an invalid URL", "http://alice:pa55w0rd@127.0.0.1:99999/token", std::nullopt,
         "Invalid URL 'http://alice:****@127.0.0.1:99999/token'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.echo) server.push_reply({401, "text/plain", *c.echo});
        OAuth2Config config;
        config.grant_type = OAuth2GrantType::client_credentials;
        config.client_auth = OAuth2ClientAuth::body;  // the URL's credentials go in the Authorization header
        config.client_id = "app one";
        config.token_url = c.url;
        TokenClient client{&cache, &rt.blocking(), {}, nullptr, epoch_ms_now};
        // Only the silent listener needs the time-out to end it; the others answer, however slowly
        // an instrumented build runs them.
        client.options.timeout = std::string_view(c.starts) == "Request timed out" ? 500ms : 30s;
        auto token = run_task(rt, oauth2_grant_request(client, config, {}));
        ASSERT_FALSE(token);
        const auto& message = token.error().message;
        EXPECT_TRUE(message.starts_with(c.starts)) << message;
        for (std::string_view secret :
             {std::string_view("pa55w0rd"), std::string_view("pa%355w0rd"), std::string_view(basic)})
            EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
    if (!server.token_requests().empty()) EXPECT_EQ(server.token_requests()[0].authorization, "Basic " + basic);
}

}  // namespace
}  // namespace tavrel::engine::oauth2::url_password_tests
