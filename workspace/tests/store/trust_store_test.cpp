// The trust store under the trusted servers (cap 8): order, cap, writes only when something
// changed, and an unreadable file read as empty without a word and written over by the next trust.
#include "workspace/store/trust_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

// A file that does not read as the map counts as empty, quietly and without being moved or
// copied anywhere; the next trust writes the map in memory over it.
TEST(TrustStore, AnUnreadableFileCountsAsEmptyQuietlyAndTheNextTrustWritesOverIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a value that is no list", R"({"ws/a": "not a list"})"},
        {"a second object after the first", R"({"ws/a": ["A"]} {})"},
        {"not JSON", "ws/a = A"},
        {"an empty file", ""},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        testsupport::TempDir dir;
        const auto file = dir.path / "trusted-servers.json";
        std::ofstream(file) << text;
        TrustStore store(file, 8, "trusted servers");
        ::testing::internal::CaptureStderr();
        const bool trusted = store.contains("ws/a", "A") || store.contains("ws/a", "not a list");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(trusted);
        store.trust("ws/new", "N");
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path)) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"trusted-servers.json"});
        std::ifstream in(file);
        std::stringstream written;
        written << in.rdbuf();
        EXPECT_EQ(written.str(), "{\n  \"ws/new\": [\n    \"N\"\n  ]\n}");
    }
}

// A path that cannot be read as a file at all (a folder) counts as empty without a message.
TEST(TrustStore, APathThatCannotBeReadCountsAsEmptyWithoutAMessage) {
    testsupport::TempDir dir;
    const auto file = dir.path / "trusted-servers.json";
    std::filesystem::create_directory(file);
    TrustStore store(file, 8, "trusted servers");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(store.contains("ws/a", "A"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

}  // namespace
}  // namespace tavrel::workspace
