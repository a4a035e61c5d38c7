// The program itself: what its callers read first on its standard output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/json/text_reader.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::api::testbridge {
namespace {

namespace fs = std::filesystem;

// A data folder left readable by others is made private at start, and that is logged; the log
// line goes to standard error, so the first line on standard output is still the url line.
TEST(TestBridgeProgram, PrintsItsUrlLineFirstWhateverItLogs) {
    testsupport::TempDir dir;
    fs::create_directories(dir.path / "site");
    std::ofstream(dir.path / "site" / "index.html") << "<!doctype html>";
    const fs::path data = dir.path / "data";
    fs::create_directories(data);
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    testsupport::ShellLines bridge("exec " + std::string(TAVREL_TEST_BRIDGE) + " --root " +
                                   (dir.path / "site").string() + " --data-dir " + data.string() +
                                   " --until-stdin-closes 2>" + (dir.path / "stderr").string() + " </dev/null");
    const auto first = bridge.next_line();
    ASSERT_TRUE(first) << "no output";
    auto parsed = json::parse_json(*first);
    ASSERT_TRUE(parsed && parsed->is_object() && parsed->contains("url")) << *first;
    EXPECT_EQ((*parsed)["dataDir"], data.string());
    bridge.wait();
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ifstream err(dir.path / "stderr");
    const std::string logged((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("had mode 0755; it is now readable by its owner only"), std::string::npos) << logged;
}

}  // namespace
}  // namespace tavrel::api::testbridge
