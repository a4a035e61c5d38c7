#include "workspace/model/body.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "workspace/model/request_settings.hpp"
#include "workspace/tests/model/read_cases.hpp"

namespace tavrel::workspace {
namespace {

using testing::ReadCase;

constexpr ReadCase kBodyCases[] = {
    {R"({})", R"({"type":"none"})"},
    {R"([])", R"({"type":"none"})"},
    {R"(["json", "{\"a\":1}"])", R"({"type":"json","text":"{\"a\":1}"})"},
    // The fields need not fit the type: a text body keeps its form rows, a none body its text.
    {R"({"form":[{"key":"a","value":"1"}],"type":"text"})", R"({"type":"text","form":[{"key":"a","value":"1"}]})"},
    {R"({"type":"none","text":"x"})", R"({"type":"none","text":"x"})"},
    {R"({"type":{"xml":null}})", R"({"type":"xml"})"},
    {R"({"type":"binary","file":"a.bin","contentType":"image/png"})",
     R"({"type":"binary","contentType":"image/png","file":"a.bin"})"},
    {R"({"contentType":null})", R"({"type":"none"})"},
    {R"({"graphql":{}})", R"({"type":"none"})"},
    {R"({"type":"graphql","graphql":{"transport":"sse"}})", R"({"type":"graphql","graphql":{"transport":"sse"}})"},
    {R"({"graphql":{"transport":{"sse":null},"operationName":null,"query":"q"}})",
     R"({"type":"none","graphql":{"query":"q","transport":"sse"}})"},
    {R"({"graphql":["q","{}","Op","websocketLegacy","wss://h","{\"t\":1}"]})",
     R"({"type":"none","graphql":{"query":"q","variables":"{}","operationName":"Op","transport":"websocketLegacy","subscriptionUrl":"wss://h","connectionParams":"{\"t\":1}"}})"},
    {R"({"TYPE":"json","extra":{"deep":[null]}})", R"({"type":"none"})"},
    {R"(["none","","",[],[],"",{},7])", "invalid length 8, expected fewer elements in array", false},
    {R"({"type":null})", "invalid type: null, expected string or map"},
    {R"({"type":"JSON"})",
     "unknown variant `JSON`, expected one of `none`, `json`, `text`, `xml`, `formUrlencoded`, `multipart`, "
     "`binary`, `graphql`"},
    {R"({"contentType":5})", "invalid type: integer `5`, expected a string"},
    {R"({"graphql":null})", "invalid type: null, expected struct GraphqlBody"},
    {R"({"form":{}})", "invalid type: map, expected a sequence"},
    {R"({"form":[{"key":null}]})", "invalid type: null, expected a string"},
    {R"({"multipart":null})", "invalid type: null, expected a sequence"},
    {R"({"graphql":{"query":"q","variables":{"id":1}}})", "invalid type: map, expected a string"},
    {R"({"graphql":{"transport":"graphql-ws"}})",
     "unknown variant `graphql-ws`, expected one of `websocket`, `websocketLegacy`, `sse`"},
    {R"({"graphql":{"transport":{}}})", "invalid value: map, expected map with a single key"},
    {R"("json")", "invalid type: string \"json\", expected struct Body"},
};

TEST(Body, ReadsAndWritesBack) { testing::check_reads<Body>(kBodyCases); }

TEST(Body, KeyGivenTwiceInTextIsRefused) {
    auto r = rec::from_text<Body>(R"({"text":"a","text":"b"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "duplicate field `text` at line 1 column 18");
}

constexpr ReadCase kMultipartCases[] = {
    {R"([{}, []])", R"([{"key":"","value":""},{"key":"","value":""}])"},
    {R"([["avatar","avatar.png",true,"image/png"]])",
     R"([{"key":"avatar","value":"avatar.png","file":true,"contentType":"image/png"}])"},
    {R"([{"key":"k","value":"v","enabled":false,"file":true}])",
     R"([{"key":"k","value":"v","file":true,"enabled":false}])"},
    {R"([{"contentType":null}])", R"([{"key":"","value":""}])"},
    {R"([{"contentType":5}])", "invalid type: integer `5`, expected a string"},
    {R"([{"file":"yes"}])", "invalid type: string \"yes\", expected a boolean"},
    {R"([["k","v",false,null,true,1]])", "invalid length 6, expected fewer elements in array", false},
    {R"([5])", "invalid type: integer `5`, expected struct MultipartField"},
    {R"({})", "invalid type: map, expected a sequence"},
    // The first failing element ends the read.
    {R"([{"file":1},{"key":2}])", "invalid type: integer `1`, expected a boolean"},
};

TEST(MultipartField, ListReadsAndWritesBack) { testing::check_reads<std::vector<MultipartField>>(kMultipartCases); }

constexpr ReadCase kSettingsCases[] = {
    {R"({})", R"({})"},
    {R"([])", R"({})"},
    {R"({"timeoutMs":null,"followRedirects":null})", R"({})"},
    {R"([5000])", R"({"timeoutMs":5000})"},
    {R"([null,false])", R"({"followRedirects":false})"},
    {R"({"verifyTls":false})", R"({"verifyTls":false})"},
    {R"({"maxRedirects":0,"timeoutMs":0,"httpVersion":"http3","decompress":true})",
     R"({"timeoutMs":0,"maxRedirects":0,"httpVersion":"http3","decompress":true})"},
    {R"({"repeat":{}})", R"({"repeat":{"condition":"","intervalMs":1000,"timeoutMs":30000}})"},
    {R"({"stream":{"maxEvents":5}})", R"({"stream":{"maxEvents":5,"timeoutMs":10000}})"},
    {R"({"repeat":null,"stream":null})", R"({})"},
    {R"({"TimeoutMs":5})", R"({})"},
    {R"({"followRedirects":1})", "invalid type: integer `1`, expected a boolean"},
    {R"({"timeoutMs":-1})", "invalid value: integer `-1`, expected u64"},
    {R"({"timeoutMs":1.5})", "invalid type: floating point `1.5`, expected u64"},
    {R"({"timeoutMs":"1000"})", "invalid type: string \"1000\", expected u64"},
    {R"({"maxRedirects":4294967296})", "invalid value: integer `4294967296`, expected u32"},
    {R"({"httpVersion":"HTTP/2"})", "unknown variant `HTTP/2`, expected one of `auto`, `http1`, `http2`, `http3`"},
    {R"({"repeat":5})", "invalid type: integer `5`, expected struct RepeatUntil"},
    {R"(null)", "invalid type: null, expected struct RequestSettings"},
    {R"([null,null,null,null,null,null,null,null,null])", "invalid length 9, expected fewer elements in array", false},
};

TEST(RequestSettings, ReadsAndWritesBack) { testing::check_reads<RequestSettings>(kSettingsCases); }

TEST(Body, DefaultTestsSeeEveryField) {
    EXPECT_TRUE(Body{}.is_default());
    Body b;
    b.graphql.transport = GraphqlTransport::sse;
    EXPECT_FALSE(b.is_default());
    b = Body{};
    b.content_type = "";
    EXPECT_FALSE(b.is_default());  // an explicit empty content type is still given
    EXPECT_TRUE(GraphqlBody{}.is_default());
    GraphqlBody by_events;
    by_events.transport = GraphqlTransport::sse;
    EXPECT_FALSE(by_events.is_default());
    GraphqlBody named;
    named.operation_name = "";
    EXPECT_FALSE(named.is_default());  // a given operation name counts, empty or not
    EXPECT_TRUE(RequestSettings{}.is_default());
    RequestSettings s;
    s.stream = StreamUntil{};
    EXPECT_FALSE(s.is_default());
}

struct FieldCase {
    std::size_t (*match)(std::string_view);
    std::string_view key;
    std::size_t field;
};

// Keys are whole and case-sensitive; a key that is not the record's gives its field count.
constexpr FieldCase kFieldCases[] = {
    {Body::match_field, "type", 0},
    {Body::match_field, "graphql", 6},
    {Body::match_field, "Graphql", 7},
    {Body::match_field, "graph", 7},
    {Body::match_field, "", 7},
    {GraphqlBody::match_field, "query", 0},
    {GraphqlBody::match_field, "connectionParams", 5},
    {GraphqlBody::match_field, "operation_name", 6},
    {RequestSettings::match_field, "timeoutMs", 0},
    {RequestSettings::match_field, "stream", 7},
    {RequestSettings::match_field, "TimeoutMs", 8},
    {RequestSettings::match_field, "timeoutMs ", 8},
};

TEST(BodyAndSettings, MatchFieldGivesTheFieldOfAKey) {
    for (const auto& c : kFieldCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.match(c.key), c.field);
    }
}

}  // namespace
}  // namespace tavrel::workspace
