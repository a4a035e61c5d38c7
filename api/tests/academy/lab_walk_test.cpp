// Every lab of the shipped course, started through the rpc entry as the front end starts it: no
// step is done before the learner does anything (not even after an explicit check), while "Do it
// for me" on each step in turn marks that step done and, after the last, finishes the lab. A
// check that cannot pass, or a solution that does not do its step, fails here by lesson and step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "academy/catalogue.hpp"
#include "api/tests/academy/lab_checks_fixture.hpp"

namespace tavrel::api::academy {
namespace {

using academy_testing::CheckFixture;
using academy_testing::shell;

std::vector<std::string> shipped_labs() {
    std::vector<std::string> out;
    auto course = ::tavrel::academy::load_course();
    if (!course) return {"<the course did not load: " + course.error() + ">"};
    for (const auto& unit : course->units)
        for (const auto& lesson : unit.lessons)
            if (lesson.lab) out.push_back(lesson.id);
    return out;
}

class ShippedLab : public testing::TestWithParam<std::string> {};

// Waits (up to 60 s) until a server of the running lab has logged an entry that `holds`; whether
// one came.
bool lab_server_logged(CheckFixture& f, const std::function<bool(const Json& entry)>& holds) {
    return CheckFixture::eventually([&] {
        for (const auto& run : f.ok("server.running")) {
            if (!run.contains("runId")) continue;
            for (const auto& e : f.ok("server.log", Json{{"runId", run["runId"]}}))
                if (holds(e)) return true;
        }
        return false;
    });
}

// A data entry in `direction` whose summary begins with `summary`.
bool lab_server_logged(CheckFixture& f, std::string_view direction, std::string_view summary) {
    return lab_server_logged(f, [&](const Json& e) {
        return e.value("direction", Json()) == direction && e.value("summary", "").starts_with(summary);
    });
}

// Sends `request` (method, URL, body and scripts as a saved request has them) as the request
// pane does.
Json send(CheckFixture& f, Json request) {
    request["name"] = "Shortcut";
    request["seq"] = 0;
    return f.ok("http.send", Json{{"requestId", "shortcut"}, {"request", std::move(request)}, {"path", nullptr}});
}

TEST_P(ShippedLab, NothingIsDoneBeforeAnyActionAndEachStepIsDoneForTheLearner) {
    CheckFixture f;
    const auto& id = GetParam();
    auto view = f.start_lab(id);
    ASSERT_TRUE(view.is_object()) << id;
    const auto steps = view["steps"].size();
    ASSERT_GT(steps, 0u);
    view = f.ok("academy.check");
    for (std::size_t i = 0; i < steps; ++i) EXPECT_FALSE(view["steps"][i]["done"].get<bool>()) << id << " step " << i;
    for (std::size_t i = 0; i < steps; ++i) {
        view = f.ok("academy.doStep", Json{{"step", i}});
        ASSERT_TRUE(view.is_object()) << id << " step " << i;
        ASSERT_TRUE(view["steps"][i]["done"].get<bool>()) << id << " step " << i << ": " << view["steps"][i]["text"];
    }
    EXPECT_TRUE(view["finished"].get<bool>()) << id;
    const auto progress = f.ok("academy.progress");
    bool lab_done = false;
    for (const auto& l : progress["lessons"])
        if (l["id"] == id) lab_done = l["labDone"].get<bool>();
    EXPECT_TRUE(lab_done) << id;
}

// Steps that a learner could once pass without the skill they teach: by a close that came
// earlier or from elsewhere, by a command line instead of the workbench, by a close with
// another code, by a load test without the stages or at another rate than it asks for, by a
// connection and another event in place of the join, by a port check of another port, a PUT of
// part of an order, a test that checks no schema, a filter that adds nothing up, a call with
// another status code, or a cancel in place of the half-close. Each shortcut is taken after "Do it
// for me" did the steps before, and the step stays open even after an explicit check; where the
// connection is still there, its own solution then does it.
TEST(ShippedLabShortcut, AStepNeedsWhatItTeaches) {
    struct Case {
        std::string lesson;
        std::size_t step;
        std::function<void(CheckFixture&, const Json& view)> shortcut;
        bool solution_after = false;
    };
    auto var = [](const Json& view, std::string_view key) -> std::string {
        for (const auto& v : view["vars"])
            if (v["key"] == key) return v["value"];
        return "<none>";
    };
    const std::vector<Case> cases = {
        // A raw client opens and closes a connection of its own: not the learner's Disconnect.
        {"tcp-streams", 3,
         [&](CheckFixture&, const Json& view) {
             shell("bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + var(view, "echo_port") + "; exec 3>&-'");
         }},
        // The token pasted on the command line, not inherited from the folder.
        {"folders-and-inheritance", 2,
         [&](CheckFixture& f, const Json& view) {
             shell("curl -s -o /dev/null " + var(view, "admin") + "/admin/users -H 'Authorization: Bearer " +
                   f.secret("admintoken") + "'");
         },
         true},
        // The hash computed by the shell, not by a pre-request script.
        {"script-power-tools", 0,
         [&](CheckFixture&, const Json& view) {
             shell("curl -s -o /dev/null -X POST " + var(view, "files") +
                   "/upload -H \"x-content-sha256: $(printf hello | sha256sum | cut -d' ' -f1)\" --data-binary hello");
         },
         true},
        // A load test with the jump to five users but no stage that holds them, and no think time.
        {"first-load-test", 1,
         [&](CheckFixture& f, const Json&) {
             f.ok("load.create", Json{{"test",
                                       {{"name", "Smoke"},
                                        {"targets", Json::array({{{"request", "Browse.yaml"}}})},
                                        {"model", "virtualUsers"},
                                        {"stages", Json::array({{{"durationSecs", 0}, {"target", 5}}})}}}});
         },
         false},
        // The learner leaves without sending `quit`.
        {"websocket-mock", 3,
         [&](CheckFixture& f, const Json&) {
             f.call("ws.close", Json{{"connId", "lab-feed"}, {"code", 1000}, {"reason", "gone"}});
         }},
        // A close with another code than the normal 1000 the step asks for.
        {"websocket-basics", 3,
         [&](CheckFixture& f, const Json&) {
             f.call("ws.close", Json{{"connId", "lab-chat"}, {"code", 4000}, {"reason", "other"}});
         }},
        // Connected (the lobby logs "joined /") and another event emitted with an acknowledgement,
        // which the lobby answers: no `join`.
        {"socketio", 2,
         [&](CheckFixture& f, const Json&) {
             f.ok("socket.send",
                  Json{{"connId", "lab-sio"},
                       {"message", {{"type", "emit"}, {"event", "chat"}, {"args", R"(["lobby"])"}, {"ack", true}}}});
             ASSERT_TRUE(lab_server_logged(f, "out", "acknowledgement #"));
         },
         true},
        // `join` emitted without asking for the acknowledgement.
        {"socketio", 2,
         [&](CheckFixture& f, const Json&) {
             f.ok("socket.send", Json{{"connId", "lab-sio"},
                                      {"message", {{"type", "emit"}, {"event", "join"}, {"args", R"(["lobby"])"}}}});
             ASSERT_TRUE(lab_server_logged(f, "in", "join"));
         },
         true},
        // `join` with an acknowledgement, but for another room than the lesson's.
        {"socketio", 2,
         [&](CheckFixture& f, const Json&) {
             f.ok("socket.send",
                  Json{{"connId", "lab-sio"},
                       {"message", {{"type", "emit"}, {"event", "join"}, {"args", R"(["kitchen"])"}, {"ack", true}}}});
             ASSERT_TRUE(lab_server_logged(f, "out", "acknowledgement #"));
         },
         true},
        // A port check of another port than the Port Keeper's.
        {"ip-addresses-and-ports", 0,
         [&](CheckFixture& f, const Json&) {
             f.ok("tools.portCheck", Json{{"runId", "shortcut"}, {"host", "127.0.0.1"}, {"ports", "1"}});
         },
         true},
        // PUT with a part of the order only: an update, not the whole order.
        {"http-methods", 1,
         [&](CheckFixture& f, const Json& view) {
             send(f, Json{{"method", "PUT"},
                          {"url", var(view, "orders") + "/orders/7"},
                          {"body", {{"type", "json"}, {"text", R"({"quantity": 1})"}}}});
             ASSERT_TRUE(lab_server_logged(f, [](const Json& e) { return e.dump().contains("PUT"); }));
         },
         true},
        // The product sent with a test of its status only, no schema.
        {"contract-checks", 0,
         [&](CheckFixture& f, const Json& view) {
             const auto sent =
                 send(f, Json{{"method", "GET"},
                              {"url", var(view, "shop") + "/products/8"},
                              {"scripts",
                               {{"preRequest", ""},
                                {"postResponse", R"(pm.test("ok", () => pm.response.to.have.status(200));)"}}}});
             ASSERT_EQ(sent.dump().find("\"testsPassed\":0"), std::string::npos) << sent.dump();
         },
         true},
        // The shipped orders selected with jq, their totals not added up.
        {"filter-responses", 2,
         [&](CheckFixture& f, const Json&) {
             f.ok("response.filter", Json{{"text", R"({"orders": [{"status": "shipped", "total": 5}]})"},
                                          {"language", "jq"},
                                          {"expression", R"([.orders[] | select(.status == "shipped") | .total])"}});
         },
         true},
        // Echo/Fail called with another status code than 5.
        {"grpc-protobuf", 2,
         [&](CheckFixture& f, const Json& view) {
             f.ok("grpc.invoke",
                  Json{{"requestId", "shortcut"},
                       {"request",
                        {{"name", "Echo"},
                         {"kind", "grpc"},
                         {"url", var(view, "grpc")},
                         {"method", "tavrel.test.v1.Echo/Fail"},
                         {"body", {{"type", "json"}, {"text", R"({"code": 15, "message": "lost"})"}}}}}});
         },
         true},
        // The stream cancelled instead of half-closed.
        {"grpc-streaming", 3,
         [&](CheckFixture& f, const Json&) {
             f.ok("grpc.cancel", Json{{"sessionId", "lab-bidi"}});
         }},
        // The load test at another rate than the 10 requests per second the step asks for.
        {"load-thresholds", 0,
         [&](CheckFixture& f, const Json& view) {
             f.ok("request.create", Json{{"parent", ""},
                                         {"request",
                                          {{"name", "Search"},
                                           {"seq", 0},
                                           {"method", "GET"},
                                           {"url", var(view, "search") + "/search?q=lamp"}}}});
             f.ok("load.create",
                  Json{{"test",
                        {{"name", "Budget"},
                         {"targets", Json::array({{{"request", "Search.yaml"}}})},
                         {"model", "arrivalRate"},
                         {"stages", Json::array({{{"durationSecs", 4}, {"target", 50}}})},
                         {"thresholds", Json::array({{{"metric", "p95"}, {"op", "<"}, {"value", 100}}})}}}});
         }},
        // A chat whose text only holds the letters of "hi".
        {"socketio", 3,
         [&](CheckFixture& f, const Json&) {
             f.ok("socket.send",
                  Json{{"connId", "lab-sio"},
                       {"message", {{"type", "emit"}, {"event", "chat"}, {"args", R"([{"text": "this"}])"}}}});
             ASSERT_TRUE(lab_server_logged(f, "in", "chat"));
         },
         true},
    };
    for (const auto& c : cases) {
        CheckFixture f;
        auto view = f.start_lab(c.lesson);
        ASSERT_TRUE(view.is_object()) << c.lesson;
        ASSERT_LT(c.step, view["steps"].size()) << c.lesson;
        for (std::size_t i = 0; i < c.step; ++i)
            ASSERT_TRUE(f.ok("academy.doStep", Json{{"step", i}})["steps"][i]["done"].get<bool>())
                << c.lesson << " " << i;
        c.shortcut(f, view);
        EXPECT_EQ(f.ok("academy.check")["steps"][c.step]["done"], false) << c.lesson << " step " << c.step;
        if (!c.solution_after) continue;  // the shortcut closed the connection the solution uses
        const auto after = f.ok("academy.doStep", Json{{"step", c.step}});
        EXPECT_TRUE(after.is_object() && after["steps"][c.step]["done"] == true) << c.lesson;
    }
}

// The phase labels of the response's Timing view, as its component writes them.
std::vector<std::string> timing_labels() {
    namespace fs = std::filesystem;
    const auto file = fs::path(ACADEMY_TEST_COURSES).parent_path().parent_path().parent_path().parent_path() / "web" /
                      "src" / "ui" / "ResponseView.tsx";
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    const auto text = ss.str();
    const auto start = text.find("function phaseRows(");
    const auto end = text.find("];", start);
    std::vector<std::string> out;
    if (start == std::string::npos || end == std::string::npos) return out;
    const std::string rows = text.substr(start, end - start);
    const std::regex label(R"re(label: "([^"]+)")re");
    for (std::sregex_iterator it(rows.begin(), rows.end(), label), stop; it != stop; ++it) out.push_back((*it)[1]);
    return out;
}

// The slow phase is typed as the Timing view names it: its waiting row, or that row's name
// without the abbreviation; every other row of the view is a wrong answer.
TEST(ShippedLabAnswer, TheWaitingPhaseIsTypedAsTheTimingViewShowsIt) {
    const auto labels = timing_labels();
    ASSERT_NE(std::find(labels.begin(), labels.end(), "Waiting (TTFB)"), labels.end()) << labels.size();
    std::vector<std::pair<std::string, bool>> cases;
    for (const auto& l : labels) cases.emplace_back(l, l.starts_with("Waiting"));
    for (const auto* right :
         {"waiting", "  Waiting (TTFB)\n", "TTFB", "time to first byte", "Waiting (time to first byte)"})
        cases.emplace_back(right, true);
    for (const auto* wrong : {"Download time", "Waiting (Download)", "first"}) cases.emplace_back(wrong, false);
    // The wrong answers one after another in one lab, then each right one in a lab of its own.
    std::optional<CheckFixture> wrong_lab;
    for (const auto& [typed, right] : cases) {
        SCOPED_TRACE(typed);
        std::optional<CheckFixture> own;
        const bool fresh = right || !wrong_lab;
        auto& f = right ? own.emplace() : (wrong_lab ? *wrong_lab : wrong_lab.emplace());
        if (fresh) {
            ASSERT_TRUE(f.start_lab("where-the-time-goes").is_object());
            ASSERT_TRUE(f.ok("academy.doStep", Json{{"step", 0}})["steps"][0]["done"].get<bool>());
        }
        const auto answered = f.ok("academy.answer", Json{{"step", 1}, {"value", typed}});
        EXPECT_EQ(answered["correct"], right);
        EXPECT_EQ(answered["lab"]["steps"][1]["done"], right);
    }
}

INSTANTIATE_TEST_SUITE_P(Course, ShippedLab, testing::ValuesIn(shipped_labs()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name;
                             for (char c : info.param) name += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
                             return name;
                         });

}  // namespace
}  // namespace tavrel::api::academy
