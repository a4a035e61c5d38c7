// The signing schemes against signatures computed by independent reference implementations
// (gen_vectors.js documents how vectors.json was made).
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "core/url/form_params.hpp"
#include "core/url/url.hpp"
#include "workspace/auth/edgegrid.hpp"
#include "workspace/auth/hawk.hpp"
#include "workspace/auth/jwt.hpp"
#include "workspace/auth/oauth1.hpp"
#include "workspace/auth/sigv4.hpp"
#include "workspace/tests/auth/fixtures.hpp"

namespace tavrel::workspace::auth {
namespace {

using testing::read_fixture;
using testing::vectors;

std::chrono::system_clock::time_point aws_example_time() {
    using namespace std::chrono;
    return sys_days{year{2015} / 8 / 30} + hours{12} + minutes{36};
}

Headers headers_of(const Json& list) {
    Headers out;
    for (const auto& h : list) out.push_back({h[0].get<std::string>(), h[1].get<std::string>()});
    return out;
}

// Where our schemes follow the standard and a reference library does not, the standard's value
// (worked out by hand from the normalized string) stands in for the library's:
// - hawk@9 reads the host from Node's URL hostname, which drops an IPv6 host's brackets; the Hawk
//   normalized string keeps the host as the URL serializes it, "[::1]".
// - oauth-1.0a@2 keeps the host's case ("Example.COM") where RFC 5849 3.4.1.2 lower-cases it, and
//   signs a form body given as text without reading its parameters (3.4.1.3.1).
std::string expected_here(const Json& name, const Json& reference) {
    static const std::map<std::string, std::string> standard = {
        {"app without dlg",
         R"(Hawk id="id2", ts="1700000000", nonce="000000", mac="pmhP/qEJ6F3IxG9cU8EFrfQIMWNHR7EPXQeAq7IMedo=", app="a")"},
        {"hmac-sha512 realm no token",
         R"(OAuth realm="Photos", oauth_consumer_key="ck", oauth_nonce="n1", )"
         R"(oauth_signature="HRrdijlvQWvdp3kebbZzzudTMJGroSdve17iBauVQXpp2D6EuM%2BD%2FHR4CtdFdFGCZkt1CSo%2Bw6DQEtFBKORzTw%3D%3D", )"
         R"(oauth_signature_method="HMAC-SHA512", oauth_timestamp="42", oauth_version="1.0")"},
        {"hmac-sha256 form body",
         R"(OAuth oauth_consumer_key="9djdj82h48djs9d2", oauth_nonce="7d8f3e4a", )"
         R"(oauth_signature="Z%2FYvCqcQ7%2BQJZ4vkMreAtkzALtTLyUqK6euOt8wzjN0%3D", oauth_signature_method="HMAC-SHA256", )"
         R"(oauth_timestamp="137131201", oauth_token="kkk9d7dh3k39sjv7", oauth_version="1.0")"},
    };
    auto it = standard.find(name.get<std::string>());
    return it != standard.end() ? it->second : reference.get<std::string>();
}

TEST(ReferenceVectors, TableIsPresent) {
    const Json v = vectors();
    ASSERT_TRUE(v.is_object()) << "vectors.json is missing or unreadable";
    for (const char* k : {"aws4", "hawk", "oauth1", "jwt", "edgegrid"}) EXPECT_FALSE(v[k].empty()) << k;
}

TEST(ReferenceVectors, Aws4MatchesTheReferenceSigner) {
    const Json all = vectors();
    for (const auto& c : all["aws4"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        SigV4Params p;
        p.location = c["location"] == "query" ? AuthLocation::query : AuthLocation::header;
        p.signing_time = aws_example_time();
        p.access_key = "AKIDEXAMPLE";
        p.secret_key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
        p.region = c["region"];
        p.service = c["service"];
        if (!c["session_token"].get<std::string>().empty()) p.session_token = c["session_token"].get<std::string>();
        SignInput req{c["method"], c["url"], headers_of(c["headers"]), c["body"]};
        auto r = sigv4_sign_request(p, req);
        ASSERT_TRUE(r) << r.error();
        if (p.location == AuthLocation::header) {
            ASSERT_FALSE(r->set_headers.empty());
            EXPECT_EQ(r->set_headers.back().name, "Authorization");
            EXPECT_EQ(r->set_headers.back().value, c["authorization"].get<std::string>());
            EXPECT_EQ(find_header(r->set_headers, "X-Amz-Date"), "20150830T123600Z");
            const std::string sha = c["content_sha256"];
            if (!sha.empty()) {
                EXPECT_EQ(find_header(r->set_headers, "X-Amz-Content-Sha256"), sha);
            }
        } else {
            // Same parameters (the reference orders them differently), same signature.
            auto mine = url::parse(*r->url), theirs = url::parse(c["signed_url"].get<std::string>());
            ASSERT_TRUE(mine && theirs);
            auto a = mine->search_params(), b = theirs->search_params();
            a.sort();
            b.sort();
            EXPECT_EQ(a, b);
            EXPECT_EQ(mine->path, theirs->path);
        }
    }
}

TEST(ReferenceVectors, HawkMatchesTheReferenceClient) {
    const Json all = vectors();
    for (const auto& c : all["hawk"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        HawkParams p;
        p.id = c["id"];
        p.key = c["key"];
        p.algorithm = c["algorithm"] == "sha1" ? HawkAlgorithm::sha1 : HawkAlgorithm::sha256;
        p.ext = c["ext"];
        p.app = c["app"];
        p.dlg = c["dlg"];
        p.nonce = c["nonce"];
        p.ts = c["ts"];
        if (!c["payload"].is_null()) p.payload = HawkPayload{c["content_type"], c["payload"]};
        auto r = hawk_header(p, c["method"].get<std::string>(), c["url"].get<std::string>());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, expected_here(c["name"], c["header"]));
    }
}

TEST(ReferenceVectors, OAuth1MatchesTheReferenceSigner) {
    const std::map<std::string, OAuth1SignatureMethod> methods = {{"HMAC-SHA1", OAuth1SignatureMethod::hmac_sha1},
                                                                  {"HMAC-SHA256", OAuth1SignatureMethod::hmac_sha256},
                                                                  {"HMAC-SHA512", OAuth1SignatureMethod::hmac_sha512},
                                                                  {"PLAINTEXT", OAuth1SignatureMethod::plaintext}};
    const Json all = vectors();
    for (const auto& c : all["oauth1"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        OAuth1Config s;
        s.consumer_key = c["consumer_key"];
        s.consumer_secret = c["consumer_secret"];
        s.token = c["token"];
        s.token_secret = c["token_secret"];
        s.realm = c["realm"];
        s.signature_method = methods.at(c["signature_method"]);
        std::optional<std::string> ct;
        if (c["content_type"].is_string()) ct = c["content_type"].get<std::string>();
        const std::string body = c["body"];
        auto r = oauth1_sign(s, c["nonce"].get<std::string>(), c["timestamp"].get<std::uint64_t>(),
                             c["method"].get<std::string>(), c["url"].get<std::string>(),
                             ct ? std::optional<std::string_view>(*ct) : std::nullopt, body);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->authorization, expected_here(c["name"], c["authorization"]));
    }
}

TEST(ReferenceVectors, JwtMatchesTheReferenceLibrary) {
    const std::string rsa = read_fixture("keys/rsa2048.pem");
    const Json all = vectors();
    for (const auto& c : all["jwt"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const std::string alg = c["algorithm"];
        JwtAlgorithm a{};
        for (std::size_t i = 0; i < enum_names(a).size(); ++i)
            if (enum_names(a)[i] == alg) a = static_cast<JwtAlgorithm>(i);
        auto claims = jwt_claims_object(c["payload"].get<std::string>(), "The JWT payload");
        auto header = jwt_claims_object(c["header"].get<std::string>(), "The JWT header");
        ASSERT_TRUE(claims && header);
        const std::string key = c["key"] == "@rsa2048" ? rsa : c["key"].get<std::string>();
        auto token = jwt_sign(a, key, false, *header, *claims);
        ASSERT_TRUE(token) << token.error();
        EXPECT_EQ(*token, c["token"].get<std::string>());
    }
}

TEST(ReferenceVectors, EdgeGridMatchesTheReferenceSigner) {
    const Json all = vectors();
    for (const auto& c : all["edgegrid"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        EdgeGridParams p;
        p.client_token = c["client_token"];
        p.client_secret = c["client_secret"];
        p.access_token = c["access_token"];
        p.timestamp = c["timestamp"];
        p.nonce = c["nonce"];
        SignInput req{c["method"], c["url"], headers_of(c["headers"]), c["body"]};
        for (const auto& h : req.headers) p.headers_to_sign.push_back(h.name);
        auto r = edgegrid_sign(p, req);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c["authorization"].get<std::string>());
    }
}

}  // namespace
}  // namespace tavrel::workspace::auth
