// One "tools/call" through `call_tool`: the agents switch and its question, the activity entry,
// and what reaches the agent when secrets are about.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "api/agents/call.hpp"
#include "api/agents/gather.hpp"
#include "api/session/agents.hpp"
#include "api/session/redaction.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "core/runtime/clock.hpp"
#include "load/tests/peer.hpp"
#include "testsupport/recording_http.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/scoped_values.hpp"

namespace tavrel::api::agents {
namespace call_tests {

using agents_testing::Fixture;
using Result = std::optional<ToolCallResult>;

constexpr std::string_view kAgentsOff =
    "The user did not allow AI agents in Tavrel (Settings \u2192 AI agents turns it on).";

core::Task<Result> run_call(std::shared_ptr<Api> api, session::SessionPtr session, std::string tool, Json args,
                            core::runtime::CancelToken cancel,
                            std::shared_ptr<const ProgressReporter> progress = nullptr) {
    co_return co_await call_tool(std::move(api), std::move(session), std::move(tool), std::move(args),
                                 std::move(progress), std::move(cancel));
}

std::future<Result> start(Fixture& f, const session::SessionPtr& s, std::string tool, Json args = Json::object(),
                          core::runtime::CancelToken cancel = {}) {
    return f.spawn(run_call(f.api, s, std::move(tool), std::move(args), std::move(cancel)));
}

Result finish(std::future<Result>& r) {
    EXPECT_EQ(r.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    return r.get();
}

// The question of the confirm event number `seen` (0: the first), once it has come.
std::optional<Json> next_confirm(Fixture& f, std::size_t seen = 0) {
    auto confirm = f.sink->wait_for([](const Json& e) { return e["type"] == "confirm"; }, seen);
    if (!confirm) return std::nullopt;
    return (*confirm)["request"];
}

void answer(Fixture& f, const Json& question, bool allow) {
    auto answered = f.call("agent.answer", Json{{"id", question["id"]}, {"allow", allow}});
    ASSERT_TRUE(answered) << answered.error().message;
}

void set_agents_enabled(Fixture& f, bool on) {
    auto s = f.api->settings_snapshot();
    s.agents.enabled = on;
    f.api->set_settings(std::move(s));
}

std::vector<session::AgentActivity> activity(Fixture& f) {
    auto& st = f.api->agent_state();
    std::lock_guard lock(st.activity_mu);
    return {st.activity.begin(), st.activity.end()};
}

std::string not_available(std::string_view tool) {
    return "The tool '" + std::string(tool) + "' is not available in this version of Tavrel.";
}

// A workspace with secret variables in an environment (the values are what the tests look for).
void open_workspace_with_secrets(Fixture& f, const std::vector<std::pair<std::string, std::string>>& secrets) {
    const auto root = (f.dir / "ws").string();
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", root}, {"name", "Shop"}}));
    Json vars = Json::array();
    for (const auto& [name, value] : secrets) vars.push_back(Json{{"key", name}, {"value", value}, {"secret", true}});
    auto created = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(created) << created.error().message;
}

std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(CallTool, AllowingAgentsSavesTheSwitchAndRunsTheTool) {
    Fixture f;
    auto s = f.api->register_agent("claude-code");
    auto r = start(f, s, "get_workspace");
    auto q = next_confirm(f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["kind"], "enable");
    EXPECT_EQ((*q)["title"], "Allow AI agents?");
    EXPECT_EQ((*q)["confirmLabel"], "Allow AI agents");
    EXPECT_EQ((*q)["message"],
              "Claude Code wants to control Tavrel: read and edit your collection, send requests and run tests. "
              "Deletes, load tests and servers always ask first; Settings \u2192 AI agents sets what else does.");
    EXPECT_FALSE((*q)["sessionOption"].get<bool>());
    answer(f, *q, true);
    auto out = finish(r);
    ASSERT_TRUE(out);
    // The tool itself ran: its own answer, not a refusal.
    EXPECT_FALSE(out->is_error);
    ASSERT_TRUE(out->structured);
    EXPECT_EQ((*out->structured)["open"], false);
    EXPECT_TRUE(f.api->settings_snapshot().agents.enabled);
    auto saved = Json::parse(file_text(f.dir / "data" / "settings.json"));
    EXPECT_EQ(saved["agents"]["enabled"], true);
    const auto types = f.sink->event_types();
    EXPECT_NE(std::find(types.begin(), types.end(), "settingsChanged"), types.end());

    // Agents are on now: the next call runs without a question.
    auto again = start(f, s, "get_workspace");
    ASSERT_TRUE(finish(again));
    EXPECT_EQ(f.sink->of_type("confirm").size(), 1u);
}

// The user allowed agents but "settings.json" cannot be written: the call is refused with the
// save's error; the switch stays on in memory, only the file lacks it, and no settings change is
// announced.
TEST(CallTool, AllowedButTheSettingsFileCannotBeSavedRefusesTheCall) {
    Fixture f;
    // A folder where the file goes: the save cannot replace it (even for root).
    std::filesystem::create_directories(f.dir / "data" / "settings.json" / "in-the-way");
    auto s = f.api->register_agent("claude");
    auto r = start(f, s, "get_workspace");
    auto q = next_confirm(f);
    ASSERT_TRUE(q);
    answer(f, *q, true);
    auto out = finish(r);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->is_error);
    EXPECT_NE(out->text, not_available("get_workspace"));
    EXPECT_FALSE(out->text.empty());
    EXPECT_TRUE(f.api->settings_snapshot().agents.enabled);
    const auto types = f.sink->event_types();
    EXPECT_EQ(std::find(types.begin(), types.end(), "settingsChanged"), types.end());
    auto log = activity(f);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, session::ActivityStatus::denied);
    EXPECT_EQ(log[0].detail, out->text);

    // On in memory: the next call runs its tool without a question.
    auto running = start(f, s, "get_workspace");
    auto next = finish(running);
    ASSERT_TRUE(next);
    EXPECT_NE(next->text, out->text);
    EXPECT_EQ(f.sink->of_type("confirm").size(), 1u);
    EXPECT_EQ(activity(f).size(), 2u);
}

TEST(CallTool, DecliningAgentsRefusesTheSessionForSixtySeconds) {
    Fixture f;
    auto s = f.api->register_agent("claude");
    auto first = start(f, s, "get_workspace");
    auto q = next_confirm(f);
    ASSERT_TRUE(q);
    answer(f, *q, false);
    auto out = finish(first);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->is_error);
    EXPECT_EQ(out->text, kAgentsOff);
    EXPECT_FALSE(f.api->settings_snapshot().agents.enabled);

    // Within the window: refused at once, nothing asked.
    auto second = start(f, s, "list_requests");
    out = finish(second);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, kAgentsOff);
    EXPECT_EQ(f.sink->of_type("confirm").size(), 1u);
    auto log = activity(f);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].status, session::ActivityStatus::denied);
    EXPECT_EQ(log[1].status, session::ActivityStatus::denied);
    EXPECT_EQ(log[1].detail, std::string(kAgentsOff));

    // Another session is asked at once.
    auto other = f.api->register_agent("cursor");
    auto third = start(f, other, "get_workspace");
    auto q2 = next_confirm(f, 1);
    ASSERT_TRUE(q2);
    EXPECT_EQ((*q2)["sessionId"], other->id);
    answer(f, *q2, false);
    finish(third);

    // The refusal is 60 seconds old: the session is asked again.
    {
        std::lock_guard lock(s->declined_mu);
        *s->enable_declined_at -= std::chrono::seconds(60);
    }
    auto fourth = start(f, s, "get_workspace");
    auto q3 = next_confirm(f, 2);
    ASSERT_TRUE(q3);
    EXPECT_EQ((*q3)["sessionId"], s->id);
    answer(f, *q3, false);
    out = finish(fourth);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, kAgentsOff);
}

// While "Allow AI agents?" waits for the user the call reports no progress of its own, however
// long the question stays open (a tool's own questions report every 5 seconds). The time is a
// manual clock's: after each 5 seconds the question's pacing wait is armed again before the next.
TEST(CallTool, TheAgentsQuestionReportsNoProgress) {
    Fixture f;
    auto clock = std::make_shared<core::runtime::ManualClock>();
    f.api->set_clock(clock);
    auto s = f.api->register_agent("claude");
    auto reports = std::make_shared<std::atomic<int>>(0);
    auto progress = std::make_shared<const ProgressReporter>(
        [reports](double, std::optional<double>, const std::string&) { ++*reports; });
    auto r = f.spawn(run_call(f.api, s, "get_workspace", Json::object(), {}, progress));
    auto q = next_confirm(f);
    ASSERT_TRUE(q);
    // The question's expiry and its 5-second pacing.
    ASSERT_TRUE(clock->wait_for_waiting(2));
    for (int i = 0; i < 3; ++i) {
        clock->advance(std::chrono::seconds(5));
        ASSERT_TRUE(clock->wait_for_waiting(2)) << i;
    }
    answer(f, *q, true);
    auto out = finish(r);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->is_error) << out->text;
    EXPECT_EQ(reports->load(), 0);
}

TEST(CallTool, OtherEndsOfTheQuestionRefuseWithTheirOwnText) {
    {
        Fixture f;
        f.api->set_headless(true);
        auto s = f.api->register_agent("claude");
        auto r = start(f, s, "get_workspace");
        auto out = finish(r);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->text,
                  "Allow AI agents needs the user's approval in the Tavrel app, which is not open. Ask the user to "
                  "open Tavrel and try again.");
        EXPECT_EQ(activity(f).at(0).status, session::ActivityStatus::denied);
        // Not a refusal by the user: no 60-second window.
        EXPECT_FALSE(s->enable_declined_at);
    }
    {
        // A call cancelled while the question is open gives no answer at all.
        Fixture f;
        auto s = f.api->register_agent("claude");
        core::runtime::CancelToken cancel;
        auto r = start(f, s, "get_workspace", Json::object(), cancel);
        ASSERT_TRUE(next_confirm(f));
        cancel.cancel();
        EXPECT_FALSE(finish(r));
        EXPECT_EQ(activity(f).at(0).status, session::ActivityStatus::failed);
        EXPECT_TRUE(f.call("agent.state").value()["pending"].empty());
    }
}

TEST(CallTool, UnknownNamesAreAnsweredWithoutAnActivityEntry) {
    Fixture f;
    set_agents_enabled(f, true);
    open_workspace_with_secrets(f, {{"token", "sk-live-unknown-0001"}});
    auto s = f.api->register_agent("claude");
    struct Case {
        std::string tool;
        std::string text;  // the answer
    };
    const std::string long_name(100, 'x');
    const Case cases[] = {
        {"nope", "Unknown tool 'nope'"},
        {long_name, "Unknown tool '" + long_name + "'"},
        // A secret in the name is hidden.
        {"call sk-live-unknown-0001", "Unknown tool 'call {{token}}'"},
        {std::string(63, 'y') + "\u00e9\u00e9", "Unknown tool '" + std::string(63, 'y') + "\u00e9\u00e9'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        auto before = activity(f).size();
        auto r = start(f, s, c.tool);
        auto out = finish(r);
        ASSERT_TRUE(out);
        EXPECT_TRUE(out->is_error);
        EXPECT_EQ(out->text, c.text);
        EXPECT_EQ(activity(f).size(), before);
    }
    // Unknown names never ask to turn agents on.
    set_agents_enabled(f, false);
    auto r = start(f, s, "nope");
    ASSERT_TRUE(finish(r));
    EXPECT_TRUE(f.sink->of_type("confirm").empty());
}

TEST(CallTool, TitlesAndEventsCarryNoSecret) {
    Fixture f;
    set_agents_enabled(f, true);
    const std::string secret = "sk-live-title-4242";
    open_workspace_with_secrets(f, {{"token", secret}});
    auto s = f.api->register_agent("claude");
    f.sink->clear();
    auto r = start(f, s, "send_request",
                   Json{{"request", Json{{"method", "POST"}, {"url", "https://api.test/v1?key=" + secret}}}});
    // The host question names the request without its secret; declined, nothing is sent.
    auto question = next_confirm(f);
    ASSERT_TRUE(question);
    answer(f, *question, false);
    auto out = finish(r);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "The user declined this in Tavrel.");
    auto log = activity(f);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].tool, "send_request");
    EXPECT_EQ(log[0].title, "Send a request: POST https://api.test/v1?key={{token}}");
    for (const auto& e : f.sink->agent_events()) EXPECT_EQ(e.dump().find(secret), std::string::npos) << e.dump();
}

// The secrets store cannot be read: nothing of the result is sent, and the activity shows only
// the tool's own title.
TEST(CallTool, UnreadableSecretsWithholdTheResult) {
    Fixture f;
    open_workspace_with_secrets(f, {{"token", "very-secret-token"}});
    f.api.reset();
    f.api = Api::create(f.dir / "data", f.sink, ApiOptions{workspace::file_key_source(f.dir / "other.key")});
    set_agents_enabled(f, true);
    auto s = f.api->register_agent("claude");
    struct Case {
        std::string tool;
        Json args;
        std::string title;  // empty: no activity entry (an unknown tool)
    };
    const Case cases[] = {
        {"send_request", Json{{"request", Json{{"url", "https://h.test/?k=very-secret-token"}}}}, "Send a request"},
        {"nope very-secret-token", Json::object(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        const auto entries = activity(f).size();
        auto r = start(f, s, c.tool, c.args);
        auto out = finish(r);
        ASSERT_TRUE(out);
        EXPECT_TRUE(out->is_error);
        EXPECT_EQ(out->text, session::unreadable_message);
        EXPECT_FALSE(out->structured);
        auto log = activity(f);
        if (c.title.empty()) {
            EXPECT_EQ(log.size(), entries);
            continue;
        }
        ASSERT_EQ(log.size(), entries + 1);
        EXPECT_EQ(log.back().title, c.title);
        EXPECT_EQ(log.back().status, session::ActivityStatus::failed);
        EXPECT_EQ(log.back().detail, std::string(session::unreadable_message));
    }
}

// While the secrets cannot be gathered a call does nothing: a request it would send never reaches
// the peer and a file it would write is not there, whatever left the secrets unknown; the answer
// and the activity say why. The same calls act while the secrets read.
TEST(CallTool, NoToolRunsWhileTheSecretsCannotBeGathered) {
    struct Source {
        const char* name;
        std::function<void(Fixture&)> spoil;
    };
    const Source sources[] = {
        {"the secrets store under another key",
         [](Fixture& f) {
             f.api.reset();
             f.api = Api::create(f.dir / "data", f.sink, ApiOptions{workspace::file_key_source(f.dir / "other.key")});
             ASSERT_TRUE(f.call("workspace.open", Json{{"path", (f.dir / "ws").string()}}));
         }},
        {"a damaged environment file",
         [](Fixture& f) { std::ofstream(f.dir / "ws" / "environments" / "broken.yaml") << "name: [unclosed\n"; }},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        testsupport::RecordingHttp peer;
        Fixture f;
        open_workspace_with_secrets(f, {{"token", "very-secret-token"}});
        const auto allow_everything = [&f] {
            auto settings = f.api->settings_snapshot();
            settings.agents.enabled = true;
            settings.agents.changes = workspace::AgentPermission::allow;
            settings.agents.traffic = workspace::FileAccessPolicy::allow;
            f.api->set_settings(std::move(settings));
            return f.api->register_agent("claude");
        };
        const auto send = [&](const session::SessionPtr& s, std::string_view path) {
            auto r = start(f, s, "send_request", Json{{"request", Json{{"url", peer.url(path)}}}});
            return finish(r);
        };
        const auto write = [&](const session::SessionPtr& s, std::string_view name) {
            auto r = start(f, s, "write_file", Json{{"path", name}, {"text", "written"}});
            return finish(r);
        };

        auto s = allow_everything();
        auto sent = send(s, "/readable");
        ASSERT_TRUE(sent);
        EXPECT_FALSE(sent->is_error) << sent->text;
        EXPECT_EQ(peer.count(), 1u);
        auto written = write(s, "readable.txt");
        ASSERT_TRUE(written);
        EXPECT_FALSE(written->is_error) << written->text;
        EXPECT_TRUE(std::filesystem::exists(f.dir / "ws" / "readable.txt"));

        source.spoil(f);
        ASSERT_FALSE(gather_agent_redactions(*f.api));
        s = allow_everything();
        const auto entries = activity(f).size();
        for (const auto& [tool, out] :
             {std::pair{"send_request", send(s, "/unreadable")}, std::pair{"write_file", write(s, "unreadable.txt")}}) {
            SCOPED_TRACE(tool);
            ASSERT_TRUE(out);
            EXPECT_TRUE(out->is_error);
            EXPECT_EQ(out->text, session::unreadable_message);
            EXPECT_FALSE(out->structured);
        }
        EXPECT_EQ(peer.count(), 1u);
        EXPECT_FALSE(std::filesystem::exists(f.dir / "ws" / "unreadable.txt"));
        auto log = activity(f);
        ASSERT_EQ(log.size(), entries + 2);
        for (std::size_t i = entries; i < log.size(); ++i) {
            EXPECT_EQ(log[i].status, session::ActivityStatus::failed);
            EXPECT_EQ(log[i].detail, std::string(session::unreadable_message));
        }
    }
}

// One pass replaces what the result holds; a secret that only appears once another was replaced
// is caught by the search of the exact text sent, and the result is withheld.
TEST(CallTool, TheTextSentIsSearchedOnceMore) {
    // get_workspace's answer holds "Requests are YAML files under requests/ in the workspace folder".
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> secrets;
        bool withheld;
    };
    const Case cases[] = {
        {"redacted", {{"x", "under requests/"}}, false},
        // "under requests/" becomes "{{x}}", which then reads "{{x}} in the": the second secret.
        {"made by a replacement", {{"x", "under requests/"}, {"y", "{{x}} in the"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        set_agents_enabled(f, true);
        open_workspace_with_secrets(f, c.secrets);
        auto s = f.api->register_agent("claude");
        auto r = start(f, s, "get_workspace");
        auto out = finish(r);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->is_error, c.withheld);
        if (c.withheld) {
            EXPECT_EQ(out->text, session::unreadable_message);
            EXPECT_FALSE(out->structured);
            EXPECT_EQ(activity(f).back().status, session::ActivityStatus::failed);
            EXPECT_EQ(activity(f).back().detail, std::string(session::unreadable_message));
        } else {
            EXPECT_NE(out->text.find("YAML files {{x}} in the workspace"), std::string::npos) << out->text;
            EXPECT_EQ(out->text.find("under requests/"), std::string::npos);
            EXPECT_EQ(activity(f).back().status, session::ActivityStatus::done);
            // Eight characters of the secret are hidden on their own too: "requests" is one of its parts.
            EXPECT_EQ(activity(f).back().detail, "Shop: 0 {{x}}");
        }
    }
}

// A secret the call itself replaces is still hidden: the request goes out with the stored value,
// its script stores a new one, and the peer's answer echoes the old value, which the secrets
// gathered once the call ended no longer hold.
TEST(CallTool, ASecretTheCallReplacesIsStillHiddenInItsResult) {
    testsupport::RecordingHttp peer([](const testsupport::HttpRequest& r) {
        const auto* secret = r.header("X-Secret");
        return testsupport::HttpReply(testsupport::ok_response("seen " + (secret ? *secret : std::string())));
    });
    Fixture f;
    load::testing::TestWorkspace ws(peer.origin());
    ws.request("echo.yaml", "Echo", "{{base}}/echo",
               "headers:\n- key: X-Secret\n  value: '{{token}}'\n"
               "scripts:\n  postResponse: |\n    pm.environment.set('token', 'Hb3Nk8Rv6Jc1Sf');\n");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    Json vars = Json::array({Json{{"key", "token"}, {"value", "Qm7Tz2Wx9Lp4Vd"}, {"secret", true}}});
    auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(env) << env.error().message;
    ASSERT_TRUE(f.call("env.setActive", Json{{"id", *env}}));
    auto s = agent_sending_freely(f);

    auto r = start(f, s, "send_request", Json{{"path", "echo.yaml"}});
    auto out = finish(r);
    ASSERT_TRUE(out);
    ASSERT_FALSE(out->is_error) << out->text;
    ASSERT_EQ(peer.count(), 1u);
    EXPECT_EQ(*peer.last().header("X-Secret"), "Qm7Tz2Wx9Lp4Vd");
    // The script's value is the one kept now.
    auto gathered = gather_agent_redactions(*f.api);
    ASSERT_TRUE(gathered) << gathered.error().message;
    EXPECT_EQ(session::Redactor(std::move(*gathered)).redact_text("Qm7Tz2Wx9Lp4Vd"), "Qm7Tz2Wx9Lp4Vd");
    EXPECT_EQ(out->text.find("Qm7Tz2Wx9Lp4Vd"), std::string::npos) << out->text;
    EXPECT_NE(out->text.find("seen {{token}}"), std::string::npos) << out->text;
    EXPECT_EQ(activity(f).back().detail.value_or("").find("Qm7Tz2Wx9Lp4Vd"), std::string::npos);
}

// A secret variable this machine keeps a local value for goes out with the local value: the send
// finds the variable by its key without surrounding white space and switches it on when it was
// off. Whatever value the send used is hidden in what the agent sees, for the active
// environment's variables and the workspace's own alike.
TEST(CallTool, TheValueASendTakesFromALocalValueIsHidden) {
    constexpr std::string_view stored = "Qm7Tz2Wx9Lp4Vd", local = "Zr5Yk1Np8Ht3Gc";
    enum class Scope { active, other, workspace };
    struct Case {
        const char* name;
        Scope scope;  // whose variable: the active environment's, another one's, the workspace's
        const char* key;
        bool enabled;
        const char* local_key;  // the key of the scope's local value, none when null
    };
    const Case cases[] = {
        {"padded key", Scope::active, " token ", true, "token"},
        {"padded key, workspace", Scope::workspace, " token ", true, "token"},
        {"disabled, padded key", Scope::active, " token ", false, "token"},
        {"disabled, padded key, workspace", Scope::workspace, "\ttoken ", false, "token"},
        {"disabled, exact key", Scope::active, "token", false, "token"},
        {"exact key", Scope::active, "token", true, "token"},
        {"exact key, workspace", Scope::workspace, "token", true, "token"},
        {"no local value", Scope::active, " token ", true, nullptr},
        {"no local value, workspace", Scope::workspace, " token ", true, nullptr},
        // A local value kept under a key with blanks (a script may set one so) is what a send
        // takes for the trimmed name.
        {"padded local key", Scope::active, " token ", true, " token "},
        {"padded local key, exact variable key", Scope::active, "token", true, " token "},
        {"padded local key, workspace", Scope::workspace, "token", true, " token "},
        // Another environment's secret is hidden too, in the form a send of it would take.
        {"other environment, padded key", Scope::other, " token ", true, "token"},
        {"other environment, disabled", Scope::other, " token ", false, "token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::RecordingHttp peer([](const testsupport::HttpRequest& r) {
            const auto* secret = r.header("X-Secret");
            return testsupport::HttpReply(testsupport::ok_response("seen " + (secret ? *secret : std::string())));
        });
        Fixture f;
        load::testing::TestWorkspace ws(peer.origin());
        const std::string sent = c.local_key ? std::string(local) : std::string(stored);
        // A send takes another environment's value only when the request holds it as written.
        const std::string header = c.scope == Scope::other ? sent : "{{token}}";
        ws.request("echo.yaml", "Echo", "{{base}}/echo", "headers:\n- key: X-Secret\n  value: '" + header + "'\n");
        ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
        const Json var{{"key", c.key}, {"value", stored}, {"secret", true}, {"enabled", c.enabled}};
        const auto prefix = f.api->workspace_snapshot()->scope_prefix();
        std::string scope = workspace::workspace_scope_key(prefix);
        if (c.scope == Scope::workspace) {
            Json meta = rec::to_value(f.api->workspace_snapshot()->meta);
            meta["variables"].push_back(var);
            auto saved = f.call("workspace.saveMeta", Json{{"meta", meta}});
            ASSERT_TRUE(saved) << saved.error().message;
        } else {
            auto env =
                f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", Json::array({var})}}}});
            ASSERT_TRUE(env) << env.error().message;
            scope = workspace::env_scope_key(prefix, env->get<std::string>());
            auto active = env;
            if (c.scope == Scope::other) {
                active = f.call("env.create", Json{{"environment", Json{{"name", "Dev"}}}});
                ASSERT_TRUE(active) << active.error().message;
            }
            ASSERT_TRUE(f.call("env.setActive", Json{{"id", *active}}));
        }
        if (c.local_key) {
            ASSERT_TRUE(f.api->local_values().apply_script_changes(scope, {{c.local_key, std::string(local)}}));
        }
        auto s = agent_sending_freely(f);

        auto r = start(f, s, "send_request", Json{{"path", "echo.yaml"}});
        auto out = finish(r);
        ASSERT_TRUE(out);
        ASSERT_FALSE(out->is_error) << out->text;
        ASSERT_EQ(peer.count(), 1u);
        ASSERT_EQ(*peer.last().header("X-Secret"), sent);
        EXPECT_EQ(out->text.find(sent), std::string::npos) << out->text;
        EXPECT_NE(out->text.find("seen {{token}}"), std::string::npos) << out->text;
    }
}

}  // namespace call_tests
}  // namespace tavrel::api::agents
