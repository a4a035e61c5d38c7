// The preparation of a live connection's scripts on an open workspace: the pre-request scripts of
// the workspace and the request run, their lines reach the connection's log, their values are
// stored at once, and the message scripts are compiled into the connection's context.
#include "api/live/live_scripts.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "api/tests/send/send_fixture.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::testing {
namespace {

using Lines = std::vector<std::pair<std::string, bool>>;

class LiveScripts : public SendFixture {
protected:
    struct Prepared {
        std::expected<live::LiveScripts, ApiError> result;
        workspace::Request request;
        Lines lines;
    };
    Prepared prepare(workspace::Request request, std::optional<std::string> path = std::nullopt) {
        auto ws = api_->require_workspace();
        EXPECT_TRUE(ws);
        auto out = std::make_shared<Prepared>(Prepared{std::unexpected(ApiError{}), std::move(request), {}});
        live::NoteHook note = [out](const std::string& text, bool is_error) {
            out->lines.emplace_back(text, is_error);
        };
        out->result = boost::asio::co_spawn(
                          ::tavrel::core::runtime::fresh_strand(rt_.io()),
                          live::prepare_live_scripts(api_, std::move(*ws), &out->request, std::move(path), false, note),
                          boost::asio::use_future)
                          .get();
        return std::move(*out);
    }
    std::map<std::string, std::string> local_values() {
        auto local = call("vars.local", nullptr);
        EXPECT_TRUE(local);
        std::map<std::string, std::string> out;
        for (const auto& row : *local) out[row["key"]] = row.value("value", "");
        return out;
    }
};

workspace::Request scripted_live_request(workspace::RequestKind kind, std::string pre) {
    workspace::Request r;
    r.name = "Chat";
    r.kind = kind;
    r.url = "ws://127.0.0.1:9/{{room}}";
    r.scripts.pre_request = std::move(pre);
    workspace::MessageScript answer;
    answer.name = "Answer";
    answer.script = "pm.connection.send('hi')";
    r.websocket.on_message = {answer};
    r.socketio.on_message = {answer};
    return r;
}

TEST_F(LiveScripts, PreRequestLinesStoredValuesAndTheMessageScriptContext) {
    auto p = prepare(scripted_live_request(workspace::RequestKind::websocket, R"JS(
        console.log("plain");
        console.warn("careful");
        console.error("bad");
        pm.test("passes", () => {});
        pm.test("fails", () => { throw new Error("x"); });
        pm.test.skip("later", () => {});
        pm.collectionVariables.set("room", "lobby");
        pm.request.url = "ws://127.0.0.1:9/" + pm.collectionVariables.get("room");
    )JS"));
    ASSERT_TRUE(p.result) << p.result.error().message;
    EXPECT_EQ(p.lines, (Lines{{"Pre-request script: plain", false},
                              {"Pre-request script: careful", false},
                              {"Pre-request script: bad", true},
                              {"Pre-request script: ✓ passes", false},
                              {"Pre-request script: ✗ fails: Error: x", true},
                              {"Pre-request script: skipped later", false}}));
    EXPECT_EQ(p.request.url, "ws://127.0.0.1:9/lobby");  // the script's edit
    EXPECT_EQ(local_values()["room"], "lobby");          // stored before the connect
    EXPECT_TRUE(p.result->state.changes.empty());
    EXPECT_EQ(p.result->state.variables.collection.at("room"), "lobby");
    ASSERT_TRUE(p.result->context);
    ASSERT_EQ(p.result->context->scripts.size(), 1u);
    EXPECT_EQ(p.result->context->scripts[0].label, "Answer");
    EXPECT_EQ(p.result->context->state_copy().variables.collection.at("room"), "lobby");
}

TEST_F(LiveScripts, AFailingOrSkippingScriptStopsTheConnectAfterStoringItsValues) {
    struct Case {
        std::string script, code, message;
    };
    const Case cases[] = {
        {"pm.collectionVariables.set('v', 'failed');\nthrow new Error('no token');", "script",
         "Pre-request script of request 'Chat' failed at line 2: Error: no token"},
        {"pm.collectionVariables.set('v', 'skipped'); pm.execution.skipRequest();", "skipped",
         "Skipped by a pre-request script (pm.execution.skipRequest)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto p = prepare(scripted_live_request(workspace::RequestKind::socketio, c.script));
        ASSERT_FALSE(p.result);
        EXPECT_EQ(p.result.error().code_name(), c.code);
        EXPECT_EQ(p.result.error().message, c.message);
        EXPECT_EQ(local_values()["v"], c.code == "script" ? "failed" : "skipped");
    }
}

// Values a live connection's scripts could not keep are a warning of the application log, not a
// line of the request console.
TEST_F(LiveScripts, ValuesThatCannotBeKeptAreWarnedOfInTheLog) {
    const auto file = dir_ / "data" / "local-values.json";
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "kept");  // the save cannot put its text there
    auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    const auto logger = spdlog::default_logger();
    logger->sinks().push_back(lines);
    auto p = prepare(scripted_live_request(workspace::RequestKind::websocket, "pm.collectionVariables.set('v', '1');"));
    logger->sinks().pop_back();
    ASSERT_TRUE(p.result) << p.result.error().message;
    std::vector<std::string> warnings;
    for (const auto& line : lines->last_raw())
        if (line.level == spdlog::level::warn) warnings.emplace_back(line.payload.data(), line.payload.size());
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
        return w.find("Values set by scripts were not kept: ") != std::string::npos;
    })) << ::testing::PrintToString(warnings);
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console);
    EXPECT_EQ(console->dump().find("were not kept"), std::string::npos) << console->dump();
}

// A message script that fails is named after its own stage in the request console, where the
// connection's script host writes the failure: it is neither a pre-request nor a post-response script.
TEST_F(LiveScripts, AFailingMessageScriptIsAMessageScriptInTheRequestConsole) {
    auto request = scripted_live_request(workspace::RequestKind::websocket, "");
    request.websocket.on_message[0].script = "throw new Error('no answer')";
    auto p = prepare(request);
    ASSERT_TRUE(p.result) << p.result.error().message;
    ASSERT_TRUE(p.result->context);
    auto noted = std::make_shared<Lines>();
    auto noted_mutex = std::make_shared<std::mutex>();
    live::MessageScriptHooks hooks;
    hooks.note = [noted, noted_mutex](const std::string& text, bool is_error) {
        std::lock_guard lock(*noted_mutex);
        noted->emplace_back(text, is_error);
    };
    auto handle = live::run_message_script_on(rt_.io().get_executor(), p.result->context, std::move(hooks), {});
    ::tavrel::script::ScriptMessage m;
    m.direction = "received";
    m.text = "go";
    handle.enqueue(std::move(m));
    handle.close();
    auto ended = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                       handle.wait_ended(std::chrono::seconds(60)), boost::asio::use_future);
    ASSERT_TRUE(ended.get());
    {
        std::lock_guard lock(*noted_mutex);
        EXPECT_EQ(*noted, (Lines{{"Answer failed at line 1: Error: no answer", true}}));
    }
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console) << console.error().message;
    const auto shown = console->dump();
    EXPECT_NE(shown.find("Message script of Answer failed at line 1: Error: no answer"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Post-response script of"), std::string::npos) << shown;
}

TEST_F(LiveScripts, OtherKindsAndRequestsWithoutScriptsRunNothing) {
    for (auto kind : {workspace::RequestKind::tcp, workspace::RequestKind::mqtt}) {
        auto p = prepare(scripted_live_request(kind, "throw new Error('never runs')"));
        ASSERT_TRUE(p.result) << p.result.error().message;
        EXPECT_TRUE(p.lines.empty());
        EXPECT_FALSE(p.result->context);
    }
    auto plain = scripted_live_request(workspace::RequestKind::websocket, "");
    plain.websocket.on_message.clear();
    auto p = prepare(plain);
    ASSERT_TRUE(p.result) << p.result.error().message;
    EXPECT_TRUE(p.lines.empty());
    EXPECT_FALSE(p.result->context);
}

}  // namespace
}  // namespace tavrel::api::testing
