#include "api/results/send.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/results/history.hpp"
#include "api/results/result.hpp"

namespace tavrel::api::results {
namespace send_test {

std::string text(const Json& v) { return v.dump(); }

std::vector<std::string> keys(const Json& obj) {
    std::vector<std::string> out;
    for (const auto& [k, v] : obj.items()) out.push_back(k);
    return out;
}

SendResult plain_send() {
    SendResult r;
    r.response_id = "id";
    r.meta.status = 200;
    r.meta.status_text = "OK";
    r.meta.http_version = "HTTP/1.1";
    r.meta.url = "http://h/";
    r.meta.request = {"GET", "http://h/", "HTTP/1.1", {}, 0, std::nullopt};
    return r;
}

TEST(SendResultJson, ScriptsAndVisualizationAreLeftOutWhenAbsent) {
    auto r = plain_send();
    Json v = rec::to_value(r);
    EXPECT_EQ(keys(v),
              (std::vector<std::string>{"responseId", "meta", "timing", "body", "bodyWireSize", "unresolved"}));
    EXPECT_EQ(text(v["unresolved"]), "[]");

    r.scripts = ScriptResults{};
    v = rec::to_value(r);
    EXPECT_EQ(keys(v).back(), "scripts");
    EXPECT_EQ(text(v["scripts"]), R"({"tests":[],"console":[],"errors":[]})");

    r.scripts->visualization = "<b/>";
    r.scripts->console = {{LogLevel::log, "a"}, {LogLevel::debug, "b"}};
    v = rec::to_value(r);
    EXPECT_EQ(keys(v["scripts"]), (std::vector<std::string>{"tests", "console", "errors", "visualization"}));
    EXPECT_EQ(text(v["scripts"]["console"]), R"([{"level":"log","message":"a"},{"level":"debug","message":"b"}])");
}

TEST(SendResultJson, ResponseHeadWritesNullsAndEmptyLists) {
    auto r = plain_send();
    r.meta.headers = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
    Json meta = rec::to_value(r.meta);
    EXPECT_EQ(keys(meta),
              (std::vector<std::string>{"status", "statusText", "httpVersion", "headers", "url", "remoteAddr", "tls",
                                        "redirects", "request", "headersSize", "cookies"}));
    EXPECT_EQ(text(meta["headers"]), R"([{"name":"Set-Cookie","value":"a=1"},{"name":"Set-Cookie","value":"b=2"}])");
    EXPECT_TRUE(meta["remoteAddr"].is_null());
    EXPECT_TRUE(meta["tls"].is_null());
    EXPECT_EQ(text(meta["redirects"]), "[]");
    EXPECT_EQ(text(meta["cookies"]), "[]");
    EXPECT_EQ(text(meta["request"]),
              R"({"method":"GET","url":"http://h/","httpVersion":"HTTP/1.1","headers":[],"bodySize":0,"proxy":null})");

    TlsFacts tls{"TLS 1.3", "TLS_AES_128_GCM_SHA256", std::nullopt, std::nullopt};
    EXPECT_EQ(text(rec::to_value(tls)),
              R"({"version":"TLS 1.3","cipher":"TLS_AES_128_GCM_SHA256","alpn":null,"certificate":null})");
    tls.alpn = "h2";
    tls.certificate = PeerCertificate{"CN=a", "CN=b", "x", "y", {}, "01"};
    EXPECT_EQ(
        text(rec::to_value(tls)["certificate"]),
        R"({"subject":"CN=a","issuer":"CN=b","notBefore":"x","notAfter":"y","subjectAltNames":[],"serial":"01"})");
}

TEST(SendResultJson, TimingPhasesThatAreNotFiniteAreNull) {
    Timing t{1, std::nan(""), 2.5, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 0,
             9};
    EXPECT_EQ(
        text(rec::to_value(t)),
        R"({"redirectMs":1.0,"dnsMs":null,"connectMs":2.5,"tlsMs":null,"ttfbMs":null,"downloadMs":0.0,"totalMs":9.0})");
}

TEST(SendResultJson, BodyWritesEveryKey) {
    ResponseBody b;
    b.kind = BodyKind::binary;
    b.size = 102400;
    b.base64 = "AAAA";
    b.display_truncated = true;
    EXPECT_EQ(text(rec::to_value(b)),
              R"({"kind":"binary","contentType":null,"size":102400,"text":null,"pretty":null,"base64":"AAAA",)"
              R"("displayTruncated":true,"downloadTruncated":false,"decodeWarning":null})");
}

TEST(SendResultJson, ConnectionReports) {
    SocketConnectResult s{{"tcp", "127.0.0.1:1", std::nullopt, std::nullopt, {}}, {}};
    Json v = rec::to_value(s);
    EXPECT_EQ(keys(v), (std::vector<std::string>{"opened", "unresolved"}));
    EXPECT_EQ(keys(v["opened"]), (std::vector<std::string>{"protocol", "remoteAddr", "localAddr", "tls", "timing"}));
    EXPECT_TRUE(v["opened"]["localAddr"].is_null());
    HandshakeResult h;
    EXPECT_EQ(keys(rec::to_value(h)), (std::vector<std::string>{"meta", "timing", "unresolved"}));
}

TEST(RowsJson, AbsentValuesAreNull) {
    EXPECT_EQ(text(rec::to_value(TestResult{"t", true, false, std::nullopt})),
              R"({"name":"t","passed":true,"skipped":false,"error":null})");
    EXPECT_EQ(text(rec::to_value(TestResult{"t", false, true, std::nullopt})),
              R"({"name":"t","passed":false,"skipped":true,"error":null})");
    EXPECT_EQ(text(rec::to_value(ScriptError{"preRequest", "boom", std::nullopt})),
              R"({"script":"preRequest","message":"boom","line":null})");
    CookieInfo session{"a", "1", "", "/", std::nullopt, false, false, std::nullopt};
    EXPECT_EQ(
        text(rec::to_value(session)),
        R"({"name":"a","value":"1","domain":"","path":"/","expires":null,"secure":false,"httpOnly":false,"sameSite":null})");
    CookieInfo lax = session;
    lax.same_site = "Lax";
    lax.expires = "2030-01-01T00:00:00Z";
    Json v = rec::to_value(lax);
    EXPECT_EQ(v["sameSite"], "Lax");
    EXPECT_EQ(v["expires"], "2030-01-01T00:00:00Z");
    // Rows read back equal to what was written.
    auto back = rec::from_value<CookieInfo>(v);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, lax);
}

TEST(HistoryJson, ConsoleDetailsAndHistoryRows) {
    ConsoleDetails d;
    d.request_headers = {{"a", "b"}};
    d.request_body = TextPreview{"{\"a\"", 100, true};
    Json v = rec::to_value(d);
    EXPECT_EQ(keys(v), (std::vector<std::string>{"requestHeaders", "prepared", "requestBody", "response", "finalUrl",
                                                 "redirects", "remoteAddr", "proxy", "tls", "timing"}));
    EXPECT_TRUE(v["response"].is_null());
    EXPECT_TRUE(v["timing"].is_null());
    EXPECT_EQ(text(v["redirects"]), "[]");
    EXPECT_EQ(text(v["requestBody"]), R"({"text":"{\"a\"","size":100,"truncated":true})");
    d.response = ConsoleResponse{404, "Not Found", "HTTP/1.1", {}, std::nullopt};
    EXPECT_EQ(text(rec::to_value(d)["response"]),
              R"({"status":404,"statusText":"Not Found","httpVersion":"HTTP/1.1","headers":[],"body":null})");

    HistoryEntry h;
    h.id = -1;
    h.method = "GET";
    h.url = "u";
    h.error = "refused";
    h.duration_ms = std::nan("");
    h.created_at = 1700000000000;
    Json row = rec::to_value(h);
    // "request" is always the request object, never null.
    EXPECT_EQ(text(row), R"({"id":-1,"requestPath":null,"method":"GET","url":"u","status":null,"error":"refused",)"
                         R"("durationMs":null,"size":null,"createdAt":1700000000000,)"
                         R"("request":{"name":"","seq":0,"method":"GET","url":""}})");
    h.request.name = "r";
    EXPECT_EQ(text(rec::to_value(h)["request"]), R"({"name":"r","seq":0,"method":"GET","url":""})");
}

TEST(ResultWrapper, NullForAbsentRecordsAndInternalForWriteFailures) {
    auto none = to_result(std::optional<ConsoleDetails>{});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null());
    auto list = to_result(std::vector<HeaderField>{});
    ASSERT_TRUE(list);
    EXPECT_EQ(text(*list), "[]");
    EXPECT_EQ(text(*string_result("a/b")), R"("a/b")");

    auto failed = to_result(json::ReadResult<Json>(json::read_error("bad value")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ErrorCode::internal);
    EXPECT_EQ(failed.error().message, "bad value");
    json::ReadError positioned{"bad", true, {3, 7}};
    EXPECT_EQ(write_failure(positioned).message, "bad at line 3 column 7");
}

}  // namespace send_test
}  // namespace tavrel::api::results
