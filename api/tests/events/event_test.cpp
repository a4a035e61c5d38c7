#include "api/events/event.hpp"

#include <gtest/gtest.h>

#include "api/events/live_opened.hpp"

namespace tavrel::api::events {
namespace {

TEST(ApiEventText, ApplicationStateEvents) {
    struct Case {
        ApiEvent event;
        std::string_view text;
    };
    const Case cases[] = {
        {VariablesChanged{}, R"({"type":"variablesChanged"})"},
        {QuitRequested{2, true}, R"({"type":"quitRequested","running":2,"loadTest":true})"},
        {WorkspaceChanged{}, R"({"type":"workspaceChanged","paths":[]})"},
        {OpenUrl{"https://a/\"q\"\\"}, R"({"type":"openUrl","url":"https://a/\"q\"\\"})"},
        {RunnerEvent{"r1", Json::object({{"type", "started"}}), false},
         R"({"type":"runner","runId":"r1","event":{"type":"started"}})"},
        {RunnerEvent{"r1", Json::object({{"type", "started"}}), true},
         R"({"type":"runner","runId":"r1","event":{"type":"started"},"agent":true})"},
        {ServerEvent{"s1", Json::object({{"type", "stopped"}})},
         R"({"type":"server","runId":"s1","event":{"type":"stopped"}})"},
        {GrpcEvent{"g", Json::object({{"type", "end"}})}, R"({"type":"grpc","sessionId":"g","event":{"type":"end"}})"},
        {ConsoleChanged{ConsoleEvent{ConsoleCleared{}}}, R"({"type":"console","event":{"type":"cleared"}})"},
        {Batch{}, R"({"type":"batch","events":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(serialize(c.event), c.text);
    }
    EXPECT_EQ(serialize(VariablesChanged{}).size(), 27u);
}

TEST(ApiEventText, BatchWritesEachEventWhole) {
    results::ConsoleRecord line{3, 10, results::ConsoleSource::user, "a/b",
                                results::ConsoleLog{results::LogLevel::debug, "x"}};
    Batch batch;
    batch.events.emplace_back(ConsoleChanged{ConsoleEvent{ConsoleLineAdded{line}}});
    batch.events.emplace_back(WsEvent{"c1", Json::object({{"type", "closed"}})});
    EXPECT_EQ(serialize(batch),
              R"({"type":"batch","events":[{"type":"console","event":{"type":"line","line":{"id":3,"at":10,)"
              R"("source":"user","request":"a/b","item":{"type":"log","level":"debug","message":"x"}}}},)"
              R"({"type":"ws","connId":"c1","event":{"type":"closed"}}]})");
}

TEST(ApiEventText, SettingsAreWrittenAsTheSettingsFileHoldsThem) {
    workspace::Settings s;
    s.proxy = workspace::ManualProxy{"http://p:3128", "localhost"};
    Json event = to_value(SettingsChanged{s});
    EXPECT_EQ(event["settings"], s.to_value());
    EXPECT_EQ(event["settings"]["proxy"].dump(), R"({"mode":"manual","url":"http://p:3128","bypass":"localhost"})");
}

TEST(ApiEventText, BadUtf8IsReplacedNotRefused) {
    EXPECT_EQ(serialize(OpenUrl{"a\xff"
                                "b"}),
              "{\"type\":\"openUrl\",\"url\":\"a\xEF\xBF\xBD"
              "b\"}");
}

TEST(LiveOpenedJson, FormsAreToldApartByTheirFirstKey) {
    results::ConnectionInfo tcp{"tcp", "127.0.0.1:9", std::nullopt, std::nullopt, {}};
    Json socket = LiveOpenedCodec::write(LiveOpened{tcp});
    EXPECT_EQ(socket.begin().key(), "protocol");
    EXPECT_FALSE(socket.contains("meta"));
    EXPECT_TRUE(socket["tls"].is_null());
    Json ws = LiveOpenedCodec::write(LiveOpened{results::HandshakeResult{}});
    EXPECT_EQ(ws.begin().key(), "meta");
    EXPECT_EQ((--ws.end()).key(), "unresolved");
    EXPECT_TRUE(ws["meta"]["tls"].is_null());
}

}  // namespace
}  // namespace tavrel::api::events
