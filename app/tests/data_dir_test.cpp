#include "app/data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace tavrel::app {
namespace {

TEST(DataDir, FollowsAnAbsoluteXdgDataHomeThenHomeAndNoOverride) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        const char* expected;  // nullptr: an absolute path under the user database's home
    };
    const Case cases[] = {
        {"TAVREL_DATA_DIR is the command-line program's, not this one's",
         {{"TAVREL_DATA_DIR", "/tmp/t"}, {"XDG_DATA_HOME", "/x"}},
         "/x/org.pendlewick.tavrel"},
        {"TAVREL_DATA_DIR does not replace HOME either",
         {{"TAVREL_DATA_DIR", "/tmp/t"}, {"HOME", "/home/u"}},
         "/home/u/.local/share/org.pendlewick.tavrel"},
        {"absolute XDG_DATA_HOME",
         {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}},
         "/x/data/org.pendlewick.tavrel"},
        {"relative XDG_DATA_HOME is ignored",
         {{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/u"}},
         "/home/u/.local/share/org.pendlewick.tavrel"},
        {"empty XDG_DATA_HOME is ignored",
         {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
         "/home/u/.local/share/org.pendlewick.tavrel"},
        {"no HOME: the user database", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto dir = resolve_user_data_dir([&](const char* name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        ASSERT_TRUE(dir) << dir.error();
        if (c.expected) {
            EXPECT_EQ(dir->string(), c.expected);
        } else {
            EXPECT_TRUE(dir->is_absolute());
            EXPECT_EQ(dir->filename(), "org.pendlewick.tavrel");
        }
    }
}

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 01000000;
    return st.st_mode & 07777;
}

// The folder the desktop program opens at start: created for its owner alone, or made so when an
// earlier version left it open to others; files in it stay.
TEST(DataDir, TheDesktopOpensItsFolderForItsOwnerAlone) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavrel-app-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    const std::filesystem::path root(tmpl);
    const mode_t old_mask = ::umask(022);
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::filesystem::path expected;
        bool exists_open;  // made beforehand with mode 0755 and a file in it
    };
    const Case cases[] = {
        {"new, under XDG_DATA_HOME (TAVREL_DATA_DIR is not this program's)",
         {{"TAVREL_DATA_DIR", (root / "forced").string()},
          {"XDG_DATA_HOME", (root / "xdg").string()},
          {"HOME", (root / "h1").string()}},
         root / "xdg" / "org.pendlewick.tavrel",
         false},
        {"new, under HOME",
         {{"HOME", (root / "h2").string()}},
         root / "h2" / ".local" / "share" / "org.pendlewick.tavrel",
         false},
        {"an open one from an earlier version",
         {{"HOME", (root / "h3").string()}},
         root / "h3" / ".local" / "share" / "org.pendlewick.tavrel",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.exists_open) {
            std::filesystem::create_directories(c.expected);
            ::chmod(c.expected.c_str(), 0755);
            std::ofstream(c.expected / "state.json") << "{}";
        }
        const auto dir = open_data_dir([&](const char* name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        ASSERT_TRUE(dir) << dir.error();
        EXPECT_EQ(*dir, c.expected);
        EXPECT_EQ(mode_of(*dir), 0700u);
        if (c.exists_open) EXPECT_TRUE(std::filesystem::exists(*dir / "state.json"));
    }
    ::umask(old_mask);
    std::filesystem::remove_all(root);
}

TEST(OpenFileLimit, RaisesTheSoftLimitTowardsTheFirstCandidateThatWorks) {
    struct Case {
        const char* what;
        FileLimits now;
        unsigned long long refuse_above;  // a write above this soft limit fails
        std::vector<unsigned long long> tried;
    };
    const Case cases[] = {
        {"room to 65536", {1024, 524288}, ~0ull, {65536}},
        {"capped by the hard limit", {1024, 4096}, ~0ull, {4096}},
        {"already high", {100000, 200000}, ~0ull, {}},
        {"one below the first candidate", {65535, 1u << 20}, ~0ull, {65536}},
        {"at the first candidate", {65536, 1u << 20}, ~0ull, {}},
        {"refused, one below the second candidate", {24575, 1u << 20}, 24576, {65536, 24576}},
        {"refused, at the second candidate", {24576, 1u << 20}, 0, {65536}},
        {"refused, and already past the next candidates", {30000, 1u << 20}, 0, {65536}},
        {"refused twice, then 10240 works", {1024, 1u << 20}, 10240, {65536, 24576, 10240}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned long long> tried;
        raise_open_file_limit([&]() -> std::optional<FileLimits> { return c.now; },
                              [&](FileLimits l) {
                                  EXPECT_EQ(l.hard, c.now.hard);
                                  tried.push_back(l.soft);
                                  return l.soft <= c.refuse_above;
                              });
        EXPECT_EQ(tried, c.tried);
    }
    bool wrote = false;
    raise_open_file_limit([] { return std::optional<FileLimits>(); }, [&](FileLimits) { return wrote = true; });
    EXPECT_FALSE(wrote);
}

}  // namespace
}  // namespace tavrel::app
