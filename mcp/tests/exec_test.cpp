#include "mcp/exec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/text_reader.hpp"

namespace tavrel::mcp {
namespace {

using core::runtime::CancelToken;

constexpr int kPermits = static_cast<int>(tool_call_permits);

// An executor over a core whose one tool, "hold", notes its call's "n" when it starts and runs
// until the test lets that call go. Everything runs on the test's thread, one handler at a time,
// as the test steps the context.
struct ExecFixture : ::testing::Test {
    boost::asio::io_context io;
    std::vector<int> started;
    std::map<int, CancelToken> let_go;
    core::runtime::Channel<std::string> answers = core::runtime::make_channel<std::string>();
    std::unique_ptr<McpExec> exec;

    void SetUp() override {
        AgentCore core = fallback_agent_core();
        core.call_tool = [this](ToolCall call) -> core::Task<std::optional<Json>> {
            const int n = call.arguments.value("n", 0);
            started.push_back(n);
            co_await let_go[n].wait();
            co_return tool_text_result("done", false);
        };
        exec = std::make_unique<McpExec>(std::make_shared<const AgentCore>(std::move(core)), AgentSessionRef{},
                                         answers.sender, io.get_executor());
    }

    void call(int n) {
        exec->dispatch(
            Json{{"id", n}, {"method", "tools/call"}, {"params", {{"name", "hold"}, {"arguments", {{"n", n}}}}}});
    }
    void cancel(int n) { exec->dispatch(Json{{"method", "notifications/cancelled"}, {"params", {{"requestId", n}}}}); }
    // Runs what is ready (a context that ran out of work stops until it is restarted).
    void poll() {
        io.restart();
        io.poll();
    }
    bool run_one() {
        io.restart();
        return io.run_one() > 0;
    }
    // The ids answered so far.
    std::vector<int> answered() {
        std::vector<int> ids;
        std::optional<std::string> line;
        while (answers.receiver.try_receive(line) == core::runtime::Receiver<std::string>::Poll::value) {
            auto j = json::parse_json(*line);
            ids.push_back(j && j->contains("id") ? (*j)["id"].get<int>() : -1);
        }
        return ids;
    }
};

// The agent cancels a call before its task has asked for a permit: its tool never starts and it
// gets no answer.
TEST_F(ExecFixture, ACallCancelledBeforeItStartsNeverRunsItsTool) {
    call(1);
    cancel(1);
    poll();
    EXPECT_EQ(started, std::vector<int>{}) << "the cancelled call's tool ran";
    call(2);
    poll();
    EXPECT_EQ(started, std::vector<int>{2}) << "the permit it did not take serves the next call";
    let_go[2].cancel();
    poll();
    EXPECT_EQ(answered(), std::vector<int>{2});
}

// A call waiting for a permit is cancelled just as a running call hands its permit to it: it
// does not run, and the permit goes on to the call after it.
TEST_F(ExecFixture, ACallCancelledAsItsPermitArrivesPassesItOn) {
    for (int n = 1; n <= kPermits + 2; ++n) call(n);
    poll();
    ASSERT_EQ(started.size(), tool_call_permits) << "the last two wait for a permit";
    let_go[1].cancel();
    std::vector<int> ids;
    // Up to the turn that answers the first call and hands its permit to the next waiting one.
    while (ids.empty() && run_one()) ids = answered();
    ASSERT_EQ(ids, std::vector<int>{1});
    const int served = kPermits + 1;
    cancel(served);
    poll();
    EXPECT_EQ(std::count(started.begin(), started.end(), served), 0) << "the cancelled call's tool ran";
    EXPECT_EQ(started.back(), served + 1) << "the call after it has the permit";
    for (int n = 2; n <= served + 1; ++n) let_go[n].cancel();
    poll();
    auto rest = answered();
    std::sort(rest.begin(), rest.end());
    std::vector<int> expected;
    for (int n = 2; n <= served + 1; ++n)
        if (n != served) expected.push_back(n);
    EXPECT_EQ(rest, expected) << "every call answered but the cancelled one";
}

}  // namespace
}  // namespace tavrel::mcp
