#include <gtest/gtest.h>

#include <fmt/format.h>

#include "workspace/auth/apply.hpp"
#include "workspace/auth/crypto.hpp"
#include "workspace/auth/encoding.hpp"
#include "workspace/auth/sigv4.hpp"

namespace tavrel::workspace::auth {
namespace {

std::chrono::system_clock::time_point example_time() {
    using namespace std::chrono;
    return sys_days{year{2015} / 8 / 30} + hours{12} + minutes{36};
}

SigV4Params params(std::string service = "service") {
    SigV4Params p;
    p.signing_time = example_time();
    p.access_key = "AKIDEXAMPLE";
    p.secret_key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    p.region = "us-east-1";
    p.service = std::move(service);
    return p;
}

std::string signed_headers_of(const AuthChange& c) {
    auto auth = find_header(c.set_headers, "Authorization");
    if (!auth) return {};
    auto from = auth->find("SignedHeaders=") + 14;
    return std::string(auth->substr(from, auth->find(',', from) - from));
}

// The published IAM example (GET ?Action=ListUsers&Version=2010-05-08 with a form content type).
TEST(SigV4, ReproducesThePublishedIamExample) {
    auto p = params("iam");
    SignInput req{"GET",
                  "https://iam.amazonaws.com/?Action=ListUsers&Version=2010-05-08",
                  {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
                  ""};
    auto r = sigv4_sign_request(p, req);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(find_header(r->set_headers, "Authorization"),
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
              "SignedHeaders=content-type;host;x-amz-date, "
              "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
    EXPECT_EQ(r->url, req.url);
}

TEST(SigV4, ReportsTheFirstMissingSetting) {
    struct Case {
        std::string access, secret, region, service;
        std::string want;
    };
    const Case cases[] = {
        {"  ", "", "", "", "AWS Signature needs an access key."},
        {"a", "\t", "", "", "AWS Signature needs a secret key."},
        {"a", "s", "", "x", "AWS Signature needs a region (such as us-east-1)."},
        {"a", "s", "r", " ", "AWS Signature needs a service name (such as s3 or execute-api)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        SigV4Params p = params();
        p.access_key = c.access, p.secret_key = c.secret, p.region = c.region, p.service = c.service;
        auto r = sigv4_sign_request(p, {"GET", "https://h/", {}, ""});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
    }
    auto p = params();
    p.location = AuthLocation::query;
    for (const std::int64_t secs : {0, 1, 604800, 604801}) {
        SCOPED_TRACE(secs);
        p.expires_secs = secs;
        auto r = sigv4_sign_request(p, {"GET", "https://h/", {}, ""});
        if (secs == 1 || secs == 604800) {
            EXPECT_TRUE(r.has_value()) << r.error();
        } else {
            EXPECT_EQ(r.error(), "A presigned URL must expire after 1 second to 7 days (604800 seconds).");
        }
    }
    EXPECT_EQ(sigv4_sign_request(params(), {"GET", "not a url", {}, ""}).error(),
              "The request URL isn't a valid absolute URL (http://\u2026 or https://\u2026).");
}

// The canonical request is not exposed; two URLs that must canonicalize alike sign alike.
TEST(SigV4, CanonicalizesPathsAndQueries) {
    struct Case {
        std::string service, a, b;
    };
    const Case same[] = {
        {"svc", "https://h/a/%2E/b/%2E%2E/c/", "https://h/a/c/"},
        {"svc", "https://h/a//b", "https://h/a/b"},
        {"svc", "https://h", "https://h/"},
        {"svc", "https://h/?b=2&a=1&a=0", "https://h/?a=0&a=1&b=2"},
        {"svc", "https://h/?flag", "https://h/?flag="},
        {"svc", "https://h/?a=1&&b=2&", "https://h/?a=1&b=2"},
        {"svc", "https://h/?q=a+b", "https://h/?q=a%2Bb"},
        {"S3", "https://h/my%20file", "https://h/my%20file"},
    };
    for (const auto& c : same) {
        SCOPED_TRACE(c.a);
        auto x = sigv4_sign_request(params(c.service), {"GET", c.a, {}, ""});
        auto y = sigv4_sign_request(params(c.service), {"GET", c.b, {}, ""});
        ASSERT_TRUE(x && y);
        EXPECT_EQ(find_header(x->set_headers, "Authorization"), find_header(y->set_headers, "Authorization"));
    }
    // S3 keeps empty segments; other services drop them.
    auto s3a = sigv4_sign_request(params("s3"), {"GET", "https://h/a//b/", {}, ""});
    auto s3b = sigv4_sign_request(params("s3"), {"GET", "https://h/a/b/", {}, ""});
    EXPECT_NE(find_header(s3a->set_headers, "Authorization"), find_header(s3b->set_headers, "Authorization"));
    // "s3x" is not S3: no content hash header.
    auto s3x = sigv4_sign_request(params("s3x"), {"GET", "https://h/", {}, ""});
    EXPECT_FALSE(find_header(s3x->set_headers, "X-Amz-Content-Sha256"));
}

TEST(SigV4, ChoosesWhichHeadersToSign) {
    Headers h = {{"User-Agent", "x"},     {"CONNECTION", "close"},   {"authorization", "old"},        {"X-Custom", "a"},
                 {"x-custom", " b   c "}, {"Host", "other.example"}, {"x-amz-security-token", "mine"}};
    auto r = sigv4_sign_request(params(), {"GET", "https://h/", h, ""});
    ASSERT_TRUE(r);
    EXPECT_EQ(signed_headers_of(*r), "host;x-amz-date;x-amz-security-token;x-custom");
    // The same request written with the merged line and host signs identically.
    Headers merged = {{"x-custom", "a,b c"}, {"host", "other.example"}, {"X-Amz-Security-Token", "mine"}};
    auto m = sigv4_sign_request(params(), {"GET", "https://h/", merged, ""});
    EXPECT_EQ(find_header(r->set_headers, "Authorization"), find_header(m->set_headers, "Authorization"));
    // With a session token (spaces only counts as none) the request's own token header is skipped.
    auto p = params();
    p.session_token = "  ";
    auto blank = sigv4_sign_request(p, {"GET", "https://h/", h, ""});
    EXPECT_FALSE(find_header(blank->set_headers, "X-Amz-Security-Token"));
    p.session_token = "T";
    auto token = sigv4_sign_request(p, {"GET", "https://h/", h, ""});
    EXPECT_EQ(signed_headers_of(*token), "host;x-amz-date;x-amz-security-token;x-custom");
    EXPECT_EQ(find_header(token->set_headers, "X-Amz-Security-Token"), "T");
    // An explicit content hash wins everywhere and is not added twice.
    auto unsigned_payload = sigv4_sign_request(
        params("s3"), {"PUT", "https://h/o", {{"X-Amz-Content-Sha256", "UNSIGNED-PAYLOAD"}}, "body"});
    EXPECT_FALSE(find_header(unsigned_payload->set_headers, "X-Amz-Content-Sha256"));
    // Each header a hop or the client may change is left out of the signature, in any case.
    const auto plain = sigv4_sign_request(params(), {"GET", "https://h/", {{"X-Custom", "a"}}, ""});
    ASSERT_TRUE(plain);
    for (std::string_view name :
         {"TE", "expect", "Trailer", "upgrade", "X-Amz-Date", "connection", "Keep-Alive", "user-agent", "Authorization",
          "x-amzn-trace-id", "Transfer-Encoding", "proxy-authorization"}) {
        auto with =
            sigv4_sign_request(params(), {"GET", "https://h/", {{std::string(name), "v"}, {"X-Custom", "a"}}, ""});
        ASSERT_TRUE(with) << name;
        EXPECT_EQ(find_header(with->set_headers, "Authorization"), find_header(plain->set_headers, "Authorization"))
            << name;
    }
}

// Each header a hop or the client may change stays out of the signature, in either location, while a
// name next to one of them is signed.
TEST(SigV4, LeavesHeadersAHopOrTheClientMayChangeUnsigned) {
    auto signed_in_query = [](const AuthChange& c) {
        const auto& url = c.url.value_or("");
        auto from = url.find("X-Amz-SignedHeaders=") + 20;
        return url.substr(from, url.find('&', from) - from);
    };
    auto query = params();
    query.location = AuthLocation::query;
    for (const char* name :
         {"TE", "Expect", "Trailer", "Upgrade", "X-Amz-Date", "Connection", "Keep-Alive", "User-Agent", "Authorization",
          "X-Amzn-Trace-Id", "Transfer-Encoding", "Proxy-Authorization"}) {
        const Headers h = {{name, "v"}, {"X-Custom", "a"}};
        auto r = sigv4_sign_request(params(), {"GET", "https://h/", h, ""});
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(signed_headers_of(*r), "host;x-amz-date;x-custom") << name;
        auto q = sigv4_sign_request(query, {"GET", "https://h/", h, ""});
        ASSERT_TRUE(q) << name;
        EXPECT_EQ(signed_in_query(*q), "host%3Bx-custom") << name;
    }
    auto neighbours = sigv4_sign_request(
        params(), {"GET", "https://h/", {{"X-Amzn-Trace", "v"}, {"Expect-CT", "v"}, {"TEs", "v"}}, ""});
    EXPECT_EQ(signed_headers_of(*neighbours), "expect-ct;host;tes;x-amz-date;x-amzn-trace");
}

TEST(SigV4, PresignedUrlsReplaceOldSignatures) {
    auto p = params("s3");
    p.location = AuthLocation::query;
    SignInput req{"GET", "https://h/o?keep=1&X-Amz-Signature=old&X-Amz-Date=x&z#frag", {}, "ignored"};
    auto r = sigv4_sign_request(p, req);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->set_headers.empty());
    EXPECT_TRUE(r->url->starts_with(
        "https://h/"
        "o?keep=1&z&X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIDEXAMPLE%2F20150830%2Fus-east-1%2Fs3%"
        "2Faws4_request&X-Amz-Date=20150830T123600Z&X-Amz-Expires=3600&X-Amz-SignedHeaders=host&X-Amz-Signature="));
    EXPECT_EQ(r->url->find('#'), std::string::npos);
    EXPECT_EQ(r->url->find("old"), std::string::npos);
    // Re-signing the result gives the same URL: old parameters never enter the signature.
    auto again = sigv4_sign_request(p, {"GET", *r->url, {}, ""});
    EXPECT_EQ(again->url, r->url);
    // Each parameter of a presigned URL is dropped, also when it came percent-encoded.
    const auto bare = sigv4_sign_request(p, {"GET", "https://h/o?keep=1", {}, ""});
    ASSERT_TRUE(bare);
    for (std::string_view name : {"X-Amz-Algorithm", "X-Amz-Credential", "X-Amz-Date", "X-Amz-Expires",
                                  "X-Amz-SignedHeaders", "X-Amz-Security-Token", "X-Amz-Signature", "X%2DAmz%2DDate"}) {
        auto old = sigv4_sign_request(p, {"GET", "https://h/o?keep=1&" + std::string(name) + "=old", {}, ""});
        ASSERT_TRUE(old) << name;
        EXPECT_EQ(old->url, bare->url) << name;
    }
}

// Each parameter a presigned URL gets is dropped from the URL it signs, also when its name is
// percent-encoded; a name that only starts like one stays and is signed.
TEST(SigV4, PresigningDropsEachOfItsOwnParameters) {
    auto p = params("s3");
    p.location = AuthLocation::query;
    const auto plain = sigv4_sign_request(p, {"GET", "https://h/o?keep=1", {}, ""});
    ASSERT_TRUE(plain) << plain.error();
    for (const char* name : {"X-Amz-Algorithm", "X-Amz-Credential", "X-Amz-Date", "X-Amz-Expires",
                             "X-Amz-SignedHeaders", "X-Amz-Security-Token", "X-Amz-Signature", "X%2DAmz-Expires"}) {
        auto r = sigv4_sign_request(p, {"GET", fmt::format("https://h/o?keep=1&{}=old", name), {}, ""});
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->url, plain->url) << name;
    }
    auto kept = sigv4_sign_request(p, {"GET", "https://h/o?keep=1&X-Amz-Dates=old", {}, ""});
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->url->starts_with("https://h/o?keep=1&X-Amz-Dates=old&X-Amz-Algorithm=")) << *kept->url;
    EXPECT_NE(kept->url->substr(kept->url->find("X-Amz-Signature=")),
              plain->url->substr(plain->url->find("X-Amz-Signature=")));
}

TEST(SigV4, ApplyReplacesHeadersOfAnyCase) {
    SignInput req{"GET", "https://h/", {{"x-amz-date", "stale"}, {"Accept", "*/*"}}, ""};
    SigningSources src;
    src.now = example_time;
    AwsSigV4Config c;
    c.access_key = "AKIDEXAMPLE", c.secret_key = "s", c.region = "r", c.service = "svc";
    ASSERT_TRUE(apply_auth(req, SigningAuth{c}, src));
    ASSERT_EQ(req.headers.size(), 3u);
    EXPECT_EQ(req.headers[0].name, "Accept");
    EXPECT_EQ(req.headers[1], (Header{"X-Amz-Date", "20150830T123600Z"}));
    EXPECT_EQ(req.headers[2].name, "Authorization");
    // A failure leaves the request as it was.
    c.region = "";
    SignInput before = req;
    auto failed = apply_auth(req, SigningAuth{c}, src);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, WorkspaceErrorKind::auth);
    EXPECT_EQ(req.headers, before.headers);
}

}  // namespace
}  // namespace tavrel::workspace::auth
