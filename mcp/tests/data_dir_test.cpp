// Where `tavrel mcp` looks for the data folder, from the environment it is given.
#include "mcp/data_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tavrel::mcp {
namespace {

TEST(DataDir, ForcedFolderThenAbsoluteXdgThenHome) {
    const struct {
        const char* name;
        std::map<std::string, std::string> env;
        std::string want;
    } cases[] = {
        {"forced", {{"TAVREL_DATA_DIR", "/f"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/f"},
        {"forced but empty",
         {{"TAVREL_DATA_DIR", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
         "/x/org.pendlewick.tavrel"},
        {"xdg", {{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/org.pendlewick.tavrel"},
        {"xdg relative", {{"XDG_DATA_HOME", "x"}, {"HOME", "/h"}}, "/h/.local/share/org.pendlewick.tavrel"},
        {"xdg empty", {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/org.pendlewick.tavrel"},
        {"home only", {{"HOME", "/h"}}, "/h/.local/share/org.pendlewick.tavrel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto env = c.env;
        auto dir = resolve_data_dir([&env](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        });
        ASSERT_TRUE(dir) << dir.error();
        EXPECT_EQ(dir->string(), c.want);
    }
}

}  // namespace
}  // namespace tavrel::mcp
