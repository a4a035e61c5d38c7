// A send that fails before the client has the request still leaves its request-console entry:
// the URL as rendered, the enabled headers rendered, the error text.
#include "api/tests/send/send_fixture.hpp"

namespace tavrel::api::testing {
namespace {

using UnsentConsole = SendFixture;

TEST_F(UnsentConsole, AnUndefinedNameInTheUrlIsRecordedWithItsError) {
    Json req = request("http://{{tok}}.test/x");
    req["headers"] = Json::array({Json{{"key", "X-A"}, {"value", "1"}, {"enabled", true}},
                                  Json{{"key", "X-Off"}, {"value", "2"}, {"enabled", false}}});
    auto r = call("http.send", send_params(req));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::undefined_variable);
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console);
    ASSERT_EQ(console->size(), 1u) << console->dump();
    const auto& item = (*console)[0]["item"];
    EXPECT_EQ(item["type"], "exchange");
    EXPECT_EQ(item["url"], "http://{{tok}}.test/x");
    EXPECT_EQ(item["method"], "GET");
    EXPECT_EQ(item["error"], r.error().message);
    ASSERT_TRUE(item["durationMs"].is_number()) << item.dump();
    EXPECT_GT(item["durationMs"].get<double>(), 0);
    auto details = call("console.details", Json{{"id", (*console)[0]["id"]}});
    ASSERT_TRUE(details);
    EXPECT_EQ((*details)["requestHeaders"].dump(), R"([{"name":"X-A","value":"1"}])") << details->dump();
}

// A pre-request script that fails stops the send; the entry's time runs from the start of the run
// (the script's run included) to the entry.
TEST_F(UnsentConsole, ARequestStoppedByItsScriptIsTimedToTheEntry) {
    Json req = request("http://127.0.0.1:1/x");
    req["scripts"] = Json{{"preRequest", "throw new Error('stop here')"}};
    auto r = call("http.send", send_params(req));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::script);
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console);
    const Json* entry = nullptr;
    for (const auto& e : *console)
        if (e["item"]["type"] == "exchange") entry = &e["item"];
    ASSERT_NE(entry, nullptr) << console->dump();
    EXPECT_NE((*entry)["error"].get<std::string>().find("stop here"), std::string::npos) << entry->dump();
    ASSERT_TRUE((*entry)["durationMs"].is_number()) << entry->dump();
    EXPECT_GT((*entry)["durationMs"].get<double>(), 0);
}

}  // namespace
}  // namespace tavrel::api::testing
