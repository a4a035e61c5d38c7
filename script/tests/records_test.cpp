// The JSON forms of the input and the report.
#include <gtest/gtest.h>

#include <cmath>

#include "script/run.hpp"

namespace tavrel::script {
namespace {

TEST(ScriptRecords, TheInputIsCompactJsonInItsOrder) {
    ScriptInput in;
    in.info.request_name = "r";
    in.request.url = "http://h/";
    in.request.method = "GET";
    in.request.headers = {{"X", "a\nb\x01/é"}};
    in.variables.overrides = {};
    in.variables.environment = {{"b", "2"}, {"a", "1"}};
    in.variables.data = {{"d", Json(12)}};
    auto json = write_script_input(in);
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(
        *json,
        R"({"event":"prerequest","info":{"requestName":"r","requestId":"","iteration":0,"iterationCount":0},)"
        R"("environmentName":null,"request":{"url":"http://h/","method":"GET","headers":[{"key":"X","value":"a\nb\u0001/é"}],"body":""},)"
        R"("response":null,"variables":{"overrides":{},"local":{},"data":{"d":12},"environment":{"a":"1","b":"2"},)"
        R"("collection":{},"globals":{}},"cookies":[]})");
}

TEST(ScriptRecords, AResponseAndAMessageAreWrittenByTheirRules) {
    ScriptInput in;
    in.kind = ScriptKind::message;
    in.response = ScriptResponse{};
    in.response->response_time = std::nan("");
    in.response->response_size = 3;
    in.response->body = "not written";
    in.response->events = std::vector<ScriptResponseEvent>{};
    in.message = ScriptMessage{"in", "hi", std::nullopt, std::nullopt, 2, 1.0};
    in.variables.typed = {{"environment:n", Json(5)}};
    auto json = write_script_input(in);
    ASSERT_TRUE(json) << json.error();
    EXPECT_NE(
        json->find(
            R"("response":{"code":0,"status":"","headers":[],"responseTime":null,"responseSize":3,"events":[],"cookies":[]})"),
        std::string::npos)
        << *json;
    EXPECT_EQ(json->find("not written"), std::string::npos);
    EXPECT_NE(json->find(R"("typed":{"environment:n":5})"), std::string::npos);
    EXPECT_TRUE(json->ends_with(R"("cookies":[],"message":{"direction":"in","text":"hi","size":2,"timestamp":1.0}})"))
        << *json;
    in.request.body = "\xff";
    auto bad = write_script_input(in);
    EXPECT_FALSE(bad) << "text that is not UTF-8 cannot be written";
}

TEST(ScriptRecords, ReportsAreReadStrictly) {
    const std::string ok =
        R"({"request":{"url":"u","method":"GET","headers":[],"body":""},"variables":[],"tests":[],"console":[]})";
    auto r = read_report(ok);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->next_request);
    EXPECT_FALSE(r->skip_request);
    const std::pair<std::string, bool> cases[] = {
        {ok, true},
        {ok + " \n", true},
        {ok + "x", false},
        {"", false},
        {R"({"request":{"url":"u","method":"GET","headers":[],"body":""},"variables":[],"tests":[]})", false},
        {R"({"request":{"url":"u","method":"GET","headers":[],"body":""},"variables":[],"tests":[],"console":[{"level":"trace","message":"m"}]})",
         false},
        {R"({"request":{"url":"u","method":"GET","headers":[],"body":""},"variables":[],"tests":[],"console":[],"extra":[1,{"a":2}]})",
         true},
        {R"({"request":{"url":"u","method":"GET","headers":[],"body":""},"variables":[],"tests":[],"console":[],"skipRequest":null})",
         false},
        {R"({"request":{"url":"u","method":"GET","headers":[],"body":""},"variables":[],"tests":[],"console":[],"nextRequest":null,"visualization":null})",
         true},
        {R"({"request":{"url":"u","method":"GET","headers":[],"body":""},"variables":[{"scope":"Local","key":"k"}],"tests":[],"console":[]})",
         false},
        {R"({"request":{"url":"u","method":"GET","headers":[],"body":""},"request":{},"variables":[],"tests":[],"console":[]})",
         false},
    };
    for (const auto& [text, readable] : cases) {
        auto got = read_report(text);
        EXPECT_EQ(got.has_value(), readable) << text;
        if (!got) {
            EXPECT_TRUE(got.error().starts_with("Could not read the script's results: ")) << got.error();
        }
    }
    std::string deep =
        R"({"request":{"url":"u","method":"GET","headers":[],"body":""},"variables":[{"scope":"local","key":"k","value":"v","json":)";
    std::string nested(124, '[');  // the report, the list and the change make three
    auto at_limit = deep + nested + std::string(124, ']') + "}],\"tests\":[],\"console\":[]}";
    EXPECT_TRUE(read_report(at_limit)) << "127 levels in all";
    auto over = deep + nested + "[]" + std::string(124, ']') + "}],\"tests\":[],\"console\":[]}";
    EXPECT_FALSE(read_report(over)) << "a 128th level";
}

TEST(ScriptRecords, OutputsAreLookedUpThroughTheScopes) {
    Variables v;
    v.local = {{"a", "local"}};
    v.environment = {{"a", "env"}, {"e", "env"}};
    v.data = {{"n", Json(3)}, {"z", Json(nullptr)}, {"s", Json("text")}, {"o", Json::parse(R"({"k":[1]})")}};
    EXPECT_EQ(ScriptHost::collect_outputs(v, "a"), "local");
    EXPECT_EQ(ScriptHost::collect_outputs(v, "e"), "env");
    EXPECT_EQ(ScriptHost::collect_outputs(v, "n"), "3");
    EXPECT_EQ(ScriptHost::collect_outputs(v, "z"), "");
    EXPECT_EQ(ScriptHost::collect_outputs(v, "s"), "text");
    EXPECT_EQ(ScriptHost::collect_outputs(v, "o"), R"({"k":[1]})");
    EXPECT_EQ(ScriptHost::collect_outputs(v, "missing"), std::nullopt);
}

}  // namespace
}  // namespace tavrel::script
