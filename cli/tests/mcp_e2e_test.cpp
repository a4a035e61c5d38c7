#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli.hpp"
#include "cli/tests/run_binary.hpp"
#include "core/json/text_reader.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::testing {
namespace {

std::vector<Json> answers(const std::string& out) {
    std::vector<Json> got;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (auto j = json::parse_json(line)) got.push_back(*j);
    return got;
}

TEST(McpCommand, ListsTheRegistryAndRunsHeadlessAgentsWhenTheSettingsSaySo) {
    testsupport::TempDir dir;
    const std::string input = dir.path.string() + "/in.jsonl";
    {
        std::ofstream in(input);
        in << R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
              "\n"
           << R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
              "\n"
           << R"({"jsonrpc":"2.0","id":3,"method":"prompts/get","params":{"name":"map_apis"}})"
              "\n";
    }
    // Standard input from a regular file, which epoll refuses: the bridge reads it all the same.
    auto o = tavrel("mcp --data-dir " + dir.path.string() + " < " + input, true);
    EXPECT_EQ(o.status, 0) << o.out;
    auto got = answers(o.out);
    ASSERT_EQ(got.size(), 3u) << o.out;
    EXPECT_EQ(got[0]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(got[1]["result"]["tools"].size(), 51u);
    EXPECT_TRUE(got[2]["result"].contains("messages"));

    // Agents enabled and headless: a tool runs in the command-line program itself. The driver keeps
    // standard input open until the answer has come, as an agent application does.
    {
        std::ofstream settings(dir.path / "settings.json");
        settings << R"({"agents":{"enabled":true,"headless":true}})";
        std::ofstream driver(dir.path / "driver.py");
        driver << "import subprocess, sys, os\n"
                  "env = dict(os.environ, TAVREL_APP='/nonexistent/tavrel-desktop')\n"
                  "p = subprocess.Popen([sys.argv[1], 'mcp', '--data-dir', sys.argv[2]], stdin=subprocess.PIPE,\n"
                  "                     stdout=subprocess.PIPE, env=env)\n"
                  "p.stdin.write(b'{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/call\",'\n"
                  "              b'\"params\":{\"name\":\"get_workspace\",\"arguments\":{}}}\\n')\n"
                  "p.stdin.flush()\n"
                  "sys.stdout.write(p.stdout.readline().decode())\n"
                  "p.stdin.close()\n"
                  "sys.exit(p.wait())\n";
    }
    o = run_command("python3 " + (dir.path / "driver.py").string() + " " + TAVREL_BINARY + " " + dir.path.string(),
                    true);
    EXPECT_EQ(o.status, 0) << o.out;
    got = answers(o.out);
    ASSERT_EQ(got.size(), 1u) << o.out;
    EXPECT_EQ(got[0]["id"], 4);
    EXPECT_FALSE(contains(got[0].dump(), "could not be started")) << got[0].dump();
}

TEST(McpCommand, WithoutTheAppBesideItACallSaysWhereItLooked) {
    testsupport::TempDir dir;
    const auto folder = std::filesystem::canonical(TAVREL_BINARY).parent_path();
    if (std::filesystem::exists(folder / "tavrel-desktop")) GTEST_SKIP() << "the app is built beside tavrel";
    // A link file whose port has no listener: the app is not running, so the bridge starts it.
    {
        std::ofstream link(dir.path / "agent.json");
        link << R"({"port":1,"token":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","pid":0})";
    }
    const std::string input = dir.path.string() + "/in.jsonl";
    {
        std::ofstream in(input);
        in << R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"get_workspace"}})"
              "\n";
    }
    auto o = run_command(
        "env -u TAVREL_APP TAVREL_DATA_DIR=" + dir.path.string() + " " + TAVREL_BINARY + " mcp < " + input, true);
    EXPECT_EQ(o.status, 0) << o.out;
    auto got = answers(o.out);
    ASSERT_EQ(got.size(), 1u) << o.out;
    EXPECT_EQ(got[0]["id"], "c");
    EXPECT_EQ(got[0]["result"]["isError"], true);
    EXPECT_EQ(got[0]["result"]["content"][0]["text"],
              "Tavrel is not running and could not be started (the Tavrel app is not in " + folder.string() +
                  "). Ask the user to open Tavrel.");
}

// The settings are read as the program reads them: a file that does not read as a whole gives
// the defaults, in which agents are off, whatever its "agents" section says.
TEST(McpCommand, HeadlessAgentsNeedSettingsThatReadAsAWhole) {
    struct Case {
        const char* settings;
        bool headless;
    };
    const Case cases[] = {
        {R"({"agents":{"enabled":true,"headless":true}})", true},
        {R"({"agents":{"enabled":true,"headless":true,"follow":"yes"}})", false},
        {R"({"agents":{"enabled":true,"headless":true},"agents":{"enabled":true,"headless":true}})", false},
        {R"({"agents":{"enabled":true,"headless":false}})", false},
        {R"({"agents":{"enabled":"true","headless":true}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        testsupport::TempDir dir;
        std::ofstream(dir.path / "settings.json") << c.settings;
        EXPECT_EQ(cli::headless_agents_chosen(dir.path), c.headless);
    }
    // Through the command: with the unreadable file no tool runs here; the app is started instead.
    testsupport::TempDir dir;
    std::ofstream(dir.path / "settings.json") << cases[1].settings;
    const std::string input = dir.path.string() + "/in.jsonl";
    std::ofstream(input) << R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"get_workspace"}})"
                            "\n";
    auto o = run_command("env TAVREL_APP=/nonexistent/tavrel-desktop " + std::string(TAVREL_BINARY) +
                             " mcp --data-dir " + dir.path.string() + " < " + input,
                         true);
    EXPECT_EQ(o.status, 0) << o.out;
    auto got = answers(o.out);
    ASSERT_EQ(got.size(), 1u) << o.out;
    EXPECT_EQ(got[0]["id"], 5);
    EXPECT_TRUE(contains(got[0]["result"]["content"][0]["text"].get<std::string>(), "could not be started"))
        << got[0].dump();
}

TEST(McpCommand, AStandardInputThatCannotBeReadFailsTheCommand) {
    testsupport::TempDir dir;
    // A folder as standard input: the first read fails (EISDIR).
    auto o = tavrel("mcp --data-dir " + dir.path.string() + " < " + dir.path.string());
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_EQ(o.out, "tavrel mcp: Is a directory\n");
}

}  // namespace
}  // namespace tavrel::testing
