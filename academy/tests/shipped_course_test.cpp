// The course the program ships: it loads and checks with the program's own reader, its units
// stand in the course's order with their fixed ids, titles, badges and colours, each unit holds
// its lessons in their fixed order, only the lessons meant to go without a lab lack one, and every
// quiz has three questions with distinct options and an explanation. Units not written yet are
// allowed to be missing; a unit that is present must be whole.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "academy/catalogue.hpp"
#include "workspace/model/server.hpp"

namespace tavrel::academy {

namespace {

struct ShippedUnit {
    std::string folder, id, title, badge, badge_name, color;
    std::vector<std::string> lessons;
};

const std::vector<ShippedUnit>& shipped_units() {
    static const std::vector<ShippedUnit> units{
        {"00-welcome",
         "welcome",
         "Welcome to Bootcamp",
         "first-contact",
         "First Contact",
         "#4A90C2",
         {"how-it-works", "first-request", "save-your-work"}},
        {"01-networks",
         "networks",
         "How networks talk",
         "packet-pioneer",
         "Packet Pioneer",
         "#2F8F8B",
         {"ip-addresses-and-ports", "clients-and-servers", "tcp-and-udp", "latency-and-ping"}},
        {"02-dns",
         "dns",
         "DNS: the internet's address book",
         "dns-detective",
         "DNS Detective",
         "#7A5CC4",
         {"names-to-addresses", "dns-record-types", "ttl-and-caching", "resolvers-and-doh"}},
        {"03-http",
         "http",
         "HTTP basics",
         "status-sage",
         "Status Sage",
         "#3A9A5B",
         {"requests-and-responses", "http-methods", "status-codes", "http-headers", "where-the-time-goes"}},
        {"04-data",
         "data",
         "Sending data",
         "payload-pro",
         "Payload Pro",
         "#D99A2B",
         {"query-params", "path-params", "json-bodies", "forms-and-uploads", "content-negotiation", "fake-data"}},
        {"05-auth",
         "auth",
         "Identity & auth",
         "token-tamer",
         "Token Tamer",
         "#C9A227",
         {"authn-vs-authz", "basic-and-api-keys", "bearer-and-jwt", "oauth-client-credentials", "cookies-and-sessions",
          "challenge-auth", "signed-requests"}},
        {"06-tls",
         "tls",
         "Secure transport",
         "tls-guardian",
         "TLS Guardian",
         "#2F6F73",
         {"what-https-protects", "certificates-and-chains", "fixing-trust-errors", "http2-and-http3"}},
        {"07-organize",
         "organize",
         "Organized like a pro",
         "workspace-architect",
         "Workspace Architect",
         "#4F5DB8",
         {"environments-and-variables", "secret-variables", "folders-and-inheritance", "import-and-export"}},
        {"08-testing",
         "testing",
         "Testing APIs",
         "test-pilot",
         "Test Pilot",
         "#2A9DB5",
         {"your-first-test", "chaining-requests", "runner-and-data-files", "repeat-until", "contract-checks",
          "filter-responses", "script-power-tools"}},
        {"09-beyond-rest",
         "beyond-rest",
         "Beyond REST: GraphQL & gRPC",
         "query-crafter",
         "Query Crafter",
         "#B8478F",
         {"graphql-queries", "graphql-variables-schema", "grpc-protobuf", "grpc-streaming", "graphql-subscriptions"}},
        {"10-realtime",
         "realtime",
         "Real-time: WebSocket, SSE, MQTT, Socket.IO",
         "stream-surfer",
         "Stream Surfer",
         "#2E6FB5",
         {"why-realtime", "websocket-basics", "server-sent-events", "mqtt-pubsub", "socketio", "websocket-workflows"}},
        {"11-sockets",
         "sockets",
         "Raw sockets: TCP & UDP",
         "socket-smith",
         "Socket Smith",
         "#B8683A",
         {"tcp-streams", "tcp-framing", "udp-datagrams", "tcp-relay"}},
        {"12-mocking",
         "mocking",
         "Mocking APIs",
         "mock-master",
         "Mock Master",
         "#8A4F9E",
         {"why-mock", "build-a-mock", "mock-templates", "mock-failures", "mock-from-spec", "examples-to-mocks",
          "websocket-mock"}},
        {"13-performance",
         "performance",
         "Performance & load testing",
         "load-legend",
         "Load Legend",
         "#C4453A",
         {"latency-percentiles", "first-load-test", "load-thresholds", "breaking-point"}},
        {"14-automate",
         "automate",
         "Automate: CLI, CI and AI agents",
         "automation-ace",
         "Automation Ace",
         "#4E6A8C",
         {"tavrel-command-line", "tests-in-ci", "ai-agents-mcp"}},
        {"15-mcp",
         "mcp",
         "MCP: tools for AI agents",
         "context-connector",
         "Context Connector",
         "#8A4B7C",
         {"why-mcp", "call-an-mcp-server", "test-mcp-servers", "build-an-mcp-server", "mcp-safety"}},
        {"16-capstone",
         "capstone",
         "Capstone: Ship it",
         "graduate",
         "Graduate",
         "#5B3FA8",
         {"release-checklist", "ship-it"}},
    };
    return units;
}

const std::set<std::string> lessons_without_lab{"how-it-works", "why-mock",   "latency-percentiles", "ai-agents-mcp",
                                                "why-mcp",      "mcp-safety", "release-checklist"};

const Course& shipped() {
    static const auto course = load_course();
    if (!course) ADD_FAILURE() << course.error();
    static const Course empty;
    return course ? *course : empty;
}

TEST(ShippedCourse, LoadsAndPassesTheCatalogueCheck) {
    auto course = load_course();
    ASSERT_TRUE(course) << course.error();
    EXPECT_EQ(validate_course(course->units), std::nullopt);
    EXPECT_FALSE(course->units.empty());
}

TEST(ShippedCourse, UnitsStandInCourseOrderWithTheirFixedNamesAndLessons) {
    const auto& units = shipped().units;
    std::size_t next = 0;  // position in the fixed table: units present keep its order
    for (const auto& unit : units) {
        SCOPED_TRACE(unit.id);
        const auto& table = shipped_units();
        auto it = std::find_if(table.begin() + static_cast<std::ptrdiff_t>(next), table.end(),
                               [&](const ShippedUnit& u) { return u.id == unit.id; });
        ASSERT_NE(it, table.end()) << "an unknown unit, or one out of order";
        next = static_cast<std::size_t>(it - table.begin()) + 1;
        EXPECT_EQ(unit.title, it->title);
        EXPECT_EQ(unit.badge.id, it->badge);
        EXPECT_EQ(unit.badge.name, it->badge_name);
        EXPECT_FALSE(unit.badge.description.empty());
        EXPECT_FALSE(unit.summary.empty());
        EXPECT_EQ(unit.color, it->color);
        EXPECT_EQ(unit.image, unit.id);
        EXPECT_EQ(unit.capstone, unit.id == "capstone");
        std::vector<std::string> ids;
        for (const auto& lesson : unit.lessons) ids.push_back(lesson.id);
        EXPECT_EQ(ids, it->lessons);
        for (const auto& lesson : unit.lessons)
            EXPECT_EQ(lesson.lab.has_value(), !lessons_without_lab.contains(lesson.id)) << lesson.id;
    }
}

TEST(ShippedCourse, TheFilesOfAUnitSitInItsFolderUnderTheirFixedNames) {
    // Lesson paths follow the lesson ids except where the course fixes another file name.
    const std::vector<std::pair<std::string, std::string>> renamed{{"dns-record-types", "02-record-types.md"},
                                                                   {"http-methods", "02-methods.md"},
                                                                   {"http-headers", "04-headers.md"},
                                                                   {"challenge-auth", "06-digest-and-ntlm.md"}};
    std::set<std::string> paths;
    for (const auto& f : shipped_course_files()) paths.insert(std::string(f.path));
    for (const auto& unit : shipped().units) {
        const auto table = std::find_if(shipped_units().begin(), shipped_units().end(),
                                        [&](const ShippedUnit& u) { return u.id == unit.id; });
        ASSERT_NE(table, shipped_units().end());
        EXPECT_TRUE(paths.contains(table->folder + "/unit.yaml")) << unit.id;
        if (table->folder > "05-auth") continue;  // the later units keep names that follow no one rule
        for (std::size_t i = 0; i < unit.lessons.size(); ++i) {
            const auto& id = unit.lessons[i].id;
            std::string name = fmt::format("{:02}-{}.md", i + 1, id);
            for (const auto& [lesson, file] : renamed)
                if (lesson == id) name = file;
            EXPECT_TRUE(paths.contains(table->folder + "/" + name)) << table->folder << "/" << name;
        }
    }
}

TEST(ShippedCourse, EveryQuizHasThreeSoundQuestions) {
    for (const auto& unit : shipped().units)
        for (const auto& lesson : unit.lessons) {
            SCOPED_TRACE(lesson.id);
            EXPECT_FALSE(lesson.summary.empty());
            EXPECT_TRUE(lesson.body.starts_with("## ")) << "a lesson opens with a section heading";
            ASSERT_EQ(lesson.quiz.size(), 3u);
            for (const auto& q : lesson.quiz) {
                EXPECT_GE(q.options.size(), 2u) << q.question;
                EXPECT_LT(q.answer, q.options.size()) << q.question;
                EXPECT_EQ(std::set<std::string>(q.options.begin(), q.options.end()).size(), q.options.size())
                    << q.question;
                EXPECT_FALSE(q.explain.empty()) << q.question;
            }
        }
}

TEST(ShippedCourse, LabsHaveAFewStepsAndServersOnLoopbackOnly) {
    for (const auto& unit : shipped().units)
        for (const auto& lesson : unit.lessons) {
            if (!lesson.lab) continue;
            SCOPED_TRACE(lesson.id);
            EXPECT_GE(lesson.lab->steps.size(), 3u);
            EXPECT_LE(lesson.lab->steps.size(), 5u);
            for (const auto& step : lesson.lab->steps) EXPECT_FALSE(step.text.empty());
            for (const auto& [id, definition] : lesson.lab->servers.entries) {
                auto server = workspace::Server::from_value(definition);
                ASSERT_TRUE(server) << id;
                EXPECT_EQ(server->host, "127.0.0.1") << id;
                EXPECT_EQ(server->port, 0) << id << ": lab servers take a port the system chooses";
            }
        }
}

// Lab secrets reach the learner through every part of a lab that lab start fills: a server's
// answers, the lab's variables, the files it places, and the checks and solutions that use them.
TEST(ShippedCourse, SecretsStandInServersVarsFilesChecksAndSolutions) {
    std::map<std::string, int> labs_with_secrets;
    for (const auto& unit : shipped().units)
        for (const auto& lesson : unit.lessons) {
            if (!lesson.lab) continue;
            const Lab& lab = *lesson.lab;
            std::string servers, vars, files, checks, solutions;
            for (const auto& [id, def] : lab.servers.entries) servers += def.dump();
            for (const auto& [name, value] : lab.vars.entries) vars += value;
            for (const auto& [path, content] : lab.files.entries) files += content;
            for (const auto& step : lab.steps) {
                checks += LabCheckCodec::write(step.check).dump();
                for (const auto& action : step.solution) solutions += SolutionActionCodec::write(action).dump();
            }
            const std::pair<std::string_view, const std::string*> places[] = {{"servers", &servers},
                                                                              {"vars", &vars},
                                                                              {"files", &files},
                                                                              {"checks", &checks},
                                                                              {"solutions", &solutions}};
            for (const auto& [place, text] : places) {
                const auto names = collect_secret_names(*text);
                for (const auto& name : names)
                    EXPECT_NE(std::find(lab.secret_names.begin(), lab.secret_names.end(), name), lab.secret_names.end())
                        << lesson.id << " " << place << ": " << name;
                labs_with_secrets[std::string(place)] += names.empty() ? 0 : 1;
            }
        }
    for (std::string_view place : {"servers", "vars", "files", "checks", "solutions"})
        EXPECT_GT(labs_with_secrets[std::string(place)], 0) << place;
}

}  // namespace

}  // namespace tavrel::academy
