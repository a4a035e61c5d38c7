// The records of an HTTP exchange that callers send on (the redirects followed, the phases' times,
// the cookies, the connection's TLS), each written whole: every key with a value of its own, and
// the keys left out when they hold nothing.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "engine/http/cookie_jar.hpp"
#include "engine/http/response.hpp"
#include "engine/http/timing.hpp"
#include "engine/http/tls.hpp"

namespace tavrel::engine::http {
namespace {

struct Case {
    std::string_view record;
    std::function<Json()> write;
    std::string_view expected;
};

CertificateFacts leaf() {
    return {"CN=a.test", "CN=Root", "2026-03-01T00:00:00Z", "2027-03-01T00:00:00Z", {"DNS:a.test"}, "0a:1f"};
}

TEST(HttpRecords, EachRecordIsWrittenWithEveryKey) {
    const std::vector<Case> cases{
        {"RedirectHop",
         [] {
             return rec::to_value(RedirectHop{"POST", "http://a.test/x", 307, "/y"});
         },
         R"({"method":"POST","url":"http://a.test/x","status":307,"location":"/y"})"},
        {"Timing",
         [] {
             return rec::to_value(Timing{1, 2, 3, 4, 5, 6, 21.5});
         },
         R"({"redirectMs":1.0,"dnsMs":2.0,"connectMs":3.0,"tlsMs":4.0,"ttfbMs":5.0,"downloadMs":6.0,"totalMs":21.5})"},
        {"Timing, phases not taken and not finite",
         [] {
             return rec::to_value(Timing{0, std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0, 1});
         },
         R"({"redirectMs":0.0,"dnsMs":null,"connectMs":0.0,"tlsMs":0.0,"ttfbMs":0.0,"downloadMs":0.0,"totalMs":1.0})"},
        {"CookieInfo",
         [] {
             return rec::to_value(CookieInfo{"sid", "v1", "a.test", "/p", "2027-01-01T00:00:00Z", true, true, "Lax"});
         },
         R"({"name":"sid","value":"v1","domain":"a.test","path":"/p","expires":"2027-01-01T00:00:00Z",)"
         R"("secure":true,"httpOnly":true,"sameSite":"Lax"})"},
        {"CookieInfo, a session cookie",
         [] {
             return rec::to_value(CookieInfo{"s", "", "a.test", "/", std::nullopt, false, false, std::nullopt});
         },
         R"({"name":"s","value":"","domain":"a.test","path":"/","secure":false,"httpOnly":false})"},
        {"CertificateFacts", [] { return rec::to_value(leaf()); },
         R"({"subject":"CN=a.test","issuer":"CN=Root","notBefore":"2026-03-01T00:00:00Z",)"
         R"("notAfter":"2027-03-01T00:00:00Z","subjectAltNames":["DNS:a.test"],"serial":"0a:1f"})"},
        {"TlsFacts",
         [] {
             return rec::to_value(TlsFacts{"TLS 1.3", "TLS13_AES_128_GCM_SHA256", "h2", leaf()});
         },
         R"({"version":"TLS 1.3","cipher":"TLS13_AES_128_GCM_SHA256","alpn":"h2","certificate":)"
         R"({"subject":"CN=a.test","issuer":"CN=Root","notBefore":"2026-03-01T00:00:00Z",)"
         R"("notAfter":"2027-03-01T00:00:00Z","subjectAltNames":["DNS:a.test"],"serial":"0a:1f"}})"},
        {"TlsFacts, no ALPN and no certificate",
         [] {
             return rec::to_value(TlsFacts{"TLS 1.2", "", std::nullopt, std::nullopt});
         },
         R"({"version":"TLS 1.2","cipher":""})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.write().dump(), c.expected) << c.record;
}

}  // namespace
}  // namespace tavrel::engine::http
