#include "mcp/listener.hpp"

#include <gtest/gtest.h>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/json/text_reader.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/runtime.hpp"
#include "mcp/hello.hpp"
#include "mcp/proof.hpp"
#include "mcp/tests/line_client.hpp"
#include "mcp/tests/test_core_impl.hpp"
#include "mcp/tests/unparsable_lines.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::mcp {
namespace {

using testkit::LineClient;

Json parse(const std::string& s) {
    auto j = json::parse_json(s);
    EXPECT_TRUE(j) << s;
    return j ? *j : Json();
}

// The log lines written while it lives, at every level. Made before the runtime whose tasks log
// and dropped after it, so that no task writes through a logger being replaced.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
        auto logger = std::make_shared<spdlog::logger>("capture", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(std::move(logger));
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Waits until a line equal to `line` has been written.
    bool wait_for(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(sink_->mutex);
        return sink_->written.wait_for(lock, limit, [&] { return count_locked(line) > 0; });
    }
    // The lines so far that start with `prefix`.
    std::vector<std::string> starting_with(const std::string& prefix) {
        std::lock_guard lock(sink_->mutex);
        std::vector<std::string> got;
        for (const auto& l : sink_->lines)
            if (l.starts_with(prefix)) got.push_back(l);
        return got;
    }

private:
    struct Sink final : spdlog::sinks::sink {
        void log(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(mutex);
            lines.emplace_back(msg.payload.data(), msg.payload.size());
            written.notify_all();
        }
        void flush() override {}
        void set_pattern(const std::string&) override {}
        void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
        std::mutex mutex;
        std::condition_variable written;
        std::vector<std::string> lines;
    };
    std::size_t count_locked(const std::string& line) const {
        return static_cast<std::size_t>(std::count(sink_->lines.begin(), sink_->lines.end(), line));
    }
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

const std::string ended_no_hello = "agent_link: agent connection ended: no hello";
const std::string ended_before_hello = "agent_link: agent connection ended: closed before hello";

class AgentListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As the desktop program does: each connection on the next lane of the runtime.
        ListenerOptions options;
        options.lanes = [this] {
            auto lane = rt.lane();
            {
                std::lock_guard lock(lanes_mutex);
                handed.push_back(lane);
            }
            lanes_taken.notify_all();
            return lane;
        };
        auto started =
            start_agent_listener(testkit::make_test_core(state), dir.path, rt.io().get_executor(), std::move(options));
        ASSERT_TRUE(started) << started.error();
        handle = std::move(*started);
    }
    std::uint16_t port() const { return handle->file().port; }
    const std::string& token() const { return handle->file().token; }

    // A connection that passed its hello.
    std::unique_ptr<LineClient> open(const std::string& client = "Claude Code") {
        auto c = std::make_unique<LineClient>(port());
        EXPECT_TRUE(c->connected());
        const auto nonce = random_uuid_simple();
        c->send_line(hello_line({client, nonce, agent_proof(token(), bridge_role, nonce)}));
        auto answer = c->read_line();
        EXPECT_TRUE(answer && answer_proves_token(*answer, token(), nonce)) << answer.value_or("(closed)");
        return c;
    }
    // Sends `line`, then a ping, and gives every line that came before the ping's answer.
    std::vector<std::string> exchange(LineClient& c, const std::string& line) {
        c.send_line(line);
        c.send_line(R"({"jsonrpc":"2.0","id":"sentinel","method":"ping"})");
        std::vector<std::string> got;
        for (;;) {
            auto l = c.read_line();
            if (!l) {
                got.push_back("(closed)");
                return got;
            }
            if (*l == R"({"jsonrpc":"2.0","id":"sentinel","result":{}})") return got;
            got.push_back(*l);
        }
    }

    // The thread that runs the `n`th lane the listener took. The listener takes a connection's
    // lane after it has answered the hello, so the lane may come a moment after `open` returns.
    std::string lane_thread(std::size_t n) {
        boost::asio::any_io_executor lane;
        {
            std::unique_lock lock(lanes_mutex);
            if (!lanes_taken.wait_for(lock, std::chrono::seconds(10), [&] { return n < handed.size(); }))
                return "(no lane)";
            lane = handed[n];
        }
        std::promise<std::string> id;
        boost::asio::post(lane, [&id] {
            std::ostringstream text;
            text << std::this_thread::get_id();
            id.set_value(text.str());
        });
        return id.get_future().get();
    }
    // The thread a tool call of `c` ran on.
    std::string call_thread(LineClient& c, int id) {
        c.send_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                    R"(,"method":"tools/call","params":{"name":"thread"}})");
        const Json answer = parse(c.read_line().value_or(""));
        EXPECT_EQ(answer["id"], id);
        return answer["result"]["content"][0].value("text", "");
    }

    LogCapture log;
    testsupport::TempDir dir;
    // The lanes the listener took; before the runtime, whose threads end first.
    std::mutex lanes_mutex;
    std::condition_variable lanes_taken;
    std::vector<boost::asio::any_io_executor> handed;
    core::Runtime rt{2, 1};
    std::shared_ptr<testkit::TestCoreState> state = std::make_shared<testkit::TestCoreState>();
    std::unique_ptr<AgentListenerHandle> handle;
};

TEST_F(AgentListenerTest, PublishesTheLinkFileAndRemovesItAtStop) {
    auto on_disk = read_agent_file(dir.path);
    ASSERT_TRUE(on_disk) << on_disk.error();
    EXPECT_EQ(*on_disk, handle->file());
    EXPECT_EQ(on_disk->pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(log.starting_with("agent_link: listening"),
              std::vector<std::string>{"agent_link: listening for AI agents on 127.0.0.1:" + std::to_string(port())});
    auto c = open();
    handle->stop();
    EXPECT_FALSE(std::filesystem::exists(dir.path / "agent.json"));
    // An established connection ends without a notification.
    EXPECT_EQ(c->read_line(), std::nullopt);
    LineClient late(port());
    EXPECT_TRUE(!late.connected() || !late.read_line());
}

TEST_F(AgentListenerTest, RefusesHellosThatDoNotProveTheTokenQuietly) {
    const auto nonce = random_uuid_simple();
    const auto good = hello_line({"c", nonce, agent_proof(token(), bridge_role, nonce)});
    struct Case {
        const char* name;
        std::string line;
        bool accepted;
    };
    const Case cases[] = {
        {"right proof", good, true},
        {"the same nonce again", good, true},
        {"no client", R"({"nonce":")" + nonce + R"(","proof":")" + agent_proof(token(), bridge_role, nonce) + "\"}",
         true},
        {"app role", hello_line({"c", nonce + "x", agent_proof(token(), app_role, nonce + "x")}), false},
        {"too long", std::string(65537, 'x'), false},
        {"not utf-8", "\xff", false},
        {"not json", "hello", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineClient client(port());
        ASSERT_TRUE(client.connected());
        client.send_line(c.line);
        auto answer = client.read_line();
        ASSERT_TRUE(answer);
        if (c.accepted) {
            EXPECT_EQ(parse(*answer)["ok"], true);
        } else {
            EXPECT_EQ(*answer, R"({"error":"Not allowed"})");
            EXPECT_EQ(client.read_line(), std::nullopt) << "the refused connection is closed";
        }
    }
    // Each session is registered just after its answer is written: wait for the third.
    EXPECT_TRUE(state->wait_until([&] {
        std::lock_guard lock(state->mutex);
        return state->clients.size() >= 3;
    }));
    {
        std::lock_guard lock(state->mutex);
        auto clients = state->clients;
        std::sort(clients.begin(), clients.end());
        EXPECT_EQ(clients, (std::vector<std::string>{"", "c", "c"})) << "only the accepted hellos made sessions";
    }
    // A connection that ends before its hello is logged; the refused ones before it were not.
    {
        LineClient early(port());
        early.close_write();
        EXPECT_TRUE(early.ends_within(std::chrono::seconds(10)));
    }
    EXPECT_TRUE(log.wait_for(ended_before_hello));
    EXPECT_EQ(log.starting_with("agent_link: agent connection"), std::vector<std::string>{ended_before_hello});
}

// Sixteen connections may be in their hello at once. A seventeenth takes the place of the oldest,
// which is closed at once without an answer or a log line, so silent connections never keep a
// bridge that proves itself from getting in; the other fifteen are served as before.
TEST_F(AgentListenerTest, ANewConnectionDropsTheOldestSilentOne) {
    std::vector<std::unique_ptr<LineClient>> silent;
    for (std::size_t i = 0; i < HELLO_PERMITS; ++i) {
        silent.push_back(std::make_unique<LineClient>(port()));
        ASSERT_TRUE(silent.back()->connected());
    }
    // Sixteen are taken: none of them is dropped yet.
    for (auto& s : silent) EXPECT_FALSE(s->ends_within(std::chrono::milliseconds(0)));

    // The seventeenth is a bridge: it gets in at once, and the first silent one is gone.
    auto bridge = open("bridge");
    EXPECT_EQ(exchange(*bridge, R"({"id":1,"method":"ping"})"),
              std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"result":{}})"});
    EXPECT_TRUE(silent.front()->ends_within(std::chrono::seconds(10))) << "closed with nothing written";

    // The second is kept all along: its hello still gets through.
    LineClient& kept = *silent[1];
    const auto nonce = random_uuid_simple();
    kept.send_line(hello_line({"kept", nonce, agent_proof(token(), bridge_role, nonce)}));
    auto answer = kept.read_line();
    EXPECT_TRUE(answer && answer_proves_token(*answer, token(), nonce)) << answer.value_or("(closed)");
    EXPECT_EQ(exchange(kept, R"({"id":2,"method":"ping"})"),
              std::vector<std::string>{R"({"jsonrpc":"2.0","id":2,"result":{}})"});

    // Silent connections opened again and again still leave a bridge room: each new one drops
    // only the oldest silent one, never a connection that has proved itself.
    for (int round = 0; round < 2 * static_cast<int>(HELLO_PERMITS); ++round) {
        silent.push_back(std::make_unique<LineClient>(port()));
        ASSERT_TRUE(silent.back()->connected());
    }
    auto late = open("late");
    EXPECT_EQ(exchange(*late, R"({"id":3,"method":"ping"})"),
              std::vector<std::string>{R"({"jsonrpc":"2.0","id":3,"result":{}})"});
    EXPECT_EQ(exchange(*bridge, R"({"id":4,"method":"ping"})"),
              std::vector<std::string>{R"({"jsonrpc":"2.0","id":4,"result":{}})"});
    EXPECT_EQ(log.starting_with("agent_link: agent connection"), std::vector<std::string>{});
}

// Connections in their hello never wait for a lane: with the only lane held by other work, a
// flood of connections that each sent half a hello is still sorted out (the oldest closed
// unanswered) and a bridge gets its answer; its session then runs on the lane once it is free.
TEST_F(AgentListenerTest, HellosNeverWaitForALane) {
    boost::asio::io_context lane_io;
    auto work = boost::asio::make_work_guard(lane_io);
    std::thread lane_thread([&] { lane_io.run(); });
    std::promise<void> entered, freed;
    boost::asio::post(lane_io, [&entered, held = freed.get_future()]() mutable {
        entered.set_value();
        held.wait();
    });
    entered.get_future().wait();
    testsupport::TempDir own;
    ListenerOptions options;
    options.lanes = [&lane_io] { return boost::asio::any_io_executor(lane_io.get_executor()); };
    auto listener =
        start_agent_listener(testkit::make_test_core(state), own.path, rt.io().get_executor(), std::move(options));
    ASSERT_TRUE(listener) << listener.error();
    const auto& file = (*listener)->file();

    const auto nonce = random_uuid_simple();
    const std::string hello = hello_line({"bridge", nonce, agent_proof(file.token, bridge_role, nonce)});
    std::vector<std::unique_ptr<LineClient>> flood;
    for (std::size_t i = 0; i < 3 * HELLO_PERMITS; ++i) {
        flood.push_back(std::make_unique<LineClient>(file.port));
        ASSERT_TRUE(flood.back()->connected());
        ASSERT_TRUE(flood.back()->send(hello.substr(0, hello.size() / 2)));
    }
    EXPECT_TRUE(flood.front()->ends_within(std::chrono::seconds(20))) << "closed with nothing written";
    LineClient bridge(file.port);
    ASSERT_TRUE(bridge.connected());
    bridge.send_line(hello);
    auto answer = bridge.read_line_within(std::chrono::seconds(20));
    EXPECT_TRUE(answer && answer_proves_token(*answer, file.token, nonce)) << answer.value_or("(none)");

    bridge.send_line(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    freed.set_value();
    EXPECT_EQ(bridge.read_line_within(std::chrono::seconds(20)), R"({"jsonrpc":"2.0","id":1,"result":{}})");
    EXPECT_FALSE(flood.back()->ends_within(std::chrono::milliseconds(0))) << "the newest still waits";
    (*listener)->stop();
    EXPECT_EQ(bridge.read_line_within(std::chrono::seconds(20)), std::nullopt);
    work.reset();
    lane_io.stop();
    lane_thread.join();
}

// The hello's wait runs on the listener's clock: a manual one stands in for the ten seconds.
TEST_F(AgentListenerTest, ClosesASilentConnectionAtTheHelloTimeoutWithoutAnAnswer) {
    EXPECT_EQ(HELLO_TIMEOUT, std::chrono::seconds(10));
    auto clock = std::make_shared<core::runtime::ManualClock>();
    testsupport::TempDir own;
    auto listener =
        start_agent_listener(testkit::make_test_core(state), own.path, rt.io().get_executor(), {.clock = clock});
    ASSERT_TRUE(listener) << listener.error();
    const auto& file = (*listener)->file();
    const auto just_before = HELLO_TIMEOUT - std::chrono::milliseconds(1);

    // A hello that comes just before the time-out is answered.
    LineClient late(file.port);
    ASSERT_TRUE(late.connected());
    ASSERT_TRUE(clock->wait_for_waiting(1));
    clock->advance(just_before);
    const auto nonce = random_uuid_simple();
    late.send_line(hello_line({"late", nonce, agent_proof(file.token, bridge_role, nonce)}));
    auto answer = late.read_line();
    EXPECT_TRUE(answer && answer_proves_token(*answer, file.token, nonce)) << answer.value_or("(closed)");

    // One that says nothing is still open just before the time-out and closed at it, unanswered.
    LineClient silent(file.port);
    ASSERT_TRUE(silent.connected());
    ASSERT_TRUE(clock->wait_for_waiting(1));
    clock->advance(just_before);
    EXPECT_FALSE(silent.ends_within(std::chrono::milliseconds(0)));
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(silent.ends_within(std::chrono::seconds(10))) << "closed with nothing written";
    EXPECT_TRUE(log.wait_for(ended_no_hello));
    EXPECT_EQ(log.starting_with("agent_link: agent connection"), std::vector<std::string>{ended_no_hello});
}

TEST_F(AgentListenerTest, AnswersEveryMessageAsTheMethodTableSays) {
    std::string deep127 = R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"x":)";
    std::string deep128 = deep127;
    for (int i = 0; i < 125; ++i) deep127 += "[";
    for (int i = 0; i < 125; ++i) deep127 += "]";
    for (int i = 0; i < 126; ++i) deep128 += "[";
    for (int i = 0; i < 126; ++i) deep128 += "]";
    deep127 += "}}";
    deep128 += "}}";
    struct Case {
        const char* name;
        std::string line;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {R"({"jsonrpc":"2.0","id":1,"result":{}})"}},
        {"string id", R"({"jsonrpc":"2.0","id":"a","method":"ping"})", {R"({"jsonrpc":"2.0","id":"a","result":{}})"}},
        {"null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", {}},
        {"blank", "   ", {}},
        {"open brace", "{", {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Not JSON"}})"}},
        {"too long",
         std::string(67'108'865, ' ') + "x",  // NOLINT(bugprone-string-constructor): past the 64 MiB limit
         {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Message too long"}})"}},
        {"not utf-8",
         "\"\xc3\"",
         {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Message is not UTF-8"}})"}},
        {"surrogate pair",
         R"({"id":"\ud83d\ude00","method":"ping"})",
         {"{\"jsonrpc\":\"2.0\",\"id\":\"\xf0\x9f\x98\x80\",\"result\":{}}"}},
        {"resources",
         R"({"id":2,"method":"resources/list"})",
         {R"({"jsonrpc":"2.0","id":2,"result":{"resources":[]}})"}},
        {"templates",
         R"({"id":3,"method":"resources/templates/list"})",
         {R"({"jsonrpc":"2.0","id":3,"result":{"resourceTemplates":[]}})"}},
        {"set level",
         R"({"id":4,"method":"logging/setLevel","params":{"level":"debug"}})",
         {R"({"jsonrpc":"2.0","id":4,"result":{}})"}},
        {"prompt",
         R"({"id":5,"method":"prompts/get","params":{"name":"map_apis"}})",
         {R"({"jsonrpc":"2.0","id":5,"result":{"description":"Map","messages":[]}})"}},
        {"unknown prompt",
         R"({"id":6,"method":"prompts/get","params":{"name":"nope"}})",
         {R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Unknown prompt 'nope'"}})"}},
        {"prompt without params",
         R"({"id":6,"method":"prompts/get"})",
         {R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Unknown prompt ''"}})"}},
        {"initialize",
         R"({"id":8,"method":"initialize"})",
         {R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"Unknown method 'initialize'"}})"}},
        {"initialized", R"({"method":"notifications/initialized"})", {}},
        {"cancelled with an id",
         R"({"id":9,"method":"notifications/cancelled"})",
         {R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Unknown method 'notifications/cancelled'"}})"}},
        {"a response",
         R"({"id":10,"result":{}})",
         {R"({"jsonrpc":"2.0","id":10,"error":{"code":-32601,"message":"Unknown method ''"}})"}},
        {"batch",
         R"([{"id":11,"method":"ping"},{"id":12,"method":"ping"}])",
         {R"({"jsonrpc":"2.0","id":11,"result":{}})", R"({"jsonrpc":"2.0","id":12,"result":{}})"}},
        {"empty batch", "[]", {}},
        {"a number", "5", {}},
        {"tool call without id", R"({"method":"tools/call","params":{"name":"echo"}})", {}},
        {"127 levels", deep127, {R"({"jsonrpc":"2.0","id":7,"result":{}})"}},
        {"128 levels", deep128, {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Not JSON"}})"}},
    };
    auto c = open();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(exchange(*c, k.line), k.want);
    }
    for (const auto& u : ::tavrel::mcp::test_lines::unparsable_lines()) {
        SCOPED_TRACE(u.name);
        EXPECT_EQ(exchange(*c, u.line), std::vector<std::string>{u.answer});
    }
    auto listed = exchange(*c, R"({"id":13,"method":"tools/list"})");
    ASSERT_EQ(listed.size(), 1u);
    const Json tools = parse(listed[0])["result"];
    EXPECT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools["tools"].size(), 4u);
}

TEST_F(AgentListenerTest, RunsToolCallsWithProgressAndCancellation) {
    auto c = open();
    auto echoed =
        exchange(*c, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"a":1}}})");
    // A tool call answers from its own task: the sentinel may come first.
    if (echoed.empty()) echoed.push_back(c->read_line().value_or(""));
    ASSERT_EQ(echoed.size(), 1u);
    const Json echo = parse(echoed[0]);
    EXPECT_EQ(echo["id"], 1);
    EXPECT_EQ(echo["result"]["isError"], false);
    EXPECT_EQ(echo["result"]["structuredContent"], Json({{"a", 1}}));

    c->send_line(R"({"id":"p","method":"tools/call","params":{"name":"progress","_meta":{"progressToken":"tok"}}})");
    const Json first = parse(c->read_line().value_or(""));
    EXPECT_EQ(first["method"], "notifications/progress");
    EXPECT_EQ(first["params"],
              Json({{"progressToken", "tok"}, {"progress", 1.0}, {"message", "step"}, {"total", 10.0}}));
    for (;;) {
        const Json next = parse(c->read_line().value_or(""));
        if (next.contains("id")) {
            EXPECT_EQ(next["id"], "p");
            EXPECT_EQ(next["result"]["content"][0]["text"], "done");
            break;
        }
        EXPECT_EQ(next["method"], "notifications/progress");
    }

    // A call cancelled by its id ends without an answer; "5" is not the id 5.
    c->send_line(R"({"id":5,"method":"tools/call","params":{"name":"wait"}})");
    c->send_line(R"({"method":"notifications/cancelled","params":{"requestId":"5"}})");
    EXPECT_EQ(exchange(*c, R"({"method":"notifications/cancelled","params":{"requestId":5}})"),
              std::vector<std::string>{});
    EXPECT_TRUE(state->wait_until([&] { return state->waits_cancelled == 1; }));
    EXPECT_EQ(exchange(*c, ""), std::vector<std::string>{}) << "no late answer for the cancelled call";
}

TEST_F(AgentListenerTest, RunsAtMostEightCallsOfAConnectionAtOnce) {
    auto c = open();
    for (int i = 0; i < 9; ++i)
        c->send_line(R"({"id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"gate"}})");
    ASSERT_TRUE(state->wait_until([&] { return state->gate_running == 8; }));
    EXPECT_EQ(exchange(*c, ""), std::vector<std::string>{});
    EXPECT_EQ(state->gate_running, 8) << "the ninth waits for a permit";
    state->gate.cancel();
    std::set<Json> ids;
    for (int i = 0; i < 9; ++i) ids.insert(parse(c->read_line().value_or(""))["id"]);
    EXPECT_EQ(ids.size(), 9u);
}

// Two calls running under one id: the first to finish answers, the other ends without an answer.
TEST_F(AgentListenerTest, TwoCallsUnderOneIdAnswerOnce) {
    auto c = open();
    for (int i = 0; i < 2; ++i) c->send_line(R"({"id":"d","method":"tools/call","params":{"name":"gate"}})");
    ASSERT_TRUE(state->wait_until([&] { return state->gate_running == 2; }));
    state->gate.cancel();
    ASSERT_TRUE(state->wait_until([&] { return state->gate_running == 0; }));
    const Json first = parse(c->read_line().value_or(""));
    EXPECT_EQ(first["id"], "d");
    EXPECT_EQ(exchange(*c, ""), std::vector<std::string>{}) << "one answer for the id";
}

TEST_F(AgentListenerTest, SessionsAreIndependentAndEndWithTheirConnection) {
    auto a = open("A");
    auto b = open("B");
    EXPECT_EQ(exchange(*a, R"({"id":"a","method":"ping"})"),
              std::vector<std::string>{R"({"jsonrpc":"2.0","id":"a","result":{}})"});
    EXPECT_EQ(exchange(*b, R"({"id":"b","method":"ping"})"),
              std::vector<std::string>{R"({"jsonrpc":"2.0","id":"b","result":{}})"});
    {
        std::lock_guard lock(state->mutex);
        // The two hellos are served side by side: either may register first.
        auto clients = state->clients;
        std::sort(clients.begin(), clients.end());
        EXPECT_EQ(clients, (std::vector<std::string>{"A", "B"}));
    }
    // The user disconnects B: B hears it, then its connection closes.
    AgentSessionRef b_session;
    {
        std::lock_guard lock(state->mutex);
        for (auto& s : state->sessions)
            if (*std::static_pointer_cast<std::string>(s.session) == "B") b_session = s;
    }
    b_session.cancel.cancel();
    EXPECT_EQ(
        b->read_line(),
        R"({"jsonrpc":"2.0","method":"notifications/tavrel/disconnected","params":{"reason":"The user disconnected this agent in Tavrel."}})");
    EXPECT_EQ(b->read_line(), std::nullopt);
    // A closes its side: its session goes.
    a->close_write();
    EXPECT_EQ(a->read_line(), std::nullopt);
    EXPECT_TRUE(state->wait_until([&] {
        std::lock_guard lock(state->mutex);
        return state->sessions.empty();
    }));
}

// Each connection runs on the lane it was accepted on: every tool call of it runs on that lane's
// one thread, and the next connection takes the next lane.
TEST_F(AgentListenerTest, AConnectionsToolCallsRunOnItsLane) {
    auto a = open("A");
    auto b = open("B");
    // Each connection has a lane of its own, one of the two the listener took.
    const auto first = lane_thread(0), second = lane_thread(1);
    EXPECT_NE(first, second);
    const auto a_lane = call_thread(*a, 0), b_lane = call_thread(*b, 0);
    EXPECT_NE(a_lane, b_lane);
    EXPECT_TRUE((a_lane == first && b_lane == second) || (a_lane == second && b_lane == first))
        << a_lane << " " << b_lane << " " << first << " " << second;
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(call_thread(*a, i), a_lane);
        EXPECT_EQ(call_thread(*b, i), b_lane);
    }
}

}  // namespace
}  // namespace tavrel::mcp
