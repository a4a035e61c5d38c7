// "tools.jsonDiff" and "tools.regexTest" called through the rpc entry, as the front end calls
// them: parameters, the result records as the front end reads them, and the error codes.
#include <gtest/gtest.h>

#include "api/tests/method_fixture.hpp"

namespace tavrel::api {
namespace {

using methods_testing::Fixture;

TEST(TextTools, JsonDiffAnswersTheDifferences) {
    Fixture f;
    EXPECT_EQ(
        f.ok("tools.jsonDiff", {{"left", R"({"a":1,"b":2})"}, {"right", R"({"b":3,"c":4})"}}).dump(),
        R"({"differences":[{"path":"$.a","kind":"removed","left":"1","right":null},)"
        R"({"path":"$.b","kind":"changed","left":"2","right":"3"},)"
        R"({"path":"$.c","kind":"added","left":null,"right":"4"}],"added":1,"removed":1,"changed":1,"cut":false})");
    EXPECT_EQ(
        f.ok("tools.jsonDiff", {{"left", "[1,2]"}, {"right", "[2,1]"}, {"ignoreArrayOrder", true}})["differences"],
        Json::array());
    EXPECT_EQ(f.error("tools.jsonDiff", {{"left", "{}"}, {"right", " "}}), "invalidInput: The right document is empty");
    EXPECT_EQ(f.error("tools.jsonDiff", {{"right", "{}"}}).substr(0, 14), "invalidInput: ");
}

TEST(TextTools, RegexTestAnswersTheMatches) {
    Fixture f;
    EXPECT_EQ(f.ok("tools.regexTest", {{"pattern", "(a)|(b)"}, {"text", "b"}}).dump(),
              R"x({"pattern":"(a)|(b)","groupNames":[null,null],"matches":[{"start":0,"end":1,"text":"b",)x"
              R"x("groups":[null,{"start":0,"end":1,"text":"b"}]}],"count":1,"countCapped":false,"capture":null})x");
    Json flagged =
        f.ok("tools.regexTest", {{"pattern", "X . Y"},
                                 {"flags", {{"ignoreCase", true}, {"dotAll", true}, {"ignoreWhitespace", true}}},
                                 {"text", "x\ny"}});
    EXPECT_EQ(flagged["pattern"], "(?isx)X . Y");
    EXPECT_EQ(flagged["count"], 1);
    EXPECT_EQ(f.ok("tools.regexTest", {{"pattern", "a"},
                                       {"flags", Json::object()},
                                       {"text",
                                        "\xF0\x9F\x98\x80"
                                        "a"}})["matches"][0]["start"],
              2);
    EXPECT_EQ(f.error("tools.regexTest", {{"pattern", "(a"}, {"text", ""}}), "regex: missing ): (a");
    EXPECT_NE(
        f.error("tools.regexTest", {{"pattern", "a"}, {"flags", {{"ignoreCase", 1}}}, {"text", ""}}).find("invalid"),
        std::string::npos);
    EXPECT_EQ(f.error("tools.nothing", Json::object()), "notFound: Unknown method 'tools.nothing'");
}

}  // namespace
}  // namespace tavrel::api

#include "api/send/state.hpp"

namespace tavrel::api {
namespace {

TEST(TextTools, ResponseFilterOnAKeptResponseOrAText) {
    Fixture f;
    f.api->send_state().kept.keep("kept-1", std::make_shared<const std::string>(R"({"items":[{"id":7},{"id":8}]})"));
    EXPECT_EQ(
        f.ok("response.filter", {{"responseId", "kept-1"}, {"language", "jsonPath"}, {"expression", "$.items[*].id"}})
            .dump(),
        R"({"text":"[\n  7,\n  8\n]","count":2,"cut":false})");
    EXPECT_EQ(f.ok("response.filter",
                   {{"responseId", "kept-1"}, {"text", "[]"}, {"language", "jq"}, {"expression", ".items[1]"}})["text"],
              "{\n  \"id\": 8\n}");
    EXPECT_EQ(f.ok("response.filter", {{"text", "[1,2]"}, {"language", "jq"}, {"expression", "add"}})["text"], "3");

    EXPECT_EQ(
        f.error("response.filter", {{"responseId", "gone"}, {"text", "[]"}, {"language", "jq"}, {"expression", "."}}),
        "notFound: That response is no longer available; send the request again");
    EXPECT_EQ(f.error("response.filter", {{"language", "jq"}, {"expression", "."}}),
              "invalid: Give responseId or text");
    EXPECT_EQ(f.error("response.filter", {{"text", "{}"}, {"language", "jq"}, {"expression", "foo"}}),
              "filter: Unknown in jq: foo/0");
    EXPECT_EQ(f.error("response.filter", {{"text", "{}"}, {"language", "jsonPath"}, {"expression", "  "}}),
              "filter: Type an expression");
}

}  // namespace
}  // namespace tavrel::api
