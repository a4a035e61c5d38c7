// The texts of the "sse" and "mcp" events as the front end receives them, against golden texts:
// through the rpc entry with a recording sink, against the aiohttp SSE peer
// (api/tests/send/peers/sse_peer.py) and the reference MCP server-everything on standard
// streams (engine/tests/peers-mcp); and each MCP event kind from its session event. The times are
// the only values that change from run to run: they are checked to be numbers in their place and
// written as 0.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "api/events/event.hpp"
#include "api/mcp/events.hpp"
#include "api/tests/live/live_fixture.hpp"

namespace tavrel::api::testing {
namespace {

namespace fs = std::filesystem;

fs::path source_root() { return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path(); }

// The application event's text with its inner event's "timestamp" (when it has one) written as 0.
std::string golden_form(Json e) {
    auto& inner = e["event"];
    if (inner.contains("timestamp")) {
        EXPECT_TRUE(inner["timestamp"].is_number_float()) << e.dump();
        inner["timestamp"] = 0;
    }
    return e.dump();
}

std::vector<std::string> texts_of(const std::vector<Json>& all, const std::string& type, const std::string& conn) {
    std::vector<std::string> out;
    for (const auto& e : all)
        if (e.value("type", "") == type && e.value("connId", "") == conn) out.push_back(golden_form(e));
    return out;
}

bool has_type(const std::vector<Json>& inner, std::string_view type) {
    for (const auto& e : inner)
        if (e["type"] == type) return true;
    return false;
}

struct SseEventText : LiveFixture {
    void SetUp() override {
        ASSERT_TRUE(fs::exists("/usr/bin/python3")) << "python3 is missing: apt-get install python3 python3-aiohttp";
        port_ = testsupport::free_port();
        peer_ = start_peer(
            {"/usr/bin/python3", (source_root() / "api/tests/send/peers/sse_peer.py").string(), std::to_string(port_)},
            port_);
    }
    std::uint16_t port_ = 0;
    testsupport::Child peer_;
};

TEST_F(SseEventText, EventsNestTheirFieldsAndEndWithOneClosed) {
    const Json request{{"name", "Ticks"}, {"kind", "sse"}, {"url", fmt::format("http://127.0.0.1:{}/fields", port_)}};
    auto opened = call("sse.connect", Json{{"connId", "s1"}, {"request", request}});
    ASSERT_TRUE(opened) << opened.error().message;
    events_->wait("sse", "s1", [](const auto& es) { return has_type(es, "closed"); });
    const std::vector<std::string> want{
        R"({"type":"sse","connId":"s1","event":{"type":"event","event":{"event":"message","data":"plain","id":null,"retry":null},"timestamp":0}})",
        R"({"type":"sse","connId":"s1","event":{"type":"event","event":{"event":"tick","data":"a\nb","id":"7","retry":1500},"timestamp":0}})",
        R"({"type":"sse","connId":"s1","event":{"type":"closed","reason":"Server closed the stream"}})"};
    EXPECT_EQ(texts_of(events_->all(), "sse", "s1"), want);
}

TEST_F(SseEventText, AnErrorPageIsAnErrorThenTheClose) {
    const Json request{{"name", "Gone"}, {"kind", "sse"}, {"url", fmt::format("http://127.0.0.1:{}/missing", port_)}};
    ASSERT_TRUE(call("sse.connect", Json{{"connId", "s2"}, {"request", request}}));
    events_->wait("sse", "s2", [](const auto& es) { return has_type(es, "closed"); });
    auto texts = texts_of(events_->all(), "sse", "s2");
    ASSERT_EQ(texts.size(), 2u);
    const std::string error_start =
        R"({"type":"sse","connId":"s2","event":{"type":"error","message":"Server responded with an error. Body: <html><body><p>Not here.</p>)";
    EXPECT_EQ(texts[0].substr(0, error_start.size()), error_start);
    EXPECT_EQ(texts[1], R"({"type":"sse","connId":"s2","event":{"type":"closed","reason":"Stream ended"}})");
}

struct McpEventText : LiveFixture {
    std::string node = testsupport::find_program("node");
    fs::path everything =
        source_root() / "engine/tests/peers-mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    void SetUp() override {
        if (node.empty() || !fs::exists(everything))
            GTEST_FAIL() << "node or the MCP test peers are not installed (see scripts/bootstrap)";
    }
};

// The messages the client writes itself, the program's close, and the keys of the server's
// answers, in the order the front end reads them.
TEST_F(McpEventText, MessagesOfTheSessionAndItsClose) {
    const Json request{{"name", "Everything"},
                       {"kind", "mcp"},
                       {"method", ""},
                       {"url", fmt::format("{} {} stdio", node, everything.string())},
                       {"mcp", Json{{"transport", "stdio"},
                                    {"env", Json::array({Json{{"key", "PATH"}, {"value", "/usr/bin:/bin"}}})}}}};
    ASSERT_TRUE(call("mcp.trust", Json{{"request", request}}));
    auto connected = call("mcp.connect", Json{{"connId", "m1"}, {"request", request}});
    ASSERT_TRUE(connected) << connected.error().message;
    ASSERT_TRUE(call("mcp.catalog", Json{{"connId", "m1"}}));
    ASSERT_TRUE(call("mcp.close", Json{{"connId", "m1"}}));
    events_->wait("mcp", "m1", [](const auto& es) { return has_type(es, "closed"); });

    const std::set<std::string> listed{"notifications/initialized", "tools/list", "resources/list",
                                       "resources/templates/list", "prompts/list"};
    std::vector<std::string> own;  // what the client wrote itself, whole
    std::vector<std::string> all;  // every event, the server's texts and sizes left out
    for (auto e : events_->all()) {
        if (e.value("type", "") != "mcp" || e["connId"] != "m1") continue;
        auto& inner = e["event"];
        if (inner["type"] == "message" && inner["direction"] == "sent" && inner["method"].is_string() &&
            listed.contains(inner["method"].get<std::string>()))
            own.push_back(golden_form(e));
        all.push_back(golden_form(e));
        if (inner["type"] == "message" && inner["direction"] == "received" && inner["method"].is_null()) {
            EXPECT_TRUE(inner["text"].is_string() && inner["size"].is_number_unsigned()) << e.dump();
            inner["text"] = "";
            inner["size"] = 0;
            all.back() = golden_form(e);
        }
    }
    EXPECT_EQ(
        own,
        (std::vector<std::string>{
            R"({"type":"mcp","connId":"m1","event":{"type":"message","direction":"sent","text":"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}","method":"notifications/initialized","id":null,"size":54,"timestamp":0}})",
            R"({"type":"mcp","connId":"m1","event":{"type":"message","direction":"sent","text":"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}","method":"tools/list","id":"1","size":46,"timestamp":0}})",
            R"({"type":"mcp","connId":"m1","event":{"type":"message","direction":"sent","text":"{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"resources/list\"}","method":"resources/list","id":"2","size":50,"timestamp":0}})",
            R"({"type":"mcp","connId":"m1","event":{"type":"message","direction":"sent","text":"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"resources/templates/list\"}","method":"resources/templates/list","id":"3","size":60,"timestamp":0}})",
            R"({"type":"mcp","connId":"m1","event":{"type":"message","direction":"sent","text":"{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"prompts/list\"}","method":"prompts/list","id":"4","size":48,"timestamp":0}})"}))
        << Json(events_->all()).dump();
    auto has = [&](const std::string& text) { return std::find(all.begin(), all.end(), text) != all.end(); };
    // The answer to initialize: a response, so its method is null.
    EXPECT_TRUE(has(
        R"({"type":"mcp","connId":"m1","event":{"type":"message","direction":"received","text":"","method":null,"id":"0","size":0,"timestamp":0}})"))
        << Json(all).dump();
    // A notification of the server: its id is null.
    EXPECT_TRUE(has(
        R"({"type":"mcp","connId":"m1","event":{"type":"message","direction":"received","text":"{\"method\":\"notifications/tools/list_changed\",\"jsonrpc\":\"2.0\"}","method":"notifications/tools/list_changed","id":null,"size":61,"timestamp":0}})"))
        << Json(all).dump();
    EXPECT_TRUE(has(
        R"({"type":"mcp","connId":"m1","event":{"type":"stderr","text":"Starting default (STDIO) server...","timestamp":0}})"))
        << Json(all).dump();
    // The program ends on the closed input or, failing that, is stopped: one "closed", last.
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(
        all.back() == R"({"type":"mcp","connId":"m1","event":{"type":"closed","reason":"the program exited"}})" ||
        all.back() == R"({"type":"mcp","connId":"m1","event":{"type":"closed","reason":"the program was stopped"}})")
        << all.back();
}

// Each kind of session event, as the "mcp" event's inner text.
TEST(McpEventKinds, EachKindInItsOrder) {
    namespace em = engine::mcp;
    em::McpTrafficRecord notification{R"({"jsonrpc":"2.0","method":"notifications/progress"})",
                                      "notifications/progress",
                                      std::nullopt,
                                      51,
                                      1700000000123.5,
                                      1};
    const struct {
        em::McpEvent event;
        std::string text;
    } cases[] = {
        {notification,
         R"({"type":"message","direction":"received","text":"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}","method":"notifications/progress","id":null,"size":51,"timestamp":1700000000123.5})"},
        {em::McpStderrLine{"listening on stdio", 1700000000000.0},
         R"({"type":"stderr","text":"listening on stdio","timestamp":1700000000000.0})"},
        {em::McpNotice{"Streamable HTTP refused (405): using HTTP+SSE", 1700000000001.0},
         R"({"type":"info","text":"Streamable HTTP refused (405): using HTTP+SSE","timestamp":1700000000001.0})"},
        {em::McpError{"The server sent text that is not JSON"},
         R"({"type":"error","message":"The server sent text that is not JSON"})"},
        {em::McpClosed{"closed by the user"}, R"({"type":"closed","reason":"closed by the user"})"},
    };
    for (const auto& c : cases) {
        const auto inner = mcp::to_json(mcp::mcp_event_record(c.event));
        EXPECT_EQ(inner.dump(), c.text);
        EXPECT_EQ(events::serialize(events::McpEvent{"m1", rec::hold(mcp::mcp_event_record(c.event))}),
                  R"({"type":"mcp","connId":"m1","event":)" + c.text + "}");
    }
}

}  // namespace
}  // namespace tavrel::api::testing
