// The client against real servers on 127.0.0.1: nginx (HTTP/1.1 and HTTP/2 over TLS, gzip),
// nghttpd (HTTP/2 with prior knowledge and over TLS) and openssl s_server (TLS failures). A
// server the machine lacks fails the test; it is never skipped.
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <sstream>

#include "engine/http/send.hpp"
#include "engine/tests/http/test_peers.hpp"
#include "core/tests/wait_until.hpp"
#include "testsupport/nginx.hpp"

namespace tavrel::engine::http {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using workspace::HttpVersionPref;

struct Peers {
    fs::path dir;
    CertFiles cert;
    std::string page;  // /page.txt, compressible
    std::string big;   // /big.bin, beyond the receive windows the client announces
    std::uint16_t nginx_tls = 0, nginx_plain = 0, h2c = 0, h2tls = 0;
    Child nginx, nghttpd_plain, nghttpd_tls;
};

Peers* peers = nullptr;

class Servers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peers = new Peers;
        auto& p = *peers;
        p.dir = temp_dir("servers");
        p.cert = make_cert(p.dir, "localhost", "localhost", "DNS:localhost,IP:127.0.0.1");
        fs::create_directories(p.dir / "www");
        fs::permissions(p.dir, fs::perms::all, fs::perm_options::add);
        for (int i = 0; i < 400; ++i) p.page += fmt::format("line {} of a page that compresses well\n", i);
        std::ofstream(p.dir / "www" / "page.txt") << p.page;
        p.big.resize(24u << 20);
        for (std::size_t i = 0; i < p.big.size(); ++i) p.big[i] = static_cast<char>((i * 131 + i / 8191) & 0xff);
        std::ofstream(p.dir / "www" / "big.bin", std::ios::binary) << p.big;
        p.nginx_tls = free_port();
        p.nginx_plain = free_port();
        p.h2c = free_port();
        p.h2tls = free_port();
        const auto d = p.dir.string();
        testsupport::write_nginx_conf(
            p.dir, fmt::format(R"(
  types {{ text/plain txt; }}
  server {{
    listen 127.0.0.1:{1} ssl http2;
    listen 127.0.0.1:{2};
    ssl_certificate {3};
    ssl_certificate_key {4};
    ssl_protocols TLSv1.2 TLSv1.3;
    root {0}/www;
    gzip on; gzip_types text/plain; gzip_min_length 1;
    keepalive_requests 100000;
    location = /cookie {{ add_header Set-Cookie "n=1; Path=/"; return 200 "set"; }}
    location = /back {{ return 302 /page.txt; }}
    location = /big.bin {{ gzip off; }}
  }})",
                               d, p.nginx_tls, p.nginx_plain, p.cert.cert.string(), p.cert.key.string()));
        const auto nginx = need_program("nginx");
        const auto nghttpd = need_program("nghttpd");
        if (nginx.empty() || nghttpd.empty()) return;
        p.nginx = testsupport::start_nginx(p.dir, nginx);
        p.nghttpd_plain = Child({nghttpd, "--no-tls", "-d", d + "/www", std::to_string(p.h2c)}, p.dir / "h2c.out");
        p.nghttpd_tls =
            Child({nghttpd, "-d", d + "/www", std::to_string(p.h2tls), p.cert.key.string(), p.cert.cert.string()},
                  p.dir / "h2.out");
        for (auto port : {p.nginx_tls, p.nginx_plain, p.h2c, p.h2tls}) EXPECT_TRUE(wait_for_port(port)) << port;
    }
    static void TearDownTestSuite() {
        fs::remove_all(peers->dir);
        delete peers;
    }

    core::Runtime rt{2, 2};
    TlsConfigCache cache;
    ClientOptions options;

    void SetUp() override {
        options.tls_files.ca_cert_path = peers->cert.cert.string();
        options.timeout = 20s;
    }

    Result<HttpResponse> get(std::string url, CookieJar* jar = nullptr) {
        EngineRequest r{"GET", std::move(url), {}, nullptr, {}};
        return run_task(rt, http_send(std::move(r), cache, rt.blocking(), options, jar));
    }
};

TEST_F(Servers, NginxOverTlsByVersionPreference) {
    struct Case {
        HttpVersionPref pref;
        std::string_view protocol, alpn;
    };
    for (auto c : {Case{HttpVersionPref::http1, "HTTP/1.1", "http/1.1"}, Case{HttpVersionPref::auto_, "HTTP/2", "h2"},
                   Case{HttpVersionPref::http2, "HTTP/2", "h2"}}) {
        SCOPED_TRACE(c.protocol);
        options.http_version = c.pref;
        auto r = get(fmt::format("https://127.0.0.1:{}/page.txt", peers->nginx_tls));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->head.status, 200);
        EXPECT_EQ(r->head.connection.protocol, c.protocol);
        EXPECT_EQ(r->head.http_version, c.protocol);
        EXPECT_EQ(r->body, peers->page);
        EXPECT_EQ(header_text(r->head.headers, "content-encoding"), "gzip");
        EXPECT_LT(r->wire_size, peers->page.size());
        ASSERT_TRUE(r->head.tls);
        EXPECT_EQ(r->head.tls->alpn, c.alpn);
        EXPECT_EQ(r->head.tls->version, "TLS 1.3");
        EXPECT_FALSE(r->head.tls->cipher.empty());
        ASSERT_TRUE(r->head.tls->certificate);
        EXPECT_EQ(r->head.tls->certificate->subject, "CN=localhost");
        EXPECT_EQ(r->head.tls->certificate->subject_alt_names, (std::vector<std::string>{"localhost", "127.0.0.1"}));
        EXPECT_GT(r->timing.tls_ms, 0);
        EXPECT_GT(r->timing.ttfb_ms, 0);
    }
}

TEST_F(Servers, NginxRedirectsAndCookiesOverHttp2) {
    CookieJar jar;
    auto r = get(fmt::format("https://127.0.0.1:{}/cookie", peers->nginx_tls), &jar);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->head.cookies.size(), 1u);
    EXPECT_EQ(jar.cookie_header({"https", "127.0.0.1", "/"}), "n=1");
    r = get(fmt::format("https://127.0.0.1:{}/back", peers->nginx_tls), &jar);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.redirects.size(), 1u);
    EXPECT_EQ(r->body, peers->page);
}

TEST_F(Servers, Http2WithPriorKnowledgeAndOverTls) {
    options.http_version = HttpVersionPref::http2;
    auto r = get(fmt::format("http://127.0.0.1:{}/page.txt", peers->h2c));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.connection.protocol, "HTTP/2");
    EXPECT_EQ(r->body, peers->page);
    EXPECT_EQ(r->head.tls, std::nullopt);

    r = get(fmt::format("https://127.0.0.1:{}/page.txt", peers->h2tls));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.connection.protocol, "HTTP/2");
    EXPECT_EQ(r->body, peers->page);

    r = get(fmt::format("http://127.0.0.1:{}/missing", peers->h2c));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, 404);
    EXPECT_EQ(r->head.status_text, "Not Found");
}

TEST_F(Servers, LargeBodiesGoOutUnderFlowControl) {
    const std::string upload(3 << 20, 'u');  // beyond every initial HTTP/2 window
    for (auto [pref, url] :
         {std::pair{HttpVersionPref::http2, fmt::format("http://127.0.0.1:{}/page.txt", peers->h2c)},
          std::pair{HttpVersionPref::http1, fmt::format("https://127.0.0.1:{}/page.txt", peers->nginx_tls)}}) {
        SCOPED_TRACE(url);
        options.http_version = pref;
        EngineRequest r{"POST", url, {{"Content-Type", "text/plain"}}, std::make_shared<const std::string>(upload), {}};
        auto res = run_task(rt, http_send(std::move(r), cache, rt.blocking(), options, nullptr));
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->head.connection.request_body_size, upload.size());
        EXPECT_NE(res->head.status, 0);
    }
}

TEST_F(Servers, LargeResponseBodiesArriveWholeOrCutAtTheLimit) {
    struct Case {
        HttpVersionPref pref;
        std::string url;
    };
    const Case cases[] = {
        {HttpVersionPref::http2, fmt::format("http://127.0.0.1:{}/big.bin", peers->h2c)},
        {HttpVersionPref::http2, fmt::format("https://127.0.0.1:{}/big.bin", peers->nginx_tls)},
        {HttpVersionPref::http1, fmt::format("https://127.0.0.1:{}/big.bin", peers->nginx_tls)},
        {HttpVersionPref::http1, fmt::format("http://127.0.0.1:{}/big.bin", peers->nginx_plain)},
    };
    for (const auto& c : cases) {
        options.http_version = c.pref;
        for (const std::size_t limit :
             {std::size_t{64} << 20, peers->big.size(), peers->big.size() - 1, std::size_t{5'000'011}}) {
            SCOPED_TRACE(fmt::format("{} {}", c.url, limit));
            options.max_response_bytes = limit;
            auto r = get(c.url);
            ASSERT_TRUE(r) << r.error().message;
            const auto kept = std::min(limit, peers->big.size());
            EXPECT_EQ(r->body.size(), kept);
            EXPECT_TRUE(r->body == std::string_view(peers->big).substr(0, kept));
            EXPECT_EQ(r->truncated, limit < peers->big.size());
        }
    }
}

// Whether the memory at `p` lies in a mapping marked for huge pages ("hg" among its VmFlags).
bool in_huge_page_mapping(const void* p) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        if (std::istringstream range(line); range >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
        } else if (inside && line.starts_with("VmFlags:")) {
            return (line + " ").find(" hg ") != std::string::npos;
        }
    }
    return false;
}

// A body of megabytes is read into memory asked for in huge pages, whatever the version: in
// 4 KiB pages, faulting it in (and again for every larger buffer as it grows) cost more than
// receiving it.
TEST_F(Servers, LargeResponseBodiesAreReadIntoHugePages) {
    {
        // A kernel without transparent huge pages refuses the advice: nothing to look for.
        void* probe = ::mmap(nullptr, 4u << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(probe, MAP_FAILED);
        const bool advised = ::madvise(probe, 4u << 20, MADV_HUGEPAGE) == 0;
        ::munmap(probe, 4u << 20);
        if (!advised) GTEST_SKIP() << "this kernel has no transparent huge pages";
    }
    const std::pair<HttpVersionPref, std::string> cases[] = {
        {HttpVersionPref::http2, fmt::format("http://127.0.0.1:{}/big.bin", peers->h2c)},
        {HttpVersionPref::http2, fmt::format("https://127.0.0.1:{}/big.bin", peers->nginx_tls)},
        {HttpVersionPref::http1, fmt::format("http://127.0.0.1:{}/big.bin", peers->nginx_plain)},
    };
    options.max_response_bytes = 64u << 20;
    for (const auto& [pref, url] : cases) {
        SCOPED_TRACE(url);
        options.http_version = pref;
        auto r = get(url);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(r->body == peers->big);
        EXPECT_TRUE(in_huge_page_mapping(r->body.data() + r->body.size() / 2));
    }
}

// A large body's buffer grows in steps of four but no further than its limit leaves room for:
// at most one read (256 KiB) beyond it.
TEST_F(Servers, ALargeBodysBufferStaysWithinItsLimit) {
    const std::pair<HttpVersionPref, std::string> cases[] = {
        {HttpVersionPref::http2, fmt::format("http://127.0.0.1:{}/big.bin", peers->h2c)},
        {HttpVersionPref::http2, fmt::format("https://127.0.0.1:{}/big.bin", peers->nginx_tls)},
        {HttpVersionPref::http1, fmt::format("http://127.0.0.1:{}/big.bin", peers->nginx_plain)},
    };
    for (const auto& [pref, url] : cases) {
        options.http_version = pref;
        for (const std::size_t limit : {std::size_t{5'000'011}, std::size_t{20} << 20}) {
            SCOPED_TRACE(fmt::format("{} {}", url, limit));
            options.max_response_bytes = limit;
            auto r = get(url);
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_TRUE(r->body == std::string_view(peers->big).substr(0, limit));
            EXPECT_TRUE(r->truncated);
            EXPECT_LE(r->body.capacity(), limit + (256u << 10));
        }
    }
}

// The frames the client sent, as nghttpd's verbose log shows them: one text per frame.
std::vector<std::string> frames_received(const fs::path& log) {
    std::ifstream in(log);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[id=")) {
            if (line.find("] recv ") == std::string::npos || line.find(" frame <") == std::string::npos) {
                out.emplace_back();
                continue;
            }
            out.push_back(line.substr(line.find("] recv ") + 7));
        } else if (!out.empty() && !out.back().empty()) {
            out.back() += "\n" + line;
        }
    }
    std::erase(out, std::string());
    return out;
}

std::optional<std::uint64_t> number_after(const std::string& frame, std::string_view key) {
    const auto at = frame.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::stoull(frame.substr(at + key.size()));
}

// Both receive windows start at the protocol's 65,535 bytes; a ping measures the transfer and the
// windows grow from what it measured (the stream windows through SETTINGS, the connection's
// through WINDOW_UPDATE), never beyond 16 MiB.
TEST_F(Servers, Http2ReceiveWindowsStartSmallAndGrowAsMeasured) {
    const auto port = free_port();
    const auto log = peers->dir / "h2c-verbose.out";
    Child verbose(
        {need_program("nghttpd"), "--no-tls", "-v", "-d", (peers->dir / "www").string(), std::to_string(port)}, log);
    ASSERT_TRUE(wait_for_port(port));
    options.http_version = HttpVersionPref::http2;
    options.max_response_bytes = 64u << 20;
    auto r = get(fmt::format("http://127.0.0.1:{}/big.bin", port));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->body == peers->big);
    // The frames went out before the body ended; the peer's log may still be catching up.
    std::vector<std::string> frames;
    const auto seen = [&frames](std::string_view start, std::string_view part = {}) {
        return std::any_of(frames.begin(), frames.end(), [&](const std::string& f) {
            return f.starts_with(start) && f.find(part) != std::string::npos;
        });
    };
    (void)core::tests::wait_until([&] {
        frames = frames_received(log);
        return seen("SETTINGS frame", "INITIAL_WINDOW_SIZE") &&
               seen("WINDOW_UPDATE frame <length=4, flags=0x00, stream_id=0>");
    });
    std::vector<std::string> settings;
    for (const auto& f : frames)
        if (f.starts_with("SETTINGS frame") && f.find("flags=0x00") != std::string::npos) settings.push_back(f);
    ASSERT_GE(settings.size(), 2u) << fmt::format("{}", fmt::join(frames, "\n"));
    EXPECT_EQ(settings.front().find("INITIAL_WINDOW_SIZE"), std::string::npos) << settings.front();
    EXPECT_NE(settings.front().find("[SETTINGS_MAX_HEADER_LIST_SIZE(0x06):409600]"), std::string::npos);
    const auto grown = number_after(settings[1], "[SETTINGS_INITIAL_WINDOW_SIZE(0x04):");
    ASSERT_TRUE(grown) << settings[1];
    EXPECT_GT(*grown, 65535u);
    EXPECT_LE(*grown, 16u << 20);
    EXPECT_TRUE(seen("PING frame <length=8, flags=0x00"));
    EXPECT_TRUE(seen("WINDOW_UPDATE frame <length=4, flags=0x00, stream_id=0>"));
}

TEST_F(Servers, TrustFollowsTheSettings) {
    options.tls_files.ca_cert_path.reset();
    auto r = get(fmt::format("https://127.0.0.1:{}/page.txt", peers->nginx_tls));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::tls);
    EXPECT_TRUE(r.error().message.starts_with("TLS handshake with 127.0.0.1 failed: ")) << r.error().message;
    EXPECT_TRUE(r.error().message.ends_with("(Extra CA certificate).")) << r.error().message;

    options.tls_files.verify_tls = false;
    options.tls_files.ca_cert_path = "/no/such/file.pem";  // not read when nothing is verified
    r = get(fmt::format("https://127.0.0.1:{}/page.txt", peers->nginx_tls));
    ASSERT_TRUE(r) << r.error().message;

    options.tls_files.verify_tls = true;
    r = get(fmt::format("https://127.0.0.1:{}/page.txt", peers->nginx_tls));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::invalid_request);
    EXPECT_TRUE(r.error().message.starts_with("Could not read CA certificate file '/no/such/file.pem': "));
}

}  // namespace
}  // namespace tavrel::engine::http
