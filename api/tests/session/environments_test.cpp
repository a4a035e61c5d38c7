// What the session layer keeps of the core for the rpc methods and the agent tools alike: the
// environments with their stored secrets, the recorded active environment, and blocking work on
// the core's pool.
#include <fstream>
#include <stdexcept>

#include "api/session/blocking.hpp"
#include "api/session/environments.hpp"
#include "api/session/servers.hpp"
#include "api/tests/method_fixture.hpp"

namespace tavrel::api {
namespace {

using methods_testing::Fixture;

struct EnvironmentsFixture : Fixture {
    EnvironmentsFixture() {
        ok("workspace.create", Json{{"path", (dir / "ws").string()}, {"name", "W"}});
        dev = ok("env.create",
                 Json{{"environment",
                       {{"name", "Dev"},
                        {"variables", Json::array({Json{{"key", "pass"}, {"value", "p4ss"}, {"secret", true}},
                                                   Json{{"key", "host"}, {"value", "dev.test"}}})}}}})
                  .get<std::string>();
        prod = ok("env.create", Json{{"environment", {{"name", "Prod"}}}}).get<std::string>();
        ws = *api->workspace_snapshot();
    }
    session::Core& core() { return *api; }
    std::string dev, prod;
    workspace::Workspace ws;
};

// The secret's value comes from the secrets store, never from the environment's file, which
// keeps it blank; the plain variable is as saved.
TEST(SessionEnvironments, SecretValuesAreFilledFromTheStore) {
    EnvironmentsFixture f;
    const auto envs = session::environments_with_secrets(f.core(), f.ws);
    ASSERT_EQ(envs.size(), 2u);
    const auto& listed = envs[0].id == f.dev ? envs[0] : envs[1];
    ASSERT_EQ(listed.id, f.dev);
    ASSERT_EQ(listed.environment.variables.size(), 2u);
    for (const auto& v : listed.environment.variables) EXPECT_EQ(v.value, v.key == "pass" ? "p4ss" : "dev.test");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(f.dir / "ws"))
        if (entry.is_regular_file()) EXPECT_EQ(f.slurp(entry.path()).find("p4ss"), std::string::npos) << entry.path();
}

// A file that does not read is left out of "env.list", and "env.save" to its id writes over it.
TEST(SessionEnvironments, AnUnreadableFileIsNotListedAndIsSavedOver) {
    EnvironmentsFixture f;
    const auto broken = f.dir / "ws" / "environments" / "Broken.yaml";
    std::ofstream(broken) << "name: [\n";
    const Json listed = f.ok("env.list");
    ASSERT_EQ(listed.size(), 2u) << listed.dump();
    for (const auto& entry : listed) {
        EXPECT_NE(entry["id"], "Broken");
        EXPECT_FALSE(entry.contains("error"));
    }
    EXPECT_EQ(f.ok("env.save", Json{{"id", "Broken"}, {"environment", {{"name", "Broken"}}}}), "Broken");
    EXPECT_EQ(f.slurp(broken), "name: Broken\nvariables: []\n");
}

// The recorded id counts only while it names a listed environment of that same workspace.
TEST(SessionEnvironments, TheActiveEnvironmentIsARecordedListedOne) {
    EnvironmentsFixture f;
    EXPECT_EQ(session::active_environment_id(f.core(), f.ws), std::nullopt);

    struct Case {
        const char* what;
        std::optional<std::string> recorded;
        std::optional<std::string> active;
    };
    const Case cases[] = {
        {"a listed one", f.prod, f.prod},
        {"switched", f.dev, f.dev},
        {"one no longer listed", std::string("gone"), std::nullopt},
        {"none", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        session::set_active_environment(f.core(), f.ws, c.recorded);
        EXPECT_EQ(session::active_environment_id(f.core(), f.ws), c.active);
        // One record per workspace: a change replaces the last.
        const auto state = f.api->state_copy();
        EXPECT_EQ(state.active_env.entries.size(), c.recorded ? 1u : 0u);
    }

    // Another workspace's record is not this one's.
    session::set_active_environment(f.core(), f.ws, f.dev);
    auto other = f.ws;
    other.meta.id = "another-workspace";
    EXPECT_EQ(session::active_environment_id(f.core(), other), std::nullopt);
    EXPECT_EQ(session::active_environment_id(f.core(), f.ws), f.dev);
}

// A server's templates get the active environment's variables with their secret values, under the
// workspace's own (secret ones with their stored values), which win; a disabled variable and one
// with a blank name are left out, and without an active environment only the workspace's count.
TEST(SessionServers, AServerGetsTheActiveEnvironmentsSecretsUnderTheWorkspacesOwnVariables) {
    EnvironmentsFixture f;
    Json meta = f.ok("workspace.current")["meta"];
    meta["variables"] = Json::array(
        {Json{{"key", "host"}, {"value", "ws.test"}}, Json{{"key", "wsToken"}, {"value", "w5"}, {"secret", true}},
         Json{{"key", "off"}, {"value", "x"}, {"enabled", false}}, Json{{"key", "  "}, {"value", "blank"}}});
    f.ok("workspace.saveMeta", Json{{"meta", meta}});
    const auto ws = *f.api->workspace_snapshot();
    ASSERT_EQ(f.slurp(f.dir / "ws" / "tavrel.yaml").find("w5"), std::string::npos) << "the file keeps it blank";
    auto rendered = [&] {
        workspace::Unresolved unresolved;
        return workspace::render_template(session::server_variables(f.core(), ws),
                                          "{{pass}}|{{host}}|{{wsToken}}|{{off}}", unresolved);
    };
    EXPECT_EQ(rendered(), "{{pass}}|ws.test|w5|{{off}}");
    session::set_active_environment(f.core(), ws, f.dev);
    EXPECT_EQ(rendered(), "p4ss|ws.test|w5|{{off}}");
}

// The recorded choice changes only when it still is the one the caller replaces, and only then is
// "state.json" written.
TEST(SessionEnvironments, ReplacingTheActiveEnvironmentComparesFirst) {
    EnvironmentsFixture f;
    const auto state_file = f.dir / "data" / "state.json";
    struct Case {
        const char* what;
        std::optional<std::string> recorded;
        std::string from;
        std::optional<std::string> to;
        std::optional<std::string> after;
        bool written;
    };
    const Case cases[] = {
        {"the recorded one renamed", f.dev, f.dev, std::string("Dev 2"), std::string("Dev 2"), true},
        {"the recorded one deleted", f.dev, f.dev, std::nullopt, std::nullopt, true},
        {"another one renamed", f.prod, f.dev, std::string("Dev 2"), f.prod, false},
        {"another one deleted", f.prod, f.dev, std::nullopt, f.prod, false},
        {"none recorded", std::nullopt, f.dev, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        session::set_active_environment(f.core(), f.ws, c.recorded);
        std::filesystem::remove(state_file);
        session::replace_active_environment(f.core(), f.ws, c.from, c.to);
        EXPECT_EQ(session::recorded_environment_id(f.core(), f.ws), c.after);
        ASSERT_EQ(std::filesystem::exists(state_file), c.written);
        if (c.written) {
            auto saved = workspace::LocalState::from_json_text(f.slurp(state_file));
            ASSERT_TRUE(saved) << saved.error().text();
            EXPECT_EQ(*saved, f.api->state_copy());
        }
    }
    // Another workspace's record of the same id is not touched.
    auto other = f.ws;
    other.meta.id = "another-workspace";
    session::set_active_environment(f.core(), other, f.dev);
    session::replace_active_environment(f.core(), f.ws, f.dev, std::nullopt);
    EXPECT_EQ(session::recorded_environment_id(f.core(), other), f.dev);
}

// Work on the pool gives its value; a worker that throws answers "internal", and the caller goes on.
TEST(SessionBlocking, AFailingWorkerAnswersInternal) {
    Fixture f;
    auto run = [&](auto task) {
        boost::asio::io_context io;
        auto fut = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
        io.run();
        return fut.get();
    };
    auto good = session::on_blocking(*f.api, [] { return 42; });
    const auto value = run(std::move(good));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 42);

    auto bad = session::on_blocking(*f.api, []() -> int { throw std::runtime_error("disk gone"); });
    const auto failed = run(std::move(bad));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ErrorCode::internal);
    EXPECT_EQ(failed.error().message, "Background task failed: disk gone");
}

}  // namespace
}  // namespace tavrel::api
