// `tavrel mcp` as an agent application runs it: a child process on pipes, speaking JSON-RPC one
// message per line, against a real agent listener started here on 127.0.0.1 (or none).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "core/json/text_reader.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/runtime.hpp"
#include "core/version.hpp"
#include "mcp/bridge.hpp"
#include "mcp/hello.hpp"
#include "mcp/link_file.hpp"
#include "mcp/listener.hpp"
#include "mcp/proof.hpp"
#include "mcp/tests/line_client.hpp"
#include "mcp/tests/test_core_impl.hpp"
#include "mcp/tests/unparsable_lines.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/wait.hpp"

extern char** environ;

namespace tavrel::mcp {
namespace {

namespace fs = std::filesystem;

// The bridge process: writes to its stdin, reads lines from its stdout. With `stdin_file`, its
// standard input is that file instead of a pipe.
class McpProcess {
public:
    McpProcess(const fs::path& data_dir, std::vector<std::pair<std::string, std::string>> env = {},
               std::optional<fs::path> stdin_file = std::nullopt) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (stdin_file) posix_spawn_file_actions_addopen(&fa, 0, stdin_file->c_str(), O_RDONLY, 0);
        else posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            bool replaced = false;
            for (const auto& [k, v] : env) replaced |= entry.starts_with(k + "=");
            if (!replaced) envs.emplace_back(entry);
        }
        for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string bin = TAVREL_BINARY, cmd = "mcp", opt = "--data-dir", dir = data_dir.string();
        char* argv[] = {bin.data(), cmd.data(), opt.data(), dir.data(), nullptr};
        // A process group of its own, so stopping it stops whatever it started too.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        EXPECT_EQ(posix_spawn(&pid_, bin.c_str(), &fa, &attr, argv, envp.data()), 0);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~McpProcess() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) {
            ::killpg(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    void send(const std::string& line) {
        const std::string bytes = line + "\n";
        ASSERT_EQ(::write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void close_stdin() {
        ::close(in_);
        in_ = -1;
    }
    // The next line; none at the end of output (or after a generous wait).
    std::optional<std::string> line() {
        for (;;) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return l;
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 90'000) <= 0) return std::nullopt;
            char chunk[65536];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    Json json_line() {
        auto l = line();
        EXPECT_TRUE(l);
        auto j = l ? json::parse_json(*l) : json::ReadResult<Json>(std::unexpected(json::ReadError{"closed"}));
        EXPECT_TRUE(j) << l.value_or("");
        return j ? *j : Json();
    }
    // Every line before the answer to a ping sent after `message`.
    std::vector<std::string> exchange(const std::string& message) {
        send(message);
        send(R"({"jsonrpc":"2.0","id":"sentinel","method":"ping"})");
        std::vector<std::string> got;
        for (;;) {
            auto l = line();
            if (!l) {
                got.push_back("(closed)");
                return got;
            }
            if (*l == R"({"jsonrpc":"2.0","id":"sentinel","result":{}})") return got;
            got.push_back(*l);
        }
    }
    // The exit status once the bridge ended; -1 when a signal ended it, or (its group killed)
    // when it still ran after a minute.
    int wait_exit() {
        int status = 0;
        const bool ended = testsupport::eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                                   std::chrono::seconds(60));
        if (!ended) {
            ADD_FAILURE() << "the bridge did not exit";
            ::killpg(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buf_;
};

TEST(TavrelMcp, AnswersTheSessionFreeMethodsWithoutTheApp) {
    testsupport::TempDir dir;
    McpProcess p(dir.path, {{"TAVREL_APP", (dir.path / "missing" / "tavrel-desktop").string()}});
    struct Case {
        const char* name;
        std::string message;
        std::vector<std::string> want;
    };
    auto init = [](const char* version) {
        return std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")") + version +
               R"(","clientInfo":{"name":"claude-code","title":"Claude Code"}}})";
    };
    // A message padded with blanks to `size` bytes.
    auto padded = [](std::string message, std::size_t size) {
        message.resize(size, ' ');
        return message;
    };
    const Case cases[] = {
        {"blank", "   ", {}},
        {"initialize without id", R"({"method":"initialize","params":{"protocolVersion":"2024-11-05"}})", {}},
        {"batch",
         R"([{"jsonrpc":"2.0","id":2,"method":"ping"},{"jsonrpc":"2.0","id":3,"method":"resources/list"},5])",
         {R"({"jsonrpc":"2.0","id":2,"result":{}})", R"({"jsonrpc":"2.0","id":3,"result":{"resources":[]}})"}},
        {"tool call without id", R"({"method":"tools/call","params":{"name":"x"}})", {}},
        {"cancelled with id",
         R"({"id":4,"method":"notifications/cancelled"})",
         {R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Unknown method 'notifications/cancelled'"}})"}},
        {"an answer from the agent", R"({"id":5,"result":{}})", {}},
        {"not json", "{", {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Not JSON"}})"}},
        {"surrogate pair",
         R"({"id":"\ud83d\ude00","method":"ping"})",
         {"{\"jsonrpc\":\"2.0\",\"id\":\"\xf0\x9f\x98\x80\",\"result\":{}}"}},
        {"64 MiB", padded(R"({"id":19,"method":"ping"})", 67'108'864), {R"({"jsonrpc":"2.0","id":19,"result":{}})"}},
        {"one byte past 64 MiB",
         padded(R"({"id":20,"method":"ping"})", 67'108'865),
         {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Message too long"}})"}},
        {"not utf-8",
         "\"\xff\"",
         {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Message is not UTF-8"}})"}},
        {"unknown",
         R"({"id":6,"method":"sampling/createMessage"})",
         {R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"Unknown method 'sampling/createMessage'"}})"}},
        {"unknown prompt",
         R"({"id":7,"method":"prompts/get","params":{"name":"zz"}})",
         {R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Unknown prompt 'zz'"}})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p.exchange(c.message), c.want);
    }
    for (const auto& u : ::tavrel::mcp::test_lines::unparsable_lines()) {
        SCOPED_TRACE(u.name);
        EXPECT_EQ(p.exchange(u.line), std::vector<std::string>{u.answer});
    }
    for (const char* version : {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05", "1999-01-01"}) {
        SCOPED_TRACE(version);
        auto got = p.exchange(init(version));
        ASSERT_EQ(got.size(), 1u);
        const Json r = json::parse_json(got[0]).value_or(Json())["result"];
        EXPECT_EQ(r["protocolVersion"], std::string(version) == "1999-01-01" ? "2025-11-25" : version);
        EXPECT_EQ(r["serverInfo"], Json({{"name", "tavrel"}, {"title", "Tavrel"}, {"version", tavrel::version}}));
        EXPECT_EQ(r["capabilities"]["tools"], Json({{"listChanged", false}}));
    }
    // A call needs the app: the start fails and says why; the next call gets the same text without
    // another start.
    for (int id : {10, 11}) {
        p.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"tools/call","params":{"name":"echo"}})");
        const Json answer = p.json_line();
        EXPECT_EQ(answer["id"], id);
        EXPECT_EQ(answer["result"]["isError"], true);
        EXPECT_EQ(answer["result"]["content"][0]["text"],
                  "Tavrel is not running and could not be started (No such file or directory). Ask the user to open "
                  "Tavrel.");
    }
    p.close_stdin();
    EXPECT_EQ(p.line(), std::nullopt);
    EXPECT_EQ(p.wait_exit(), 0);
}

// A pipe is read on the relay's thread, a regular file (which epoll refuses) through a thread of
// its own: both give every line, and the end of the input ends the bridge.
TEST(TavrelMcp, ReadsItsInputFromAPipeOrAFile) {
    testsupport::TempDir dir;
    const std::string lines = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                              "\n"
                              R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})"
                              "\n";
    const fs::path input = dir.path / "input.jsonl";
    std::ofstream(input) << lines;
    const std::vector<std::string> want = {R"({"jsonrpc":"2.0","id":1,"result":{}})",
                                           R"({"jsonrpc":"2.0","id":2,"result":{"resources":[]}})"};
    for (const bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "file" : "pipe");
        McpProcess p(dir.path, {{"TAVREL_APP", (dir.path / "missing" / "tavrel-desktop").string()}},
                     from_file ? std::optional<fs::path>(input) : std::nullopt);
        if (!from_file) {
            p.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
            p.send(R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})");
        }
        p.close_stdin();
        std::vector<std::string> got;
        while (auto l = p.line()) got.push_back(*l);
        EXPECT_EQ(got, want);
        EXPECT_EQ(p.wait_exit(), 0);
    }
}

TEST(TavrelMcp, ForwardsToolCallsToTheAppAndRelaysItsAnswers) {
    testsupport::TempDir dir;
    core::Runtime rt(2, 1);
    auto state = std::make_shared<testkit::TestCoreState>();
    auto listener = start_agent_listener(testkit::make_test_core(state), dir.path, rt.io().get_executor());
    ASSERT_TRUE(listener) << listener.error();
    McpProcess p(dir.path, {{"TAVREL_APP", (dir.path / "missing" / "tavrel-desktop").string()}});
    p.exchange(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"cc","title":"Claude Code"}}})");

    p.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"q":[1,2]}}})");
    const Json echo = p.json_line();
    EXPECT_EQ(echo["id"], 2);
    EXPECT_EQ(echo["result"]["structuredContent"], Json({{"q", {1, 2}}}));
    {
        std::lock_guard lock(state->mutex);
        EXPECT_EQ(state->clients, std::vector<std::string>{"Claude Code"}) << "the hello carried the agent's title";
    }
    // Progress comes through unchanged, before the answer.
    p.send(
        R"({"jsonrpc":"2.0","id":"p","method":"tools/call","params":{"name":"progress","_meta":{"progressToken":7}}})");
    EXPECT_EQ(p.json_line()["params"]["progressToken"], 7);
    for (;;) {
        const Json next = p.json_line();
        if (next.contains("id")) {
            EXPECT_EQ(next["result"]["content"][0]["text"], "done");
            break;
        }
    }
    // A cancellation reaches the app: the call stops and is not answered.
    p.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"wait"}})");
    ASSERT_TRUE(state->wait_until([&] { return state->waits_running == 1; }));
    p.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})");
    EXPECT_TRUE(state->wait_until([&] { return state->waits_cancelled == 1; }));

    // The app goes away while a call waits: exactly one error answer for it.
    p.send(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"wait"}})");
    ASSERT_TRUE(state->wait_until([&] { return state->waits_running == 1; }));
    (*listener)->stop();
    const Json cut = p.json_line();
    EXPECT_EQ(cut["id"], 4);
    EXPECT_EQ(cut["result"]["content"][0]["text"], "Tavrel closed before the call finished.");
    EXPECT_EQ(cut["result"]["isError"], true);
    EXPECT_EQ(p.exchange(R"({"id":"z","method":"ping"})"),
              std::vector<std::string>{R"({"jsonrpc":"2.0","id":"z","result":{}})"})
        << "only the cut-off call was answered, and the session-free methods still work";
}

TEST(TavrelMcp, AfterTheUserDisconnectsTheAgentCallsFailAtOnce) {
    testsupport::TempDir dir;
    core::Runtime rt(2, 1);
    auto state = std::make_shared<testkit::TestCoreState>();
    auto listener = start_agent_listener(testkit::make_test_core(state), dir.path, rt.io().get_executor());
    ASSERT_TRUE(listener) << listener.error();
    McpProcess p(dir.path, {{"TAVREL_APP", (dir.path / "missing" / "tavrel-desktop").string()}});
    p.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait"}})");
    ASSERT_TRUE(state->wait_until([&] { return state->waits_running == 1; }));
    {
        std::lock_guard lock(state->mutex);
        state->sessions.front().cancel.cancel();
    }
    const std::string disconnected =
        "The user disconnected this agent in Tavrel. Stop using Tavrel unless the user asks you to reconnect (restart "
        "this MCP server).";
    const Json cut = p.json_line();
    EXPECT_EQ(cut["id"], 1);
    EXPECT_EQ(cut["result"]["content"][0]["text"], disconnected);
    p.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo"}})");
    EXPECT_EQ(p.json_line()["result"]["content"][0]["text"], disconnected);
    EXPECT_EQ(p.exchange(R"({"id":3,"method":"ping"})"),
              std::vector<std::string>{R"({"jsonrpc":"2.0","id":3,"result":{}})"});
}

// The bridge inside this process on pipes, its waits going by a manual clock.
class BridgeInProcess {
public:
    BridgeInProcess(BridgeOptions options, std::shared_ptr<const core::runtime::Clock> clock) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        options.stdin_fd = in[0];
        options.stdout_fd = out[1];
        options.clock = std::move(clock);
        fds_ = {in[0], in[1], out[0], out[1]};
        thread_ = std::thread([options = std::move(options)] { EXPECT_TRUE(run_bridge(options)); });
    }
    ~BridgeInProcess() {
        close_input();
        thread_.join();
        for (int i : {0, 2, 3}) ::close(fds_[i]);
    }
    // The end of standard input ends the bridge.
    void close_input() {
        if (fds_[1] < 0) return;
        ::close(fds_[1]);
        fds_[1] = -1;
    }
    void send(const std::string& line) {
        const std::string bytes = line + "\n";
        ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    Json json_line() {
        for (;;) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                auto j = json::parse_json(buf_.substr(0, nl));
                buf_.erase(0, nl + 1);
                EXPECT_TRUE(j);
                return j ? *j : Json();
            }
            pollfd p{fds_[2], POLLIN, 0};
            char chunk[65536];
            if (::poll(&p, 1, 90'000) <= 0) break;
            const ssize_t n = ::read(fds_[2], chunk, sizeof chunk);
            if (n <= 0) break;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
        ADD_FAILURE() << "no answer from the bridge";
        return Json();
    }

private:
    std::array<int, 4> fds_{};
    std::thread thread_;
    std::string buf_;
};

// A call queued behind a start that timed out goes through the whole procedure itself: it starts
// the program again and waits its own 30 seconds.
TEST(TavrelMcp, EachCallQueuedBehindAFailedStartStartsTheProgramAgain) {
    testsupport::TempDir dir;
    // A "desktop program" that starts, notes it, and never opens the link.
    const fs::path app = dir.path / "fake-desktop";
    {
        std::ofstream s(app);
        s << "#!/bin/sh\necho started >> " << (dir.path / "starts").string() << "\n";
    }
    fs::permissions(app, fs::perms(0755));
    auto clock = std::make_shared<core::runtime::ManualClock>();
    BridgeOptions options;
    options.data_dir = dir.path / "data";
    options.app = app;
    BridgeInProcess p(options, clock);
    p.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})");
    p.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo"}})");
    const std::string timed_out = "Tavrel did not start within 30 seconds. Ask the user to open it.";
    // Each call polls for the program it started; its 30 seconds pass at once, one call after the
    // other (the second waits for the first behind the backend's lock).
    std::set<Json> answered;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(clock->wait_for_waiting(1));
        clock->advance(std::chrono::seconds(30));
        const Json answer = p.json_line();
        EXPECT_EQ(answer["result"]["content"][0]["text"], timed_out);
        answered.insert(answer["id"]);
    }
    EXPECT_EQ(answered, (std::set<Json>{1, 2}));
    // The programs run on their own; their notes come when they have.
    std::string all;
    EXPECT_TRUE(testsupport::eventually([&] {
        std::ifstream starts(dir.path / "starts");
        all.assign(std::istreambuf_iterator<char>(starts), std::istreambuf_iterator<char>());
        return all == "started\nstarted\n";
    })) << all;
}

// A stand-in for the desktop program's listener on 127.0.0.1, published in "agent.json" with the
// given pid. Each connection's hello is read; while `answer` says no, the connection is closed
// without an answer, as a program too busy to answer does. An answered one gets every tool call
// answered with the text "from the app" until the bridge closes it.
class StandInListener {
public:
    StandInListener(const fs::path& data_dir, std::uint32_t pid, std::function<bool()> answer)
        : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 64), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        file_ = AgentFile{ntohs(a.sin_port), make_link_token(), pid};
        EXPECT_TRUE(write_agent_file(file_, data_dir));
        thread_ = std::thread([this] { serve(); });
    }
    ~StandInListener() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    int connections() const { return connections_.load(); }

private:
    void serve() {
        for (;;) {
            const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) return;
            ++connections_;
            testkit::LineClient c(testkit::LineClient::Adopt{}, conn);
            auto hello = c.read_line();
            auto parsed = hello ? parse_hello(*hello) : std::nullopt;
            if (!parsed || !answer_()) continue;
            c.send_line(hello_accepted_line(agent_proof(file_.token, app_role, parsed->nonce)));
            while (auto line = c.read_line()) {
                auto call = json::parse_json(*line);
                if (!call || !call->contains("id")) continue;
                Json reply = {
                    {"jsonrpc", "2.0"}, {"id", (*call)["id"]}, {"result", tool_text_result("from the app", false)}};
                c.send_line(reply.dump());
            }
        }
    }

    int fd_ = -1;
    AgentFile file_;
    std::function<bool()> answer_;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A process id that names no process: a child that has ended and been reaped.
std::uint32_t ended_pid() {
    pid_t pid = 0;
    char prog[] = "true";
    char* argv[] = {prog, nullptr};
    EXPECT_EQ(posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ), 0);
    ::waitpid(pid, nullptr, 0);
    return static_cast<std::uint32_t>(pid);
}

// A "desktop program" that notes each start in `starts` and does nothing else.
fs::path fake_desktop(const fs::path& dir, const fs::path& starts) {
    const fs::path app = dir / "fake-desktop";
    {
        std::ofstream s(app);
        s << "#!/bin/sh\necho started >> " << starts.string() << "\n";
    }
    fs::permissions(app, fs::perms(0755));
    return app;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A listener that takes the connection but closes it unanswered, as a program too busy to answer
// (or one whose door is crowded by connections that never finish their hello) does. Whether the
// process named in "agent.json" still runs or not, the bridge starts the program and connects
// once it answers.
TEST(TavrelMcp, ALinkThatClosesUnansweredStartsTheProgramAndConnectsOnceItAnswers) {
    for (const bool writer_alive : {true, false}) {
        SCOPED_TRACE(writer_alive ? "the writer runs" : "the writer has ended");
        testsupport::TempDir dir;
        const fs::path starts = dir.path / "starts";
        const fs::path data = dir.path / "data";
        StandInListener app(data, writer_alive ? static_cast<std::uint32_t>(::getpid()) : ended_pid(),
                            [&] { return fs::exists(starts); });
        McpProcess p(data, {{"TAVREL_APP", fake_desktop(dir.path, starts).string()}});
        p.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})");
        const Json answer = p.json_line();
        EXPECT_EQ(answer["id"], 1);
        EXPECT_EQ(answer["result"]["content"][0]["text"], "from the app") << answer.dump();
        EXPECT_EQ(read_all(starts), "started\n");
        EXPECT_GE(app.connections(), 2) << "refused first, answered after";
    }
}

// Standard input ends while a headless call runs and a second call waits for the program's answer,
// holding the backend's lock, so the relay's end stops nothing. The headless backend is stopped as
// the process ends, its session let go, while the threads its calls run on are still there (the
// address checker's run shows the old order: the stop reached a runtime already destroyed).
TEST(TavrelMcp, AHeadlessBackendLeftRunningAtTheEndIsStoppedBeforeItsThreadsGo) {
    testsupport::TempDir dir;
    const fs::path data = dir.path / "data";
    auto state = std::make_shared<testkit::TestCoreState>();
    BridgeOptions options;
    options.data_dir = data;
    options.local_core = [state] { return testkit::make_test_core(state); };
    options.headless_agents = [] { return true; };
    std::optional<BridgeInProcess> p(std::in_place, options, core::runtime::real_clock());
    p->send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait"}})");
    ASSERT_TRUE(state->wait_until([&] { return state->waits_running.load() == 1; }));

    // The program's link appears, and its listener takes the hello and holds it unanswered until
    // the bridge has ended.
    std::promise<void> asked, released;
    std::shared_future<void> release = released.get_future().share();
    std::atomic<bool> once{false};
    StandInListener app(data, static_cast<std::uint32_t>(::getpid()), [&] {
        if (!once.exchange(true)) asked.set_value();
        release.wait_for(std::chrono::seconds(60));
        return false;
    });
    p->send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo"}})");
    ASSERT_EQ(asked.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    p.reset();
    released.set_value();
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->sessions.empty());
}

// A listener that never answers: the bridge starts the program, tries the link for 30 seconds
// and fails with the time-out text, also while the process named in "agent.json" runs.
TEST(TavrelMcp, AProgramThatNeverAnswersFailsAfterThirtySeconds) {
    for (const bool writer_alive : {true, false}) {
        SCOPED_TRACE(writer_alive ? "the writer runs" : "the writer has ended");
        testsupport::TempDir dir;
        const fs::path starts = dir.path / "starts";
        StandInListener app(dir.path / "data", writer_alive ? static_cast<std::uint32_t>(::getpid()) : ended_pid(),
                            [] { return false; });
        auto clock = std::make_shared<core::runtime::ManualClock>();
        BridgeOptions options;
        options.data_dir = dir.path / "data";
        options.app = fake_desktop(dir.path, starts);
        BridgeInProcess p(options, clock);
        p.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})");
        ASSERT_TRUE(clock->wait_for_waiting(1));
        clock->advance(std::chrono::seconds(30) - std::chrono::milliseconds(1));
        // Just before the 30 seconds the bridge tries again, is refused again, and waits once more.
        EXPECT_TRUE(testsupport::eventually([&] { return app.connections() >= 2; }));
        ASSERT_TRUE(clock->wait_for_waiting(1));
        clock->advance(std::chrono::milliseconds(300));
        const Json answer = p.json_line();
        EXPECT_EQ(answer["result"]["isError"], true);
        EXPECT_EQ(answer["result"]["content"][0]["text"],
                  "Tavrel did not start within 30 seconds. Ask the user to open it.");
        EXPECT_TRUE(testsupport::eventually([&] { return read_all(starts) == "started\n"; }));
    }
}

// A process that holds the id in "agent.json" but cannot be the program that wrote it: one that
// started after the file was written (it only reuses the id), or one that has ended and waits to
// be reaped. The bridge starts the program.
TEST(TavrelMcp, AProcessThatCannotHaveWrittenTheLinkFileIsNotWaitedFor) {
    for (const bool zombie : {false, true}) {
        SCOPED_TRACE(zombie ? "ended, not reaped" : "started after the file");
        testsupport::TempDir dir;
        const fs::path starts = dir.path / "starts";
        const fs::path data = dir.path / "data";
        testsupport::Child later;
        pid_t ended = -1;
        if (zombie) {
            char prog[] = "true";
            char* argv[] = {prog, nullptr};
            ASSERT_EQ(posix_spawnp(&ended, "true", nullptr, nullptr, argv, environ), 0);
            ASSERT_TRUE(testsupport::eventually([&] {
                std::ifstream stat("/proc/" + std::to_string(ended) + "/stat");
                const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
                return text.find(") Z ") != std::string::npos;
            }));
        } else {
            later = testsupport::Child({testsupport::find_program("sleep"), "60"});
        }
        const auto pid = static_cast<std::uint32_t>(zombie ? ended : later.pid());
        StandInListener app(data, pid, [&] { return fs::exists(starts); });
        if (!zombie) {
            // The file dates from before the process.
            fs::last_write_time(data / "agent.json", fs::last_write_time(data / "agent.json") - std::chrono::hours(1));
        }
        McpProcess p(data, {{"TAVREL_APP", fake_desktop(dir.path, starts).string()}});
        p.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})");
        const Json answer = p.json_line();
        EXPECT_EQ(answer["result"]["content"][0]["text"], "from the app") << answer.dump();
        EXPECT_EQ(read_all(starts), "started\n");
        if (zombie) ::waitpid(ended, nullptr, 0);
    }
}

}  // namespace
}  // namespace tavrel::mcp

namespace tavrel::mcp {
namespace {

TEST(TavrelMcp, TheSdkStdioClientDrivesIt) {
    const fs::path peers = fs::path(TAVREL_SOURCE_DIR) / "mcp" / "tests" / "peers";
    ASSERT_TRUE(fs::exists(peers / "node_modules" / "@modelcontextprotocol" / "sdk"))
        << "run scripts/bootstrap to install the test peers in " << peers;
    testsupport::TempDir dir;
    core::Runtime rt(2, 1);
    auto state = std::make_shared<testkit::TestCoreState>();
    auto listener = start_agent_listener(testkit::make_test_core(state), dir.path, rt.io().get_executor());
    ASSERT_TRUE(listener) << listener.error();
    const std::string command =
        "cd " + peers.string() + " && node sdk_client.mjs " + TAVREL_BINARY + " " + dir.path.string() + " 2>&1";
    const auto run = testsupport::run_shell(command, std::chrono::seconds(90));
    const auto& output = run.out;
    EXPECT_FALSE(run.timed_out) << output;
    EXPECT_EQ(run.status, 0) << output;
    EXPECT_NE(output.find("ok"), std::string::npos) << output;
    std::lock_guard lock(state->mutex);
    EXPECT_EQ(state->clients, std::vector<std::string>{"SDK Test"});
}

}  // namespace
}  // namespace tavrel::mcp

namespace tavrel::mcp {
namespace {

// A desktop program played by hand on 127.0.0.1: it proves the token of its link file, then reads
// and writes raw lines, so the test sees exactly what crosses the link in both directions.
class ScriptedApp {
public:
    explicit ScriptedApp(const fs::path& data_dir) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        EXPECT_EQ(::listen(listen_, 4), 0);
        socklen_t len = sizeof at;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&at), &len);
        EXPECT_TRUE(write_agent_file({ntohs(at.sin_port), token_, static_cast<std::uint32_t>(::getpid())}, data_dir));
    }
    ~ScriptedApp() {
        if (conn_ >= 0) ::close(conn_);
        ::close(listen_);
    }
    // Takes the bridge's connection and answers its hello with the app's proof.
    bool accept_bridge() {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 60'000) <= 0) return false;
        conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        auto hello_text = line();
        auto hello = hello_text ? parse_hello(*hello_text) : std::nullopt;
        if (!hello || !hello_proves_token(*hello, token_)) return false;
        write(hello_accepted_line(agent_proof(token_, app_role, hello->nonce)));
        return true;
    }
    void write(const std::string& text) {
        const std::string bytes = text + "\n";
        ASSERT_EQ(::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    std::optional<std::string> line() {
        for (;;) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return l;
            }
            pollfd p{conn_, POLLIN, 0};
            if (::poll(&p, 1, 60'000) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::recv(conn_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void hang_up() {
        ::close(conn_);
        conn_ = -1;
    }

private:
    std::string token_ = make_link_token();
    int listen_ = -1;
    int conn_ = -1;
    std::string buf_;
};

TEST(TavrelMcp, RelaysTheLinkUnchangedAndKeysCallsByTheirIdsJsonText) {
    testsupport::TempDir dir;
    ScriptedApp app(dir.path);
    McpProcess p(dir.path, {{"TAVREL_APP", (dir.path / "missing" / "tavrel-desktop").string()}});
    const std::string number_call = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"z":1,"a":2}})";
    const std::string text_call = R"({"jsonrpc":"2.0","id":"7","method":"tools/call","params":{"name":"x"}})";
    p.send(number_call);
    p.send(text_call);
    ASSERT_TRUE(app.accept_bridge());
    // Both calls reach the app whole, members in the order the agent wrote them.
    std::vector<std::string> arrived{app.line().value_or(""), app.line().value_or("")};
    std::sort(arrived.begin(), arrived.end());
    std::vector<std::string> sent{number_call, text_call};
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(arrived, sent);

    // The app's lines reach the agent as written: an answer, a line that is not JSON, an answer
    // for an id nobody waits for.
    const std::vector<std::string> from_app = {
        R"({"jsonrpc":"2.0","id":7,"result":{"content":[],"isError":false}})",
        "not json at all",
        R"({"jsonrpc":"2.0","id":99,"result":{}})",
    };
    for (const auto& l : from_app) app.write(l);
    for (const auto& l : from_app) EXPECT_EQ(p.line().value_or("(closed)"), l);

    // Cancelling the call already answered still reaches the app.
    const std::string cancel = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})";
    p.send(cancel);
    EXPECT_EQ(app.line().value_or("(closed)"), cancel);

    // The app goes away: the answer for 7 cleared only the number's key, so the text id "7" gets
    // the one error, and nothing else is answered.
    app.hang_up();
    EXPECT_EQ(p.line().value_or("(closed)"),
              R"({"jsonrpc":"2.0","id":"7","result":{"content":[{"type":"text","text":"Tavrel closed before the )"
              R"(call finished."}],"isError":true}})");
    EXPECT_EQ(p.exchange(R"({"id":"z","method":"ping"})"),
              std::vector<std::string>{R"({"jsonrpc":"2.0","id":"z","result":{}})"});
}

}  // namespace
}  // namespace tavrel::mcp
