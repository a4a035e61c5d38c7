// Basic, Bearer, Digest and NTLM routes against curl's own authentication, and a hashlib client
// for Digest's auth-int over a request body.
#include <gtest/gtest.h>

#include "testkit/tests/support.hpp"

namespace tavrel::testkit {
namespace {

using testing::fetch;
using testing::PracticePeer;
using testing::run;

TEST(PracticeAuth, BasicAndBearer) {
    PracticePeer peer;
    struct Case {
        std::string args, path;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"-u user:pass", "/basic-auth/user/pass", 200, R"({"authenticated":true,"user":"user"})"},
        {"-u user:wrong", "/basic-auth/user/pass", 401, ""},
        {"-u USER:pass", "/basic-auth/user/pass", 401, ""},
        {"-u 'us er:p:w'", "/basic-auth/us%20er/p:w", 200, R"({"authenticated":true,"user":"us er"})"},
        {"-H 'Authorization: basic dXNlcjpwYXNz'", "/basic-auth/user/pass", 401, ""},
        {"", "/basic-auth/user/pass", 401, ""},
        {"-H 'Authorization: Bearer tok en'", "/bearer", 200, R"({"authenticated":true,"token":"tok en"})"},
        {"-H 'Authorization: bearer tok'", "/bearer", 401, ""},
        {"", "/bearer", 401, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args + " " + c.path);
        const auto r = fetch(peer, c.args, peer.url(c.path));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        if (c.status == 401)
            EXPECT_EQ(r.header("www-authenticate"), c.path == "/bearer" ? "Bearer" : "Basic realm=\"test\"");
    }
}

TEST(PracticeAuth, DigestWithCurlAcrossAlgorithms) {
    PracticePeer peer;
    struct Case {
        std::string path, user;
        int status;
    };
    const Case cases[] = {
        {"/digest-auth/auth/user/passwd", "user:passwd", 200},
        {"/digest-auth/auth/user/passwd/MD5", "user:passwd", 200},
        {"/digest-auth/auth/user/passwd/MD5-sess", "user:passwd", 200},
        {"/digest-auth/auth/user/passwd/SHA-256", "user:passwd", 200},
        {"/digest-auth/auth/user/passwd/sha-256", "user:passwd", 200},
        {"/digest-auth/auth/user/passwd/SHA-256-sess", "user:passwd", 200},
        {"/digest-auth/auth,auth-int/user/passwd", "user:passwd", 200},
        {"/digest-auth/auth/user/passwd", "user:wrong", 401},
        {"/digest-auth/auth/user/passwd", "other:passwd", 401},
        {"/digest-auth/auth-int/user/passwd", "user:passwd", 200},
        {"/digest-auth/auth-int/user/passwd/SHA-256", "user:passwd", 200},
    };
    // HTTP/1.1 only: curl 7.88 ends its retry after a 401 over h2c with "Error in the HTTP2 framing
    // layer" (nginx answering 401 over h2c meets the same); NTLM covers the exchange over HTTP/2.
    for (const std::string version : {"--http1.1"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(version + " " + c.path + " " + c.user);
            const auto r = fetch(peer, version + " --digest -u " + c.user, peer.url(c.path));
            EXPECT_EQ(r.status, c.status);
            if (c.status == 200) EXPECT_EQ(r.body, R"({"authenticated":true,"user":"user"})");
        }
    }
    const auto challenge = fetch(peer, "", peer.url("/digest-auth/auth/user/passwd/sha-256"));
    EXPECT_EQ(challenge.status, 401);
    const auto value = challenge.header("www-authenticate").value_or("");
    EXPECT_TRUE(value.starts_with("Digest realm=\"tavrel@test\", nonce=\"")) << value;
    EXPECT_TRUE(value.ends_with("\", algorithm=sha-256, stale=FALSE")) << value;
    EXPECT_NE(value.find("qop=\"auth\", opaque=\""), std::string::npos) << value;
    const auto refused = fetch(peer, "", peer.url("/digest-auth/auth/user/passwd/SHA-512-256"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "algorithm must be MD5, MD5-sess, SHA-256 or SHA-256-sess");
}

TEST(PracticeAuth, DigestComparesTheUriWithThePathAndQueryOfAnAbsoluteTarget) {
    // Sent to the server as its own proxy, curl writes the whole URL as the request target and
    // the path and query as the digest's "uri".
    PracticePeer peer;
    struct Case {
        std::string user;
        int status;
    };
    const Case cases[] = {{"user:passwd", 200}, {"user:wrong", 401}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        const auto r = fetch(peer, "--http1.1 --proxy " + peer.url() + " --digest -u " + c.user,
                             peer.url("/digest-auth/auth/user/passwd?x=1"));
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(PracticeAuth, DigestAuthIntCoversTheBody) {
    PracticePeer peer;
    const auto script = testing::peers_dir() + "/digest_auth_int.py";
    for (const std::string algorithm : {"MD5", "SHA-256-sess"}) {
        SCOPED_TRACE(algorithm);
        for (const std::string body : {"", "some body"}) {
            const auto out = run(testing::python() + " " + script + " " +
                                 peer.url("/digest-auth/auth-int/u/p/" + algorithm) + " u p '" + body + "' - 2>&1");
            EXPECT_EQ(out.text, "200 {\"authenticated\":true,\"user\":\"u\"}\n");
        }
    }
    // The answer must name the route's user: hashes of the right password under another name
    // are refused.
    const auto other =
        run(testing::python() + " " + script + " " + peer.url("/digest-auth/auth-int/u/p") + " u p '' - other 2>&1");
    EXPECT_EQ(other.text, "401\n");
}

TEST(PracticeAuth, NtlmWithCurlOnOneConnection) {
    PracticePeer peer;
    struct Case {
        std::string user, path;
        int status;
    };
    const Case cases[] = {
        {"'CORP\\alice:S3cret'", "/ntlm/CORP/alice/S3cret", 200},
        {"'corp\\ALICE:S3cret'", "/ntlm/CORP/alice/S3cret", 200},  // names compare upper-cased
        {"'CORP\\alice:s3cret'", "/ntlm/CORP/alice/S3cret", 401},  // the password keeps its case
        {"'OTHER\\alice:S3cret'", "/ntlm/CORP/alice/S3cret", 401},
    };
    for (const std::string version : {"--http1.1", "--http2-prior-knowledge"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(version + " " + c.user);
            const auto r = fetch(peer, version + " --ntlm -u " + c.user, peer.url(c.path));
            EXPECT_EQ(r.status, c.status);
            if (c.status == 200) EXPECT_EQ(r.body, R"({"authenticated":true,"user":"alice","domain":"CORP"})");
        }
    }
    const auto plain = fetch(peer, "", peer.url("/ntlm/CORP/alice/S3cret"));
    EXPECT_EQ(plain.status, 401);
    EXPECT_EQ(plain.header("www-authenticate"), "NTLM");
    // "Negotiate" carries NTLM too; the challenge always names NTLM.
    const auto type2 = fetch(peer, "-H 'Authorization: Negotiate TlRMTVNTUAABAAAAB4IIAAAAAAAAAAAAAAAAAAAAAAA='",
                             peer.url("/ntlm/corp/alice/S3cret"));
    EXPECT_EQ(type2.status, 401);
    EXPECT_TRUE(type2.header("www-authenticate").value_or("").starts_with("NTLM TlRMTVNTUAACAAAA"));
}

}  // namespace
}  // namespace tavrel::testkit

namespace tavrel::testkit {
namespace {

TEST(PracticeAuth, NtlmChallengesBelongToTheirConnection) {
    testing::PracticePeer peer;
    const auto out = testing::run(testing::python() + " " + testing::peers_dir() + "/ntlm_connections.py 127.0.0.1 " +
                                  std::to_string(peer.server().addr().port()) + " 2>&1")
                         .text;
    EXPECT_EQ(out, "other connection 401 NTLM\nown connection 200\nsecond time 401\nnegotiate 200\n");
}

TEST(PracticeAuth, NtlmReadsEachFieldOfTheAnswerToItsEdge) {
    testing::PracticePeer peer;
    const auto out = testing::run(testing::python() + " " + testing::peers_dir() + "/ntlm_fields.py 127.0.0.1 " +
                                  std::to_string(peer.server().addr().port()) + " 2>&1")
                         .text;
    EXPECT_EQ(out,
              "shortest 200\none byte short 401\npast the end 401\nblob version 2 401\nblob highest 2 401\n"
              "no unicode flag 401\n");
}

}  // namespace
}  // namespace tavrel::testkit
