// The method table against what reads it: the dispatcher answers every name it lists and nothing
// else, the method files' route tables hold no name it lacks, and the agent gate's allow-list and
// the course's read-only methods are the ones they were when each was a list of its own.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/agents/gate.hpp"
#include "api/methods/academy_domain.hpp"
#include "api/methods/method_table.hpp"
#include "api/methods/run_domains.hpp"
#include "api/tests/method_fixture.hpp"

namespace tavrel::api {
namespace {
namespace method_table_test {

using methods_testing::Fixture;

std::string unknown(std::string_view name) { return "notFound: Unknown method '" + std::string(name) + "'"; }

// The allow-list of agent work as the gate kept it, with each method's reach.
const std::map<std::string, AgentReach>& agent_methods() {
    using enum AgentReach;
    static const std::map<std::string, AgentReach> list{
        {"catalog.import", carried},
        {"catalog.list", local},
        {"catalog.preview", carried},
        {"dns.query", carried},
        {"env.create", local},
        {"env.delete", local},
        {"env.save", local},
        {"env.setActive", local},
        {"grpc.describe", carried},
        {"grpc.invoke", carried},
        {"http.send", carried},
        {"graphql.schema", carried},
        {"http.cancel", local},
        {"import.file", carried},
        {"import.url", carried},
        {"import.update", carried},
        {"import.updatePreview", carried},
        {"item.delete", local},
        {"item.move", local},
        {"item.rename", local},
        {"load.create", local},
        {"load.delete", local},
        {"load.save", local},
        {"load.start", carried},
        {"load.stop", local},
        {"mock.fromFolder", local},
        {"mock.fromOpenApi", carried},
        {"runner.start", carried},
        {"runner.stop", local},
        {"scenario.create", local},
        {"scenario.delete", local},
        {"scenario.deleteFolder", local},
        {"scenario.move", local},
        {"scenario.renameFolder", local},
        {"scenario.run", carried},
        {"scenario.save", local},
        {"server.create", carried},
        {"server.delete", local},
        {"server.log", local},
        {"server.save", carried},
        {"server.start", carried},
        {"server.stop", local},
        {"server.update", carried},
        {"vars.local", local},
        {"workspace.create", local},
        {"workspace.open", local},
        {"workspace.saveMeta", local},
    };
    return list;
}

// The course's read-only methods of the table. The skip list also names "agent.status" and
// "agent.sessions", which no dispatcher answers: they have no entry and are skipped all the same.
const std::set<std::string> kReadOnly{
    "app.info",      "env.list",       "load.run",       "vars.list",      "load.list",        "load.read",
    "load.runs",     "vars.local",     "server.log",     "folder.read",    "vars.render",      "server.list",
    "server.read",   "load.active",    "settings.get",   "request.read",   "history.list",     "cookies.list",
    "oauth2.status", "workspace.tree", "server.running", "runner.preview", "workspace.recent", "workspace.current",
};

TEST(MethodTable, TheAgentAllowListIsTheGatesList) {
    std::set<std::string> in_table;
    for (const auto& m : method_table()) {
        SCOPED_TRACE(std::string(m.name));
        in_table.emplace(m.name);
        const auto it = agent_methods().find(std::string(m.name));
        EXPECT_EQ(m.agent, it == agent_methods().end() ? AgentReach::not_served : it->second);
        EXPECT_EQ(agents::served_to_agents(m.name), it != agent_methods().end());
    }
    for (const auto& [name, reach] : agent_methods()) EXPECT_TRUE(in_table.contains(name)) << name;
    EXPECT_FALSE(agents::served_to_agents("nosuch.method"));
    EXPECT_FALSE(agents::served_to_agents("HTTP.send"));
}

TEST(MethodTable, TheReadOnlyMethodsAreTheCoursesList) {
    std::set<std::string> read_only;
    for (const auto& m : method_table()) {
        SCOPED_TRACE(std::string(m.name));
        EXPECT_EQ(academy::is_read_only_method(m.name), m.read_only);
        if (m.read_only) read_only.emplace(m.name);
    }
    EXPECT_EQ(read_only, kReadOnly);
    for (const char* name : {"agent.status", "agent.sessions"}) EXPECT_TRUE(academy::is_read_only_method(name)) << name;
    for (const char* name : {"nosuch.method", "App.info", "agent.state", ""})
        EXPECT_FALSE(academy::is_read_only_method(name)) << name;
}

// A method served twice or by nothing would be routed by whichever field is looked at first.
TEST(MethodTable, EachMethodHasExactlyOneServer) {
    for (const auto& m : method_table()) EXPECT_NE(m.server.routes == nullptr, m.server.domain == nullptr) << m.name;
}

// A name in a method file's route table that the method table lacks could never be called.
TEST(MethodTable, EveryRouteOfTheMethodFilesIsListed) {
    std::set<std::span<const Route> (*)()> tables;
    for (const auto& m : method_table())
        if (m.server.routes) tables.insert(m.server.routes);
    for (auto table : tables)
        for (const auto& r : table()) {
            SCOPED_TRACE(std::string(r.name));
            const auto* m = find_method_entry(r.name);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->server.routes, table);
        }
}

// Each listed name reaches what serves it: its parameters may be wrong and no workspace is open,
// but the name is never unknown.
TEST(MethodTable, TheDispatcherAnswersEveryListedName) {
    Fixture f;
    for (const auto& m : method_table()) {
        SCOPED_TRACE(std::string(m.name));
        EXPECT_NE(f.error(std::string(m.name)), unknown(m.name));
    }
}

TEST(MethodTable, NamesNotListedAreUnknownInEveryDomain) {
    Fixture f;
    std::set<std::string> domains;
    for (const auto& m : method_table()) domains.emplace(m.name.substr(0, m.name.find('.')));
    for (const auto& d : domains) {
        const auto name = d + ".noSuchVerb";
        EXPECT_EQ(f.error(name), unknown(name));
    }
    for (const char* name : {"", ".", "http.", "http", "HTTP.send", "http.Send", "http.send.more", "nosuch.method"})
        EXPECT_EQ(f.error(name), unknown(name)) << name;
}

// The runner's and the scenarios' sub-dispatchers compare whole names themselves: a name cut
// short, another domain's, or one of another case is unknown, with the whole name in the message.
TEST(MethodTable, TheRunnerAndScenarioSubDispatchersAnswerOnlyTheirOwnNames) {
    Fixture f;
    using Dispatch = core::Task<ApiResult> (*)(std::shared_ptr<Api>, std::string, Json);
    const std::pair<Dispatch, std::vector<std::string>> cases[] = {
        {&dispatch_runner, {"runner.det", "runner.Stop", "runner.stop ", "scenario.list", "runner."}},
        {&dispatch_scenario, {"scenario.clear", "scenario.List", "runner.stop", "scenario.values.x", "scenario"}},
    };
    for (const auto& [dispatch, names] : cases)
        for (const auto& name : names) {
            SCOPED_TRACE(name);
            boost::asio::io_context io;
            auto fut = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io), dispatch(f.api, name, nullptr),
                                             boost::asio::use_future);
            io.run();
            const auto r = fut.get();
            ASSERT_FALSE(r.has_value()) << r->dump();
            EXPECT_EQ(std::string(r.error().code_name()) + ": " + r.error().message, unknown(name));
        }
    // What each serves is the table's: a listed name reaches it (and fails only for want of a workspace).
    std::size_t runner = 0, scenario = 0;
    for (const auto& m : method_table()) {
        if (m.server.domain != &dispatch_runner && m.server.domain != &dispatch_scenario) continue;
        SCOPED_TRACE(std::string(m.name));
        ++(m.server.domain == &dispatch_runner ? runner : scenario);
        EXPECT_TRUE(m.name.starts_with(m.server.domain == &dispatch_runner ? "runner." : "scenario."));
        EXPECT_NE(f.error(std::string(m.name)), unknown(m.name));
    }
    EXPECT_EQ(runner, 5u);
    EXPECT_EQ(scenario, 14u);
}

}  // namespace method_table_test
}  // namespace
}  // namespace tavrel::api
