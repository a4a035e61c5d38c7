// The data folder as `tavrel mcp` finds it through XDG_DATA_HOME: a folder an earlier version left
// open to other users is made the owner's alone once the command-line program opens its stores
// there (headless agents), and the key file it makes is its owner's too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "cli/tests/run_binary.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::testing::data_dir_tests {
namespace {

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 01000000;
    return st.st_mode & 07777;
}

TEST(DataDirE2e, TavrelMcpMakesAnOpenDataFolderPrivate) {
    testsupport::TempDir dir;
    const auto data = dir.path / "xdg" / "org.pendlewick.tavrel";
    std::filesystem::create_directories(data);
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    {
        std::ofstream settings(data / "settings.json");
        settings << R"({"agents":{"enabled":true,"headless":true}})";
        // The same driver as an agent application: standard input open until the answer came.
        std::ofstream driver(dir.path / "driver.py");
        driver << "import subprocess, sys, os\n"
                  "env = {k: v for k, v in os.environ.items() if k not in ('TAVREL_DATA_DIR', "
                  "'DBUS_SESSION_BUS_ADDRESS')}\n"
                  "env.update(TAVREL_APP='/nonexistent/tavrel-desktop', XDG_DATA_HOME=sys.argv[2] + '/xdg',\n"
                  "           HOME=sys.argv[2] + '/home')\n"
                  "p = subprocess.Popen([sys.argv[1], 'mcp'], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)\n"
                  "p.stdin.write(b'{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/call\",'\n"
                  "              b'\"params\":{\"name\":\"get_workspace\",\"arguments\":{}}}\\n')\n"
                  "p.stdin.flush()\n"
                  "sys.stdout.write(p.stdout.readline().decode())\n"
                  "p.stdin.close()\n"
                  "sys.exit(p.wait())\n";
    }
    auto o = run_command("python3 " + (dir.path / "driver.py").string() + " " + TAVREL_BINARY + " " + dir.path.string(),
                         true);
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_TRUE(contains(o.out, "\"id\":4")) << o.out;
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_FALSE(std::filesystem::exists(dir.path / "home" / ".local"));
    if (std::filesystem::exists(data / "secrets.key")) EXPECT_EQ(mode_of(data / "secrets.key") & 077, 0u);
}

}  // namespace
}  // namespace tavrel::testing::data_dir_tests
