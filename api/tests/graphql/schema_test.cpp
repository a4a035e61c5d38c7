// "graphql.schema" through the rpc entry against graphql-js servers under node
// (engine/tests/peers-mcp/graphql_servers.js) and nginx: the introspection result read back by
// graphql-js gives the server's own SDL, an older server is asked with the plain query, the cache
// answers again only for the same URL, headers, TLS settings and OAuth 2.0 token, and answers that
// hold no schema are worded.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "api/graphql/schema.hpp"
#include "api/tests/send/send_fixture.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/recording_http.hpp"

namespace tavrel::api::testing {
namespace {

namespace fs = std::filesystem;

fs::path graphql_peers() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "engine/tests/peers-mcp";
}

// What a command printed, run through the shared shell runner (killed whole past a minute).
std::string output_of(const std::string& command) {
    auto r = testsupport::run_shell(command, std::chrono::seconds(60));
    EXPECT_FALSE(r.timed_out) << "ran out of time: " << command;
    return std::move(r.out);
}

struct GraphqlSchema : SendFixture {
    std::string node = testsupport::find_program("node");
    std::uint16_t port = testsupport::free_port();
    testsupport::Child peer;
    void SetUp() override {
        if (node.empty() || !fs::exists(graphql_peers() / "node_modules" / "graphql-http"))
            GTEST_FAIL() << "node or the GraphQL test peers are not installed (see scripts/bootstrap)";
        peer = testsupport::Child({node, (graphql_peers() / "graphql_servers.js").string(), std::to_string(port)});
        ASSERT_TRUE(testsupport::wait_for_port(port));
    }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port, path); }
    Json schema(Json request, bool refresh = false) {
        auto r = call("graphql.schema", Json{{"request", std::move(request)}, {"refresh", refresh}});
        EXPECT_TRUE(r) << r.error().code_name() << ": " << r.error().message;
        return r ? *r : Json();
    }
    std::string failure(Json request) {
        auto r = call("graphql.schema", Json{{"request", std::move(request)}});
        return r ? "<ok>" : std::string(r.error().code_name()) + ": " + r.error().message;
    }
    static Json request(std::string url, Json headers = Json::array(), Json auth = nullptr) {
        Json r{{"name", "Schema"},
               {"method", "GET"},
               {"url", std::move(url)},
               {"headers", std::move(headers)},
               {"body", Json{{"type", "json"}, {"text", "{\"ignored\": true}"}}}};
        if (!auth.is_null()) r["auth"] = std::move(auth);
        return r;
    }
    int hits() {
        return std::stoi(output_of(fmt::format("{} -e 'require(\"http\").get(\"{}\", r => r.pipe(process.stdout))'",
                                               node, url("/count/hits"))));
    }
};

TEST_F(GraphqlSchema, TheIntrospectionResultRebuildsTheServersOwnSchema) {
    const auto result = schema(request(url("/graphql")));
    EXPECT_EQ(result["url"], url("/graphql"));
    EXPECT_EQ(result["cached"], false);
    EXPECT_EQ(result["legacy"], false);
    const auto file = dir_ / "schema.json";
    std::ofstream(file) << result["data"].dump();
    EXPECT_EQ(output_of(fmt::format("{} {} {} {}", node, (graphql_peers() / "print_client_schema.js").string(),
                                    file.string(), url("/graphql/sdl"))),
              "same");
}

TEST_F(GraphqlSchema, AnOlderServerIsAskedWithThePlainQuery) {
    ASSERT_TRUE(call("console.clear", nullptr));
    const auto result = schema(request(url("/old")));
    EXPECT_EQ(result["legacy"], true);
    EXPECT_TRUE(result["data"]["__schema"]["types"].is_array());
    // Both attempts are in the console, as GraphQL exchanges under the title "GraphQL schema".
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console);
    ASSERT_EQ(console->size(), 2u) << console->dump();
    for (const auto& e : *console) {
        EXPECT_EQ(e["request"], "GraphQL schema");
        EXPECT_EQ(e["item"]["protocol"], "GraphQL");
        EXPECT_EQ(e["item"]["method"], "POST");
    }
}

TEST_F(GraphqlSchema, TheCacheAnswersOnlyForTheSameEndpointAndHeaders) {
    const auto first = schema(request(url("/count")));
    const auto again = schema(request(url("/count")));
    EXPECT_EQ(again["cached"], true);
    EXPECT_EQ(again["fetchedAt"], first["fetchedAt"]);
    EXPECT_EQ(hits(), 1);
    EXPECT_EQ(schema(request(url("/count")), true)["cached"], false);
    EXPECT_EQ(hits(), 2);
    // Header names' case and order do not matter; values do.
    const auto ab = Json::array({Json{{"key", "X-A"}, {"value", "1"}}, Json{{"key", "X-B"}, {"value", "2"}}});
    const auto ba = Json::array({Json{{"key", "x-b"}, {"value", "2"}}, Json{{"key", "x-a"}, {"value", "1"}}});
    schema(request(url("/count"), ab));
    EXPECT_EQ(schema(request(url("/count"), ba))["cached"], true);
    EXPECT_EQ(hits(), 3);
    // Authentication other than OAuth 2.0 is not part of the key: the schema stays cached.
    const Json digest{{"type", "digest"}, {"username", "u"}, {"password", "one"}};
    auto other = digest;
    other["password"] = "two";
    EXPECT_EQ(schema(request(url("/count"), Json::array(), digest))["cached"], true);
    EXPECT_EQ(schema(request(url("/count"), Json::array(), other))["cached"], true);
    EXPECT_EQ(hits(), 3);
}

// The cache belongs to the application object: a program started again over the same data folder
// and workspace fetches anew, and the one before it keeps its own entries.
TEST_F(GraphqlSchema, TheCacheLivesAsLongAsTheApplication) {
    EXPECT_EQ(schema(request(url("/count")))["cached"], false);
    const auto before = api_;
    restart();
    EXPECT_EQ(schema(request(url("/count")))["cached"], false);
    EXPECT_EQ(hits(), 2);
    EXPECT_EQ(schema(request(url("/count")))["cached"], true);
    EXPECT_EQ(hits(), 2);
    auto r = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                   rpc(before, "graphql.schema", Json{{"request", request(url("/count"))}}),
                                   boost::asio::use_future)
                 .get();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["cached"], true);
    EXPECT_EQ(hits(), 2);
}

// The plain retry resends the request as it first went out: a header made of dynamic values
// keeps them, and only the body changes, to the plain query as compact JSON.
struct GraphqlSchemaRetry : SendFixture {};

TEST_F(GraphqlSchemaRetry, ThePlainRetryResendsTheRequestAsItWentOut) {
    testsupport::RecordingHttp peer([](const testsupport::HttpRequest& r) {
        const bool modern = r.body.find("isRepeatable") != std::string::npos;
        return testsupport::HttpReply{testsupport::http_response(
            modern ? 400 : 200,
            modern ? R"({"errors":[{"message":"Cannot query field \"isRepeatable\" on type \"__Directive\"."}]})"
                   : R"({"data":{"__schema":{"types":[]}}})",
            "Content-Type: application/json\r\n")};
    });
    const Json request{{"name", "Schema"},
                       {"method", "GET"},
                       {"url", peer.url("/graphql")},
                       {"headers", Json::array({Json{{"key", "X-Call"}, {"value", "{{$guid}} {{$timestamp}}"}}})}};
    auto r = call("graphql.schema", Json{{"request", request}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["legacy"], true);
    const auto got = peer.requests();
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[0].header("X-Call") && got[1].header("X-Call"));
    EXPECT_NE(*got[0].header("X-Call"), "{{$guid}} {{$timestamp}}");
    EXPECT_EQ(*got[1].header("X-Call"), *got[0].header("X-Call"));
    EXPECT_EQ(got[1].method, "POST");
    EXPECT_EQ(got[1].body, (Json{{"query", graphql::introspection_query(false)}}.dump()));
}

// The key: SipHash-1-3 with a zero key over the inputs; the OAuth 2.0 token a request would use
// takes part, absent told apart from empty.
TEST(GraphqlIntrospection, CacheKeys) {
    // Reference values of SipHash-1-3 with an all-zero key (short, one block, a block and a tail).
    EXPECT_EQ(graphql::siphash13("abc"), 0xc03bc3a0042630f2ull);
    std::string counting;
    for (char c = 0; c < 16; ++c) counting.push_back(c);
    EXPECT_EQ(graphql::siphash13(counting.substr(0, 8)), 0xead411e67ebe2eeaull);
    EXPECT_EQ(graphql::siphash13(counting.substr(0, 15)), 0xf30eb725bb91c9eaull);
    EXPECT_EQ(graphql::siphash13(counting), 0x8972188433a5c5b7ull);
    EXPECT_EQ(graphql::siphash13(std::string(63, 'a')), 0xa5b7c7f694017406ull);

    graphql::SchemaKeyInputs in{
        "ws-1",      true, std::nullopt, std::nullopt, std::nullopt, "http://h/graphql", {{"X-A", "1"}, {"x-b", "2"}},
        std::nullopt};
    const auto base = graphql::schema_cache_key(in);
    auto same = in;
    same.headers = {{"X-B", "2"}, {"x-a", "1"}};
    EXPECT_EQ(graphql::schema_cache_key(same), base);
    auto changed = in;
    changed.oauth2_token_key = "";
    const auto empty_token = graphql::schema_cache_key(changed);
    EXPECT_NE(empty_token, base);
    changed.oauth2_token_key = "key-a";
    const auto token_a = graphql::schema_cache_key(changed);
    changed.oauth2_token_key = "key-b";
    EXPECT_NE(graphql::schema_cache_key(changed), token_a);
    EXPECT_NE(token_a, empty_token);
    changed = in;
    changed.ca_file = "";
    EXPECT_NE(graphql::schema_cache_key(changed), base);
    changed = in;
    changed.headers.back().value = "3";
    EXPECT_NE(graphql::schema_cache_key(changed), base);
}

// The cache keeps 16 schemas, and two or more only while their bodies add up to 64 MiB or less;
// storing a key again makes it the newest, looking one up does not.
TEST(GraphqlIntrospection, CacheEviction) {
    using graphql::graphql_schema_cache_get;
    using graphql::graphql_schema_cache_put;
    const auto value = [](std::uint64_t key) {
        return api::results::GraphqlSchema{Json{{"key", key}}, "http://h/" + std::to_string(key), 1.0 * key};
    };
    const auto keys = [](graphql::GraphqlSchemaCache& c) {
        std::vector<std::uint64_t> out;
        for (const auto& e : c.entries) out.push_back(e.key);
        return out;
    };
    graphql::GraphqlSchemaCache count;
    for (std::uint64_t k = 1; k <= 16; ++k) graphql_schema_cache_put(count, k, 10, value(k));
    EXPECT_EQ(count.entries.size(), 16u);
    EXPECT_EQ(graphql_schema_cache_get(count, 1), value(1));
    EXPECT_EQ(keys(count).front(), 1u);  // looked up, still the oldest
    graphql_schema_cache_put(count, 2, 10, value(2));
    graphql_schema_cache_put(count, 17, 10, value(17));
    EXPECT_EQ(graphql_schema_cache_get(count, 1), std::nullopt);
    EXPECT_EQ(keys(count).front(), 3u);
    EXPECT_EQ(keys(count).back(), 17u);
    EXPECT_EQ(keys(count)[14], 2u);
    EXPECT_EQ(count.entries.size(), 16u);

    const std::size_t limit = graphql::schema_cache_bytes;
    struct Case {
        std::vector<std::size_t> sizes;
        std::vector<std::uint64_t> kept;
    };
    const Case cases[] = {
        {{limit / 2, limit / 2}, {1, 2}}, {{limit / 2, limit / 2 + 1}, {2}}, {{limit + 1}, {1}}, {{1, limit + 1}, {2}},
        {{limit - 2, 1, 1}, {1, 2, 3}},   {{limit - 2, 1, 2}, {2, 3}},
    };
    for (const auto& c : cases) {
        graphql::GraphqlSchemaCache bytes;
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            graphql_schema_cache_put(bytes, i + 1, c.sizes[i], value(i + 1));
        EXPECT_EQ(keys(bytes), c.kept) << c.sizes.back();
    }
}

TEST_F(GraphqlSchema, AnswersWithoutASchemaAreWorded) {
    testsupport::TempDir dir;
    const auto nginx_port = testsupport::free_port();
    testsupport::write_nginx_conf(dir.path, fmt::format(R"(
server {{
  listen 127.0.0.1:{};
  location /page {{ default_type text/html; return 200 "<html><body>Hello</body></html>"; }}
  location /missing {{ return 404; }}
  location /locked {{ return 401; }}
  location /denied {{ default_type application/json; return 401 '{{"errors":[{{"message":"log in"}}]}}'; }}
  location /empty {{ default_type application/json; return 200 '{{"data":{{}}}}'; }}
}}
)",
                                                        nginx_port));
    auto nginx = testsupport::start_nginx(dir.path);
    ASSERT_TRUE(testsupport::wait_for_port(nginx_port));
    const auto at = [&](std::string_view path) { return fmt::format("http://127.0.0.1:{}{}", nginx_port, path); };
    const std::pair<std::string, std::string> cases[] = {
        {at("/page"), "graphql: The response is not JSON. Is this a GraphQL endpoint?"},
        {at("/missing"), "graphql: The server answered HTTP 404 Not Found"},
        {at("/locked"), "graphql: The server answered HTTP 401 Unauthorized"},
        {at("/denied"), "graphql: The schema request failed (HTTP 401 Unauthorized): log in"},
        {at("/empty"), "graphql: The response has no schema (`data.__schema`). Is this a GraphQL endpoint?"},
        {url("/huge"), "graphql: The schema is larger than 20 MB"},
    };
    for (const auto& [target, message] : cases) EXPECT_EQ(failure(request(target)), message) << target;
}

TEST(GraphqlIntrospection, ReadingAnswers) {
    using graphql::read_introspection_response;
    auto errors = read_introspection_response(400, "Bad Request", R"({"errors":[{"message":"a"},{"code":1}]})", false);
    ASSERT_FALSE(errors);
    EXPECT_EQ(errors.error().message, R"(The schema request failed (HTTP 400 Bad Request): a; {"code":1})");
    EXPECT_FALSE(errors.error().final);
    EXPECT_EQ(read_introspection_response(200, "OK", R"({"data":{"__schema":null}})", false).error().message,
              "The response has no schema (`data.__schema`). Is this a GraphQL endpoint?");
    EXPECT_EQ(*read_introspection_response(200, "OK", R"({"data":{"__schema":{}}})", false),
              Json::parse(R"({"__schema":{}})"));
    EXPECT_EQ(read_introspection_response(200, "OK", R"({"data":{"__schema":{}}})", true).error().message,
              "The schema is larger than 20 MB");
    EXPECT_EQ(read_introspection_response(404, "", "<html/>", false).error().message, "The server answered HTTP 404");
    EXPECT_EQ(read_introspection_response(404, "Not Found \t", "<html/>", false).error().message,
              "The server answered HTTP 404 Not Found");
    // A page that is no JSON, on each side of the successful statuses.
    const std::string not_json = "The response is not JSON. Is this a GraphQL endpoint?";
    for (const auto& [status, message] : {std::pair<std::uint16_t, std::string>{199, "The server answered HTTP 199"},
                                          {200, not_json},
                                          {299, not_json},
                                          {300, "The server answered HTTP 300"}})
        EXPECT_EQ(read_introspection_response(status, "", "<html/>", false).error().message, message) << status;
    const auto modern = graphql::introspection_query(true);
    const auto plain = graphql::introspection_query(false);
    EXPECT_NE(modern.find("      isRepeatable\n"), std::string::npos);
    EXPECT_NE(modern.find("\n  specifiedByURL\n"), std::string::npos);
    EXPECT_EQ(plain.find("isRepeatable"), std::string::npos);
    EXPECT_EQ(plain.find("specifiedByURL"), std::string::npos);
}

}  // namespace
}  // namespace tavrel::api::testing
