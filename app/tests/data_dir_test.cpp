#include "app/data_dir.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tavrel::app {
namespace {

TEST(DataDir, FollowsTheOverrideThenAnAbsoluteXdgDataHomeThenHome) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        const char* expected;  // nullptr: an absolute path under the user database's home
    };
    const Case cases[] = {
        {"override", {{"TAVREL_DATA_DIR", "/tmp/t"}, {"XDG_DATA_HOME", "/x"}}, "/tmp/t"},
        {"absolute XDG_DATA_HOME", {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}},
         "/x/data/org.pendlewick.tavrel"},
        {"relative XDG_DATA_HOME is ignored", {{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/u"}},
         "/home/u/.local/share/org.pendlewick.tavrel"},
        {"empty XDG_DATA_HOME is ignored", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
         "/home/u/.local/share/org.pendlewick.tavrel"},
        {"no HOME: the user database", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto dir = resolve_data_dir([&](const char* name) -> std::optional<std::string> {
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
