// The trust store under the trusted servers (cap 8): order, cap, writes only when something
// changed, and an unreadable file set aside before anything replaces it.
#include "workspace/store/trust_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testsupport/temp_dir.hpp"

namespace tavrel::workspace {
namespace {

std::vector<std::string> list_of(const std::filesystem::path& file, const std::string& key) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    auto map = json_map_from_str(s.str());
    if (!map || !map->contains(key)) return {};
    return map->at(key);
}

TEST(TrustStore, KeepsTheNewestEightAndWritesOnlyChanges) {
    testsupport::TempDir dir;
    const auto file = dir.path / "trusted-servers.json";
    TrustStore store(file, 8, "trusted servers");
    store.trust("ws/a", "A");
    store.trust("ws/a", "B");
    store.trust("ws/a", "A");
    EXPECT_EQ(list_of(file, "ws/a"), (std::vector<std::string>{"B", "A"}));
    // The newest again: nothing is written.
    std::filesystem::remove(file);
    store.trust("ws/a", "A");
    EXPECT_FALSE(std::filesystem::exists(file));
    for (int i = 1; i <= 9; ++i) store.trust("ws/b", "v" + std::to_string(i));
    EXPECT_FALSE(store.contains("ws/b", "v1"));
    EXPECT_TRUE(store.contains("ws/b", "v2"));
    EXPECT_EQ(list_of(file, "ws/b").size(), 8u);
    // Forgetting an absent key leaves the file alone; a present one rewrites it.
    std::filesystem::remove(file);
    store.forget("ws/none");
    EXPECT_FALSE(std::filesystem::exists(file));
    store.forget("ws/b");
    EXPECT_EQ(list_of(file, "ws/a"), (std::vector<std::string>{"B", "A"}));
    EXPECT_TRUE(list_of(file, "ws/b").empty());
    // A fresh store reads what was written.
    TrustStore again(file, 8, "trusted servers");
    EXPECT_TRUE(again.contains("ws/a", "B"));
    EXPECT_FALSE(again.contains("ws/b", "v9"));
}

TEST(TrustStore, AnUnreadableFileCountsAsEmptyAndIsSetAsideBeforeTheNextWrite) {
    testsupport::TempDir dir;
    const auto file = dir.path / "trusted-servers.json";
    std::ofstream(file) << R"({"ws/a": "not a list"})";
    TrustStore store(file, 8, "trusted servers");
    EXPECT_FALSE(store.contains("ws/a", "not a list"));
    store.trust("ws/new", "N");
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        const auto name = e.path().filename().string();
        if (name.starts_with("trusted-servers.corrupt-") && name.ends_with(".json")) aside.push_back(name);
    }
    EXPECT_EQ(aside.size(), 1u);
    EXPECT_EQ(list_of(file, "ws/new"), std::vector<std::string>{"N"});
    EXPECT_TRUE(list_of(file, "ws/a").empty());
}

}  // namespace
}  // namespace tavrel::workspace
