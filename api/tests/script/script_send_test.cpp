// "http.send" with the scripts of the workspace, a folder and the request, through the rpc entry
// against a real server on 127.0.0.1: scripts edit the request, stop or skip it, record tests and
// console lines, and what they set is stored in this machine's local values (secrets in the
// secrets store), never in the workspace's files.
#include <fstream>
#include <sstream>

#include "api/tests/send/send_fixture.hpp"
#include "script/tests/workers.hpp"
#include "workspace/store/local_values.hpp"

namespace tavrel::api::testing {
namespace {

using ScriptSend = SendFixture;

std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Json scripted(Json req, std::string pre, std::string post) {
    req["scripts"] = Json{{"preRequest", std::move(pre)}, {"postResponse", std::move(post)}};
    return req;
}

TEST_F(ScriptSend, ScriptsEditTheRequestRecordTestsAndKeepTheirValues) {
    auto current = call("workspace.current", nullptr);
    ASSERT_TRUE(current);
    Json meta = (*current)["meta"];
    meta["variables"] =
        Json::array({Json{{"key", "base"}, {"value", server_.url("")}, {"enabled", true}},
                     Json{{"key", "apiKey"}, {"value", "file-secret"}, {"enabled", true}, {"secret", true}}});
    meta["scripts"] = Json{{"preRequest", "pm.collectionVariables.set('from', 'workspace');"}};
    ASSERT_TRUE(call("workspace.saveMeta", Json{{"meta", meta}}));
    const auto env = call("env.create", Json{{"environment", {{"name", "Dev"}}}});
    ASSERT_TRUE(env) << env.error().message;
    ASSERT_TRUE(call("env.setActive", Json{{"id", *env}}));
    const auto yaml_before = file_text(dir_ / "ws" / "workspace.yaml");

    auto req = scripted(request("{{base}}/json"),
                        "pm.request.headers.add({key: 'X-From', value: pm.collectionVariables.get('from')});\n"
                        "pm.environment.set('a', '1');\npm.globals.set('c', '3');\npm.variables.set('d', '4');\n"
                        "pm.collectionVariables.set('apiKey', 'script-secret');\nconsole.log('pre');",
                        "pm.test('status', function () { pm.response.to.have.status(200); });\n"
                        "pm.test('fails', function () { pm.expect(1).to.equal(2); });\n"
                        "pm.test('sees d', function () { pm.expect(pm.variables.get('d')).to.equal('4'); });");
    auto r = call("http.send", send_params(req));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_NE(server_.last_head().find("X-From: workspace"), std::string::npos) << server_.last_head();
    const auto& scripts = (*r)["scripts"];
    ASSERT_EQ(scripts["tests"].size(), 3u) << scripts.dump();
    EXPECT_EQ(scripts["tests"][0]["passed"], true);
    EXPECT_EQ(scripts["tests"][1]["passed"], false);
    EXPECT_EQ(scripts["tests"][2]["passed"], true);
    EXPECT_EQ(scripts["console"][0], (Json{{"level", "log"}, {"message", "pre"}}));
    EXPECT_TRUE(scripts["errors"].empty());

    auto local = call("vars.local", nullptr);
    ASSERT_TRUE(local);
    std::map<std::string, Json> rows;
    for (const auto& row : *local) rows[row["key"]] = row;
    EXPECT_EQ(rows["a"]["scope"], "environment");
    EXPECT_EQ(rows["a"]["environmentId"], *env);
    EXPECT_EQ(rows["from"]["scope"], "workspace");
    EXPECT_EQ(rows["c"]["scope"], "globals");
    EXPECT_FALSE(rows.contains("d"));
    // The secret variable's new value went to the encrypted store only.
    EXPECT_FALSE(rows.contains("apiKey"));
    EXPECT_EQ(file_text(dir_ / "data" / "local-values.json").find("script-secret"), std::string::npos);
    EXPECT_EQ(file_text(dir_ / "data" / "secrets.json").find("script-secret"), std::string::npos);
    EXPECT_EQ(file_text(dir_ / "ws" / "workspace.yaml"), yaml_before);
    auto seen = scripted(request("{{base}}/json?k={{apiKey}}"), "", "");
    ASSERT_TRUE(call("http.send", send_params(seen)));
    EXPECT_NE(server_.last_head().find("k=script-secret"), std::string::npos) << server_.last_head();
}

TEST_F(ScriptSend, AFailingPreRequestScriptStopsTheSendAndASkipLeavesNoEntry) {
    auto broken = scripted(request(server_.url("/json")), "\n\nthrow new Error('no token');", "");
    auto r = call("http.send", send_params(broken));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::script);
    EXPECT_EQ(r.error().message, "Pre-request script of request '  Fetch  ' failed at line 3: Error: no token");
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console);
    ASSERT_EQ(console->size(), 2u);  // the script's error line, then the request that was not sent
    EXPECT_EQ((*console)[1]["item"]["error"], r.error().message);
    EXPECT_TRUE(history().empty());

    auto skipped = scripted(request(server_.url("/json")), "pm.execution.skipRequest();", "");
    r = call("http.send", send_params(skipped));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::skipped);
    EXPECT_EQ(r.error().message, "Skipped by a pre-request script (pm.execution.skipRequest)");
    EXPECT_EQ(call("console.list", nullptr)->size(), 2u);
    EXPECT_TRUE(server_.last_head().empty());
    // A skipped send is not sent, but its history row says why.
    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["error"], "Skipped by a pre-request script (pm.execution.skipRequest)");

    // A standalone send runs no script.
    auto standalone = send_params(broken);
    standalone["standalone"] = true;
    EXPECT_TRUE(call("http.send", standalone));
}

TEST_F(ScriptSend, AnEventStreamIsReadUntilItsSettingsSayStop) {
    // The server sends two events and then holds the stream open.
    auto req = scripted(request(server_.url("/sse")), "",
                        "pm.test('two events', function () { pm.expect(pm.response.events.length).to.equal(2); });\n"
                        "pm.test('second', function () { pm.expect(pm.response.events[1].data).to.equal('two'); });");
    req["kind"] = "sse";
    req["headers"] = Json::array({Json{{"key", "CACHE-CONTROL"}, {"value", "max-age=0"}}});
    req["settings"] = Json{{"stream", {{"maxEvents", 2}, {"timeoutMs", 5000}}}};
    auto r = call("http.send", send_params(req));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["body"]["text"], "data: one\n\ndata: two\n\n");
    for (const auto& t : (*r)["scripts"]["tests"]) EXPECT_EQ(t["passed"], true) << t.dump();
    const auto head = server_.last_head();
    EXPECT_NE(head.find("Accept: text/event-stream"), std::string::npos) << head;
    EXPECT_EQ(head.find("Cache-Control: no-cache"), std::string::npos) << head;  // the request had one

    // The time-out ends a stream that sends too few events, with what came so far.
    req["settings"] = Json{{"stream", {{"maxEvents", 50}, {"timeoutMs", 200}}}};
    r = call("http.send", send_params(req));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["body"]["text"], "data: one\n\ndata: two\n\n");

    // A server that never answers: "No answer within {} ms" with the configured time.
    req["url"] = server_.url("/slow");
    req["settings"] = Json{{"stream", {{"timeoutMs", 0}}}};
    r = call("http.send", send_params(req));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::timeout);
    EXPECT_EQ(r.error().message, "No answer within 0 ms");
}

// The read of a run is the bounded batch of every stream read: no limit on the count with
// "maxEvents" 0, and an answer that is no 2xx event stream gives only the start of its body.
TEST_F(ScriptSend, AnEventStreamReadIsTheBoundedBatch) {
    struct Case {
        const char* path;
        Json stream;
        std::string body;
        int events;
    };
    const Case cases[] = {
        {"/sse", Json{{"maxEvents", 0}, {"timeoutMs", 300}}, "data: one\n\ndata: two\n\n", 2},
        {"/sse-json", Json{{"timeoutMs", 5000}}, std::string(4096, 'j'), 0},
        {"/sse-500", Json{{"timeoutMs", 5000}}, "boom", 0},  // an error, though labelled as a stream
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto req = scripted(request(server_.url(c.path)), "",
                            "pm.test('events', function () { pm.expect(pm.response.events.length).to.equal(" +
                                std::to_string(c.events) + "); });");
        req["kind"] = "sse";
        req["settings"] = Json{{"stream", c.stream}};
        auto r = call("http.send", send_params(req));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ((*r)["body"]["text"], c.body);
        ASSERT_EQ((*r)["scripts"]["tests"].size(), 1u);
        EXPECT_EQ((*r)["scripts"]["tests"][0]["passed"], true) << (*r)["scripts"]["tests"][0].dump();
    }
}

// The values a pre-request script set are kept however the send ends, a cancelled one included.
TEST_F(ScriptSend, ACancelledSendKeepsWhatItsScriptsSet) {
    auto req = scripted(request(server_.url("/slow")), "pm.globals.set('before', 'yes');", "");
    auto running = start("http.send", send_params(req, "held"));
    ASSERT_TRUE(server_.wait_for_requests(1));
    ASSERT_TRUE(call("http.cancel", Json{{"requestId", "held"}}));
    auto r = running.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().network_kind, NetworkKind::cancelled);
    auto local = call("vars.local", nullptr);
    ASSERT_TRUE(local);
    bool kept = false;
    for (const auto& row : *local) kept = kept || (row["key"] == "before" && row["value"] == "yes");
    EXPECT_TRUE(kept) << local->dump();
    EXPECT_TRUE(history().empty());
}

TEST_F(ScriptSend, CancelInterruptsARunningScript) {
    auto endless = scripted(request(server_.url("/json")), "while (true) {}", "");
    auto settings = call("settings.get", nullptr);
    ASSERT_TRUE(settings);
    (*settings)["scriptTimeoutMs"] = 60000;
    ASSERT_TRUE(call("settings.save", Json{{"settings", *settings}}));
    auto running = start("http.send", send_params(endless, "long"));
    ASSERT_FALSE(::tavrel::script::testing::wait_for_running_worker().empty())
        << "no worker started running the script";
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(call("http.cancel", Json{{"requestId", "long"}}));
    auto r = running.get();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().network_kind, NetworkKind::cancelled);
    EXPECT_TRUE(server_.last_head().empty());
    // The stopped script is no failure of its own: the console never shows it as one.
    const bool failure_shown = core::tests::wait_until(
        [&] {
            auto console = call("console.list", nullptr);
            return console && console->dump().find("failed") != std::string::npos;
        },
        std::chrono::seconds(2));
    EXPECT_FALSE(failure_shown) << call("console.list", nullptr)->dump();
}

}  // namespace
}  // namespace tavrel::api::testing
