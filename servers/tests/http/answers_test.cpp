// The small answers of the endpoints on the HTTP listener.
#include <gtest/gtest.h>

#include "servers/http/answers.hpp"

namespace tavrel::servers::http {
namespace {

TEST(Answers, CarryTheirContentTypeAndCompactBodies) {
    struct Case {
        ServerResponse response;
        std::uint16_t status;
        std::string_view type, body;
    };
    const Case cases[] = {
        {json_value_response(400, Json::parse(R"({"b":1,"a":[true]})")), 400, "application/json",
         R"({"b":1,"a":[true]})"},
        {plain_text_response(202, ""), 202, "text/plain; charset=utf-8", ""},
        {text_response("0{}"), 200, "text/plain; charset=UTF-8", "0{}"},
        {json_response(400, 1, "Session ID unknown"), 400, "application/json",
         R"({"code":1,"message":"Session ID unknown"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(c.response.status, c.status);
        EXPECT_EQ(c.response.headers, (Headers{{"content-type", std::string(c.type)}}));
        EXPECT_EQ(c.response.body, c.body);
    }
    EXPECT_EQ(tool_error_result("boom").dump(), R"({"content":[{"type":"text","text":"boom"}],"isError":true})");
}

TEST(Answers, ResourceListingsTakeTheEnabledResourcesOfOneKind) {
    workspace::McpServerConfig config;
    EXPECT_EQ(resource_descriptors(config, false), Json::array());
    EXPECT_EQ(resource_descriptors(config, true), Json::array());
    workspace::McpResourceMock day;
    day.uri = "logs/{day}";
    workspace::McpResourceMock off;
    off.uri = "logs/today";
    off.enabled = false;
    workspace::McpResourceMock fixed;
    fixed.uri = "logs/all";
    fixed.name = "all";
    fixed.title = "All logs";
    config.resources = {day, off, fixed};
    EXPECT_EQ(resource_descriptors(config, true).dump(),
              R"([{"name":"logs/{day}","uriTemplate":"logs/{day}","mimeType":"text/plain"}])");
    EXPECT_EQ(resource_descriptors(config, false).dump(),
              R"([{"name":"all","uri":"logs/all","title":"All logs","mimeType":"text/plain"}])");
}

}  // namespace
}  // namespace tavrel::servers::http
