#include <gtest/gtest.h>

#include "workspace/auth/challenge.hpp"
#include "workspace/auth/digest.hpp"

namespace tavrel::workspace::auth {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

TEST(AuthChallenges, ReadsSchemesParamsAndTokens) {
    struct Case {
        std::vector<std::string> values;
        std::vector<AuthChallenge> want;
    };
    const Case cases[] = {
        {{R"(Basic realm="x", Digest realm="r", nonce="n")"},
         {{"Basic", Params{{"realm", "x"}}, std::nullopt},
          {"Digest", Params{{"realm", "r"}, {"nonce", "n"}}, std::nullopt}}},
        {{"Basic realm=a", "Digest NONCE=b"},
         {{"Basic", Params{{"realm", "a"}}, std::nullopt}, {"Digest", Params{{"nonce", "b"}}, std::nullopt}}},
        {{"NTLM TlRMTVNTUAACAAAAAA=="}, {{"NTLM", {}, "TlRMTVNTUAACAAAAAA=="}}},
        {{"Negotiate"}, {{"Negotiate", {}, std::nullopt}}},
        // A name and "=" with nothing after it reads as a token68; what follows the comma is more challenges.
        {{"Digest nonce=, Basic realm=x"}, {{"Digest", {}, "nonce="}, {"Basic", Params{{"realm", "x"}}, std::nullopt}}},
        {{R"(Digest realm="a \"b\" c", nonce="open)"},
         {{"Digest", Params{{"realm", "a \"b\" c"}, {"nonce", "open"}}, std::nullopt}}},
        {{R"(Digest realm="tail\)"}, {{"Digest", Params{{"realm", "tail\\"}}, std::nullopt}}},
        {{"\"junk\" Basic"}, {{"junk", {}, std::nullopt}, {"Basic", {}, std::nullopt}}},
        {{"Digest a=1=2, ,,"}, {{"Digest", Params{{"a", "1=2"}}, std::nullopt}}},
        {{""}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values.front());
        EXPECT_EQ(parse_auth_challenges(c.values), c.want);
    }
}

// Every character a token may hold is kept in a scheme and in a parameter name.
TEST(AuthChallenges, SchemesAndNamesHoldEveryTokenCharacter) {
    for (char c : std::string_view("`!#$%&'*+-.^_|~")) {
        const std::string scheme = std::string("S") + c + "z", name = std::string("p") + c + "q";
        SCOPED_TRACE(scheme);
        const std::vector<AuthChallenge> want = {{scheme, Params{{name, "v"}}, std::nullopt}};
        EXPECT_EQ(parse_auth_challenges({scheme + " " + name + "=v"}), want);
    }
}

// RFC 7616 section 3.9.1.
DigestChallenge rfc_challenge(DigestAlgorithm a) {
    DigestChallenge c;
    c.realm = "http-auth@example.org";
    c.nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
    c.opaque = "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS";
    c.qop_options = {DigestQop::auth, DigestQop::auth_int};
    c.algorithm = a;
    c.algorithm_named = true;
    return c;
}

TEST(Digest, ReproducesThePublishedExamples) {
    const std::string cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    auto md5 = digest_authorization(rfc_challenge(DigestAlgorithm::md5), "Mufasa", "Circle of Life", "GET",
                                    "/dir/index.html", "", cnonce, 1);
    EXPECT_EQ(md5,
              "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
              "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", uri=\"/dir/index.html\", algorithm=MD5, "
              "qop=auth, nc=00000001, cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
              "response=\"8ca523f5e9506fed4657c9700eebdbec\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
    auto sha = digest_authorization(rfc_challenge(DigestAlgorithm::sha256), "Mufasa", "Circle of Life", "GET",
                                    "/dir/index.html", "", cnonce, 1);
    EXPECT_NE(sha.find("algorithm=SHA-256,"), std::string::npos);
    EXPECT_NE(sha.find("response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\""),
              std::string::npos);

    // SHA-512/256 itself: the FIPS 180-4 example for "abc".
    EXPECT_EQ(digest_hash_hex(DigestAlgorithm::sha512_256_sess, "abc"),
              "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23");
    // The shape of section 3.9.2 (whose printed digests are known to be wrong): a hashed user name
    // H(username ":" realm) in place of the name, and userhash=true at the end.
    DigestChallenge c;
    c.realm = "api@example.org";
    c.nonce = "5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK";
    c.qop_options = {DigestQop::auth};
    c.algorithm = DigestAlgorithm::sha512_256;
    c.algorithm_named = true;
    c.userhash = true;
    auto hashed = digest_authorization(c, "J\u00e4s\u00f8n Doe", "Secret, or not?", "GET", "/doe.json", "",
                                       "NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v", 1);
    EXPECT_TRUE(hashed.starts_with("Digest username=\"" +
                                   digest_hash_hex(DigestAlgorithm::sha512_256, "J\u00e4s\u00f8n Doe:api@example.org") +
                                   "\", realm="));
    EXPECT_NE(hashed.find("algorithm=SHA-512-256,"), std::string::npos);
    EXPECT_TRUE(hashed.ends_with(", userhash=true"));
    c.userhash = false;
    auto plain = digest_authorization(c, "J\u00e4s\u00f8n Doe", "Secret, or not?", "GET", "/doe.json", "", "cn", 1);
    EXPECT_TRUE(plain.starts_with("Digest username*=UTF-8''J%C3%A4s%C3%B8n%20Doe, "));
    // Bytes up to 127 keep the plain form; from 128 the name is encoded.
    EXPECT_TRUE(
        digest_authorization(c, "a\x7f", "p", "GET", "/", "", "cn", 1).starts_with("Digest username=\"a\x7f\""));
    EXPECT_TRUE(
        digest_authorization(c, "a\x80", "p", "GET", "/", "", "cn", 1).starts_with("Digest username*=UTF-8''a%80, "));
}

TEST(Digest, BuildsEachFormOfTheAnswer) {
    DigestChallenge c;
    c.realm = "a\"b\\c";
    c.nonce = "n";
    // No qop: the three-part response and no qop, nc or cnonce fields; no algorithm named.
    auto bare = digest_authorization(c, "u", "p", "GET", "/", "", "cn", 1);
    const std::string ha1 = digest_hash_hex(DigestAlgorithm::md5, "u:a\"b\\c:p");
    const std::string ha2 = digest_hash_hex(DigestAlgorithm::md5, "GET:/");
    EXPECT_EQ(bare, "Digest username=\"u\", realm=\"a\\\"b\\\\c\", nonce=\"n\", uri=\"/\", response=\"" +
                        digest_hash_hex(DigestAlgorithm::md5, ha1 + ":n:" + ha2) + "\"");
    // MD5-sess without qop: the cnonce enters HA1 but is not sent.
    c.algorithm = DigestAlgorithm::md5_sess;
    c.algorithm_named = true;
    auto sess = digest_authorization(c, "u", "p", "GET", "/", "", "cn", 1);
    const std::string sess_ha1 = digest_hash_hex(DigestAlgorithm::md5, ha1 + ":n:cn");
    EXPECT_NE(sess.find("response=\"" + digest_hash_hex(DigestAlgorithm::md5, sess_ha1 + ":n:" + ha2) + "\""),
              std::string::npos);
    EXPECT_EQ(sess.find("cnonce"), std::string::npos);
    EXPECT_NE(sess.find("algorithm=MD5-sess"), std::string::npos);
    // auth-int alone hashes the body into HA2.
    c.algorithm = DigestAlgorithm::md5;
    c.qop_options = {DigestQop::auth_int};
    auto integrity = digest_authorization(c, "u", "p", "POST", "/x", "body", "cn", 0x1a);
    const std::string ha2_int =
        digest_hash_hex(DigestAlgorithm::md5, "POST:/x:" + digest_hash_hex(DigestAlgorithm::md5, "body"));
    EXPECT_NE(integrity.find("qop=auth-int, nc=0000001a, cnonce=\"cn\", response=\"" +
                             digest_hash_hex(DigestAlgorithm::md5, ha1 + ":n:0000001a:cn:auth-int:" + ha2_int) + "\""),
              std::string::npos);
}

// The three readings of a challenge's parameters and the extended user name, each on its own.
TEST(Digest, ReadsAlgorithmNamesQopListsAndEncodesExtendedNames) {
    using A = DigestAlgorithm;
    const std::pair<std::string_view, std::optional<A>> names[] = {
        {"MD5", A::md5},           {" sha-256 ", A::sha256},         {"\tSha-512-256-Sess", A::sha512_256_sess},
        {"md5-SESS", A::md5_sess}, {"SHA-256-sess", A::sha256_sess}, {"SHA-512-256", A::sha512_256},
        {"SHA-1", std::nullopt},   {"SHA256", std::nullopt},         {"", std::nullopt},
    };
    for (const auto& [value, want] : names) EXPECT_EQ(digest_algorithm_from_name(value), want) << value;

    using Q = DigestQop;
    const std::pair<std::string_view, std::vector<Q>> qops[] = {
        {"auth", {Q::auth}},
        {"auth-int, AUTH", {Q::auth_int, Q::auth}},
        {" auth ,,auth,token", {Q::auth, Q::auth}},
        {"auth int", {}},
        {"", {}},
    };
    for (const auto& [value, want] : qops) EXPECT_EQ(digest_qop_tokens(value), want) << value;

    EXPECT_EQ(ext_value_encode("J\xc3\xbcrgen"), "J%C3%BCrgen");
    EXPECT_EQ(ext_value_encode("a-b.c_d~e f/g'h%"), "a-b.c_d~e%20f%2Fg%27h%25");
}

TEST(Digest, ChoosesTheStrongestUsableChallenge) {
    struct Case {
        std::vector<std::string> values;
        std::string want_nonce;  // empty: an error
        std::string want_error;
    };
    const Case cases[] = {
        {{"Digest nonce=a, algorithm=MD5", "Digest nonce=b, algorithm=SHA-256"}, "b", ""},
        {{"Digest nonce=a, algorithm=SHA-256-sess, Digest nonce=b, algorithm=SHA-256"}, "b", ""},
        {{"Digest nonce=a, algorithm=SHA-1", "Digest nonce=b"}, "b", ""},
        {{"Digest nonce=a, algorithm=\" sha-256 \""}, "a", ""},
        {{"Digest realm=x, algorithm=SHA-1"}, "", "The server's Digest challenge has no nonce."},
        {{"Digest nonce=\"\""}, "", "The server's Digest challenge has no nonce."},
        {{"Digest nonce=, Basic realm=x"}, "", "The server's Digest challenge has no nonce."},
        {{"Digest nonce=a, algorithm=SHA-1"},
         "",
         "The server asked for the Digest algorithm SHA-1, which Tavrel doesn't support (it supports MD5, SHA-256 and "
         "SHA-512-256, with or without -sess)."},
        {{"Digest nonce=a, qop=\"x, y\""},
         "",
         "The server asked for Digest with qop \"x, y\"; Tavrel supports auth and auth-int."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values.front());
        auto chosen = digest_select_challenge(parse_auth_challenges(c.values));
        if (c.want_nonce.empty()) {
            ASSERT_FALSE(chosen);
            EXPECT_EQ(chosen.error(), c.want_error);
        } else {
            ASSERT_TRUE(chosen) << chosen.error();
            EXPECT_EQ(chosen->nonce, c.want_nonce);
        }
    }
    auto lower = digest_select_challenge(parse_auth_challenges({"Digest nonce=a, algorithm=\" sha-256 \""}));
    ASSERT_TRUE(lower);
    EXPECT_NE(digest_authorization(*lower, "u", "p", "GET", "/", "", "c", 1).find("algorithm=SHA-256,"),
              std::string::npos);
    auto both = digest_select_challenge(parse_auth_challenges({"Digest nonce=a, qop=\"auth-int,auth\""}));
    ASSERT_TRUE(both);
    EXPECT_NE(digest_authorization(*both, "u", "p", "GET", "/", "", "c", 1).find("qop=auth,"), std::string::npos);
}

TEST(DigestResponder, AnswersOnlyDigestChallengesAndCountsNonces) {
    auto r = make_challenge_responder(DigestCredentials{"u", "p"});
    EXPECT_FALSE(r->initial_header());
    EXPECT_FALSE(r->needs_http1());
    ChallengeRound round{401, {"Basic realm=x"}, "GET", "/", ""};
    auto none = r->respond(round);
    ASSERT_TRUE(none);
    EXPECT_TRUE(std::holds_alternative<NoAnswer>(*none));
    round.www_authenticate = {"Digest realm=x, nonce=n, qop=auth"};
    for (const char* nc : {"nc=00000001", "nc=00000002"}) {
        auto answer = r->respond(round);
        ASSERT_TRUE(answer);
        ASSERT_TRUE(std::holds_alternative<std::string>(*answer));
        EXPECT_NE(std::get<std::string>(*answer).find(nc), std::string::npos);
    }
    round.status = 200;
    auto not_challenged = r->respond(round);
    ASSERT_TRUE(not_challenged);
    EXPECT_TRUE(std::holds_alternative<NoAnswer>(*not_challenged));
    round = {401, {"Digest realm=x"}, "GET", "/", ""};
    auto bad = r->respond(round);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "The server's Digest challenge has no nonce.");
}

}  // namespace
}  // namespace tavrel::workspace::auth
