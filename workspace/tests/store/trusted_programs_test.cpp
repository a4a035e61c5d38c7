// The trust store's file form and its rules, on real files in a temporary folder.
#include "workspace/store/trusted_programs.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/temp_dir.hpp"

namespace tavrel::workspace {
namespace {

std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

McpOptions options(std::vector<std::pair<std::string, std::string>> env, std::string cwd = "") {
    McpOptions o;
    for (auto& [k, v] : env) o.env.push_back(KeyValue{k, v});
    o.cwd = std::move(cwd);
    return o;
}

TEST(JsonMapFile, WritesAndReadsTheSharedForm) {
    EXPECT_EQ(format_json_map({}), "{}");
    EXPECT_EQ(format_json_map({{"a", {}}, {"b\"", {"x", "y"}}}),
              "{\n  \"a\": [],\n  \"b\\\"\": [\n    \"x\",\n    \"y\"\n  ]\n}");
    const std::pair<std::string, bool> reads[] = {
        {" {}\n ", true},
        {R"({"k": ["a"], "k": ["b"]})", true},
        {R"({"k": "a"})", false},
        {R"({"k": [1]})", false},
        {"{} {}", false},
        {"[]", false},
        // Every value is checked, also one that a later entry of its key replaces.
        {R"({"k": 5, "k": ["b"]})", false},
        {R"({"k": ["a", 1], "k": ["b"]})", false},
        {R"({"k": ["b"], "k": "a"})", false},
    };
    for (const auto& [text, ok] : reads) EXPECT_EQ(json_map_from_str(text).has_value(), ok) << text;
    EXPECT_EQ(json_map_from_str(R"({"k": ["a"], "k": ["b"]})")->at("k"), std::vector<std::string>{"b"});
}

TEST(TrustedPrograms, FingerprintsCoverWhatWouldStart) {
    const auto base = program_fingerprint(" node server.js ", options({{"A", "1"}, {"B", "2"}}, "dir"));
    EXPECT_EQ(base.size(), 64u);
    EXPECT_EQ(base, program_fingerprint("node server.js", options({{"B", "2"}, {"A", "1"}}, "dir")));
    for (const auto& other : {program_fingerprint("node  server.js", options({{"A", "1"}, {"B", "2"}}, "dir")),
                              program_fingerprint("node server.js", options({{"A", "1"}, {"B", "3"}}, "dir")),
                              program_fingerprint("node server.js", options({{"A", "1"}, {"B", "2"}}, "dir2")),
                              program_fingerprint("node server.js", options({{"A", "1"}}, "dir"))})
        EXPECT_NE(base, other);
}

TEST(TrustedPrograms, TrustMovesToTheEndKeepsTheNewest64AndSurvivesARestart) {
    testsupport::TempDir dir;
    const auto file = dir.path / "trusted-programs.json";
    {
        TrustedPrograms store(file);
        for (int i = 0; i < 65; ++i) store.trust("ws-1", "fp" + std::to_string(i));
        store.trust("ws-1", "fp10");
        store.trust("ws-2", "other");
        EXPECT_FALSE(store.is_trusted("ws-1", "fp0"));
        EXPECT_TRUE(store.is_trusted("ws-1", "fp1"));
        EXPECT_FALSE(store.is_trusted("ws-2", "fp1"));
    }
    TrustedPrograms again(file);
    EXPECT_TRUE(again.is_trusted("ws-1", "fp64"));
    EXPECT_TRUE(again.is_trusted("ws-2", "other"));
    auto map = json_map_from_str(read(file));
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->at("ws-1").size(), 64u);
    EXPECT_EQ(map->at("ws-1").back(), "fp10");
    EXPECT_EQ(map->at("ws-1").front(), "fp1");
}

TEST(TrustedPrograms, EveryTrustWritesAndMovesOnlyTheFirstCopy) {
    testsupport::TempDir dir;
    const auto file = dir.path / "trusted-programs.json";
    std::ofstream(file) << R"({"ws": ["a", "b", "a"]})";
    TrustedPrograms store(file);
    store.trust("ws", "a");
    EXPECT_EQ(json_map_from_str(read(file))->at("ws"), (std::vector<std::string>{"b", "a", "a"}));
    // Already the newest: the file is written all the same.
    std::filesystem::remove(file);
    store.trust("ws", "a");
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(json_map_from_str(read(file))->at("ws"), (std::vector<std::string>{"b", "a", "a"}));
}

// A file that does not read counts as empty, quietly; the next trust writes over it, and nothing
// is left beside it.
TEST(TrustedPrograms, AnUnreadableFileCountsAsEmptyAndIsWrittenOver) {
    testsupport::TempDir dir;
    const auto file = dir.path / "trusted-programs.json";
    std::ofstream(file) << "{ not json";
    TrustedPrograms store(file);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(store.is_trusted("ws", "fp"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    store.trust("ws", "fp");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"trusted-programs.json"});
    EXPECT_EQ(read(file), "{\n  \"ws\": [\n    \"fp\"\n  ]\n}");
}

}  // namespace
}  // namespace tavrel::workspace
