#include "workspace/model/auth.hpp"

#include <gtest/gtest.h>

#include "core/json/text_reader.hpp"
#include "workspace/model/json_map_writer.hpp"

namespace tavrel::workspace {
namespace {

Json parse(std::string_view text) {
    auto v = json::parse_json(text);
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : Json();
}

// One value of every scheme, with every field away from its default where it has one.
std::vector<Auth> every_scheme_set() {
    OAuth2Config oauth2{OAuth2GrantType::authorization_code,
                        "https://t",
                        "https://a",
                        "http://cb",
                        "id",
                        "sec",
                        "s",
                        "aud",
                        "u",
                        "p",
                        OAuth2ClientAuth::body,
                        false,
                        ""};
    OAuth1Config oauth1{"ck",
                        "cs",
                        "t",
                        "ts",
                        OAuth1SignatureMethod::rsa_sha512,
                        "pem",
                        "cb",
                        "v",
                        "r",
                        false,
                        true,
                        AuthLocation::query};
    JwtConfig jwt{JwtAlgorithm::es384, "s", true, R"({"a":1})", R"({"kid":"k"})", "JWT", AuthLocation::query, "t"};
    return {InheritAuth{},
            NoAuth{},
            BasicAuth{"u\"\\", "p\t\n"},
            BearerAuth{"tok", ""},
            ApiKeyAuth{"X-Key", "v", AuthLocation::query},
            oauth2,
            DigestAuth{"u", "p"},
            NtlmAuth{"u", "p", "d", "w"},
            AwsSigV4Config{"ak", "sk", "st", "eu-west-1", "s3", AuthLocation::query},
            oauth1,
            jwt,
            HawkConfig{"id", "key", HawkAlgorithm::sha1, "e", "a", "d", true},
            EdgeGridConfig{"ct", "cs", "at", "x-a,x-b", 0},
            AsapConfig{"iss", "sub", "aud", "kid", "pem", JwtAlgorithm::ps512, 0, R"({"x":1})"}};
}

TEST(Auth, EverySchemeReadsBackEqualFromValueTextAndContent) {
    auto all = every_scheme_set();
    // Each scheme also at its defaults.
    all.emplace_back(BasicAuth{});
    all.emplace_back(BearerAuth{});
    all.emplace_back(ApiKeyAuth{});
    all.emplace_back(OAuth2Config{});
    all.emplace_back(NtlmAuth{});
    all.emplace_back(AwsSigV4Config{});
    all.emplace_back(OAuth1Config{});
    all.emplace_back(JwtConfig{});
    all.emplace_back(HawkConfig{});
    all.emplace_back(EdgeGridConfig{});
    all.emplace_back(AsapConfig{});
    for (const auto& a : all) {
        const Json v = a.to_value();
        SCOPED_TRACE(v.dump());
        EXPECT_EQ(v.begin().key(), "type");
        EXPECT_EQ(v["type"], a.type_name());
        auto from_value = Auth::from_value(v);
        ASSERT_TRUE(from_value) << from_value.error().text();
        EXPECT_EQ(*from_value, a);
        std::string text;
        a.to_json_bytes(text);
        EXPECT_EQ(text, v.dump());  // no escapes beyond the common ones in these values
        auto from_text = rec::from_text<Auth>(text);
        ASSERT_TRUE(from_text) << from_text.error().text();
        EXPECT_EQ(*from_text, a);
        auto from_content = Auth::from_content(json::buffer_json(Json(v)));
        ASSERT_TRUE(from_content) << from_content.error().text();
        EXPECT_EQ(*from_content, a);
    }
}

TEST(Auth, WritesOnlyWhatDiffersFromTheReadersDefaults) {
    struct Case {
        std::string_view in;
        std::string_view written;
    };
    constexpr Case cases[] = {
        {R"({"type":"oauth2"})",
         R"({"type":"oauth2","grantType":"clientCredentials","tokenUrl":"","redirectUri":"http://127.0.0.1:53682/callback","clientId":"","clientAuth":"basicHeader","pkce":true,"headerPrefix":"Bearer"})"},
        {R"({"type":"jwt"})",
         R"({"type":"jwt","algorithm":"HS256","secret":"","payload":"{}","prefix":"Bearer","queryParam":"token"})"},
        {R"({"type":"oauth1","includeVersion":false,"realm":"r"})",
         R"({"type":"oauth1","consumerKey":"","realm":"r","includeVersion":false})"},
        {R"({"type":"apiKey"})", R"({"type":"apiKey","key":"","value":"","location":"header"})"},
        {R"({"type":"awsSigV4","location":"header"})",
         R"({"type":"awsSigV4","accessKey":"","secretKey":"","region":"","service":""})"},
        {R"({"type":"hawk","algorithm":"sha1"})", R"({"type":"hawk","id":"","key":"","algorithm":"sha1"})"},
        {R"({"type":"hawk","algorithm":"sha256"})", R"({"type":"hawk","id":"","key":""})"},
        {R"({"type":"asap"})",
         R"({"type":"asap","issuer":"","audience":"","keyId":"","privateKey":"","algorithm":"RS256","expiresIn":3600})"},
        {R"({"type":"akamaiEdgeGrid"})",
         R"({"type":"akamaiEdgeGrid","clientToken":"","clientSecret":"","accessToken":"","maxBody":131072})"},
        {R"({"type":"bearer","prefix":""})", R"({"type":"bearer","token":"","prefix":""})"},
        {R"({"token":"t","type":"bearer"})", R"({"type":"bearer","token":"t","prefix":"Bearer"})"},
        {R"({"type":"none","token":"x","username":[1]})", R"({"type":"none"})"},
        {R"(["basic","u","p"])", R"({"type":"basic","username":"u","password":"p"})"},
        {R"(["basic"])", R"({"type":"basic","username":"","password":""})"},
        {R"({"type":"basic","token":"ignored","username":"u"})", R"({"type":"basic","username":"u","password":""})"},
        {R"({"type":"jwt","algorithm":{"RS512":{}}})",
         R"({"type":"jwt","algorithm":"RS512","secret":"","payload":"{}","prefix":"Bearer","queryParam":"token"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto a = Auth::from_value(parse(c.in));
        ASSERT_TRUE(a) << a.error().text();
        EXPECT_EQ(a->to_value().dump(), c.written);
    }
}

// The texts that absent keys take come from one provider each, whatever the reader: the loopback
// callback address (31 characters), "Bearer", "{}" and "token".
TEST(Auth, AbsentTextsTakeTheSharedDefaults) {
    EXPECT_EQ(default_oauth2_redirect_uri(), "http://127.0.0.1:53682/callback");
    EXPECT_EQ(default_oauth2_redirect_uri().size(), 31u);
    EXPECT_EQ(default_bearer_prefix(), "Bearer");
    EXPECT_EQ(default_jwt_payload(), "{}");
    EXPECT_EQ(default_jwt_query_param(), "token");

    for (std::string_view in : {R"({"type":"oauth2"})", R"({"type":"jwt"})", R"({"type":"bearer"})"}) {
        SCOPED_TRACE(in);
        json::TextReader reader(in);
        const auto from_text = Auth::from_json_text(reader);
        const auto from_value = Auth::from_value(parse(in));
        ASSERT_TRUE(from_text) << from_text.error().text();
        ASSERT_TRUE(from_value) << from_value.error().text();
        EXPECT_EQ(*from_text, *from_value);
        if (const auto* o = std::get_if<OAuth2Config>(&*from_value)) {
            EXPECT_EQ(o->redirect_uri, default_oauth2_redirect_uri());
            EXPECT_EQ(o->header_prefix, default_bearer_prefix());
        } else if (const auto* j = std::get_if<JwtConfig>(&*from_value)) {
            EXPECT_EQ(j->payload, default_jwt_payload());
            EXPECT_EQ(j->prefix, default_bearer_prefix());
            EXPECT_EQ(j->query_param, default_jwt_query_param());
        } else {
            EXPECT_EQ(std::get<BearerAuth>(*from_value).prefix, default_bearer_prefix());
        }
    }
}

TEST(Auth, FailsWithTheMessageOfEachFault) {
    struct Case {
        std::string_view in;
        std::string_view error;
    };
    constexpr std::string_view kUnknownType =
        "unknown variant `Bearer`, expected one of `inherit`, `none`, `basic`, `bearer`, `apiKey`, `oauth2`, "
        "`digest`, `ntlm`, `awsSigV4`, `oauth1`, `jwt`, `hawk`, `akamaiEdgeGrid`, `asap`";
    constexpr Case cases[] = {
        {"{}", "missing field `type`"},
        {"[]", "missing field `type`"},
        {R"({"Type":"basic"})", "missing field `type`"},
        {R"({"type":"Bearer"})", kUnknownType},
        {R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
        {"null", "invalid type: null, expected internally tagged enum Auth"},
        {R"("bearer")", "invalid type: string \"bearer\", expected internally tagged enum Auth"},
        {R"(["basic","u","p","x"])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["none","x"])", "invalid length 1, expected 0 elements in sequence"},
        {R"({"type":"basic","username":null})", "invalid type: null, expected a string"},
        {R"({"type":"oauth1","includeVersion":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"type":"asap","expiresIn":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"asap","expiresIn":1.0})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"type":"akamaiEdgeGrid","maxBody":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"type":"jwt","algorithm":"ES512"})",
         "unknown variant `ES512`, expected one of `HS256`, `HS384`, `HS512`, `RS256`, `RS384`, `RS512`, `PS256`, "
         "`PS384`, `PS512`, `ES256`, `ES384`"},
        {R"({"type":"jwt","algorithm":{"RS512":[]}})", "invalid type: sequence, expected unit"},
        {R"({"type":"jwt","algorithm":{"RS512":null,"HS256":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"type":"apiKey","location":{"nope":5}})", "unknown variant `nope`, expected `header` or `query`"},
        {R"({"type":"apiKey","location":{"query":5}})", "invalid type: integer `5`, expected unit"},
        {R"({"type":"apiKey","location":null})", "invalid type: null, expected string or map"},
        {R"({"type":"oauth2","grantType":256})", "invalid type: integer `256`, expected string or map"},
        {R"({"type":"oauth2","clientAuth":"header"})", "unknown variant `header`, expected `basicHeader` or `body`"},
        {R"({"type":"oauth1","signatureMethod":"rsa-sha1"})",
         "unknown variant `rsa-sha1`, expected one of `HMAC-SHA1`, `HMAC-SHA256`, `HMAC-SHA512`, `RSA-SHA1`, "
         "`RSA-SHA256`, `RSA-SHA512`, `PLAINTEXT`"},
        {R"({"type":"hawk","algorithm":"md5"})", "unknown variant `md5`, expected `sha256` or `sha1`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto a = Auth::from_value(parse(c.in));
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().message, c.error);
    }
}

// Catalog values: buffered by a document reader, not from JSON.
using BV = json::BufferedValue;
BV str(std::string s) { return BV::make_string(std::move(s)); }
BV num(BV::Kind k, std::uint64_t n) {
    BV v;
    v.kind = k;
    v.u = n;
    return v;
}
BV map(std::vector<BV> items) {
    BV v;
    v.kind = BV::Kind::map;
    v.items = std::move(items);
    return v;
}

TEST(Auth, ReadsCatalogContent) {
    auto bearer = Auth::from_content(map({str("type"), num(BV::Kind::u64, 3), str("token"), str("t")}));
    ASSERT_TRUE(bearer) << bearer.error().text();
    EXPECT_EQ(*bearer, Auth(BearerAuth{"t", "Bearer"}));

    auto past = Auth::from_content(map({str("type"), num(BV::Kind::u64, 14)}));
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message, "invalid value: integer `14`, expected variant index 0 <= i < 14");

    auto null_name = Auth::from_content(map({str("type"), str("basic"), str("username"), BV{}}));
    ASSERT_FALSE(null_name);
    EXPECT_EQ(null_name.error().message, "invalid type: unit value, expected a string");

    auto twice = Auth::from_content(map({str("type"), str("none"), str("type"), str("none")}));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "duplicate field `type`");

    auto by_index =
        Auth::from_content(map({str("type"), str("jwt"), str("algorithm"), map({num(BV::Kind::u8, 1), BV{}})}));
    ASSERT_TRUE(by_index) << by_index.error().text();
    EXPECT_EQ(std::get<JwtConfig>(*by_index).algorithm, JwtAlgorithm::hs384);

    auto bad_key = Auth::from_content(map({str("type"), str("basic"), BV{}, str("x")}));
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error().message, "invalid type: unit value, expected field identifier");

    auto enum_unit = Auth::from_content(map({str("type"), str("apiKey"), str("location"), BV{}}));
    ASSERT_FALSE(enum_unit);
    EXPECT_EQ(enum_unit.error().message, "invalid type: unit value, expected string or map");
}

// The bodies of the configured schemes read on their own, keyed or by position, with the
// defaults of every absent key; one value more than the fields is refused.
TEST(Auth, ConfigBodiesReadFromContent) {
    BV seq;
    seq.kind = BV::Kind::seq;
    for (const char* t : {"i", "s", "a", "k", "p"}) seq.items.push_back(str(t));
    seq.items.push_back(str("ES384"));
    seq.items.push_back(num(BV::Kind::u64, 0));
    seq.items.push_back(str("c"));
    auto asap = AsapConfig::from_content(seq);
    ASSERT_TRUE(asap) << asap.error().text();
    EXPECT_EQ(*asap, (AsapConfig{"i", "s", "a", "k", "p", JwtAlgorithm::es384, 0, "c"}));
    seq.items.push_back(str("x"));
    auto long_asap = AsapConfig::from_content(seq);
    ASSERT_FALSE(long_asap);
    EXPECT_EQ(long_asap.error().message, "invalid length 9, expected 8 elements in sequence");

    auto jwt = JwtConfig::from_content(map({str("secret"), str("k"), str("token"), str("ignored")}));
    ASSERT_TRUE(jwt) << jwt.error().text();
    JwtConfig want_jwt;
    want_jwt.secret = "k";
    EXPECT_EQ(*jwt, want_jwt);
    auto oauth2 = OAuth2Config::from_content(map({}));
    ASSERT_TRUE(oauth2);
    EXPECT_EQ(*oauth2, OAuth2Config{});
    auto edge = EdgeGridConfig::from_content(map({str("maxBody"), num(BV::Kind::u64, 5)}));
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->max_body, 5u);
    auto aws = AwsSigV4Config::from_content(map({str("location"), str("query")}));
    ASSERT_TRUE(aws);
    EXPECT_EQ(aws->location, AuthLocation::query);
    auto oauth1 = OAuth1Config::from_content(map({str("includeVersion"), str("no")}));
    ASSERT_FALSE(oauth1);
    EXPECT_EQ(oauth1.error().message, "invalid type: string \"no\", expected a boolean");
    auto hawk = HawkConfig::from_content(map({str("id"), str("a"), str("id"), str("b")}));
    ASSERT_FALSE(hawk);
    EXPECT_EQ(hawk.error().message, "duplicate field `id`");
}

TEST(Auth, CatalogSourcesTakeNoAuthForAbsentNullOrNone) {
    for (auto kind : {BV::Kind::unit, BV::Kind::none}) {
        BV v;
        v.kind = kind;
        auto r = Auth::optional_from_content(std::move(v));
        ASSERT_TRUE(r);
        EXPECT_FALSE(*r);
    }
    EXPECT_FALSE(*Auth::optional_from_content(std::nullopt));
    BV some;
    some.kind = BV::Kind::some;
    some.items.push_back(map({str("type"), str("basic"), str("username"), str("u")}));
    auto r = Auth::optional_from_content(std::move(some));
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, Auth(BasicAuth{"u", ""}));
    auto bad = Auth::optional_from_content(str("basic"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "invalid type: string \"basic\", expected internally tagged enum Auth");
}

// The object writer the compact auth text is written with: members after the first take a comma,
// and the object is closed once, after whatever the buffer held before it.
TEST(Auth, MapWriterSeparatesMembersAndClosesTheObject) {
    std::string out = "[";
    JsonMapWriter none(out);
    none.end();
    JsonMapWriter map(out);
    map.key("a");
    out.append("1");
    map.key("b\"c");
    out.append("true");
    map.end();
    EXPECT_EQ(out, "[{}{\"a\":1,\"b\\\"c\":true}");
}

// The whole-member writers: the comma comes from whether the object has members yet, whichever
// writer wrote them; key and text value are escaped as JSON strings.
TEST(Auth, CompactMemberWritersWriteOneWholeMember) {
    using Write = void (*)(JsonMapWriter&, std::string&);
    const struct {
        const char* what;
        std::vector<Write> members;
        std::string_view text;
    } cases[] = {
        {"empty object", {}, "{}"},
        {"one text", {[](JsonMapWriter& m, std::string&) { CompactJson::field_str(m, "k", "v"); }}, R"({"k":"v"})"},
        {"empty text", {[](JsonMapWriter& m, std::string&) { CompactJson::field_str(m, "k", ""); }}, R"({"k":""})"},
        {"escaped key and text",
         {[](JsonMapWriter& m, std::string&) { CompactJson::field_str(m, "a\"b", "q\\\t\x1f/\xC3\xA9"); }},
         "{\"a\\\"b\":\"q\\\\\\t\\u001f/\xC3\xA9\"}"},
        {"true then false",
         {[](JsonMapWriter& m, std::string&) { CompactJson::field_bool(m, "t", true); },
          [](JsonMapWriter& m, std::string&) { CompactJson::field_bool(m, "f", false); }},
         R"({"t":true,"f":false})"},
        {"a boolean counts as a member",
         {[](JsonMapWriter& m, std::string&) { CompactJson::field_bool(m, "b", false); },
          [](JsonMapWriter& m, std::string&) { CompactJson::field_str(m, "s", "x"); }},
         R"({"b":false,"s":"x"})"},
        {"after a member written by key",
         {[](JsonMapWriter& m, std::string& out) {
              m.key("n");
              out += "1";
          },
          [](JsonMapWriter& m, std::string&) { CompactJson::field_str(m, "s", "x"); }},
         R"({"n":1,"s":"x"})"},
        {"the type first, then each enumeration under its own key",
         {[](JsonMapWriter& m, std::string&) { CompactJson::tag_type(m, "jwt"); },
          [](JsonMapWriter& m, std::string&) { RequestJson::field_algorithm(m, JwtAlgorithm::es384); },
          [](JsonMapWriter& m, std::string&) { RequestJson::field_location(m, AuthLocation::query); },
          [](JsonMapWriter& m, std::string&) { RequestJson::field_location(m, AuthLocation::header); },
          [](JsonMapWriter& m, std::string&) { RequestJson::field_client_auth(m, OAuth2ClientAuth::body); },
          [](JsonMapWriter& m, std::string&) { RequestJson::field_client_auth(m, OAuth2ClientAuth::basic_header); }},
         R"({"type":"jwt","algorithm":"ES384","location":"query","location":"header","clientAuth":"body","clientAuth":"basicHeader"})"},
        {"the first algorithm",
         {[](JsonMapWriter& m, std::string&) { RequestJson::field_algorithm(m, JwtAlgorithm::hs256); }},
         R"({"algorithm":"HS256"})"},
    };
    for (const auto& c : cases) {
        std::string out = "[";
        JsonMapWriter map(out);
        for (const auto write : c.members) write(map, out);
        map.end();
        EXPECT_EQ(out, "[" + std::string(c.text)) << c.what;
    }
}

TEST(Auth, CompactTextEscapesOnlyWhatJsonNeeds) {
    Auth a = BasicAuth{"q\"b\\t\tn\n\x1f", "/\xC3\xA9\x7f"};
    std::string out = "prefix:";
    a.to_json_bytes(out);
    EXPECT_EQ(out,
              "prefix:{\"type\":\"basic\",\"username\":\"q\\\"b\\\\t\\tn\\n\\u001f\",\"password\":\"/\xC3\xA9\x7f\"}");
    // Bytes that are not UTF-8 are copied, never refused.
    Auth raw = BearerAuth{"\xff", "Bearer"};
    std::string text;
    raw.to_json_bytes(text);
    EXPECT_EQ(text, "{\"type\":\"bearer\",\"token\":\"\xff\",\"prefix\":\"Bearer\"}");
    // Every ASCII character is written as the JSON library writes it, its short escapes included.
    for (int c = 0; c < 0x80; ++c) {
        const std::string one(1, static_cast<char>(c));
        std::string written;
        append_json_string(written, one);
        EXPECT_EQ(written, Json(one).dump()) << c;
    }
}

// ---- the stored request text (the history's "auth" member)

json::ReadResult<Auth> read_text(std::string_view text) {
    json::TextReader reader(text);
    auto a = Auth::from_json_text(reader);
    if (a) EXPECT_EQ(reader.peek_ws(), -1) << "the whole value is read";
    return a;
}

constexpr std::string_view kFourteenTypes =
    "one of `inherit`, `none`, `basic`, `bearer`, `apiKey`, `oauth2`, `digest`, `ntlm`, `awsSigV4`, `oauth1`, "
    "`jwt`, `hawk`, `akamaiEdgeGrid`, `asap`";

TEST(AuthText, DescribesNullAsUnitValueWhereverItStands) {
    struct Case {
        std::string_view in;
        std::string_view error;
    };
    constexpr Case cases[] = {
        // In place of the value.
        {"null", "invalid type: unit value, expected internally tagged enum Auth"},
        {" \t\r\nnull", "invalid type: unit value, expected internally tagged enum Auth"},
        // As the tag.
        {R"({"type":null})", "invalid type: unit value, expected variant identifier"},
        {R"([null])", "invalid type: unit value, expected variant identifier"},
        // Inside the body, whatever the kind of the key, and never as an absent key.
        {R"({"type":"basic","username":null})", "invalid type: unit value, expected a string"},
        {R"({"password":null,"type":"basic"})", "invalid type: unit value, expected a string"},
        {R"({"type":"ntlm","domain":null})", "invalid type: unit value, expected a string"},
        {R"(["basic",null])", "invalid type: unit value, expected a string"},
        {R"({"type":"oauth2","pkce":null})", "invalid type: unit value, expected a boolean"},
        {R"({"type":"akamaiEdgeGrid","maxBody":null})", "invalid type: unit value, expected u64"},
        {R"({"type":"asap","expiresIn":null})", "invalid type: unit value, expected u32"},
        {R"({"type":"apiKey","location":null})", "invalid type: unit value, expected string or map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto a = read_text(c.in);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().message, c.error);
        EXPECT_TRUE(a.error().has_pos);
    }
    // Read from a JSON value, null keeps its own word.
    auto v = Auth::from_value(parse(R"({"type":"basic","username":null})"));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, "invalid type: null, expected a string");
}

TEST(AuthText, FailsWithTheMessageOfEachFault) {
    struct Case {
        std::string_view in;
        std::string error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value"},
        {"  ", "EOF while parsing a value"},
        {"x", "expected value"},
        {"true", "invalid type: boolean `true`, expected internally tagged enum Auth"},
        {"2", "invalid type: integer `2`, expected internally tagged enum Auth"},
        {"-2", "invalid type: integer `-2`, expected internally tagged enum Auth"},
        {"1.5", "invalid type: floating point `1.5`, expected internally tagged enum Auth"},
        {"1e3", "invalid type: floating point `1000.0`, expected internally tagged enum Auth"},
        {R"("basic")", "invalid type: string \"basic\", expected internally tagged enum Auth"},
        {"{}", "missing field `type`"},
        {"[]", "missing field `type`"},
        {R"({"username":"u"})", "missing field `type`"},
        {R"({"type":"basic","type":"basic"})", "duplicate field `type`"},
        {R"({"type":2})", "invalid type: integer `2`, expected variant identifier"},
        {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
        {R"({"type":[]})", "invalid type: sequence, expected variant identifier"},
        {R"({"type":{}})", "invalid type: map, expected variant identifier"},
        {R"([5])", "invalid type: integer `5`, expected variant identifier"},
        {R"({"type":"2"})", "unknown variant `2`, expected " + std::string(kFourteenTypes)},
        {R"({"type":"Basic"})", "unknown variant `Basic`, expected " + std::string(kFourteenTypes)},
        {R"({"type":""})", "unknown variant ``, expected " + std::string(kFourteenTypes)},
        {R"(["basic","u","p","x"])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["bearer","t","Bearer","x"])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["none","x"])", "invalid length 1, expected 0 elements in sequence"},
        {R"({"type":"oauth2","headerPrefix":"a","headerPrefix":"a"})", "duplicate field `headerPrefix`"},
        {R"({"type":"basic","username":1})", "invalid type: integer `1`, expected a string"},
        {R"({"type":"basic","username":["u"]})", "invalid type: sequence, expected a string"},
        {R"({"type":"basic","username":{}})", "invalid type: map, expected a string"},
        {R"({"type":"oauth2","pkce":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"type":"akamaiEdgeGrid","maxBody":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"type":"akamaiEdgeGrid","maxBody":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"type":"akamaiEdgeGrid","maxBody":1e2})", "invalid type: floating point `100.0`, expected u64"},
        // Past the 64-bit range an integer is a floating-point number.
        {R"({"type":"akamaiEdgeGrid","maxBody":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"type":"asap","expiresIn":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"asap","expiresIn":-1})", "invalid value: integer `-1`, expected u32"},
        // A member named 0 is a name like any other: no position selects a value.
        {R"({"type":"apiKey","location":{"0":null}})", "unknown variant `0`, expected `header` or `query`"},
        {R"({"type":"apiKey","location":"Header"})", "unknown variant `Header`, expected `header` or `query`"},
        {R"({"type":"apiKey","location":1})", "invalid type: integer `1`, expected string or map"},
        {R"({"type":"apiKey","location":{}})", "invalid value: map, expected map with a single key"},
        // The repeated member is kept: the object has two members.
        {R"({"type":"apiKey","location":{"query":null,"query":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"type":"apiKey","location":{"query":[null]}})", "invalid type: sequence, expected unit"},
        {R"({"type":"apiKey","location":{"query":5}})", "invalid type: integer `5`, expected unit"},
        // The tag is judged when it is met, before the rest is read; the body only after the
        // object has closed.
        {R"({"type":"Basic","username":)", "unknown variant `Basic`, expected " + std::string(kFourteenTypes)},
        {R"({"type":"none","type":)", "duplicate field `type`"},
        {R"({"type":"basic","username":null,)", "EOF while parsing a value"},
        {R"({"type":"basic","username":null)", "EOF while parsing an object"},
        {R"({"type":"basic" "username":"u"})", "expected `,` or `}`"},
        {R"({"type":"basic","username"})", "expected `:`"},
        {R"({"type":"basic",})", "trailing comma"},
        {R"({"type":"basic","username":"u)", "EOF while parsing a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto a = read_text(c.in);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().message, c.error);
    }
}

TEST(AuthText, NestingLimitBindsTheBufferedMembers) {
    // An ignored member nested at the limit is read; one level more is refused.
    const auto nested = [](int levels) {
        std::string text = R"({"type":"none","x":)";
        text.append(static_cast<std::size_t>(levels), '[');
        text.append(static_cast<std::size_t>(levels), ']');
        return text + "}";
    };
    int allowed = json::max_depth - 2;  // the reader's levels less the object's own
    auto ok = read_text(nested(allowed));
    ASSERT_TRUE(ok) << ok.error().text();
    auto deep = read_text(nested(allowed + 1));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

TEST(AuthText, ReadsWhatTheValueReaderReads) {
    struct Case {
        std::string_view in;
        std::string_view written;
    };
    constexpr Case cases[] = {
        {R"({"username":"u","type":"basic"})", R"({"type":"basic","username":"u","password":""})"},
        {R"(["basic","u"])", R"({"type":"basic","username":"u","password":""})"},
        {R"(["bearer","t"])", R"({"type":"bearer","token":"t","prefix":"Bearer"})"},
        {R"(["none"])", R"({"type":"none"})"},
        {R"({"type":"inherit","x":null,"token":[1,{"a":null}],"type2":"basic"})", R"({"type":"inherit"})"},
        {R"( { "typ\u0065" : "bearer" , "token" : "t\u0001\"\n" } )",
         R"({"type":"bearer","token":"t\u0001\"\n","prefix":"Bearer"})"},
        {R"({"type":"basic","0":null,"token":1,"token":2})", R"({"type":"basic","username":"","password":""})"},
        {R"({"type":"apiKey","location":"query"})", R"({"type":"apiKey","key":"","value":"","location":"query"})"},
        {R"({"type":"apiKey","location":{"query":null}})",
         R"({"type":"apiKey","key":"","value":"","location":"query"})"},
        {R"({"type":"apiKey","location":{"query":{}}})", R"({"type":"apiKey","key":"","value":"","location":"query"})"},
        {R"({"type":"akamaiEdgeGrid"})",
         R"({"type":"akamaiEdgeGrid","clientToken":"","clientSecret":"","accessToken":"","maxBody":131072})"},
        {R"({"type":"akamaiEdgeGrid","maxBody":18446744073709551615})",
         R"({"type":"akamaiEdgeGrid","clientToken":"","clientSecret":"","accessToken":"","maxBody":18446744073709551615})"},
        {R"({"type":"asap","expiresIn":4294967295})",
         R"({"type":"asap","issuer":"","audience":"","keyId":"","privateKey":"","algorithm":"RS256","expiresIn":4294967295})"},
        {R"({"type":"oauth1"})", R"({"type":"oauth1","consumerKey":""})"},
        {R"({"type":"oauth2","pkce":false})",
         R"({"type":"oauth2","grantType":"clientCredentials","tokenUrl":"","redirectUri":"http://127.0.0.1:53682/callback","clientId":"","clientAuth":"basicHeader","pkce":false,"headerPrefix":"Bearer"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto a = read_text(c.in);
        ASSERT_TRUE(a) << a.error().text();
        std::string out;
        a->to_json_bytes(out);
        EXPECT_EQ(out, c.written);
        auto from_value = Auth::from_value(parse(c.in));
        ASSERT_TRUE(from_value) << from_value.error().text();
        EXPECT_EQ(*from_value, *a);
    }
}

TEST(AuthText, LeavesTheReaderBehindTheValue) {
    json::TextReader reader(R"({"type":"bearer","token":"t"},"next")");
    auto a = Auth::from_json_text(reader);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(*a, Auth(BearerAuth{"t", "Bearer"}));
    EXPECT_EQ(reader.peek_ws(), ',');
}

TEST(AuthText, WritesMembersInOrderLeavingOutOnlyReadersDefaults) {
    OAuth1Config oauth1;
    oauth1.realm = "r";
    oauth1.include_version = false;
    oauth1.include_body_hash = true;
    JwtConfig jwt;
    jwt.secret_base64 = true;
    jwt.location = AuthLocation::query;
    struct Case {
        Auth auth;
        std::string_view text;
    };
    const Case cases[] = {
        {InheritAuth{}, R"({"type":"inherit"})"},
        {NoAuth{}, R"({"type":"none"})"},
        {DigestAuth{}, R"({"type":"digest","username":"","password":""})"},
        {NtlmAuth{"u", "p", "", "w"}, R"({"type":"ntlm","username":"u","password":"p","workstation":"w"})"},
        {oauth1, R"({"type":"oauth1","consumerKey":"","realm":"r","includeVersion":false,"includeBodyHash":true})"},
        {JwtConfig{},
         R"({"type":"jwt","algorithm":"HS256","secret":"","payload":"{}","prefix":"Bearer","queryParam":"token"})"},
        {jwt,
         R"({"type":"jwt","algorithm":"HS256","secret":"","secretBase64":true,"payload":"{}","prefix":"Bearer","location":"query","queryParam":"token"})"},
        {HawkConfig{"i", "k", HawkAlgorithm::sha1, "", "", "", false},
         R"({"type":"hawk","id":"i","key":"k","algorithm":"sha1"})"},
        {HawkConfig{"i", "k", HawkAlgorithm::sha256, "", "", "", true},
         R"({"type":"hawk","id":"i","key":"k","includePayloadHash":true})"},
        {AwsSigV4Config{}, R"({"type":"awsSigV4","accessKey":"","secretKey":"","region":"","service":""})"},
        {ApiKeyAuth{}, R"({"type":"apiKey","key":"","value":"","location":"header"})"},
        {EdgeGridConfig{"", "", "", "", 18446744073709551615ULL},
         R"({"type":"akamaiEdgeGrid","clientToken":"","clientSecret":"","accessToken":"","maxBody":18446744073709551615})"},
        {AsapConfig{"i", "s", "a", "k", "p", JwtAlgorithm::es256, 0, "{}"},
         R"({"type":"asap","issuer":"i","subject":"s","audience":"a","keyId":"k","privateKey":"p","algorithm":"ES256","expiresIn":0,"claims":"{}"})"},
        {BasicAuth{"q\"\n\x01", ""}, R"({"type":"basic","username":"q\"\n\u0001","password":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out = "{\"auth\":";
        c.auth.to_json_bytes(out);
        EXPECT_EQ(out, "{\"auth\":" + std::string(c.text));
        auto back = read_text(c.text);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, c.auth);
    }
}

TEST(Auth, DefaultIsInheritAndConfigsCopyDeeply) {
    EXPECT_EQ(Auth().type_name(), "inherit");
    Auth a = JwtConfig{};
    Auth b = a;
    std::get<JwtConfig>(b).secret = "changed";
    EXPECT_EQ(std::get<JwtConfig>(a).secret, "");
    EXPECT_NE(a, b);
}

// A clone is equal to its source and independent of it: changing a text of the clone leaves the
// source as it was, for the whole value and for each scheme's own settings.
TEST(Auth, ClonesAreEqualAndIndependent) {
    OAuth1Config oauth1;
    oauth1.private_key = "pem";
    Auth source = oauth1;
    Auth copy = source.clone();
    EXPECT_EQ(copy, source);
    std::get<OAuth1Config>(copy).private_key += "-changed";
    EXPECT_EQ(std::get<OAuth1Config>(source).private_key, "pem");

    auto check = [](auto config, auto text) {
        config.*text = "s";
        const auto before = config;
        auto cloned = config.clone();
        EXPECT_EQ(cloned, config);
        cloned.*text += "-changed";
        EXPECT_EQ(config, before);
        EXPECT_NE(cloned, config);
    };
    check(OAuth1Config{}, &OAuth1Config::token_secret);
    check(JwtConfig{}, &JwtConfig::secret);
    check(HawkConfig{}, &HawkConfig::key);
    check(EdgeGridConfig{}, &EdgeGridConfig::client_secret);
    check(AsapConfig{}, &AsapConfig::private_key);
}

}  // namespace
}  // namespace tavrel::workspace
