// The workbench against the course's practice server, end to end: "http.send" through the rpc
// entry with Basic, Digest (MD5 and SHA-256), NTLM and OAuth 2.0 (client credentials, and the
// authorization code with PKCE through a browser stand-in) against a plain and a TLS practice
// server on 127.0.0.1, the TLS one trusted through the run-time test CA in the settings.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "api/api.hpp"
#include "api/events/event.hpp"
#include "core/runtime/runtime.hpp"
#include "testkit/tests/support.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/fsutil.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api {
namespace {

using testkit::testing::PracticePeer;
using testkit::testing::shell_quote;

// Stands in for the user's browser: follows the authorization URL (the practice server answers at
// once with a redirect to the sign-in's callback) with curl on a thread of its own.
class Browser final : public EventSink {
public:
    explicit Browser(std::string curl) : curl_(std::move(curl)) {}
    ~Browser() override {
        std::lock_guard lock(mu_);
        for (auto& t : visits_) t.join();
    }
    void emit(events::ApiEvent) override {}
    std::optional<std::string> open_url(const std::string& url) override {
        std::lock_guard lock(mu_);
        opened_.push_back(url);
        visits_.emplace_back([cmd = curl_ + "-L -o /dev/null " + shell_quote(url)] { testkit::testing::run(cmd); });
        return std::nullopt;
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(mu_);
        return opened_;
    }

private:
    std::string curl_;
    std::mutex mu_;
    std::vector<std::string> opened_;
    std::vector<std::thread> visits_;
};

class PracticeSend : public ::testing::TestWithParam<bool> {
protected:
    PracticeSend() : peer_(GetParam()), browser_(std::make_shared<Browser>(peer_.curl())) {
        dir_ = testsupport::make_temp_dir("tavrel-practice-send");
        api_ =
            Api::create(dir_ / "data", browser_, ApiOptions{workspace::file_key_source(dir_ / "data" / "secrets.key")});
        ok("workspace.create", Json{{"path", (dir_ / "ws").string()}, {"name", "Lab"}});
        if (GetParam()) {
            Json s = ok("settings.get", Json::object());
            s["tls"]["caCertPath"] = peer_.ca_path();
            ok("settings.save", Json{{"settings", s}});
        }
    }
    ~PracticeSend() override {
        api_.reset();
        std::filesystem::remove_all(dir_);
    }

    ApiResult call(std::string method, Json params) {
        return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                     rpc(api_, std::move(method), std::move(params)), boost::asio::use_future)
            .get();
    }
    Json ok(std::string method, Json params) {
        auto r = call(method, std::move(params));
        EXPECT_TRUE(r) << method << ": " << r.error().message;
        return r ? *r : Json();
    }
    // The answer's status of one send, or the error's text.
    std::string send(const std::string& path, Json auth) {
        Json req{{"name", "Lab"}, {"method", "GET"}, {"url", peer_.url(path)}, {"auth", std::move(auth)}};
        auto r = call("http.send", Json{{"requestId", "r"}, {"request", std::move(req)}});
        if (!r) return std::string(r.error().code_name()) + ": " + r.error().message;
        return std::to_string((*r)["meta"]["status"].get<int>());
    }

    PracticePeer peer_;
    std::shared_ptr<Browser> browser_;
    core::Runtime rt_{2, 2};
    std::filesystem::path dir_;
    std::shared_ptr<Api> api_;
};

TEST_P(PracticeSend, EveryAuthSchemeIsAnswered) {
    // The practice user of the default settings.
    const std::string user = "otter", password = "quillstone";
    const Json basic{{"type", "basic"}, {"username", user}, {"password", password}};
    const Json digest{{"type", "digest"}, {"username", user}, {"password", password}};
    const Json ntlm{{"type", "ntlm"}, {"username", user}, {"password", password}, {"domain", "LAB"}};
    const Json wrong_basic{{"type", "basic"}, {"username", user}, {"password", "other"}};
    const Json wrong_digest{{"type", "digest"}, {"username", user}, {"password", "other"}};
    const Json wrong_ntlm{{"type", "ntlm"}, {"username", user}, {"password", "other"}, {"domain", "LAB"}};
    struct Case {
        std::string path;
        Json auth;
        std::string status;
    };
    const auto creds = "/" + user + "/" + password;
    const Case cases[] = {
        {"/basic-auth" + creds, basic, "200"},
        {"/basic-auth" + creds, wrong_basic, "401"},
        {"/digest-auth/auth" + creds, digest, "200"},
        {"/digest-auth/auth" + creds + "/SHA-256", digest, "200"},
        {"/digest-auth/auth" + creds + "/MD5-sess", digest, "200"},
        {"/digest-auth/auth" + creds, wrong_digest, "401"},
        {"/ntlm/LAB" + creds, ntlm, "200"},
        {"/ntlm/LAB" + creds, wrong_ntlm, "401"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.auth.dump());
        EXPECT_EQ(send(c.path, c.auth), c.status);
    }
}

TEST_P(PracticeSend, OAuthClientCredentialsAndCodeWithPkce) {
    const Json credentials{{"type", "oauth2"},
                           {"grantType", "clientCredentials"},
                           {"tokenUrl", peer_.url("/oauth/token")},
                           {"clientId", "demo-tenant"},
                           {"clientSecret", "lamp-hollow"}};
    EXPECT_EQ(send("/oauth/protected", credentials), "200");
    EXPECT_EQ(send("/oauth/protected", Json{{"type", "bearer"}, {"token", "access-12345"}}), "401");

    const auto port = testsupport::free_port();
    const Json code{{"type", "oauth2"},
                    {"grantType", "authorizationCode"},
                    {"authUrl", peer_.url("/oauth/authorize")},
                    {"tokenUrl", peer_.url("/oauth/token")},
                    {"redirectUri", "http://127.0.0.1:" + std::to_string(port) + "/callback"},
                    {"clientId", "demo-tenant"},
                    {"clientAuth", "body"},
                    {"pkce", true}};
    const auto got = ok("oauth2.getToken", Json{{"auth", code}});
    EXPECT_EQ(got.value("hasToken", false), true) << got.dump();
    const auto opened = browser_->opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("code_challenge_method=S256"), std::string::npos) << opened[0];
    EXPECT_EQ(send("/oauth/protected", code), "200");
}

// Over TLS the send trusts the practice server only with the test CA in the settings; the plain
// server has nothing to trust.
TEST_P(PracticeSend, TlsTrustsTheTestCaFromTheSettings) {
    if (!GetParam()) {
        EXPECT_EQ(send("/json", Json{{"type", "none"}}), "200");
        return;
    }
    Json s = ok("settings.get", Json::object());
    s["tls"]["caCertPath"] = "";
    ok("settings.save", Json{{"settings", s}});
    EXPECT_NE(send("/json", Json{{"type", "none"}}), "200");
    s["tls"]["caCertPath"] = peer_.ca_path();
    ok("settings.save", Json{{"settings", s}});
    EXPECT_EQ(send("/json", Json{{"type", "none"}}), "200");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, PracticeSend, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
}  // namespace tavrel::api
