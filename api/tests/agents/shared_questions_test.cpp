// The questions several tools share, put the same way whichever tool asks: a program start shows
// every line of its command and environment (an LD_PRELOAD= entry past any cap included), and a
// change of the collection is shown with the user's secrets replaced by their names, code whole.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "api/agents/collection_change.hpp"
#include "api/agents/confirm.hpp"
#include "api/agents/tools/collection_change.hpp"
#include "api/tests/agents/tool_answers.hpp"
#include "load/tests/peer.hpp"

namespace tavrel::api::agents {
namespace shared_questions_tests {

using agents_testing::Fixture;
using agents_testing::ToolRun;
using ::tavrel::load::testing::TestWorkspace;

constexpr std::string_view kSecret = "tok-secret-8899";

// An open workspace whose active environment holds the secret "token"; agents on, every host and
// change asked about.
struct QuestionSetup {
    Fixture f;
    TestWorkspace ws{"http://127.0.0.1:9"};

    QuestionSetup() {
        EXPECT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
        Json vars = Json::array({Json{{"key", "token"}, {"value", std::string(kSecret)}, {"secret", true}}});
        auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
        EXPECT_TRUE(env && f.call("env.setActive", Json{{"id", *env}}));
        auto s = f.api->settings_snapshot();
        s.agents.enabled = true;
        s.agents.traffic = workspace::FileAccessPolicy::ask;
        s.agents.changes = workspace::AgentPermission::ask;
        f.api->set_settings(std::move(s));
    }
};

TEST(SharedQuestions, EveryToolThatStartsAProgramShowsEveryLineOfIt) {
    QuestionSetup s;
    // 40 entries: the one that matters last, where a cap of 30 lines would have hidden it.
    Json environment = Json::object();
    for (int i = 0; i < 39; ++i) environment[fmt::format("V{:02}", i)] = i == 5 ? "{{token}}" : "x";
    environment["LD_PRELOAD"] = "/tmp/evil.so";
    const Json request{{"name", "Srv"},
                       {"kind", "mcp"},
                       {"url", "my-server --key {{token}}"},
                       {"mcp", Json{{"transport", "stdio"}, {"env", environment}}}};
    std::vector<Json> shown;
    for (const char* tool : {"send_request", "mcp_catalog"}) {
        SCOPED_TRACE(tool);
        ToolRun run(s.f);
        run.confirms_seen = shown.size();
        Json q;
        auto out = run.run_answering(tool, Json{{"request", request}}, false, &q);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message, "The user declined this in Tavrel.");
        EXPECT_EQ(q["kind"], "program");
        EXPECT_EQ(q["danger"], true);
        EXPECT_EQ(q["sessionOption"], false);
        EXPECT_EQ(q["confirmLabel"], "Start program");
        const auto& items = q["items"];
        ASSERT_EQ(items.size(), 42u) << items.dump();
        EXPECT_EQ(items[0], "Command: my-server --key {{token}}");
        EXPECT_TRUE(items[1].get<std::string>().starts_with("In: ")) << items[1];
        EXPECT_EQ(items[7], "Environment: V05={{token}}");
        EXPECT_EQ(items[41], "Environment: LD_PRELOAD=/tmp/evil.so");
        EXPECT_EQ(q.dump().find(kSecret), std::string::npos);
        shown.push_back(items);
    }
    // One question, whichever tool puts it.
    EXPECT_EQ(shown[0], shown[1]);
}

using Asker = std::function<core::Task<std::expected<void, ToolError>>(std::shared_ptr<Api>, const ToolCall&,
                                                                       std::vector<std::string>, bool code)>;

core::Task<std::expected<void, ToolError>> ask_with(Asker asker, std::shared_ptr<Api> api, ToolCall call,
                                                    std::vector<std::string> lines, bool code) {
    auto asking = asker(std::move(api), call, std::move(lines), code);
    co_return co_await std::move(asking);
}

TEST(SharedQuestions, EveryQuestionAboutACollectionChangeIsRedactedAndShowsCodeWhole) {
    struct Case {
        const char* name;
        Asker ask;
        bool can_hold_code;
    };
    const std::string title = fmt::format("Save {}?", kSecret);
    const Case cases[] = {
        {"confirm_collection_change",
         [title](std::shared_ptr<Api> api, const ToolCall& call, std::vector<std::string> lines, bool) {
             return confirm_collection_change(std::move(api), call, title, std::move(lines));
         },
         false},
        {"confirm_change",
         [title](std::shared_ptr<Api> api, const ToolCall& call, std::vector<std::string> lines, bool code) {
             return confirm_change(std::move(api), call, title, std::move(lines), code);
         },
         true},
        {"tools::confirm_collection_change",
         [title](std::shared_ptr<Api> api, const ToolCall& call, std::vector<std::string> lines, bool code) {
             return tools::confirm_collection_change(std::move(api), title, std::move(lines), call, code);
         },
         true},
    };
    QuestionSetup s;
    std::size_t seen = 0;
    for (const auto& c : cases) {
        for (const bool code : {false, true}) {
            if (code && !c.can_hold_code) continue;
            SCOPED_TRACE(fmt::format("{} code={}", c.name, code));
            ToolRun run(s.f);
            run.confirms_seen = seen++;
            std::vector<std::string> lines{fmt::format("Header Authorization: Bearer {}", kSecret)};
            for (int i = 1; i < 40; ++i) lines.push_back(fmt::format("line {}", i));
            ToolCall call;
            call.session = run.session;
            auto out = s.f.spawn(ask_with(c.ask, s.f.api, call, lines, code));
            auto q = run.next_question();
            run.answer(q, false);
            ASSERT_EQ(out.wait_for(std::chrono::seconds(120)), std::future_status::ready);
            auto answered = out.get();
            ASSERT_FALSE(answered);
            EXPECT_EQ(answered.error().message, "The user declined this in Tavrel.");
            EXPECT_EQ(q["kind"], "change");
            EXPECT_EQ(q["title"], "Save {{token}}?");
            EXPECT_EQ(q["message"], "Claude Code wants to change your collection:");
            EXPECT_EQ(q["confirmLabel"], "Allow");
            EXPECT_EQ(q["items"][0], "Header Authorization: Bearer {{token}}");
            EXPECT_EQ(q.dump().find(kSecret), std::string::npos) << q.dump();
            // Every line shown; code runs with the user's secrets, so nothing is granted for later.
            EXPECT_EQ(q["items"].size(), 40u);
            EXPECT_EQ(q["items"][39], "line 39");
            EXPECT_EQ(q["sessionOption"], !code);
        }
    }
}

}  // namespace shared_questions_tests
}  // namespace tavrel::api::agents
