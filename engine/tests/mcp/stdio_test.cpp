// The stdio transport against real programs: shell scripts writing chosen bytes, and a C program
// that ignores the end of its input and SIGTERM (so the stop sequence has to reach its group).
#include "engine/mcp/stdio.hpp"

#include <gtest/gtest.h>

#include "engine/tests/mcp/mcp_test_support.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/tests/wait_until.hpp"

namespace tavrel::engine::mcp {
namespace {

using namespace testing;

McpChannel spawn_ok(std::string command, std::vector<std::pair<std::string, std::string>> env = {},
                    std::optional<std::string> cwd = std::nullopt) {
    auto t = run(McpStdio::spawn(command, env, cwd));
    EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().message);
    return std::move(*t);
}

std::string script(const testsupport::TempDir& dir, std::string_view name, std::string_view body) {
    const auto path = dir.path / name;
    std::ofstream(path) << body;
    return "/bin/sh " + path.string();
}

TEST(McpCommandLine, SplitsLikeAShellWithoutExpansion) {
    struct Case {
        std::string input;
        std::vector<std::string> words;
        std::string error;
    };
    const Case cases[] = {
        {R"(node  server.js "a b")", {"node", "server.js", "a b"}, ""},
        {R"(a\ b c)", {"a b", "c"}, ""},
        {R"('x\y' "p\q" "r\"s" "t\\u")", {R"(x\y)", R"(p\q)", R"(r"s)", R"(t\u)"}, ""},
        {R"(word'' '')", {"word", ""}, ""},
        {R"(a"b c"d)", {"ab cd"}, ""},
        {"\t  one\u00a0two  ", {"one", "two"}, ""},
        {R"(tail\)", {R"(tail\)"}, ""},
        {R"(back\slash)", {R"(back\slash)"}, ""},
        {" \t ", {}, ""},
        {"'open", {}, "A quote (') is not closed"},
        {R"("open\")", {}, "A quote (\") is not closed"},
    };
    for (const auto& c : cases) {
        auto r = split_command_line(c.input);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << c.input;
            EXPECT_EQ(*r, c.words) << c.input;
        } else {
            EXPECT_EQ(r.error(), c.error) << c.input;
        }
    }
}

TEST(McpStdio, StandardOutputLinesBecomeMessagesOrErrors) {
    testsupport::TempDir dir;
    std::string many(400, ' ');
    many.clear();
    for (int i = 0; i < 400; ++i) many += "\u00e9";
    std::string shown;
    for (int i = 0; i < 300; ++i) shown += "\u00e9";
    auto t =
        spawn_ok(script(dir, "out.sh",
                        "printf '{\"a\":1}\\r\\n\\n[]\\n[{\"b\":2},{\"c\":3}]\\n[4,5]\\n7\\nnull\\nplain words\\n'\n"
                        "printf '" +
                            many +
                            "\\n'\n"
                            "printf '{\"last\":true}'\nexit 3\n"));
    const std::string bad =
        "error The program wrote something that isn't a JSON-RPC message to stdout (servers must log to stderr): ";
    const std::vector<std::string> expected = {R"(message {"a":1})",
                                               R"(message {"b":2})",
                                               R"(message {"c":3})",
                                               "message 4",
                                               "message 5",
                                               bad + "7",
                                               bad + "null",
                                               bad + "plain words",
                                               bad + shown,
                                               R"(message {"last":true})",
                                               "closed the program exited with code 3"};
    for (const auto& e : expected) EXPECT_EQ(next_line(t.inbound), e);
    EXPECT_EQ(next_line(t.inbound), "<none>");
}

TEST(McpStdio, LinesAtTheSizeLimitAndPastIt) {
    testsupport::TempDir dir;
    // A line of exactly the limit (its line feed included) is read; one byte more ends the transport.
    auto t = spawn_ok(script(dir, "big.sh",
                             "head -c 33554431 /dev/zero | tr '\\0' a; echo\n"
                             "head -c 33554432 /dev/zero | tr '\\0' b; echo\nsleep 5\n"));
    auto first = next_line(t.inbound, std::chrono::seconds(60));
    EXPECT_TRUE(first.starts_with("error The program wrote something that isn't a JSON-RPC message"))
        << first.substr(0, 120);
    EXPECT_TRUE(first.ends_with(std::string(300, 'a')));
    EXPECT_EQ(next_line(t.inbound, std::chrono::seconds(60)), "closed The program sent a message larger than 32 MB");
}

TEST(McpStdio, StandardErrorLinesAreCutAndStripped) {
    testsupport::TempDir dir;
    auto t =
        spawn_ok(script(dir, "err.sh", "head -c 10000 /dev/zero | tr '\\0' x >&2; printf '\\n\\nwarn\\r\\n' >&2\n"));
    EXPECT_EQ(next_line(t.inbound), "stderr " + std::string(8192, 'x'));
    EXPECT_EQ(next_line(t.inbound), "stderr ");
    EXPECT_EQ(next_line(t.inbound), "stderr warn");
    EXPECT_EQ(next_line(t.inbound), "closed the program exited");
}

TEST(McpStdio, TheEndOfTheProgramGivesItsReason) {
    const std::pair<std::string, std::string> cases[] = {
        {"/bin/sh -c 'exit 0'", "closed the program exited"},
        {"/bin/sh -c 'exit 7'", "closed the program exited with code 7"},
        {"/bin/sh -c 'kill -KILL $$'", "closed the program was stopped"},
    };
    for (const auto& [command, reason] : cases) {
        auto t = spawn_ok(command);
        EXPECT_EQ(next_line(t.inbound), reason) << command;
    }
}

TEST(McpStdio, MessagesGoOutAsLinesAndTheEndOfInputEndsAPoliteProgram) {
    auto t = spawn_ok("cat");
    t.outgoing.send(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
    t.outgoing.send(Json::array({1, 2}));
    EXPECT_EQ(next_line(t.inbound), R"(message {"jsonrpc":"2.0","id":1,"method":"ping"})");
    EXPECT_EQ(next_line(t.inbound), "message 1");
    EXPECT_EQ(next_line(t.inbound), "message 2");
    t.outgoing.reset();
    EXPECT_EQ(next_line(t.inbound), "closed the program exited");
}

TEST(McpStdio, StoppingReachesTheWholeGroupOfAProgramThatWillNotEnd) {
    for (const std::string mode : {"", " obey-term"}) {
        auto t = spawn_ok(std::string(TAVREL_MCP_STUBBORN) + mode);
        ASSERT_TRUE(t.pid.has_value());
        std::optional<McpTransportEvent> first = socketio::testing::next(runtime(), t.inbound);
        ASSERT_TRUE(first && first->kind == EventKind::message) << line_of(first);
        const int child = first->message["child"].get<int>();
        EXPECT_TRUE(testsupport::process_running(static_cast<int>(*t.pid)));
        EXPECT_TRUE(testsupport::process_running(child));
        t.outgoing.reset();
        EXPECT_EQ(next_line(t.inbound), "closed the program was stopped") << mode;
        EXPECT_FALSE(testsupport::process_running(static_cast<int>(*t.pid))) << mode;
        EXPECT_TRUE(
            core::tests::wait_until([&] { return !testsupport::process_running(child); }, std::chrono::seconds(5)))
            << mode << "the program is still running";
    }
}

TEST(McpStdio, StartFailuresAreWorded) {
    testsupport::TempDir dir;
    std::ofstream(dir.path / "plain-file") << "#!/bin/sh\n";
    std::ofstream(dir.path / "tool") << "#!/bin/sh\nexit 4\n";
    std::filesystem::permissions(dir.path / "tool", std::filesystem::perms::owner_all);
    struct Case {
        std::string command;
        std::optional<std::string> cwd;
        std::string message;
        http::ErrorKind kind;
    };
    const auto folder = dir.path.string();
    const Case cases[] = {
        {"   ", std::nullopt, "Enter the command that starts the server", http::ErrorKind::invalid_request},
        {"'node", std::nullopt, "A quote (') is not closed", http::ErrorKind::invalid_request},
        {"cat", folder + "/plain-file",
         "The folder to start the program in doesn't exist: " + folder + "/plain-file (Connection tab)",
         http::ErrorKind::invalid_request},
        {"'tavrel no such program'", std::nullopt,
         "Couldn't start tavrel no such program: it isn't installed, or isn't on the PATH Tavrel uses. Use its full "
         "path, or "
         "set PATH in the Connection tab.",
         http::ErrorKind::connect},
        {folder + "/plain-file", std::nullopt, "Couldn't start " + folder + "/plain-file: permission denied",
         http::ErrorKind::connect},
    };
    for (const auto& c : cases) {
        auto r = run(McpStdio::spawn(c.command, {}, c.cwd));
        ASSERT_FALSE(r.has_value()) << c.command;
        EXPECT_EQ(r.error(), (http::EngineError{c.message, c.kind})) << c.command;
    }
    // A PATH pair decides where a bare word is found.
    auto t = spawn_ok("tool", {{"PATH", folder}});
    EXPECT_EQ(next_line(t.inbound), "closed the program exited with code 4");
}

}  // namespace
}  // namespace tavrel::engine::mcp
