// Script runs end to end: a real worker process, real scripts, the limits and the failures.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "script/engine/sandbox.hpp"
#include "script/run.hpp"
#include "script/tests/workers.hpp"
#include "script/texts.hpp"

namespace tavrel::script {
namespace {

using namespace std::chrono_literals;

ScriptInput pre_request() {
    ScriptInput in;
    in.kind = ScriptKind::prerequest;
    in.info.request_name = "Get user";
    in.info.iteration_count = 1;
    in.request.url = "http://127.0.0.1/users/1";
    in.request.method = "GET";
    return in;
}

ScriptOutcome run(std::string_view source, std::chrono::milliseconds time = 2000ms) {
    return run_script(source, pre_request(), {default_memory_limit, time}, nullptr);
}

using testing::wait_for_running_worker;
using testing::wait_for_workers_gone;
using testing::workers;

TEST(ScriptSpine, RunsAScriptAndReadsItsReport) {
    auto out = run("pm.test('one', function () {}); console.log('hi');");
    EXPECT_FALSE(out.error) << *out.error;
    ASSERT_EQ(out.tests.size(), 1u);
    EXPECT_EQ(out.tests[0].name, "one");
    EXPECT_TRUE(out.tests[0].passed);
    ASSERT_EQ(out.console.size(), 1u);
    EXPECT_EQ(out.console[0].message, "hi");
    EXPECT_FALSE(out.request) << "an untouched request comes back absent";
}

TEST(ScriptSpine, FailuresOfScriptsReadAsTheirTexts) {
    struct Case {
        const char* source;
        const char* error;
        std::optional<std::uint32_t> line;
    };
    const Case cases[] = {
        {"console.log('x');\n\nthrow new TypeError('boom');", "TypeError: boom", 3},
        {"throw new Error('');", "Error", 1},
        {"var e = new Error('only'); e.name = ''; throw e;", "only", 1},
        {"var e = new Error('msg'); e.name = 5; throw e;", "msg", 1},
        {"throw 'boom';", "Uncaught boom", std::nullopt},
        {"throw 'say \"hi\"';", "Uncaught say \\\"hi\\", std::nullopt},
        {"throw 42;", "Uncaught 42", std::nullopt},
        {"throw {a: 1};", "Uncaught {\"a\":1}", std::nullopt},
        {"throw undefined;", "Uncaught undefined", std::nullopt},
        {"throw {toJSON: function () { return undefined; }};", "Uncaught object", std::nullopt},
        {"var c = {}; c.c = c; throw c;", "Uncaught object", std::nullopt},
        {"throw 10n;", "Uncaught bigint", std::nullopt},
        {"Object.prototype.toJSON = function () { return 'own'; }; throw {a: 1};", "Uncaught own", std::nullopt},
        {"throw null;", "Uncaught null: the script threw null or ran out of memory (limit 64 MB)", std::nullopt},
        {"throw new Error('out of memory, says the script');", "The script ran out of memory (limit 64 MB)", 1},
        {"\nPromise.reject(new RangeError('x'));", "RangeError: x", 2},
        {"var p = Promise.reject(new Error('x')); p.catch(function () {});", nullptr, std::nullopt},
        {"await new Promise(function () {});", nullptr, std::nullopt},
        {"await null;\nthrow new Error('late');", "Error: late", 2},
        {"setTimeout(function () {\n  throw new Error('in a timer'); }, 1);", "Error: in a timer", 2},
        {"function f() { f(); } f();", "InternalError: too much recursion", 1},
        {"syntax error here", "SyntaxError: unexpected token: identifier", 1},
    };
    for (const auto& c : cases) {
        auto out = run(c.source);
        if (!c.error) {
            EXPECT_FALSE(out.error) << c.source << ": " << out.error.value_or("");
            continue;
        }
        ASSERT_TRUE(out.error) << c.source;
        EXPECT_EQ(*out.error, c.error) << c.source;
        EXPECT_EQ(out.error_line, c.line) << c.source << ": " << *out.error;
    }
}

TEST(ScriptSpine, AnEndlessLoopIsStoppedAtTheTimeLimit) {
    // A warm worker waits for the run, so the time below is the run's and not a worker's start.
    ASSERT_FALSE(run("1").error);
    const auto start = std::chrono::steady_clock::now();
    auto out = run("console.log('started');\nwhile (true) {}", 1000ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(out.error);
    EXPECT_EQ(*out.error, "The script took longer than 1 s and was stopped");
    EXPECT_EQ(out.error_line, 2u);
    EXPECT_EQ(out.console.size(), 1u) << "lines written before the loop are kept";
    EXPECT_LT(took, 3s);
    EXPECT_FALSE(run("pm.test('after', function () {});").error) << "the worker serves the next run";
}

TEST(ScriptSpine, TimersDueAfterTheLimitNeverRun) {
    auto out = run("setTimeout(function () { console.log('late'); }, 5000);", 300ms);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(*out.error, "The script took longer than 0.3 s and was stopped");
    EXPECT_TRUE(out.console.empty());
}

TEST(ScriptSpine, ReplacingTheJsonWriterDoesNotChangeTheResults) {
    auto out = run("JSON.stringify = function () { while (true) {} }; pm.test('kept', function () {});");
    EXPECT_FALSE(out.error) << out.error.value_or("");
    EXPECT_EQ(out.tests.size(), 1u);
}

TEST(ScriptSpine, BreakingWhatTheResultsNeedCannotHangTheRun) {
    auto out = run("pm.test('t', function () {}); Array.prototype.map = function () { while (true) {} };");
    ASSERT_TRUE(out.error);
    EXPECT_EQ(*out.error, "Collecting the script's results took too long (did it replace built-in functions?)");
    EXPECT_TRUE(out.tests.empty());
}

// A failure of the results' own code is the engine's description of it: the error's message,
// then its stack.
TEST(ScriptSpine, BreakingWhatTheResultsNeedFailsWithTheErrorsMessageAndStack) {
    auto out =
        run("pm.test('t', function () {});\n"
            "Array.prototype.forEach = function () { throw new TypeError('no forEach'); };");
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->starts_with("no forEach\n")) << *out.error;
    EXPECT_NE(out.error->find("script:2"), std::string::npos) << *out.error;
    EXPECT_FALSE(out.error_line) << "the script itself raised nothing";
    EXPECT_TRUE(out.tests.empty());
}

TEST(ScriptSpine, HugeAllocationsEndInTheOutOfMemoryError) {
    const char* sources[] = {
        "var a = new ArrayBuffer(256 * 1024 * 1024);",
        "var keep = []; while (true) keep.push(new Array(100000).fill(1.5));",
        "var o = {}; for (var i = 0; ; i++) o['k' + i] = {i: i, s: 'v' + i};",
        "var m = new Map(); for (var i = 0; ; i++) m.set(i, [i]);",
        "try { new ArrayBuffer(256 * 1024 * 1024); } catch (e) { console.log(e.message); }\nthrow new Error(String(new "
        "ArrayBuffer(1 << 20).byteLength) + ' out of memory');",
    };
    for (const char* source : sources) {
        auto out = run(source, 60000ms);  // generous: the memory limit, not the clock, must end these
        ASSERT_TRUE(out.error) << source;
        EXPECT_EQ(*out.error, "The script ran out of memory (limit 64 MB)") << source;
        EXPECT_FALSE(run("pm.test('after', function () {});").error) << "a sound worker serves the next run";
    }
}

TEST(ScriptSpine, AKilledWorkerFailsOnlyItsOwnRun) {
    ASSERT_FALSE(run("1").error) << "a warm worker waits for the run";
    auto running = std::async(std::launch::async, [] { return run("while (true) {}", 20000ms); });
    auto before = wait_for_running_worker();
    ASSERT_FALSE(before.empty()) << "no worker started running the script";
    for (pid_t pid : before) ::kill(pid, SIGKILL);
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    auto out = running.get();
    ASSERT_TRUE(out.error);
    EXPECT_EQ(*out.error, engine_stopped_text);
    EXPECT_FALSE(run("pm.test('after', function () {});").error) << "a new worker takes its place";
}

TEST(ScriptSpine, AnIdleWorkerThatDiedIsReplaced) {
    ASSERT_FALSE(run("1").error);
    auto idle = workers();
    ASSERT_FALSE(idle.empty());
    for (pid_t pid : idle) ::kill(pid, SIGKILL);
    ASSERT_TRUE(wait_for_workers_gone(idle)) << "a killed worker is still alive";
    auto out = run("pm.test('t', function () {});");
    EXPECT_FALSE(out.error) << out.error.value_or("");
    EXPECT_EQ(out.tests.size(), 1u);
}

TEST(ScriptSpine, AWorkerSilentPastTheLimitIsKilled) {
    ASSERT_FALSE(run("1").error) << "a warm worker waits for the run";
    auto running = std::async(std::launch::async, [] { return run("while (true) {}", 500ms); });
    auto frozen = wait_for_running_worker();
    ASSERT_FALSE(frozen.empty()) << "no worker started running the script";
    for (pid_t pid : frozen) ::kill(pid, SIGSTOP);  // a worker that no longer answers at all
    ASSERT_EQ(running.wait_for(6s), std::future_status::ready);
    auto out = running.get();
    EXPECT_EQ(out.error, "The script took longer than 0.5 s and was stopped");
    for (pid_t pid : frozen) ::kill(pid, SIGCONT);
    EXPECT_FALSE(run("pm.test('after', function () {});").error);
}

// A worker that takes no more of its run (here: stopped before it read a long body) is given up
// like a silent one, at the time limit plus the margin, and not used again.
TEST(ScriptSpine, AWorkerThatStopsReadingIsGivenUpLikeASilentOne) {
    ASSERT_FALSE(run("1").error) << "a warm worker waits for the run";
    auto idle = workers();
    ASSERT_FALSE(idle.empty());
    for (pid_t pid : idle) ::kill(pid, SIGSTOP);
    ScriptInput in = pre_request();
    in.kind = ScriptKind::test;
    in.response = ScriptResponse{};
    in.response->code = 200;
    in.response->body = std::string(16 * 1048576, 'a');  // far more than a socket's buffer
    auto running = std::async(std::launch::async, [&] {
        return run_script("1", in, {default_memory_limit, 500ms}, nullptr);
    });
    const auto ended = running.wait_for(10s);
    for (pid_t pid : idle) ::kill(pid, SIGCONT);
    ASSERT_EQ(ended, std::future_status::ready) << "the run waited on a worker that reads nothing";
    EXPECT_EQ(running.get().error, "The script took longer than 0.5 s and was stopped");
    EXPECT_FALSE(run("pm.test('after', function () {});").error);
}

TEST(ScriptSpine, CancelStopsARunningScript) {
    ASSERT_FALSE(run("1").error) << "a warm worker waits for the run";
    auto cancel = std::make_shared<ScriptCancel>();
    auto running = std::async(std::launch::async, [cancel] {
        return run_script("console.log('a');\nwhile (true) {}", pre_request(), {default_memory_limit, 20s}, nullptr,
                          cancel);
    });
    ASSERT_FALSE(wait_for_running_worker().empty()) << "no worker started running the script";
    const auto start = std::chrono::steady_clock::now();
    cancel->cancel();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    auto out = running.get();
    // Stopped, and nothing else: no error of its own, not the line it logged before the stop.
    ScriptOutcome stopped;
    stopped.stopped = true;
    EXPECT_EQ(out, stopped) << out.error.value_or("");
    EXPECT_FALSE(run("pm.test('after', function () {});").error);
}

TEST(ScriptSpine, TheSandboxRefusesFilesSocketsAndPrograms) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (engine::enter_sandbox(sv[1])) ::_exit(10);
        int failures = 0;
        if (::open("/etc/hostname", O_RDONLY) >= 0 || errno != EPERM) failures |= 1;
        if (::socket(AF_INET, SOCK_STREAM, 0) >= 0 || errno != EPERM) failures |= 2;
        char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
        ::execv("/bin/true", argv);
        if (errno != EPERM) failures |= 4;
        if (::fcntl(sv[0], F_GETFD) != -1) failures |= 8;  // other descriptors are closed
        if (::write(sv[1], "ok", 2) != 2) failures |= 16;  // the kept socket works
        ::_exit(failures);
    }
    ::close(sv[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    char buf[2];
    EXPECT_EQ(::read(sv[0], buf, 2), 2);
    ::close(sv[0]);
}

// The notice gives the part kept in whole MiB: all 16 of an ASCII body, 15 when a character
// straddling the 16 MiB mark moves the cut back before it.
TEST(ScriptSpine, ALongBodyIsCutOnACharacterBoundaryWithANotice) {
    struct Case {
        std::string body;
        std::size_t kept;
        const char* notice;
    };
    const Case cases[] = {
        {std::string(20 * 1048576, 'a'), 16 * 1048576,
         "The response body is larger than 16 MB; scripts see only its start."},
        {std::string(16 * 1048576 - 1, 'a') + "\xc3\xa9" + std::string(100, 'b'), 16 * 1048576 - 1,
         "The response body is larger than 15 MB; scripts see only its start."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept);
        ScriptInput in = pre_request();
        in.kind = ScriptKind::test;
        in.response = ScriptResponse{};
        in.response->code = 200;
        in.response->body = c.body;
        auto out = run_script("console.log(String(pm.response.text().length));", in, {}, nullptr);
        ASSERT_FALSE(out.error) << *out.error;
        ASSERT_EQ(out.console.size(), 2u);
        EXPECT_EQ(out.console[0].message, std::to_string(c.kept));
        EXPECT_EQ(out.console[1].level, ConsoleLevel::warn);
        EXPECT_EQ(out.console[1].message, c.notice);
    }
}

// Tells when the script has started: it asks for the dynamic value "$started".
class StartSignal final : public HostServices {
public:
    std::expected<HostResponse, std::string> send(const HostRequest&, std::chrono::nanoseconds) override {
        return std::unexpected("no sends here");
    }
    std::expected<std::vector<ScriptCookie>, std::string> cookies(const std::string&) override { return {}; }
    std::expected<void, std::string> set_cookie(const std::string&, const std::string&, const std::string&) override {
        return {};
    }
    std::expected<void, std::string> remove_cookies(const std::string&, const std::optional<std::string>&) override {
        return {};
    }
    std::optional<std::string> dynamic(const std::string& name) override {
        if (name == "$started") started.set_value();
        return std::nullopt;
    }
    void log(ConsoleLevel, const std::string&) override {}
    std::promise<void> started;
};

// A run whose worker died or fell silent has no results, so it has no notice of a cut body either.
TEST(ScriptSpine, ARunLostWithItsWorkerNotesNoCutBody) {
    struct Case {
        int signal;
        std::chrono::milliseconds time;
        std::string error;
    };
    const Case cases[] = {
        {SIGKILL, 20000ms, std::string(engine_stopped_text)},
        {SIGSTOP, 500ms, "The script took longer than 0.5 s and was stopped"},
    };
    ScriptInput in = pre_request();
    in.kind = ScriptKind::test;
    in.response = ScriptResponse{};
    in.response->code = 200;
    in.response->body = std::string(16 * 1048576 + 10, 'a');
    for (const auto& c : cases) {
        ASSERT_FALSE(run("1").error) << "a warm worker waits for the run";
        auto host = std::make_shared<StartSignal>();
        auto started = host->started.get_future();
        auto running = std::async(std::launch::async, [&] {
            return run_script("pm.variables.replaceIn('{{$started}}');\nwhile (true) {}", in,
                              {default_memory_limit, c.time}, host);
        });
        ASSERT_EQ(started.wait_for(20s), std::future_status::ready) << "the script never started";
        auto busy = wait_for_running_worker();
        for (pid_t pid : busy) ::kill(pid, c.signal);
        const auto ended = running.wait_for(10s);
        for (pid_t pid : busy) ::kill(pid, SIGCONT);
        ASSERT_FALSE(busy.empty()) << "no worker was running the script";
        ASSERT_EQ(ended, std::future_status::ready);
        auto out = running.get();
        EXPECT_EQ(out.error, c.error) << c.signal;
        EXPECT_TRUE(out.console.empty()) << c.signal << ": " << (out.console.empty() ? "" : out.console[0].message);
    }
}

TEST(ScriptSpine, ParallelRunsEachGetTheirOwnGlobal) {
    std::vector<std::future<ScriptOutcome>> runs;
    for (int i = 0; i < 12; ++i)
        runs.push_back(std::async(std::launch::async, [i] {
            return run("if (typeof leaked !== 'undefined') throw new Error('leak'); globalThis.leaked = " +
                       std::to_string(i) + "; pm.test('t', function () {});");
        }));
    for (auto& r : runs) {
        auto out = r.get();
        EXPECT_FALSE(out.error) << out.error.value_or("");
        EXPECT_EQ(out.tests.size(), 1u);
    }
}

}  // namespace
}  // namespace tavrel::script
