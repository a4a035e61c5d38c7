// The agent core as the desktop program runs it: each connection's tool calls on a lane of the
// runtime. A server an agent starts serves from the shared context, so it answers while the lane
// of the agent that started it is busy.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>

#include "api/api.hpp"
#include "api/events.hpp"
#include "api/events/event.hpp"
#include "core/runtime/chained_strand.hpp"
#include "core/runtime/runtime.hpp"
#include "mcp/api/agent_core_api.hpp"
#include "mcp/tests/coro.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/secret_key.hpp"

namespace tavrel::mcp {
namespace {

namespace fs = std::filesystem;

// Keeps the id of each question put to the user.
class QuestionSink final : public api::EventSink {
public:
    void emit(api::events::ApiEvent event) override {
        const auto* agent = std::get_if<api::events::AgentEvent>(&event);
        if (!agent) return;
        const auto* confirm = std::get_if<api::results::ConfirmEvent>(&agent->event);
        if (!confirm) return;
        std::lock_guard lock(mu_);
        questions_.push_back(confirm->request.id);
        cv_.notify_all();
    }
    std::optional<std::string> open_url(const std::string&) override { return "no browser"; }
    std::optional<Json> first_question() {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !questions_.empty(); })) return std::nullopt;
        return questions_.front();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Json> questions_;
};

// The body curl got from `url`, or empty; curl gives up after 20 seconds.
std::string fetch(const std::string& url) {
    std::string out;
    FILE* p = ::popen(("curl -s --max-time 20 " + url).c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out;
}

TEST(AgentCoreOnALane, AServerAnAgentStartsAnswersWhileTheAgentsLaneIsBusy) {
    testsupport::TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir.path / "xdg").c_str(), 1);
    auto sink = std::make_shared<QuestionSink>();
    auto api = api::Api::create(dir.path / "data", sink,
                                api::ApiOptions{workspace::file_key_source(dir.path / "data" / "secrets.key")});
    core::Runtime rt{2, 1};
    auto made = testkit::run_task(
        rt, api::rpc(api, "workspace.create", Json{{"path", (dir.path / "ws").string()}, {"name", "Shop"}}));
    ASSERT_TRUE(made) << made.error().message;
    auto settings = api->settings_snapshot();
    settings.agents.enabled = true;
    api->set_settings(std::move(settings));
    const Json def{{"name", "Hello mock"},
                   {"kind", "http"},
                   {"host", "127.0.0.1"},
                   {"port", 0},
                   {"http", {{"routes", Json::array({{{"method", "GET"}, {"path", "/hello"}, {"body", "hi"}}})}}}};
    auto created = testkit::run_task(rt, api::rpc(api, "server.create", Json{{"server", def}}));
    ASSERT_TRUE(created) << created.error().message;

    auto core = api_agent_core(api, rt.io().get_executor());
    ToolCall call;
    call.session = core->register_session("Claude Code");
    call.name = "start_server";
    call.arguments = Json{{"name", "Hello mock"}};
    call.progress = std::make_shared<ProgressReporter>();
    const auto lane = rt.lane();
    auto starting = boost::asio::co_spawn(core::runtime::chained_strand(lane), core->call_tool(std::move(call)),
                                          boost::asio::use_future);
    const auto question = sink->first_question();
    ASSERT_TRUE(question) << "start_server asks the user first";
    auto answered = testkit::run_task(rt, api::rpc(api, "agent.answer", Json{{"id", *question}, {"allow", true}}));
    ASSERT_TRUE(answered) << answered.error().message;
    ASSERT_EQ(starting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto started = starting.get();
    ASSERT_TRUE(started);
    ASSERT_EQ((*started)["isError"], false) << started->dump();
    const auto port = (*started)["structuredContent"]["port"].get<int>();

    // The agent's lane is held until the server has answered.
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    boost::asio::post(lane, [&entered, released] {
        entered.set_value();
        released.wait();
    });
    entered.get_future().wait();
    const auto body = fetch("http://127.0.0.1:" + std::to_string(port) + "/hello");
    release.set_value();
    EXPECT_EQ(body, "hi");
    auto stopped = testkit::run_task(rt, api::rpc(api, "server.stopAll", nullptr));
    EXPECT_TRUE(stopped) << stopped.error().message;
}

}  // namespace
}  // namespace tavrel::mcp
