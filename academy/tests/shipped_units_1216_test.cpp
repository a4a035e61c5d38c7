// The shipped units "mocking" to "capstone", and the course as a whole now that every unit is
// written: the last five units hold their lessons in course order, their labs check what the
// learner did and their solutions send records that the workbench reads, and the whole course
// has its fixed counts of lessons, questions, labs, lab servers and practice-server labs.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "academy/catalogue.hpp"
#include "workspace/model/load_test.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/server.hpp"
#include "workspace/yaml/read.hpp"

namespace tavrel::academy {

namespace {

struct ExpectedUnit {
    std::string id, title, badge_id, badge_name, color;
    bool capstone;
    std::vector<std::string> lessons;
};

const std::vector<ExpectedUnit>& expected_units() {
    static const std::vector<ExpectedUnit> units = {
        {"mocking",
         "Mocking APIs",
         "mock-master",
         "Mock Master",
         "#8A4F9E",
         false,
         {"why-mock", "build-a-mock", "mock-templates", "mock-failures", "mock-from-spec", "examples-to-mocks",
          "websocket-mock"}},
        {"performance",
         "Performance & load testing",
         "load-legend",
         "Load Legend",
         "#C4453A",
         false,
         {"latency-percentiles", "first-load-test", "load-thresholds", "breaking-point"}},
        {"automate",
         "Automate: CLI, CI and AI agents",
         "automation-ace",
         "Automation Ace",
         "#4E6A8C",
         false,
         {"tavrel-command-line", "tests-in-ci", "ai-agents-mcp"}},
        {"mcp",
         "MCP: tools for AI agents",
         "context-connector",
         "Context Connector",
         "#8A4B7C",
         false,
         {"why-mcp", "call-an-mcp-server", "test-mcp-servers", "build-an-mcp-server", "mcp-safety"}},
        {"capstone", "Capstone: Ship it", "graduate", "Graduate", "#5B3FA8", true, {"release-checklist", "ship-it"}},
    };
    return units;
}

const std::vector<std::string>& expected_paths() {
    static const std::vector<std::string> paths = {
        "12-mocking/01-why-mock.md",
        "12-mocking/02-build-a-mock.md",
        "12-mocking/03-dynamic-answers.md",
        "12-mocking/04-delays-errors-cors.md",
        "12-mocking/05-mock-from-a-spec.md",
        "12-mocking/06-examples-to-mocks.md",
        "12-mocking/07-websocket-mock.md",
        "13-performance/01-latency-and-percentiles.md",
        "13-performance/02-first-load-test.md",
        "13-performance/03-users-rate-thresholds.md",
        "13-performance/04-compare-and-breaking-point.md",
        "14-automate/01-tavrel-command-line.md",
        "14-automate/02-tests-in-ci.md",
        "14-automate/03-ai-agents-mcp.md",
        "15-mcp/01-why-mcp.md",
        "15-mcp/02-call-an-mcp-server.md",
        "15-mcp/03-test-mcp-servers.md",
        "15-mcp/04-build-an-mcp-server.md",
        "15-mcp/05-mcp-safety.md",
        "16-capstone/01-plan-the-release.md",
        "16-capstone/02-ship-it.md",
    };
    return paths;
}

const std::set<std::string> without_lab{"why-mock", "latency-percentiles", "ai-agents-mcp",
                                        "why-mcp",  "mcp-safety",          "release-checklist"};

const Course& shipped() {
    static const auto course = load_course();
    if (!course) ADD_FAILURE() << course.error();
    static const Course empty;
    return course ? *course : empty;
}

const Unit* find_unit(const std::string& id) {
    for (const auto& u : shipped().units)
        if (u.id == id) return &u;
    return nullptr;
}

// Every lesson of these units, in course order.
std::vector<const Lesson*> lessons_of_these_units() {
    std::vector<const Lesson*> out;
    for (const auto& want : expected_units())
        if (const Unit* unit = find_unit(want.id))
            for (const auto& lesson : unit->lessons) out.push_back(&lesson);
    return out;
}

// Walks a check and the checks nested in "all" and "any".
template <class F>
void each_check(const LabCheck& check, F&& f) {
    f(check);
    for (const auto& item : check.items) each_check(item, f);
}

// The keys that observations of each check kind have; anything else could never match.
const std::set<std::string>& request_keys() {
    static const std::set<std::string> keys = {"method", "path",   "query", "headers",    "body",
                                               "json",   "status", "route", "httpVersion"};
    return keys;
}
const std::set<std::string>& message_keys() {
    static const std::set<std::string> keys = {"id",        "timestamp", "kind", "conn", "peer",
                                               "direction", "summary",   "text", "size", "truncated"};
    return keys;
}
const std::set<std::string>& load_keys() {
    static const std::set<std::string> keys = {"runId", "startedAt", "durationMs", "passed", "stoppedEarly", "requests",
                                               "rps",   "p95",       "errorRate",  "error",  "name",         "id"};
    return keys;
}
const std::set<std::string>& run_keys() {
    static const std::set<std::string> keys = {
        "name",        "environment", "startedAt",    "durationMs", "iterations", "requests", "failed", "skipped",
        "testsPassed", "testsFailed", "testsSkipped", "stopped",    "bailed",     "error",    "passed", "perIteration"};
    return keys;
}
const std::set<std::string>& saved_keys() {
    static const std::set<std::string> keys = {"workspace", "server", "loadTest", "environment", "request", "folder"};
    return keys;
}

void collect_patterns(const Json& value, std::vector<std::string>& out) {
    if (value.is_string()) {
        auto text = value.get<std::string>();
        if (text.starts_with("!")) text = text.substr(1);
        if (text.starts_with("re:")) out.push_back(text.substr(3));
    } else if (value.is_array() || value.is_object()) {
        for (const auto& item : value) collect_patterns(item, out);
    }
}

void collect_placeholders(const Json& value, std::vector<std::string>& out) {
    static const re2::RE2 re(R"(\{\{\s*([^{}]*?)\s*\}\})");
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        re2::StringPiece input(text);
        std::string name;
        while (re2::RE2::FindAndConsume(&input, re, &name)) out.push_back(name);
    } else if (value.is_array() || value.is_object()) {
        for (const auto& item : value) collect_placeholders(item, out);
    }
}

// The templates that servers fill themselves from what they receive: HTTP mocks from the request,
// MCP mocks from the call's arguments, WebSocket and socket mocks from the message.
bool server_template(const std::string& name) {
    return name.starts_with("request.") || name == "args" || name.starts_with("args.") || name == "message" ||
           name.starts_with("message.");
}

// The names that the lab start of `lab` gives: practice servers, three per lab server, its vars;
// and the data-file columns that these labs' runs fill.
std::set<std::string> given_names(const Lab& lab) {
    std::set<std::string> names{"build"};
    if (lab.playground.http) names.insert("playground");
    if (lab.playground.tls) {
        names.insert("playgroundTls");
        names.insert("labCa");
    }
    if (lab.playground.grpc) names.insert("grpc");
    for (const auto& [key, def] : lab.servers.entries) {
        names.insert(key);
        names.insert(key + "_port");
        names.insert(key + "_host");
    }
    for (const auto& [key, value] : lab.vars.entries) names.insert(key);
    return names;
}

Json lab_texts(const Lab& lab) {
    Json all = Json::array();
    for (const auto& [key, def] : lab.servers.entries) all.push_back(def);
    for (const auto& [key, value] : lab.vars.entries) all.push_back(value);
    for (const auto& [key, value] : lab.files.entries) all.push_back(value);
    for (const auto& step : lab.steps) {
        all.push_back(step.text);
        for (const auto& h : step.hints) all.push_back(h);
        all.push_back(LabCheckCodec::write(step.check));
        for (const auto& a : step.solution) all.push_back(SolutionActionCodec::write(a));
    }
    return all;
}

// What a record reader makes of a value: "" when it reads with no key left unknown, else why not.
template <class Record>
std::string read_problem(const Json& value) {
    rec::Warnings warnings;
    auto read = Record::from_value_tracked(value, rec::root_path, warnings);
    if (!read) return read.error().text();
    if (!warnings.empty()) return "unknown key " + warnings.entries().front();
    return {};
}

Json lab_request(const Json& value) {
    Json out = Json::object();
    out["name"] = "Lab request";
    out["seq"] = 0;
    for (const auto& [key, v] : value.items()) out[key] = v;
    return out;
}

TEST(ShippedUnits1216, LoadInCourseOrderAtTheEndOfTheCourse) {
    const auto& units = shipped().units;
    ASSERT_EQ(units.size(), 17u);
    for (std::size_t i = 0; i < expected_units().size(); ++i) {
        const auto& want = expected_units()[i];
        const Unit& unit = units[12 + i];
        SCOPED_TRACE(want.id);
        EXPECT_EQ(unit.id, want.id);
        EXPECT_EQ(unit.title, want.title);
        EXPECT_EQ(unit.badge.id, want.badge_id);
        EXPECT_EQ(unit.badge.name, want.badge_name);
        EXPECT_EQ(unit.color, want.color);
        EXPECT_EQ(unit.image, want.id);
        EXPECT_EQ(unit.capstone, want.capstone);
        EXPECT_FALSE(unit.summary.empty());
        EXPECT_FALSE(unit.badge.description.empty());
        std::vector<std::string> ids;
        for (const auto& l : unit.lessons) ids.push_back(l.id);
        EXPECT_EQ(ids, want.lessons);
    }
    // Only the last unit is the capstone.
    for (std::size_t i = 0; i + 1 < units.size(); ++i) EXPECT_FALSE(units[i].capstone) << units[i].id;
}

TEST(ShippedUnits1216, TheLessonFilesAreTheTwentyOnePathsAndNothingElse) {
    std::vector<std::string> paths;
    for (const auto& f : shipped_course_files()) {
        const std::string_view p = f.path;
        if (p.size() < 3 || p.substr(2, 1) != "-") continue;
        const int n = (p[0] - '0') * 10 + (p[1] - '0');
        if (n >= 12 && p.ends_with(".md")) paths.emplace_back(p);
    }
    EXPECT_EQ(paths, expected_paths());
}

TEST(ShippedUnits1216, EveryLessonTeachesAndAsksThreeSoundQuestions) {
    for (const Lesson* lesson : lessons_of_these_units()) {
        SCOPED_TRACE(lesson->id);
        EXPECT_TRUE(lesson->body.starts_with("## "));
        EXPECT_GT(lesson->body.size(), 1500u) << "a lesson explains its subject, it is no placeholder";
        EXPECT_GE(lesson->minutes, 1u);
        EXPECT_EQ(lesson->lab.has_value(), !without_lab.contains(lesson->id));
        ASSERT_EQ(lesson->quiz.size(), 3u);
        std::set<std::string> questions;
        for (const auto& q : lesson->quiz) {
            EXPECT_TRUE(questions.insert(q.question).second) << q.question;
            EXPECT_GE(q.options.size(), 3u) << q.question;
            EXPECT_EQ(std::set<std::string>(q.options.begin(), q.options.end()).size(), q.options.size()) << q.question;
            EXPECT_LT(q.answer, q.options.size());
            EXPECT_FALSE(q.explain.empty()) << q.question;
        }
    }
}

// The JSON and YAML examples of the bodies parse (placeholders are text inside them), and every
// line of a sequence diagram is one the lesson text draws: participants, a note or a message.
TEST(ShippedUnits1216, TheBlocksOfTheBodiesParseAndDraw) {
    static const re2::RE2 block(R"((?s)```([a-z]+)\n(.*?)```)");
    static const re2::RE2 sequence_line(
        R"((?i)^(participants\s*:.+|note\s+over\s+[^:]+:.+|[^:]+?\s*--?>\s*[^:]+:.+)$)");
    int parsed = 0, diagrams = 0;
    for (const Lesson* lesson : lessons_of_these_units()) {
        re2::StringPiece input(lesson->body);
        std::string kind, text;
        while (re2::RE2::FindAndConsume(&input, block, &kind, &text)) {
            SCOPED_TRACE(lesson->id + ": " + text);
            if (kind == "json") {
                EXPECT_TRUE(Json::accept(text));
                ++parsed;
            }
            if (kind == "yaml") {
                EXPECT_TRUE(workspace::yaml::from_yaml_text<Json>(text).has_value());
                ++parsed;
            }
            if (kind == "sequence" || kind == "flow" || kind == "anatomy" || kind == "layers") ++diagrams;
            if (kind != "sequence") continue;
            std::size_t start = 0;
            while (start < text.size()) {
                auto end = text.find('\n', start);
                if (end == std::string::npos) end = text.size();
                const auto line = text.substr(start, end - start);
                start = end + 1;
                if (!line.empty() && !line.starts_with("#"))
                    EXPECT_TRUE(re2::RE2::FullMatch(line, sequence_line)) << line;
            }
        }
    }
    EXPECT_GE(parsed, 10);
    EXPECT_GE(diagrams, 40);
}

TEST(ShippedUnits1216, LabsHaveThreeToFiveStepsAndServersOnLoopbackWithAPortTheSystemPicks) {
    for (const Lesson* lesson : lessons_of_these_units()) {
        if (!lesson->lab) continue;
        SCOPED_TRACE(lesson->id);
        const Lab& lab = *lesson->lab;
        EXPECT_GE(lab.steps.size(), 3u);
        EXPECT_LE(lab.steps.size(), 5u);
        EXPECT_FALSE(lab.goal.empty());
        for (const auto& [key, def] : lab.servers.entries) {
            EXPECT_FALSE(def.contains("host")) << key;
            EXPECT_FALSE(def.contains("port")) << key;
            EXPECT_FALSE(def.contains("tls")) << key;
            EXPECT_EQ(read_problem<workspace::Server>(def), "") << key;
        }
        for (const auto& step : lab.steps) EXPECT_FALSE(step.hints.empty()) << step.text;
    }
}

TEST(ShippedUnits1216, EveryPlaceholderIsAValueTheLabStartGivesOrATemplateOfAServer) {
    for (const Lesson* lesson : lessons_of_these_units()) {
        if (!lesson->lab) continue;
        SCOPED_TRACE(lesson->id);
        const Lab& lab = *lesson->lab;
        const auto given = given_names(lab);
        std::vector<std::string> used;
        collect_placeholders(lab_texts(lab), used);
        for (const auto& name : used) {
            if (name.starts_with("secret.")) {
                EXPECT_NE(std::find(lab.secret_names.begin(), lab.secret_names.end(), name.substr(7)),
                          lab.secret_names.end());
                continue;
            }
            EXPECT_TRUE(given.contains(name) || server_template(name)) << "{{" << name << "}}";
        }
    }
}

TEST(ShippedUnits1216, EveryCheckLooksForSomethingThatCanBeObserved) {
    using K = LabCheck::Kind;
    for (const Lesson* lesson : lessons_of_these_units()) {
        if (!lesson->lab) continue;
        for (std::size_t n = 0; n < lesson->lab->steps.size(); ++n) {
            SCOPED_TRACE(lesson->id + " step " + std::to_string(n + 1));
            each_check(lesson->lab->steps[n].check, [&](const LabCheck& c) {
                if (c.kind == K::all || c.kind == K::any) EXPECT_FALSE(c.items.empty());
                std::vector<std::string> patterns;
                if (c.kind == K::request || c.kind == K::message) {
                    const auto& entries = lesson->lab->servers.entries;
                    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
                        return e.first == c.traffic.server;
                    })) << c.traffic.server;
                    EXPECT_FALSE(c.traffic.expect.empty());
                    const auto& keys = c.kind == K::request ? request_keys() : message_keys();
                    for (const auto& [key, value] : c.traffic.expect.items()) {
                        EXPECT_TRUE(key == "count" || keys.contains(key)) << key;
                        if (key == "count") EXPECT_TRUE(value.is_number_unsigned() && value.get<unsigned>() > 0);
                    }
                    collect_patterns(c.traffic.expect, patterns);
                } else if (c.kind == K::answer) {
                    ASSERT_FALSE(c.answer.texts.empty());
                    for (const auto& t : c.answer.texts) {
                        EXPECT_NE(t, "*");
                        if (t.starts_with("re:")) patterns.push_back(t.substr(3));
                    }
                } else if (c.kind == K::probe) {
                    EXPECT_TRUE(c.probe.name.has_value()) << "a probe looks for the server the learner named";
                    EXPECT_TRUE(c.probe.expect.is_object() && !c.probe.expect.empty());
                    collect_patterns(c.probe.expect, patterns);
                } else if (c.kind != K::all && c.kind != K::any) {
                    ASSERT_TRUE(c.value.is_object());
                    EXPECT_FALSE(c.value.empty());
                    const std::set<std::string>* keys = c.kind == K::load    ? &load_keys()
                                                        : c.kind == K::run   ? &run_keys()
                                                        : c.kind == K::saved ? &saved_keys()
                                                                             : nullptr;
                    if (keys)
                        for (const auto& [key, value] : c.value.items()) EXPECT_TRUE(keys->contains(key)) << key;
                    if (c.kind == K::call) EXPECT_TRUE(c.value.contains("method"));
                    collect_patterns(c.value, patterns);
                }
                for (const auto& p : patterns) EXPECT_TRUE(re2::RE2(p, re2::RE2::Quiet).ok()) << p;
            });
        }
    }
}

// Solutions do the step with records the workbench reads whole: requests, servers (a misspelt
// key would be dropped and the server would answer otherwise), routes and load tests; load tests
// aim at requests that the lab's own solutions save, and the servers that a solution starts are
// the ones it created.
TEST(ShippedUnits1216, EverySolutionSendsRecordsTheWorkbenchReads) {
    using A = SolutionAction::Kind;
    int calls = 0;
    for (const Lesson* lesson : lessons_of_these_units()) {
        if (!lesson->lab) continue;
        SCOPED_TRACE(lesson->id);
        std::set<std::string> saved_requests, created_servers;
        for (const auto& step : lesson->lab->steps) {
            for (const auto& action : step.solution) {
                if (action.kind == A::send || action.kind == A::save) {
                    ASSERT_TRUE(action.value.is_object());
                    EXPECT_EQ(read_problem<workspace::Request>(lab_request(action.value)), "");
                    if (action.kind == A::save)
                        saved_requests.insert(action.value.at("name").get<std::string>() + ".yaml");
                }
                if (action.kind != A::call) continue;
                ++calls;
                const auto& method = action.call.method;
                const Json& params = action.call.params;
                ASSERT_TRUE(params.is_object()) << method;
                EXPECT_FALSE(method.starts_with("academy.")) << method;
                if (auto r = params.find("request"); r != params.end())
                    EXPECT_EQ(read_problem<workspace::Request>(*r), "") << method;
                if (method.starts_with("server.")) {
                    const Json& server = params.at("server");
                    EXPECT_EQ(read_problem<workspace::Server>(server), "") << method;
                    const auto name = server.at("name").get<std::string>();
                    if (method == "server.create") created_servers.insert(name);
                    // The id of a created server is its name, which is one word here.
                    if (method != "server.create") EXPECT_EQ(params.at("id"), name);
                }
                if (method == "mock.fromOpenApi" || method == "mock.fromFolder")
                    created_servers.insert(params.at("name").get<std::string>());
                if (method == "server.start" || method == "server.save" || method == "mock.addRoute") {
                    const auto id = params.at(method == "mock.addRoute" ? "serverId" : "id").get<std::string>();
                    EXPECT_TRUE(created_servers.contains(id)) << method << " " << id;
                }
                if (method == "mock.addRoute") {
                    const Json server{
                        {"name", "Route"}, {"kind", "http"}, {"http", {{"routes", Json::array({params.at("route")})}}}};
                    EXPECT_EQ(read_problem<workspace::Server>(server), "");
                }
                if (method == "request.create" && params.contains("request"))
                    saved_requests.insert(params.at("parent").get<std::string>() + "/" +
                                          params.at("request").at("name").get<std::string>() + ".yaml");
                if (method.starts_with("load.")) {
                    const Json& test = params.at("test");
                    EXPECT_EQ(read_problem<workspace::LoadTest>(test), "") << method;
                    if (method != "load.create") EXPECT_EQ(params.at("id"), test.at("name"));
                    for (const auto& target : test.at("targets"))
                        EXPECT_TRUE(saved_requests.contains(target.at("request").get<std::string>()))
                            << target.at("request");
                    // Short, bounded runs only: at most ten seconds of stages.
                    unsigned seconds = 0;
                    for (const auto& stage : test.at("stages")) seconds += stage.at("durationSecs").get<unsigned>();
                    EXPECT_LE(seconds, 10u);
                }
            }
        }
    }
    EXPECT_GT(calls, 30);
}

// The whole course, now that every unit is written.
TEST(ShippedCourse, HasItsFullCounts) {
    const auto& units = shipped().units;
    std::size_t lessons = 0, questions = 0, labs = 0, server_labs = 0, servers = 0;
    std::size_t practice_labs = 0, plain = 0, tls = 0, grpc = 0;
    std::map<std::string, int> kinds;
    for (const auto& unit : units)
        for (const auto& lesson : unit.lessons) {
            ++lessons;
            questions += lesson.quiz.size();
            if (!lesson.lab) continue;
            ++labs;
            const Lab& lab = *lesson.lab;
            if (!lab.servers.entries.empty()) ++server_labs;
            for (const auto& [key, def] : lab.servers.entries) {
                ++servers;
                ++kinds[def.value("kind", std::string("http"))];
            }
            const auto& p = lab.playground;
            if (p.http || p.tls || p.grpc) ++practice_labs;
            plain += p.http && !p.tls && !p.grpc;
            tls += p.tls;
            grpc += p.grpc;
        }
    EXPECT_EQ(units.size(), 17u);
    EXPECT_EQ(lessons, 80u);
    EXPECT_EQ(questions, 240u);
    EXPECT_EQ(labs, 73u);
    EXPECT_EQ(servers, 62u);
    EXPECT_EQ(server_labs, 57u);
    EXPECT_EQ(kinds["http"], 41);
    EXPECT_EQ(kinds["tcp"] + kinds["udp"], 7);
    EXPECT_EQ(kinds["dns"], 5);
    EXPECT_EQ(kinds["websocket"], 3);
    EXPECT_EQ(kinds["tcpProxy"], 2);
    EXPECT_EQ(kinds["sse"], 1);
    EXPECT_EQ(kinds["mcp"], 2);
    EXPECT_EQ(kinds["socketio"], 1);
    EXPECT_EQ(practice_labs, 15u);
    EXPECT_EQ(plain, 10u);
    EXPECT_EQ(tls, 3u);
    EXPECT_EQ(grpc, 2u);
    // 97 files: a unit file per unit and a file per lesson.
    EXPECT_EQ(shipped_course_files().size(), 97u);
}

}  // namespace

}  // namespace tavrel::academy
