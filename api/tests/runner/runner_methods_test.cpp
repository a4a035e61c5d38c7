// The "runner" rpc methods on a real Api and a workspace in a temporary folder, sending to a
// local server: the start answer and its events, details, export, preview, the refusals of a
// start, and stopping a run (one run at a time).
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "api/api.hpp"
#include "api/tests/recording_sink.hpp"
#include "api/tests/runner/run_peer.hpp"
#include "script/tests/workers.hpp"
#include "testkit/grpc/service.hpp"
#include "core/runtime/runtime.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/secret_key.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api {
namespace {

namespace fs = std::filesystem;
using tavrel::testing::RunPeer;

struct Fixture {
    Fixture() {
        dir = testsupport::make_temp_dir("tavrel-runner-rpc");
        write("ws/tavrel.yaml",
              "version: 1\nid: rpc\nname: Shop\nvariables:\n- key: base\n  value: " + server.base() + "\n");
        write("ws/requests/a.yaml", "name: Health\nseq: 0\nmethod: GET\nurl: '{{base}}/health'\n");
        write("ws/requests/b.yaml", "name: Echo\nseq: 1\nmethod: GET\nurl: '{{base}}/echo?id={{id}}'\n");
        write("ws/requests/c.yaml", "name: Missing\nseq: 2\nmethod: GET\nurl: '{{base}}/status/404'\n");
        write("ws/requests/empty/_folder.yaml", "name: Nothing here\nseq: 3\n");
        write("ws/rows.csv", "id,n\n1,a\n2\n3,c\n4,d\n5,e\n6,f\n7,g\n8,h\n9,i\n10,j\n11,k\n12,l\n");
        write("ws/rows.json", R"([{"id": 3, "n": {"a": [1]}}, {"id": null}])");
        api = Api::create(dir / "data", sink, ApiOptions{workspace::file_key_source(dir / "data" / "secrets.key")});
    }
    ~Fixture() { fs::remove_all(dir); }
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << text;
    }
    ApiResult call(std::string method, Json params) {
        return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                                     rpc(api, std::move(method), std::move(params)), boost::asio::use_future)
            .get();
    }
    void open() { ASSERT_TRUE(call("workspace.open", Json{{"path", (dir / "ws").string()}})); }

    RunPeer server;
    fs::path dir;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    core::Runtime rt{2, 2};
    std::shared_ptr<Api> api;
};

// Scripts of a run: what one request's script sets reaches the next request of the run and is
// stored in this machine's local values, as "http.send" stores it; the data row is a scope.
TEST(RunnerMethods, ScriptValuesReachLaterRequestsAndTheLocalValues) {
    Fixture f;
    f.write("ws/requests/a.yaml",
            "name: Health\nseq: 0\nmethod: GET\nurl: '{{base}}/health'\nscripts:\n"
            "  postResponse: |\n    pm.collectionVariables.set('ref', 'from-' + pm.iterationData.get('id'));\n");
    f.write("ws/requests/b.yaml",
            "name: Echo\nseq: 1\nmethod: GET\nurl: '{{base}}/echo?id={{ref}}'\nscripts:\n"
            "  postResponse: |\n    pm.test('echo', () => pm.response.to.have.status(200));\n"
            "    pm.execution.setNextRequest(null);\n");
    f.write("ws/one.csv", "id\n7\n");
    f.open();
    auto started = f.call("runner.start", Json{{"dataFile", "one.csv"}});
    ASSERT_TRUE(started) << started.error().message;
    const auto events = f.sink->run_events((*started)["runId"].get<std::string>());
    ASSERT_EQ(events.size(), 4u);  // started, two results (the third request is skipped by the script), finished
    EXPECT_EQ(events[2]["result"]["url"], f.server.base() + "/echo?id=from-7");
    EXPECT_EQ(events[2]["result"]["tests"][0]["passed"], true);
    auto local = f.call("vars.local", nullptr);
    ASSERT_TRUE(local);
    ASSERT_EQ(local->size(), 1u) << local->dump();
    EXPECT_EQ((*local)[0],
              (Json{{"scope", "workspace"}, {"environmentId", nullptr}, {"key", "ref"}, {"value", "from-7"}}));
}

// The practice gRPC server, started on the runtime (an optional: the future needs a value it can
// make empty).
core::Task<std::optional<std::expected<testkit::TestServer, std::string>>> start_grpc() {
    auto starting = testkit::grpc::start_practice_grpc();
    co_return co_await std::move(starting);
}

// A gRPC request in a run is sent like the others: a unary call to the practice gRPC server on
// 127.0.0.1 (its schema by reflection), its answer seen by the request's test.
TEST(RunnerMethods, AGrpcRequestIsSent) {
    Fixture f;
    auto grpc =
        *boost::asio::co_spawn(core::runtime::fresh_strand(f.rt.io()), start_grpc(), boost::asio::use_future).get();
    ASSERT_TRUE(grpc) << grpc.error();
    f.write("ws/requests/g.yaml",
            "name: Echo\nseq: 4\nkind: grpc\nmethod: tavrel.test.v1.Echo/Unary\nurl: grpc://127.0.0.1:" +
                std::to_string(grpc->addr().port()) +
                "\nbody:\n  type: json\n  text: '{\"message\": \"hi\"}'\nscripts:\n  postResponse: |\n"
                "    pm.test('echo', () => pm.expect(pm.response.json().message).to.eql('hi'));\n");
    f.open();
    auto started = f.call("runner.start", Json{{"requests", {"g.yaml"}}});
    ASSERT_TRUE(started) << started.error().message;
    const auto events = f.sink->run_events((*started)["runId"].get<std::string>());
    ASSERT_EQ(events.size(), 3u);
    const auto& result = events[1]["result"];
    EXPECT_TRUE(!result.contains("error") || result["error"].is_null()) << result.dump();
    ASSERT_EQ(result["tests"].size(), 1u) << result.dump();
    EXPECT_EQ(result["tests"][0]["passed"], true) << result.dump();
    EXPECT_EQ(result["passed"], true) << result.dump();
}

// A request that is not sent fails with the reason in its error (a failing pre-request script's
// too, beside its script error), and its details show the request as it would have gone out:
// method, URL, enabled named headers and a text body, the run's values filled in, no response.
TEST(RunnerMethods, AnUnsentRequestShowsWhyAndWhatWouldHaveGoneOut) {
    Fixture f;
    f.write("ws/requests/a.yaml",
            "name: Throws\nseq: 0\nmethod: POST\nurl: '{{base}}/orders?ref={{ref}}'\n"
            "headers:\n- key: X-Ref\n  value: '{{ref}}'\n- key: X-Off\n  value: 'no'\n  enabled: false\n"
            "- key: '  '\n  value: blank\n"
            "body:\n  type: json\n  text: '{\"ref\": \"{{ref}}\"}'\n"
            "scripts:\n  preRequest: |\n    pm.variables.set('ref', 'r-1');\n    throw new Error('boom');\n");
    f.write("ws/requests/b.yaml", "name: Echo\nseq: 1\nmethod: GET\nurl: 'http://{{host}}/echo?id={{id}}'\n");
    f.write("ws/requests/c.yaml",
            "name: Skip\nseq: 2\nmethod: GET\nurl: '{{base}}/skip'\n"
            "scripts:\n  preRequest: pm.execution.skipRequest();\n");
    f.open();
    auto started = f.call("runner.start", Json::object());
    ASSERT_TRUE(started) << started.error().message;
    const auto id = (*started)["runId"].get<std::string>();
    const auto events = f.sink->run_events(id);
    ASSERT_EQ(events.size(), 5u);
    const auto& thrown = events[1]["result"];
    ASSERT_EQ(thrown["scriptErrors"].size(), 1u);
    ASSERT_TRUE(thrown["error"].is_string()) << thrown.dump();
    EXPECT_NE(thrown["error"].get<std::string>().find("boom"), std::string::npos) << thrown.dump();
    EXPECT_EQ(thrown["url"], f.server.base() + "/orders?ref=r-1");
    EXPECT_EQ(thrown["passed"], false);
    EXPECT_EQ(events[2]["result"]["error"],
              "{{host}} in the URL is not defined. Select an environment that defines it, or add it under "
              "Environments. Names are case-sensitive.");
    EXPECT_EQ(events[3]["result"]["skipped"], true);

    struct Case {
        int seq;
        Json want;  // null: no details
    };
    const std::vector<Case> cases = {
        {1, Json{{"method", "POST"},
                 {"url", f.server.base() + "/orders?ref=r-1"},
                 {"requestHeaders", Json::array({Json{{"name", "X-Ref"}, {"value", "r-1"}}})},
                 {"requestBody", "{\"ref\": \"r-1\"}"},
                 {"response", nullptr}}},
        {2, Json{{"method", "GET"},
                 {"url", "http://{{host}}/echo?id={{id}}"},
                 {"requestHeaders", Json::array()},
                 {"requestBody", nullptr},
                 {"response", nullptr}}},
        {3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seq);
        auto detail = f.call("runner.details", Json{{"runId", id}, {"seq", c.seq}});
        ASSERT_TRUE(detail) << detail.error().message;
        EXPECT_EQ(*detail, c.want);
    }
    EXPECT_TRUE(f.server.targets().empty());
}

// What a run sends is listed in the request console as the runner's, each entry under its
// request's name: the answered sends and the one that could not be rendered, with its error.
TEST(RunnerMethods, TheRunsSendsAreListedInTheConsoleAsTheRunners) {
    Fixture f;
    f.write("ws/requests/b.yaml", "name: Echo\nseq: 1\nmethod: GET\nurl: 'http://{{host}}/echo?id={{id}}'\n");
    f.open();
    auto started = f.call("runner.start", Json::object());
    ASSERT_TRUE(started) << started.error().message;
    const auto events = f.sink->run_events((*started)["runId"].get<std::string>());
    ASSERT_EQ(events.size(), 5u);
    auto console = f.call("console.list", nullptr);
    ASSERT_TRUE(console);
    struct Want {
        const char* request;
        Json status;
        std::string url;
    };
    const Want want[] = {
        {"Health", 200, f.server.base() + "/health"},
        {"Echo", nullptr, "http://{{host}}/echo?id={{id}}"},
        {"Missing", 404, f.server.base() + "/status/404"},
    };
    ASSERT_EQ(console->size(), std::size(want)) << console->dump();
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].request);
        const auto& entry = (*console)[i];
        EXPECT_EQ(entry["source"], "runner");
        EXPECT_EQ(entry["request"], want[i].request);
        EXPECT_EQ(entry["item"]["type"], "exchange");
        EXPECT_EQ(entry["item"]["status"], want[i].status);
        EXPECT_EQ(entry["item"]["url"], want[i].url);
    }
    EXPECT_EQ((*console)[1]["item"]["error"], events[2]["result"]["error"]);
    // The user's own send beside it is still the user's.
    ASSERT_TRUE(
        f.call("http.send",
               Json{{"requestId", "own"},
                    {"request", Json{{"name", "Own"}, {"method", "GET"}, {"url", f.server.base() + "/health"}}}}));
    console = f.call("console.list", nullptr);
    ASSERT_TRUE(console);
    EXPECT_EQ(console->back()["source"], "user");
}

TEST(RunnerMethods, StartRunsInTheBackgroundAndReportsThroughEvents) {
    Fixture f;
    f.open();
    auto started = f.call("runner.start", Json{{"iterations", 2}});
    ASSERT_TRUE(started) << started.error().message;
    const auto id = (*started)["runId"].get<std::string>();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(*started,
              (Json{{"runId", id}, {"name", "Shop"}, {"total", 6}, {"iterations", 2}, {"environment", nullptr}}));

    const auto events = f.sink->run_events(id);
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0], (Json{{"type", "started"}, {"name", "Shop"}, {"total", 6}, {"iterations", 2}}));
    for (std::size_t k = 1; k <= 6; ++k) EXPECT_EQ(events[k]["result"]["seq"], k);
    EXPECT_EQ(events[3]["result"]["status"], 404);
    EXPECT_EQ(events[3]["result"]["passed"], false);
    const auto& summary = events[7]["summary"];
    EXPECT_EQ(summary["requests"], 6);
    // {{id}} has no value without a data file: left in the query, it goes out as written (only a
    // name in the host stops a send).
    EXPECT_EQ(events[2]["result"]["url"], f.server.base() + "/echo?id={{id}}");
    EXPECT_EQ(events[2]["result"]["status"], 200);
    EXPECT_EQ(summary["failed"], 2);
    EXPECT_EQ(summary["passed"], false);

    auto detail = f.call("runner.details", Json{{"runId", id}, {"seq", 3}});
    ASSERT_TRUE(detail);
    EXPECT_EQ((*detail)["method"], "GET");
    EXPECT_EQ((*detail)["response"]["status"], 404);
    EXPECT_EQ((*detail)["response"]["body"], "{\"status\":404}");
    for (Json p : {Json{{"runId", id}, {"seq", 99}}, Json{{"runId", "other"}, {"seq", 1}}}) {
        auto none = f.call("runner.details", p);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->is_null());
    }
    auto no_seq = f.call("runner.details", Json{{"runId", id}});
    ASSERT_FALSE(no_seq);
    EXPECT_EQ(no_seq.error().message, "Invalid parameters: missing field `seq`");
    // "seq" is an unsigned 32-bit number: the largest one is looked up, past it is refused.
    for (Json seq : {Json(-1), Json(1.5), Json(4294967296ULL)}) {
        SCOPED_TRACE(seq.dump());
        auto refused = f.call("runner.details", Json{{"runId", id}, {"seq", seq}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, ErrorCode::invalid_input);
        EXPECT_TRUE(refused.error().message.starts_with("Invalid parameters: ")) << refused.error().message;
    }
    auto largest = f.call("runner.details", Json{{"runId", id}, {"seq", 4294967295ULL}});
    ASSERT_TRUE(largest);
    EXPECT_TRUE(largest->is_null());

    const auto junit = (f.dir / "report.xml").string(), json = (f.dir / "report.json").string();
    ASSERT_TRUE(f.call("runner.export", Json{{"runId", id}, {"path", junit}, {"format", "junit"}}));
    ASSERT_TRUE(f.call("runner.export", Json::array({id, json, "json"})));
    std::ifstream xml(junit), report(json);
    EXPECT_NE(
        std::string(std::istreambuf_iterator<char>(xml), {}).find("<testsuite name=\"c\" tests=\"2\" failures=\"2\""),
        std::string::npos);
    const auto parsed = Json::parse(report);
    EXPECT_EQ(parsed["results"].size(), 6u);
    EXPECT_EQ(parsed["summary"], summary);

    const struct {
        Json params;
        std::string code, message;
    } refusals[] = {
        {Json{{"runId", id}, {"path", junit}, {"format", "JUnit"}}, "invalidInput", "Unknown report format 'JUnit'"},
        {Json{{"runId", "gone"}, {"path", junit}, {"format", "xml"}}, "notFound",
         "That run is no longer available; run it again"},
        {Json{{"runId", id}, {"path", (f.dir / "no" / "such" / "x.xml").string()}, {"format", "json"}}, "io",
         "Could not save to " + (f.dir / "no" / "such" / "x.xml").string() + ": "},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.params.dump());
        auto e = f.call("runner.export", r.params);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().code_name(), r.code);
        EXPECT_EQ(e.error().message.rfind(r.message, 0), 0u) << e.error().message;
    }
}

// The window's run shows what a response echoes of a secret only masked, as every report does: in
// the live events (test names, assertion messages, console lines, script errors), the exchange of
// a row and both exports.
TEST(RunnerMethods, AnEchoedSecretIsMaskedInEventsDetailsAndExports) {
    Fixture f;
    const std::string secret = "echoed-s3cret-value-4711";
    f.write("ws/requests/d.yaml",
            "name: Leak\nseq: 4\nmethod: GET\nurl: '{{base}}/echo'\nheaders:\n- key: X-Run\n  value: '{{token}}'\n"
            "scripts:\n  postResponse: |\n"
            "    const run = pm.response.json().run;\n"
            "    pm.test('echo is ' + run.toUpperCase(), function () { pm.expect(run).to.equal('x'); });\n"
            "    console.log([...run].map(c => '%' + c.charCodeAt(0).toString(16)).join(''));\n"
            "    throw new Error('cannot use ' + run.slice(0, 10));\n");
    f.open();
    Json vars = Json::array({Json{{"key", "token"}, {"value", secret}, {"secret", true}}});
    auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(env && f.call("env.setActive", Json{{"id", *env}}));
    auto started = f.call("runner.start", Json{{"requests", Json::array({"d.yaml"})}});
    ASSERT_TRUE(started) << started.error().message;
    const auto id = (*started)["runId"].get<std::string>();
    const auto events = f.sink->run_events(id);
    ASSERT_GE(events.size(), 3u);
    std::string upper = secret;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string never[] = {secret, upper, secret.substr(0, 10), "%65%63%68%6f"};
    auto check = [&](const std::string& shown) {
        EXPECT_NE(shown.find("{{token}}"), std::string::npos) << shown;
        for (const auto& n : never) EXPECT_EQ(shown.find(n), std::string::npos) << n << " in " << shown;
    };
    std::string all;
    for (const auto& e : events) all += e.dump();
    check(all);
    auto detail = f.call("runner.details", Json{{"runId", id}, {"seq", 1}});
    ASSERT_TRUE(detail && detail->is_object());
    check(detail->dump());
    for (const std::string format : {"junit", "json"}) {
        const auto path = (f.dir / ("report." + format)).string();
        ASSERT_TRUE(f.call("runner.export", Json{{"runId", id}, {"path", path}, {"format", format}}));
        std::ifstream in(path);
        check(std::string(std::istreambuf_iterator<char>(in), {}));
    }
}

// A secret's name is hidden in whatever value it has where the request reads it: a data row's
// column of that name is what is sent (and echoed), the workspace's own value of the name is what
// a script logs; neither shows in the events, the details or the exports.
TEST(RunnerMethods, EveryValueOfASecretsNameIsMasked) {
    Fixture f;
    f.write("ws/tavrel.yaml", "version: 1\nid: rpc\nname: Shop\nvariables:\n- key: base\n  value: " + f.server.base() +
                                  "\n- key: token\n  value: Wq4-Lumen-Rasp\n");
    f.write("ws/tokens.csv", "token\nDx9-Orbit-Clay\n");
    f.write("ws/requests/d.yaml",
            "name: Leak\nseq: 4\nmethod: GET\nurl: '{{base}}/echo?t={{token}}'\nheaders:\n- key: X-Run\n"
            "  value: '{{token}}'\nscripts:\n  postResponse: |\n"
            "    console.log('data ' + pm.iterationData.get('token'));\n"
            "    console.log('workspace ' + pm.collectionVariables.get('token'));\n");
    f.open();
    Json vars = Json::array({Json{{"key", "token"}, {"value", "Ek2-Pylon-Mist"}, {"secret", true}}});
    auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(env && f.call("env.setActive", Json{{"id", *env}}));
    auto started = f.call("runner.start", Json{{"requests", Json::array({"d.yaml"})}, {"dataFile", "tokens.csv"}});
    ASSERT_TRUE(started) << started.error().message;
    const auto id = (*started)["runId"].get<std::string>();
    const auto events = f.sink->run_events(id);
    const auto got = f.server.requests();
    ASSERT_EQ(got.size(), 1u);
    const auto* sent = got[0].header("X-Run");
    ASSERT_TRUE(sent);
    ASSERT_EQ(*sent, "Dx9-Orbit-Clay");  // the data row's value is the one sent
    auto check = [](const std::string& shown) {
        for (const std::string never : {"Wq4-Lumen", "Dx9-Orbit", "Ek2-Pylon"})
            EXPECT_EQ(shown.find(never), std::string::npos) << never << " in " << shown;
    };
    std::string all;
    for (const auto& e : events) all += e.dump();
    check(all);
    for (const std::string masked : {"t={{token}}", "data {{token}}", "workspace {{token}}"})
        EXPECT_NE(all.find(masked), std::string::npos) << masked << " not in " << all;
    auto detail = f.call("runner.details", Json{{"runId", id}, {"seq", 1}});
    ASSERT_TRUE(detail && detail->is_object());
    EXPECT_EQ(detail->dump().find("Dx9-Orbit"), std::string::npos) << detail->dump();
    EXPECT_NE(detail->dump().find("t={{token}}"), std::string::npos) << detail->dump();
    for (const std::string format : {"junit", "json"}) {
        const auto path = (f.dir / ("report." + format)).string();
        ASSERT_TRUE(f.call("runner.export", Json{{"runId", id}, {"path", path}, {"format", format}}));
        std::ifstream in(path);
        check(std::string(std::istreambuf_iterator<char>(in), {}));
    }
}

TEST(RunnerMethods, StartRefusalsLeaveNothingRunning) {
    Fixture f;
    auto closed = f.call("runner.start", Json::object());
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().code, ErrorCode::no_workspace);
    f.open();
    f.write("outside.csv", "a\n1\n");
    const struct {
        Json params;
        std::string message;
    } cases[] = {
        {Json{{"folder", "nope"}}, "Folder 'nope' not found"},
        {Json{{"folder", "empty"}}, "'Nothing here' has no requests to run"},
        {Json{{"iterations", 0}}, "Iterations must be between 1 and 100000"},
        {Json{{"iterations", 100001}}, "Iterations must be between 1 and 100000"},
        {Json{{"delayMs", 600001}}, "The delay can be 10 minutes at most"},
        {Json{{"dataFile", "missing.csv"}}, "Data file '" + (f.dir / "ws" / "missing.csv").string() + "': "},
        {Json{{"dataFile", (f.dir / "outside.csv").string()}},
         "Data file '" + (f.dir / "outside.csv").string() + "' is outside the workspace folder."},
        {Json{{"iterations", "2"}}, "Invalid parameters: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        auto e = f.call("runner.start", c.params);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().code, ErrorCode::invalid_input);
        EXPECT_EQ(e.error().message.rfind(c.message, 0), 0u) << e.error().message;
    }
    // A blank data file counts as none, and the data file gives the iteration count.
    for (auto [file, iterations] : {std::pair<std::string, int>{"   ", 1}, {"rows.json", 2}}) {
        auto ok = f.call("runner.start", Json{{"dataFile", file}, {"folder", ""}});
        ASSERT_TRUE(ok) << ok.error().message;
        EXPECT_EQ((*ok)["iterations"], iterations);
        ASSERT_FALSE(f.sink->run_events((*ok)["runId"]).empty());
    }
}

TEST(RunnerMethods, PreviewShowsTheFirstRowsAsText) {
    Fixture f;
    f.open();
    auto csv = f.call("runner.preview", Json{{"dataFile", "rows.csv"}});
    ASSERT_TRUE(csv) << csv.error().message;
    EXPECT_EQ((*csv)["format"], "csv");
    EXPECT_EQ((*csv)["columns"], Json::array({"id", "n"}));
    EXPECT_EQ((*csv)["count"], 12);
    ASSERT_EQ((*csv)["rows"].size(), 5u);
    EXPECT_EQ((*csv)["rows"][1], Json::array({"2", ""}));
    auto json = f.call("runner.preview", Json{{"dataFile", "rows.json"}});
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["rows"], Json::parse(R"([["3", "{\"a\":[1]}"], ["", ""]])"));
    auto missing = f.call("runner.preview", Json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Invalid parameters: missing field `dataFile`");
}

TEST(RunnerMethods, OneRunAtATimeAndStopEndsIt) {
    Fixture f;
    f.open();
    // The most iterations and the longest delay a run may have.
    auto first = f.call("runner.start", Json{{"iterations", 100000}, {"delayMs", 600000}});
    ASSERT_TRUE(first) << first.error().message;
    const auto id = (*first)["runId"].get<std::string>();
    auto second = f.call("runner.start", Json::object());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "A run is in progress. Stop it first.");
    auto other = f.call("runner.stop", Json{{"runId", "not-this-one"}});
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->is_null());
    ASSERT_TRUE(f.call("runner.stop", Json{{"runId", id}}));
    const auto events = f.sink->run_events(id);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["summary"]["stopped"], true);
    EXPECT_LT(events.size(), 3002u);
    auto again = f.call("runner.start", Json::object());
    EXPECT_TRUE(again) << again.error().message;
    if (again) f.sink->run_events((*again)["runId"]);
}

// A run's stop interrupts a script that would otherwise run to its (here one minute) limit.
TEST(RunnerMethods, StopInterruptsARunningScript) {
    Fixture f;
    f.write("ws/requests/a.yaml",
            "name: Spin\nseq: 0\nmethod: GET\nurl: '{{base}}/health'\nscripts:\n"
            "  preRequest: while (true) {}\n");
    f.open();
    auto settings = f.call("settings.get", nullptr);
    ASSERT_TRUE(settings);
    (*settings)["scriptTimeoutMs"] = 60000;
    ASSERT_TRUE(f.call("settings.save", Json{{"settings", *settings}}));
    auto started = f.call("runner.start", Json::object());
    ASSERT_TRUE(started) << started.error().message;
    const auto id = (*started)["runId"].get<std::string>();
    ASSERT_FALSE(::tavrel::script::testing::wait_for_running_worker().empty())
        << "no worker started running the script";
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(f.call("runner.stop", Json{{"runId", id}}));
    const auto events = f.sink->run_events(id);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["summary"]["stopped"], true);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_TRUE(f.server.targets().empty());
}

}  // namespace
}  // namespace tavrel::api
