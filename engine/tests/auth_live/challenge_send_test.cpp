// Digest and NTLM answered by the HTTP client itself: `http_send` with the responder that
// make_challenge_responder builds, against Apache httpd with mod_auth_digest and the NTLMv2 test
// server of the auth tests (python3-ntlm-auth). A missing peer fails the test with what to install.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/thread_pool.hpp>
#include <fstream>

#include "engine/http/send.hpp"
#include "engine/tests/http/test_peers.hpp"
#include "workspace/auth/challenge.hpp"
#include "workspace/auth/crypto.hpp"
#include "workspace/auth/encoding.hpp"

namespace tavrel::engine::http {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using workspace::auth::DigestCredentials;
using workspace::auth::make_challenge_responder;
using workspace::auth::NtlmCredentials;

constexpr const char* kApacheModules = "/usr/lib/apache2/modules";
constexpr const char* kPython = "/usr/bin/python3";

const fs::path kNtlmServer = fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
                             "workspace/tests/auth/peers/ntlm_server.py";

// A folder the server (which drops to www-data when started as root) can read.
fs::path readable_dir(const std::string& name) {
    auto d = temp_dir(name);
    ::chmod(d.c_str(), 0755);
    return d;
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
    ::chmod(p.c_str(), 0644);
}

// Apache httpd serving /private/ behind Digest for alice / "wonder land".
class ApacheDigest {
public:
    ApacheDigest() : dir_(readable_dir("digest")), port_(free_port()) {
        const auto apache = need_program("apache2");
        EXPECT_TRUE(fs::exists(fs::path(kApacheModules) / "mod_auth_digest.so"))
            << "mod_auth_digest is missing: apt-get install apache2";
        const std::string d = dir_.string(), m = kApacheModules;
        fs::create_directories(dir_ / "htdocs/private");
        ::chmod((dir_ / "htdocs").c_str(), 0755);
        ::chmod((dir_ / "htdocs/private").c_str(), 0755);
        write_file(dir_ / "htdocs/private/page.txt", "secret page\n");
        const auto ha1 = workspace::auth::hex_lower(
            workspace::auth::digest(workspace::auth::Hash::md5, "alice:tavrel test:wonder land"));
        write_file(dir_ / "digest-users", "alice:tavrel test:" + ha1 + "\n");
        std::string conf = fmt::format(
            "ServerRoot \"{0}\"\nServerName 127.0.0.1\nListen 127.0.0.1:{1}\nPidFile \"{0}/httpd.pid\"\n"
            "ErrorLog \"{0}/error.log\"\nDefaultRuntimeDir \"{0}\"\nUser www-data\nGroup www-data\n",
            d, port_);
        for (const char* mod : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_digest"})
            conf += fmt::format("LoadModule {0}_module {1}/mod_{0}.so\n", mod, m);
        conf += fmt::format(
            "DocumentRoot \"{0}/htdocs\"\n<Directory \"{0}/htdocs\">\n  Require all granted\n</Directory>\n"
            "<Location \"/private/\">\n  AuthType Digest\n  AuthName \"tavrel test\"\n  AuthDigestProvider file\n"
            "  AuthUserFile \"{0}/digest-users\"\n  Require valid-user\n</Location>\n",
            d);
        write_file(dir_ / "httpd.conf", conf);
        if (!apache.empty()) server_ = Child({apache, "-f", d + "/httpd.conf", "-DFOREGROUND"}, dir_ / "stdout.log");
        EXPECT_TRUE(wait_for_port(port_)) << "Apache httpd did not start";
    }
    ~ApacheDigest() {
        server_.stop();
        fs::remove_all(dir_);
    }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

private:
    fs::path dir_;
    std::uint16_t port_;
    Child server_;
};

// The NTLMv2 test server for one user; it prints its port first.
class NtlmServer {
public:
    NtlmServer(const std::string& user, const std::string& password, const std::string& domain)
        : dir_(temp_dir("ntlm")) {
        EXPECT_TRUE(fs::exists(kPython)) << "python3 is missing: apt-get install python3 python3-ntlm-auth";
        EXPECT_EQ(shell(std::string(kPython) + " -c 'import ntlm_auth'"), 0)
            << "python3-ntlm-auth is missing: apt-get install python3-ntlm-auth";
        EXPECT_TRUE(fs::exists(kNtlmServer)) << kNtlmServer;
        // Debian's OpenSSL keeps MD4 in the legacy provider; the server's hashlib needs it enabled.
        write_file(dir_ / "openssl.cnf",
                   "openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n[provider_sect]\n"
                   "default = default_sect\nlegacy = legacy_sect\n[default_sect]\nactivate = 1\n"
                   "[legacy_sect]\nactivate = 1\n");
        server_ = Child({"/usr/bin/env", "OPENSSL_CONF=" + (dir_ / "openssl.cnf").string(), kPython,
                         kNtlmServer.string(), user, password, domain, "1"},
                        dir_ / "out.log");
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            std::ifstream in(dir_ / "out.log");
            std::string line;
            if (std::getline(in, line) && in.good()) {
                port_ = static_cast<std::uint16_t>(std::stoi(line));
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_NE(port_, 0) << "the NTLM test server did not start";
    }
    ~NtlmServer() {
        server_.stop();
        fs::remove_all(dir_);
    }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

private:
    fs::path dir_;
    Child server_;
    std::uint16_t port_ = 0;
};

class ChallengeSend : public ::testing::Test {
protected:
    core::Runtime rt{2, 2};
    TlsConfigCache cache;

    Result<HttpResponse> send(std::string method, std::string url, std::string body,
                              const workspace::auth::ChallengeCredentials& credentials,
                              workspace::HttpVersionPref version = workspace::HttpVersionPref::auto_) {
        ClientOptions options;
        options.timeout = 20s;
        options.http_version = version;
        options.challenge_responder = make_challenge_responder(credentials);
        EngineRequest r{std::move(method),
                        std::move(url),
                        {{"Content-Type", "application/json"}},
                        std::make_shared<const std::string>(std::move(body)),
                        {}};
        return run_task(rt, http_send(std::move(r), cache, rt.blocking(), std::move(options), nullptr));
    }
};

TEST_F(ChallengeSend, DigestAgainstApache) {
    ApacheDigest apache;
    struct Case {
        std::string method, path, password;
        std::uint16_t status;
        std::string_view body;
    };
    const Case cases[] = {
        {"GET", "/private/page.txt?x=1&y=%20", "wonder land", 200, "secret page\n"},
        {"POST", "/private/page.txt", "wonder land", 200, "secret page\n"},  // the body takes no part in qop=auth
        {"GET", "/private/page.txt", "wrong", 401, ""},  // answered once, then the 401 is the result
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " " + c.password);
        auto res = send(c.method, apache.url(c.path), c.method == "POST" ? "{\"a\":1}" : "",
                        DigestCredentials{"alice", c.password});
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->head.status, c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(res->body, c.body);
        }
    }
}

TEST_F(ChallengeSend, NtlmOverOneConnection) {
    NtlmServer server("bob", "p\u00e4ssw\u00f6rd", "Example.Org");
    for (auto version : {workspace::HttpVersionPref::auto_, workspace::HttpVersionPref::http1}) {
        auto res = send("POST", server.url("/api?q=1"), "{\"a\":1}",
                        NtlmCredentials{"bob", "p\u00e4ssw\u00f6rd", "Example.Org", "WS"}, version);
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->head.status, 200) << res->body;
        EXPECT_EQ(res->body, "hello bob");
        EXPECT_EQ(res->head.connection.protocol, "HTTP/1.1");
    }
    auto wrong = send("GET", server.url("/"), "", NtlmCredentials{"bob", "wrong", "Example.Org", ""});
    ASSERT_TRUE(wrong) << wrong.error().message;
    EXPECT_EQ(wrong->head.status, 403);
    EXPECT_EQ(wrong->body, "wrong NTLMv2 proof");

    auto refused =
        send("GET", server.url("/"), "", NtlmCredentials{"bob", "x", "", ""}, workspace::HttpVersionPref::http2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "NTLM needs HTTP/1.1: choose HTTP/1.1 or Auto in the request's settings");
}

}  // namespace
}  // namespace tavrel::engine::http
