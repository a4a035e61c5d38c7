// The shipped units "tls" to "sockets": they load with the catalogue, hold their lessons in course
// order, and every lesson has a lab and a quiz that a learner can work through.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "academy/catalogue.hpp"
#include "workspace/model/environment.hpp"
#include "workspace/model/outgoing.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::academy {

namespace {

struct ExpectedUnit {
    std::string id, title, badge_id, badge_name, color;
    std::vector<std::string> lessons;
};

const std::vector<ExpectedUnit>& expected_units() {
    static const std::vector<ExpectedUnit> units = {
        {"tls",
         "Secure transport",
         "tls-guardian",
         "TLS Guardian",
         "#2F6F73",
         {"what-https-protects", "certificates-and-chains", "fixing-trust-errors", "http2-and-http3"}},
        {"organize",
         "Organized like a pro",
         "workspace-architect",
         "Workspace Architect",
         "#4F5DB8",
         {"environments-and-variables", "secret-variables", "folders-and-inheritance", "import-and-export"}},
        {"testing",
         "Testing APIs",
         "test-pilot",
         "Test Pilot",
         "#2A9DB5",
         {"your-first-test", "chaining-requests", "runner-and-data-files", "repeat-until", "contract-checks",
          "filter-responses", "script-power-tools"}},
        {"beyond-rest",
         "Beyond REST: GraphQL & gRPC",
         "query-crafter",
         "Query Crafter",
         "#B8478F",
         {"graphql-queries", "graphql-variables-schema", "grpc-protobuf", "grpc-streaming", "graphql-subscriptions"}},
        {"realtime",
         "Real-time: WebSocket, SSE, MQTT, Socket.IO",
         "stream-surfer",
         "Stream Surfer",
         "#2E6FB5",
         {"why-realtime", "websocket-basics", "server-sent-events", "mqtt-pubsub", "socketio", "websocket-workflows"}},
        {"sockets",
         "Raw sockets: TCP & UDP",
         "socket-smith",
         "Socket Smith",
         "#B8683A",
         {"tcp-streams", "tcp-framing", "udp-datagrams", "tcp-relay"}},
    };
    return units;
}

// The lesson paths of these units, in course order.
const std::vector<std::string>& expected_paths() {
    static const std::vector<std::string> paths = {
        "06-tls/01-what-https-protects.md",
        "06-tls/02-certificates-and-chains.md",
        "06-tls/03-fixing-trust-errors.md",
        "06-tls/04-http2-and-http3.md",
        "07-organize/01-environments-and-variables.md",
        "07-organize/02-secret-variables.md",
        "07-organize/03-folders-and-inheritance.md",
        "07-organize/04-import-and-export.md",
        "08-testing/01-your-first-test.md",
        "08-testing/02-chaining-requests.md",
        "08-testing/03-runner-and-data-files.md",
        "08-testing/04-repeat-until.md",
        "08-testing/05-contract-checks.md",
        "08-testing/06-filter-responses.md",
        "08-testing/07-script-power-tools.md",
        "09-beyond-rest/01-graphql-queries.md",
        "09-beyond-rest/02-graphql-variables-schema.md",
        "09-beyond-rest/03-grpc-protobuf.md",
        "09-beyond-rest/04-grpc-streaming.md",
        "09-beyond-rest/05-graphql-subscriptions.md",
        "10-realtime/01-why-realtime.md",
        "10-realtime/02-websocket.md",
        "10-realtime/03-server-sent-events.md",
        "10-realtime/04-mqtt.md",
        "10-realtime/05-socketio.md",
        "10-realtime/06-websocket-workflows.md",
        "11-sockets/01-tcp-streams.md",
        "11-sockets/02-framing.md",
        "11-sockets/03-udp-datagrams.md",
        "11-sockets/04-relay.md",
    };
    return paths;
}

// Names a learner creates in these labs (environment variables, data-file columns) and the
// templates the lab servers fill themselves; anything else in double braces must be a value that
// the lab start gives.
const std::set<std::string>& learner_names() {
    static const std::set<std::string> names = {"apiKey", "baseUrl", "token",          "email",
                                                "plan",   "message", "message.channel"};
    return names;
}

// The keys of what "request" and "message" checks are matched against, and the item kinds of
// "saved" checks.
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
const std::set<std::string>& saved_keys() {
    static const std::set<std::string> keys = {"workspace", "server", "loadTest", "environment", "request", "folder"};
    return keys;
}

void collect_patterns(const Json& value, std::vector<std::string>& out) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text.starts_with("re:")) out.push_back(text.substr(3));
    } else if (value.is_array() || value.is_object()) {
        for (const auto& item : value) collect_patterns(item, out);
    }
}

const Unit* find_unit(const Course& course, const std::string& id) {
    for (const auto& u : course.units)
        if (u.id == id) return &u;
    return nullptr;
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

// The names that the lab start of `lab` gives: practice servers, three per lab server, its vars.
std::set<std::string> lab_start_names(const Lab& lab) {
    std::set<std::string> names;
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

TEST(ShippedUnits0611, LoadInCourseOrderWithTheirIdsTitlesBadgesAndColours) {
    auto course = load_course();
    ASSERT_TRUE(course) << course.error();
    std::vector<std::string> ids;
    for (const auto& u : course->units) ids.push_back(u.id);
    std::size_t at = 0;
    for (const auto& want : expected_units()) {
        auto found = std::find(ids.begin(), ids.end(), want.id);
        ASSERT_NE(found, ids.end()) << want.id;
        // Later units come later in the course, whatever else is shipped beside them.
        EXPECT_GE(static_cast<std::size_t>(found - ids.begin()), at) << want.id;
        at = static_cast<std::size_t>(found - ids.begin());
        const Unit& unit = *find_unit(*course, want.id);
        EXPECT_EQ(unit.title, want.title);
        EXPECT_EQ(unit.badge.id, want.badge_id);
        EXPECT_EQ(unit.badge.name, want.badge_name);
        EXPECT_EQ(unit.color, want.color);
        EXPECT_EQ(unit.image, want.id);
        EXPECT_FALSE(unit.capstone);
        EXPECT_FALSE(unit.badge.description.empty());
        std::vector<std::string> lessons;
        for (const auto& l : unit.lessons) lessons.push_back(l.id);
        EXPECT_EQ(lessons, want.lessons) << want.id;
    }
}

TEST(ShippedUnits0611, TheLessonFilesAreTheThirtyPathsAndNothingElse) {
    std::vector<std::string> paths;
    for (const auto& f : shipped_course_files()) {
        const std::string_view p = f.path;
        if (p.size() < 3 || p.substr(2, 1) != "-") continue;
        const int n = (p[0] - '0') * 10 + (p[1] - '0');
        if (n >= 6 && n <= 11 && p.ends_with(".md")) paths.emplace_back(p);
    }
    EXPECT_EQ(paths, expected_paths());
}

TEST(ShippedUnits0611, EveryLessonHasThreeSoundQuestionsAndALabOfThreeToFiveSteps) {
    auto course = load_course();
    ASSERT_TRUE(course) << course.error();
    int tls_labs = 0, grpc_labs = 0, plain_labs = 0;
    for (const auto& want : expected_units()) {
        const Unit* unit = find_unit(*course, want.id);
        ASSERT_NE(unit, nullptr);
        for (const auto& lesson : unit->lessons) {
            SCOPED_TRACE(lesson.id);
            EXPECT_TRUE(lesson.body.starts_with("## ")) << "the body opens with a section";
            EXPECT_GE(lesson.minutes, 1u);
            ASSERT_EQ(lesson.quiz.size(), 3u);
            std::set<std::string> questions;
            for (const auto& q : lesson.quiz) {
                EXPECT_TRUE(questions.insert(q.question).second) << q.question;
                EXPECT_GE(q.options.size(), 3u) << q.question;
                EXPECT_EQ(std::set<std::string>(q.options.begin(), q.options.end()).size(), q.options.size())
                    << "distinct options: " << q.question;
                EXPECT_LT(q.answer, q.options.size());
                EXPECT_FALSE(q.explain.empty()) << q.question;
            }
            ASSERT_TRUE(lesson.lab) << "every lesson of these units has a lab";
            const Lab& lab = *lesson.lab;
            EXPECT_GE(lab.steps.size(), 3u);
            EXPECT_LE(lab.steps.size(), 5u);
            EXPECT_FALSE(lab.servers.entries.empty() && !lab.playground.http && !lab.playground.tls &&
                         !lab.playground.grpc)
                << "a lab talks to lab servers or practice servers";
            tls_labs += lab.playground.tls;
            grpc_labs += lab.playground.grpc;
            plain_labs += lab.playground.http;
            for (const auto& [key, def] : lab.servers.entries) {
                // Lab servers listen on loopback: no definition names a host or port of its own.
                EXPECT_FALSE(def.contains("host")) << key;
                EXPECT_FALSE(def.contains("port")) << key;
                EXPECT_FALSE(def.contains("tls")) << key;
            }
        }
    }
    EXPECT_EQ(tls_labs, 2);
    EXPECT_EQ(grpc_labs, 2);
    EXPECT_EQ(plain_labs, 4);
}

TEST(ShippedUnits0611, EveryPlaceholderOfALabIsAValueItsStartGivesOrTheLearnerMakes) {
    auto course = load_course();
    ASSERT_TRUE(course) << course.error();
    for (const auto& want : expected_units()) {
        for (const auto& lesson : find_unit(*course, want.id)->lessons) {
            SCOPED_TRACE(lesson.id);
            const auto& lab = *lesson.lab;
            const auto given = lab_start_names(lab);
            std::vector<std::string> used;
            collect_placeholders(lab_texts(lab), used);
            for (const auto& name : used) {
                if (name.starts_with("secret.")) {
                    EXPECT_NE(std::find(lab.secret_names.begin(), lab.secret_names.end(), name.substr(7)),
                              lab.secret_names.end());
                    continue;
                }
                EXPECT_TRUE(given.contains(name) || learner_names().contains(name)) << "{{" << name << "}}";
            }
        }
    }
}

TEST(ShippedUnits0611, EveryStepChecksWhatTheLearnerDoesAndNoStepIsAGivenPass) {
    auto course = load_course();
    ASSERT_TRUE(course) << course.error();
    using K = LabCheck::Kind;
    for (const auto& want : expected_units()) {
        for (const auto& lesson : find_unit(*course, want.id)->lessons) {
            for (std::size_t n = 0; n < lesson.lab->steps.size(); ++n) {
                SCOPED_TRACE(lesson.id + " step " + std::to_string(n + 1));
                const auto& step = lesson.lab->steps[n];
                EXPECT_FALSE(step.hints.empty()) << "a step has a hint";
                std::vector<const LabCheck*> todo{&step.check};
                while (!todo.empty()) {
                    const LabCheck* c = todo.back();
                    todo.pop_back();
                    // An empty "all" passes at once, an empty "any" never: neither is a step.
                    if (c->kind == K::all || c->kind == K::any) {
                        EXPECT_FALSE(c->items.empty());
                        for (const auto& item : c->items) todo.push_back(&item);
                    }
                    if (c->kind == K::request || c->kind == K::message) {
                        EXPECT_FALSE(c->traffic.expect.empty()) << "a traffic check names what it looks for";
                        const auto count = c->traffic.expect.find("count");
                        EXPECT_TRUE(count == c->traffic.expect.end() || *count != Json(0));
                        // Only keys the observation has: a misspelt key would never match.
                        const auto& keys = c->kind == K::request ? request_keys() : message_keys();
                        for (const auto& [key, value] : c->traffic.expect.items())
                            EXPECT_TRUE(key == "count" || keys.contains(key)) << key;
                    }
                    if (c->kind == K::saved)
                        for (const auto& [key, value] : c->value.items())
                            EXPECT_TRUE(saved_keys().contains(key)) << key;
                    // Every "re:" expression compiles; one that does not would never match.
                    std::vector<std::string> patterns;
                    collect_patterns(c->kind == K::request || c->kind == K::message ? c->traffic.expect : c->value,
                                     patterns);
                    for (const auto& t : c->answer.texts)
                        if (t.starts_with("re:")) patterns.push_back(t.substr(3));
                    for (const auto& pattern : patterns)
                        EXPECT_TRUE(re2::RE2(pattern, re2::RE2::Quiet).ok()) << pattern;
                    if (c->kind == K::answer) {
                        EXPECT_FALSE(c->answer.texts.empty());
                        for (const auto& t : c->answer.texts) EXPECT_NE(t, "*");
                    }
                    if (c->kind == K::call) EXPECT_TRUE(c->value.contains("method")) << "a call check names its method";
                    if (c->kind == K::call || c->kind == K::send || c->kind == K::run || c->kind == K::saved) {
                        EXPECT_TRUE(c->value.is_object());
                        EXPECT_FALSE(c->value.empty());
                    }
                }
                for (const auto& action : step.solution)
                    if (action.kind == SolutionAction::Kind::call)
                        EXPECT_FALSE(action.call.method.starts_with("academy.")) << action.call.method;
            }
        }
    }
}

// A solution's request as the do-step runner builds it: "name" and "seq" first, then its members.
Json lab_request(const Json& value) {
    Json out = Json::object();
    out["name"] = "Lab request";
    out["seq"] = 0;
    for (const auto& [key, v] : value.items()) out[key] = v;
    return out;
}

// The request, read as the workbench reads it, or the reason it is refused; keys the record does
// not know count as a refusal, since the workbench would drop them silently.
std::string request_problem(const Json& value) {
    rec::Warnings warnings;
    auto read = workspace::Request::from_value_tracked(value, rec::root_path, warnings);
    if (!read) return read.error().text();
    if (!warnings.empty()) return "unknown key " + warnings.entries().front();
    return {};
}

TEST(ShippedUnits0611, EverySolutionSendsRecordsTheWorkbenchReads) {
    auto course = load_course();
    ASSERT_TRUE(course) << course.error();
    using A = SolutionAction::Kind;
    int calls = 0;
    for (const auto& want : expected_units()) {
        for (const auto& lesson : find_unit(*course, want.id)->lessons) {
            for (std::size_t n = 0; n < lesson.lab->steps.size(); ++n) {
                SCOPED_TRACE(lesson.id + " step " + std::to_string(n + 1));
                for (const auto& action : lesson.lab->steps[n].solution) {
                    if (action.kind == A::send || action.kind == A::save) {
                        ASSERT_TRUE(action.value.is_object());
                        EXPECT_EQ(request_problem(lab_request(action.value)), "");
                    }
                    if (action.kind != A::call) continue;
                    ++calls;
                    const Json& params = action.call.params;
                    ASSERT_TRUE(params.is_object()) << action.call.method;
                    if (auto r = params.find("request"); r != params.end()) EXPECT_EQ(request_problem(*r), "");
                    if (action.call.method == "env.create") {
                        auto env = workspace::Environment::from_value(params.at("environment"));
                        EXPECT_TRUE(env) << (env ? "" : env.error().text());
                    }
                    if (action.call.method == "ws.send") {
                        auto m = workspace::WsOutgoing::from_value(params.at("message"));
                        EXPECT_TRUE(m) << (m ? "" : m.error().text());
                    }
                    if (action.call.method == "socket.send") {
                        auto m = workspace::SocketOutgoing::from_value(params.at("message"));
                        EXPECT_TRUE(m) << (m ? "" : m.error().text());
                    }
                }
            }
        }
    }
    EXPECT_GT(calls, 30);
}

}  // namespace

}  // namespace tavrel::academy
