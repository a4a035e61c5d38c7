// The MCP SDK's stdio client starts `tavrel mcp`, which reaches a desktop-side agent link served
// here by the real agent core over a real `Api`: the tools list, a tool call whose "Allow AI
// agents?" question the test answers through "agent.answer" (allow, then decline), a call the SDK
// cancels while its question is open, a batch, and the listener's address as `ss` shows it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "api/api.hpp"
#include "api/events/event.hpp"
#include "api/events.hpp"
#include "api/session/agent_records.hpp"
#include "api/session/agents.hpp"
#include "cli/tests/run_binary.hpp"
#include "core/json/text_reader.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/strand.hpp"
#include "core/tests/wait_until.hpp"
#include "mcp/api/agent_core_api.hpp"
#include "mcp/listener.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/secret_key.hpp"

extern char** environ;

namespace tavrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAgentsOff =
    "The user did not allow AI agents in Tavrel (Settings \u2192 AI agents turns it on).";

// Keeps the "agent" events the core emits: the questions and their closing.
class AgentEvents final : public api::EventSink {
public:
    void emit(api::events::ApiEvent typed) override {
        // Read back from the text the front end receives.
        Json event = Json::parse(api::events::serialize(typed));
        if (event.value("type", std::string()) != "agent") return;
        std::lock_guard lock(mu_);
        events_.push_back(event["event"]);
        cv_.notify_all();
    }
    std::optional<std::string> open_url(const std::string&) override { return "no browser"; }

    // The event number `skip` (0: the first) of the given type, once it has come (at most 60 s).
    std::optional<Json> wait_for(std::string_view type, std::size_t skip = 0,
                                 std::function<bool(const Json&)> pred = nullptr) {
        std::unique_lock lock(mu_);
        std::optional<Json> found;
        cv_.wait_for(lock, std::chrono::seconds(60), [&] {
            std::size_t n = 0;
            for (const auto& e : events_)
                if (e["type"] == type && (!pred || pred(e)) && n++ == skip) {
                    found = e;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Json> events_;
};

// The SDK driver (mcp/tests/peers/sdk_driver.mjs) on pipes: one JSON command a line in, one JSON
// answer a line out.
class SdkDriver {
public:
    SdkDriver(const fs::path& script, const fs::path& data_dir) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::string node = "node", path = script.string(), bin = TAVREL_BINARY, dir = data_dir.string();
        char* argv[] = {node.data(), path.data(), bin.data(), dir.data(), nullptr};
        EXPECT_EQ(posix_spawnp(&pid_, "node", &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~SdkDriver() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    void send(const Json& command) {
        const std::string bytes = command.dump() + "\n";
        ASSERT_EQ(::write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The next answer; null when the driver ended (or after a generous wait).
    Json next() {
        for (;;) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                const std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                auto j = json::parse_json(l);
                EXPECT_TRUE(j) << l;
                return j ? *j : Json();
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 120'000) <= 0) return Json();
            char chunk[65536];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return Json();
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    Json ask(const Json& command) {
        send(command);
        return next();
    }
    // Ends standard input; the exit status.
    int finish() {
        ::close(in_);
        in_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buf_;
};

struct DesktopSide {
    explicit DesktopSide(const fs::path& data_dir) {
        events = std::make_shared<AgentEvents>();
        api = api::Api::create(data_dir, events, api::ApiOptions{workspace::file_key_source(data_dir / "secrets.key")});
        auto started = mcp::start_agent_listener(mcp::api_agent_core(api), data_dir, rt.io().get_executor());
        EXPECT_TRUE(started) << (started ? "" : started.error());
        if (started) link = std::move(*started);
    }
    ~DesktopSide() {
        if (link) link->stop();
    }
    api::ApiResult call(std::string method, Json params) {
        auto task = api::rpc(api, std::move(method), std::move(params));
        return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), std::move(task),
                                     boost::asio::use_future)
            .get();
    }
    void set_agents_enabled(bool on) {
        auto s = api->settings_snapshot();
        s.agents.enabled = on;
        api->set_settings(std::move(s));
    }
    // The finished activity entry of the call `tool` number `skip`, once it has finished.
    std::optional<api::session::AgentActivity> finished_activity(std::string_view tool, std::size_t skip) {
        std::optional<api::session::AgentActivity> found;
        (void)core::tests::wait_until(
            [&] {
                auto& st = api->agent_state();
                std::lock_guard lock(st.activity_mu);
                std::size_t n = 0;
                for (const auto& a : st.activity)
                    if (a.tool == tool && a.status != api::session::ActivityStatus::running && n++ == skip) {
                        found = a;
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(60));
        return found;
    }

    core::Runtime rt{2, 1};
    std::shared_ptr<AgentEvents> events;
    std::shared_ptr<api::Api> api;
    std::unique_ptr<mcp::AgentListenerHandle> link;
};

Json text_result(std::string_view text) {
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}, {"isError", true}};
}

// The local addresses `ss -ltnpH` lists for `port`, each with whether the line names this process.
std::vector<std::pair<std::string, bool>> listening_on(std::uint16_t port) {
    std::vector<std::pair<std::string, bool>> got;
    const auto o = run_command("ss -ltnpH", true);
    std::istringstream lines(o.out);
    const std::string suffix = ":" + std::to_string(port);
    const std::string ours = "pid=" + std::to_string(::getpid()) + ",";
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string state, recv_q, send_q, local;
        fields >> state >> recv_q >> send_q >> local;
        if (local.ends_with(suffix)) got.emplace_back(local, contains(line, ours));
    }
    return got;
}

TEST(McpSdkAgentCore, TheSdkClientCallsToolsOfTheRealAgentCoreThroughTavrelMcp) {
    const fs::path peers = fs::path(TAVREL_SOURCE_DIR) / "mcp" / "tests" / "peers";
    ASSERT_TRUE(fs::exists(peers / "node_modules" / "@modelcontextprotocol" / "sdk"))
        << "run scripts/bootstrap to install the test peers in " << peers;
    testsupport::TempDir dir;
    const fs::path data = dir.path / "data";
    fs::create_directories(data);
    DesktopSide desk(data);
    ASSERT_TRUE(desk.link);

    // The link listens on the loopback address only, in this process.
    const auto addresses = listening_on(desk.link->file().port);
    ASSERT_FALSE(addresses.empty()) << "ss -ltnp lists no listener on port " << desk.link->file().port;
    for (const auto& [address, ours] : addresses) {
        EXPECT_EQ(address, "127.0.0.1:" + std::to_string(desk.link->file().port));
        EXPECT_TRUE(ours) << address;
    }

    SdkDriver sdk(peers / "sdk_driver.mjs", data);
    const Json listed = sdk.ask(Json{{"op", "list"}});
    ASSERT_TRUE(listed.contains("tools")) << listed.dump();
    EXPECT_EQ(listed["tools"].size(), 51u);
    EXPECT_NE(std::find(listed["tools"].begin(), listed["tools"].end(), "get_workspace"), listed["tools"].end());

    // Agents are off: the first call asks "Allow AI agents?"; allowed, agents are on and the tool
    // answers (no workspace is open on this core).
    sdk.send(Json{{"op", "call"}, {"tag", "allowed"}, {"name", "get_workspace"}});
    auto asked = desk.events->wait_for("confirm", 0);
    ASSERT_TRUE(asked);
    EXPECT_EQ((*asked)["request"]["title"], "Allow AI agents?");
    EXPECT_TRUE(contains((*asked)["request"]["message"].get<std::string>(), "SDK Driver wants to control Tavrel"));
    auto answered = desk.call("agent.answer", Json{{"id", (*asked)["request"]["id"]}, {"allow", true}});
    ASSERT_TRUE(answered) << answered.error().message;
    const Json allowed = sdk.next();
    EXPECT_EQ(allowed["tag"], "allowed");
    EXPECT_EQ(allowed["result"]["isError"], false) << allowed.dump();
    EXPECT_EQ(allowed["result"]["structuredContent"]["open"], false) << allowed.dump();
    EXPECT_TRUE(desk.api->settings_snapshot().agents.enabled);

    // Agents off again: the SDK cancels a call while its question is open. The question closes
    // unanswered, the call's activity says so, and agents stay off.
    desk.set_agents_enabled(false);
    sdk.send(Json{{"op", "call"}, {"tag", "cancelled"}, {"name", "get_workspace"}});
    asked = desk.events->wait_for("confirm", 1);
    ASSERT_TRUE(asked);
    const Json question_id = (*asked)["request"]["id"];
    sdk.send(Json{{"op", "abort"}, {"tag", "cancelled"}});
    const Json aborted = sdk.next();
    EXPECT_EQ(aborted["tag"], "cancelled");
    EXPECT_TRUE(aborted.contains("error")) << aborted.dump();
    EXPECT_TRUE(desk.events->wait_for("confirmClosed", 0, [&](const Json& e) { return e["id"] == question_id; }));
    const auto cut = desk.finished_activity("get_workspace", 1);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->status, api::session::ActivityStatus::failed);
    EXPECT_EQ(cut->detail, "Cancelled.");
    EXPECT_FALSE(desk.call("agent.answer", Json{{"id", question_id}, {"allow", true}}))
        << "the cancelled call's question is no longer open";
    EXPECT_FALSE(desk.api->settings_snapshot().agents.enabled);

    // Declined: the call is refused with the text that says how to turn agents on.
    sdk.send(Json{{"op", "call"}, {"tag", "declined"}, {"name", "get_workspace"}});
    asked = desk.events->wait_for("confirm", 2);
    ASSERT_TRUE(asked);
    answered = desk.call("agent.answer", Json{{"id", (*asked)["request"]["id"]}, {"allow", false}});
    ASSERT_TRUE(answered) << answered.error().message;
    const Json declined = sdk.next();
    EXPECT_EQ(declined["tag"], "declined");
    EXPECT_EQ(declined["result"], text_result(kAgentsOff)) << declined.dump();
    EXPECT_FALSE(desk.api->settings_snapshot().agents.enabled);

    // A batch on a raw stdio transport of the SDK: each request answered on its own line, the tool
    // call by the desktop side.
    desk.set_agents_enabled(true);
    const Json batch = Json::array({
        Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}},
        Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
        Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}},
        Json{{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"}, {"params", Json{{"name", "get_workspace"}}}},
    });
    const Json batched = sdk.ask(Json{{"op", "batch"}, {"messages", batch}});
    ASSERT_TRUE(batched.contains("answers")) << batched.dump();
    std::map<int, Json> by_id;
    for (const auto& a : batched["answers"]) by_id[a["id"].get<int>()] = a;
    ASSERT_EQ(by_id.size(), 3u) << batched.dump();
    EXPECT_EQ(by_id[1]["result"], Json::object());
    EXPECT_EQ(by_id[2]["result"]["tools"].size(), 51u);
    EXPECT_EQ(by_id[3]["result"]["isError"], false) << by_id[3].dump();
    EXPECT_EQ(by_id[3]["result"]["structuredContent"]["open"], false) << by_id[3].dump();

    EXPECT_EQ(sdk.ask(Json{{"op", "ping"}}), Json({{"pong", true}}));
    EXPECT_EQ(sdk.finish(), 0);
}

// Through `tavrel mcp` the SDK client edits the collection: each change waits for the user's
// answer in the window, and the answers the agent gets are those of the real core.
TEST(McpSdkAgentCore, TheSdkClientSavesListsAndDeletesRequestsAfterTheUserAgrees) {
    const fs::path peers = fs::path(TAVREL_SOURCE_DIR) / "mcp" / "tests" / "peers";
    ASSERT_TRUE(fs::exists(peers / "node_modules" / "@modelcontextprotocol" / "sdk"))
        << "run scripts/bootstrap to install the test peers in " << peers;
    testsupport::TempDir dir;
    const fs::path data = dir.path / "data";
    fs::create_directories(data);
    ::setenv("XDG_DATA_HOME", (dir.path / "xdg").c_str(), 1);
    DesktopSide desk(data);
    ASSERT_TRUE(desk.link);
    desk.set_agents_enabled(true);
    ASSERT_TRUE(desk.call("workspace.create", Json{{"path", (dir.path / "ws").string()}, {"name", "Shop"}}));
    SdkDriver sdk(peers / "sdk_driver.mjs", data);

    const Json request{{"folder", "Users"}, {"name", "Get user"}, {"url", "{{baseUrl}}/users/1"}};
    sdk.send(Json{{"op", "call"},
                  {"tag", "save"},
                  {"name", "save_requests"},
                  {"arguments", Json{{"requests", Json::array({request})}}}});
    auto asked = desk.events->wait_for("confirm", 0);
    ASSERT_TRUE(asked);
    EXPECT_EQ((*asked)["request"]["title"], "Save 1 request?");
    EXPECT_EQ((*asked)["request"]["items"], Json::array({"GET Users/Get user"}));
    EXPECT_FALSE(fs::exists(dir.path / "ws" / "requests" / "Users")) << "written before the answer";
    ASSERT_TRUE(desk.call("agent.answer", Json{{"id", (*asked)["request"]["id"]}, {"allow", true}}));
    const Json saved = sdk.next();
    ASSERT_EQ(saved["tag"], "save") << saved.dump();
    EXPECT_EQ(saved["result"]["isError"], false) << saved.dump();
    const Json path = saved["result"]["structuredContent"]["saved"][0]["path"];
    EXPECT_EQ(saved["result"]["structuredContent"]["saved"][0]["created"], true) << saved.dump();

    sdk.send(Json{{"op", "call"}, {"tag", "list"}, {"name", "list_requests"}});
    const Json listed = sdk.next();
    ASSERT_EQ(listed["tag"], "list") << listed.dump();
    const auto& items = listed["result"]["structuredContent"]["items"];
    ASSERT_EQ(items.size(), 2u) << listed.dump();
    EXPECT_EQ(items[1]["path"], path);
    EXPECT_EQ(items[1]["url"], "{{baseUrl}}/users/1");

    sdk.send(Json{{"op", "call"},
                  {"tag", "delete"},
                  {"name", "delete_items"},
                  {"arguments", Json{{"paths", Json::array({items[0]["path"]})}}}});
    asked = desk.events->wait_for("confirm", 1);
    ASSERT_TRUE(asked);
    EXPECT_EQ((*asked)["request"]["kind"], "delete");
    ASSERT_TRUE(desk.call("agent.answer", Json{{"id", (*asked)["request"]["id"]}, {"allow", true}}));
    const Json deleted = sdk.next();
    ASSERT_EQ(deleted["tag"], "delete") << deleted.dump();
    EXPECT_EQ(deleted["result"]["isError"], false) << deleted.dump();
    EXPECT_EQ(deleted["result"]["structuredContent"]["failed"], Json::array()) << deleted.dump();
    EXPECT_FALSE(fs::exists(dir.path / "ws" / "requests" / items[0]["path"].get<std::string>()));
    EXPECT_EQ(sdk.finish(), 0);
}

}  // namespace
}  // namespace tavrel::testing
