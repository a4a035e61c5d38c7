// The Digest and NTLM responders against real servers on 127.0.0.1: Apache httpd with
// mod_auth_digest, and an NTLMv2 server built on python3-ntlm-auth (peers/ntlm_server.py). A
// missing peer fails the test with what to install; nothing is skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testsupport/temp_dir.hpp"
#include "workspace/auth/crypto.hpp"
#include "workspace/auth/encoding.hpp"
#include "workspace/tests/auth/fixtures.hpp"
#include "workspace/tests/auth/peer.hpp"

namespace tavrel::workspace::auth {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::drive;

constexpr const char* kApache = "/usr/sbin/apache2";
constexpr const char* kApacheModules = "/usr/lib/apache2/modules";
constexpr const char* kPython = "/usr/bin/python3";

struct TempDir {
    TempDir() {
        path = testsupport::make_temp_dir("tavrel-auth-peer");
        ::chmod(path.c_str(), 0755);  // the server drops to www-data and must read its files
    }
    ~TempDir() { fs::remove_all(path); }
    void write(const std::string& name, const std::string& text) const {
        fs::create_directories((path / name).parent_path());
        std::ofstream(path / name) << text;
        for (fs::path p = path / name; p != path; p = p.parent_path())
            ::chmod(p.c_str(), fs::is_directory(p) ? 0755 : 0644);
    }
    fs::path path;
};

// Apache httpd serving /private/ behind Digest for alice / "wonder land".
class ApacheDigest {
public:
    ApacheDigest() : port_(testing::free_port()) {
        const std::string d = dir_.path.string(), m = kApacheModules;
        dir_.write("htdocs/private/page.txt", "secret page\n");
        dir_.write("digest-users",
                   "alice:tavrel test:" + hex_lower(digest(Hash::md5, "alice:tavrel test:wonder land")) + "\n");
        std::string conf = "ServerRoot \"" + d + "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port_) +
                           "\nPidFile \"" + d + "/httpd.pid\"\nErrorLog \"" + d + "/error.log\"\nDefaultRuntimeDir \"" +
                           d + "\"\nUser www-data\nGroup www-data\n";
        for (const char* mod : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_digest"})
            conf += std::string("LoadModule ") + mod + "_module " + m + "/mod_" + mod + ".so\n";
        conf += "DocumentRoot \"" + d + "/htdocs\"\n<Directory \"" + d +
                "/htdocs\">\n  Require all granted\n</Directory>\n" +
                "<Location \"/private/\">\n  AuthType Digest\n  AuthName \"tavrel test\"\n  AuthDigestProvider file\n" +
                "  AuthUserFile \"" + d + "/digest-users\"\n  Require valid-user\n</Location>\n";
        dir_.write("httpd.conf", conf);
        process_.emplace(std::vector<std::string>{kApache, "-f", d + "/httpd.conf", "-DFOREGROUND"});
    }
    int port() const { return port_; }
    std::string log() const { return testing::read_fixture((dir_.path / "error.log").string()); }

private:
    TempDir dir_;
    int port_;
    std::optional<ChildProcess> process_;
};

TEST(LivePeers, DigestAgainstApache) {
    ASSERT_TRUE(fs::exists(kApache) && fs::exists(fs::path(kApacheModules) / "mod_auth_digest.so"))
        << "Apache httpd with mod_auth_digest is missing: apt-get install apache2";
    ApacheDigest apache;

    auto good = make_challenge_responder(DigestCredentials{"alice", "wonder land"});
    auto sent = drive(*good, apache.port(), "GET", "/private/page.txt?x=1&y=%20");
    ASSERT_FALSE(sent.error) << *sent.error;
    ASSERT_EQ(sent.responses.size(), 2u) << "first status " << (sent.responses.empty() ? 0 : sent.responses[0].status);
    EXPECT_EQ(sent.responses[0].status, 401);
    EXPECT_EQ(sent.responses[1].status, 200) << apache.log();
    EXPECT_EQ(sent.responses[1].body, "secret page\n");

    auto wrong = make_challenge_responder(DigestCredentials{"alice", "wrong"});
    auto refused = drive(*wrong, apache.port(), "GET", "/private/page.txt");
    ASSERT_FALSE(refused.error) << *refused.error;
    ASSERT_EQ(refused.responses.size(), 2u);
    EXPECT_EQ(refused.responses[1].status, 401);  // answered once, then the 401 is the result
}

struct NtlmCase {
    std::string user, password, domain, username_setting, domain_setting;
    bool with_timestamp;
};

TEST(LivePeers, NtlmAgainstAnNtlmAuthServer) {
    ASSERT_TRUE(fs::exists(kPython)) << "python3 is missing: apt-get install python3 python3-ntlm-auth";
    ASSERT_EQ(std::system((std::string(kPython) + " -c 'import ntlm_auth' 2>/dev/null").c_str()), 0)
        << "python3-ntlm-auth is missing: apt-get install python3-ntlm-auth";
    // Debian's OpenSSL keeps MD4 in the legacy provider; the server's hashlib needs it enabled.
    TempDir dir;
    dir.write(
        "openssl.cnf",
        "openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n[provider_sect]\n"
        "default = default_sect\nlegacy = legacy_sect\n[default_sect]\nactivate = 1\n[legacy_sect]\nactivate = 1\n");
    const std::string script = (testing::fixture_dir() / "peers" / "ntlm_server.py").string();
    const NtlmCase cases[] = {
        {"alice", "wonder land", "CORP", "CORP\\alice", "", false},
        {"bob", "p\u00e4ssw\u00f6rd \U0001F511", "Example.Org", "bob", "Example.Org", true},
        {"carol", "x", "corp.example", "carol@corp.example", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.username_setting);
        ChildProcess server({kPython, script, c.user, c.password, c.domain, c.with_timestamp ? "1" : "0"},
                            {"OPENSSL_CONF=" + (dir.path / "openssl.cnf").string()});
        ASSERT_TRUE(server.started());
        auto port = server.read_line(std::chrono::seconds(10));
        ASSERT_TRUE(port) << "the NTLM test server did not start";
        auto responder =
            make_challenge_responder(NtlmCredentials{c.username_setting, c.password, c.domain_setting, "WS"});
        auto sent = drive(*responder, std::stoi(*port), "POST", "/api?q=1", "{\"a\":1}");
        ASSERT_FALSE(sent.error) << *sent.error;
        ASSERT_EQ(sent.responses.size(), 2u);
        EXPECT_EQ(sent.responses[0].status, 401);
        EXPECT_EQ(sent.responses[1].status, 200) << sent.responses[1].body;
        EXPECT_EQ(sent.responses[1].body, "hello " + c.user);
    }
    // A wrong password is refused by the server's own check.
    ChildProcess server({kPython, script, "alice", "right", "CORP", "0"},
                        {"OPENSSL_CONF=" + (dir.path / "openssl.cnf").string()});
    auto port = server.read_line(std::chrono::seconds(10));
    ASSERT_TRUE(port);
    auto responder = make_challenge_responder(NtlmCredentials{"alice", "wrong", "CORP", ""});
    auto sent = drive(*responder, std::stoi(*port), "GET", "/");
    ASSERT_EQ(sent.responses.size(), 2u);
    EXPECT_EQ(sent.responses[1].status, 403);
    EXPECT_EQ(sent.responses[1].body, "wrong NTLMv2 proof");
}

}  // namespace
}  // namespace tavrel::workspace::auth
