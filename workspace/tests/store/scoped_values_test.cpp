#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "workspace/store/fsutil.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::workspace {
namespace {

using testsupport::TempDir;

struct Var {
    std::string key, value;
    bool enabled = true, secret = false;
    bool operator==(const Var&) const = default;
};

std::string slurp(const fs::path& p) { return read_text_file(p).value_or("<unreadable>"); }

std::unique_ptr<Secrets> open_secrets(const TempDir& t, const char* key_name = "key") {
    return Secrets::load(t.path / "secrets.json", file_key_source(t.path / key_name));
}

TEST(Secrets, StoresEncryptedAndFillsBack) {
    TempDir t;
    auto s = open_secrets(t);
    EXPECT_FALSE(fs::exists(t.path / "secrets.json"));
    auto none = s->store_variables("w/workspace", std::vector<Var>{{"plain", "p"}});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(slurp(t.path / "secrets.json"), "{}");

    auto blanked = s->store_variables("w/env/dev", std::vector<Var>{{"token", "s3cr3t", true, true},
                                                                    {"host", "h"},
                                                                    {"dup", "first", true, true},
                                                                    {"dup", "second", true, true}});
    ASSERT_TRUE(blanked.has_value());
    EXPECT_EQ((*blanked)[0], (Var{"token", "", true, true}));
    EXPECT_EQ((*blanked)[1], (Var{"host", "h"}));
    EXPECT_EQ((*blanked)[3].value, "");
    const auto file = slurp(t.path / "secrets.json");
    EXPECT_EQ(file.find("s3cr3t"), std::string::npos) << file;
    EXPECT_NE(file.find("enc:v1:"), std::string::npos);
    struct stat st {};
    ::stat((t.path / "secrets.json").c_str(), &st);
    EXPECT_EQ(st.st_mode & 077, 0u);

    // A new process with the same key reads the values back.
    auto again = open_secrets(t);
    std::vector<Var> vars{
        {"token", "", true, true}, {"dup", "", true, true}, {"host", "h"}, {"other", "o", true, true}};
    again->fill_variables("w/env/dev", vars);
    EXPECT_EQ(vars[0].value, "s3cr3t");
    EXPECT_EQ(vars[1].value, "second");
    EXPECT_EQ(vars[3].value, "o");
    std::vector<Var> untouched{{"token", "x", true, true}};
    again->fill_variables("w/env/none", untouched);
    EXPECT_EQ(untouched[0].value, "x");

    // Variables that are no longer secret leave the file.
    ASSERT_TRUE(again->store_variables("w/env/dev", std::vector<Var>{{"token", "now plain"}}).has_value());
    EXPECT_EQ(slurp(t.path / "secrets.json"), "{}");
}

TEST(Secrets, UnreadableFilesAreSetAside) {
    for (std::string content : {"[]", R"({"a":{"k":1}})", "", R"({"a":{}} x)", "{\"a\":{\"k\":\"\xff\"}}"}) {
        SCOPED_TRACE(content);
        TempDir t;
        std::ofstream(t.path / "secrets.json") << content;
        auto s = open_secrets(t);
        EXPECT_FALSE(fs::exists(t.path / "secrets.json"));
        int corrupt = 0;
        for (auto& e : fs::directory_iterator(t.path))
            if (e.path().filename().string().starts_with("secrets.corrupt-") && e.path().extension() == ".json")
                ++corrupt;
        EXPECT_EQ(corrupt, 1);
        EXPECT_TRUE(s->scope_values("a").empty());
    }
}

TEST(Secrets, ValuesThatCannotBeDecryptedAreKeptAndNeverHandedOut) {
    TempDir t;
    ASSERT_TRUE(
        open_secrets(t, "key-a")->store_variables("w/env/x", std::vector<Var>{{"t", "A", true, true}}).has_value());
    const auto before = slurp(t.path / "secrets.json");
    auto other = open_secrets(t, "key-b");  // another machine's key
    std::vector<Var> vars{{"t", "", true, true}};
    other->fill_variables("w/env/x", vars);
    EXPECT_EQ(vars[0].value, "");
    // Saving the blanked variable does not overwrite the stored value...
    ASSERT_TRUE(other->store_variables("w/env/x", vars).has_value());
    EXPECT_EQ(slurp(t.path / "secrets.json"), before);
    ASSERT_TRUE(other->store_variables("w/env/y", std::vector<Var>{{"u", "B", true, true}}).has_value());
    EXPECT_NE(slurp(t.path / "secrets.json").find(before.substr(before.find("enc:v1:"), 40)), std::string::npos);
    // ...and the original key still opens it.
    std::vector<Var> back{{"t", "", true, true}};
    open_secrets(t, "key-a")->fill_variables("w/env/x", back);
    EXPECT_EQ(back[0].value, "A");
    // A new value typed by the user does replace it.
    ASSERT_TRUE(other->store_variables("w/env/x", std::vector<Var>{{"t", "C", true, true}}).has_value());
    std::vector<Var> now{{"t", "", true, true}};
    open_secrets(t, "key-b")->fill_variables("w/env/x", now);
    EXPECT_EQ(now[0].value, "C");
}

TEST(Secrets, MovingScopes) {
    TempDir t;
    auto s = open_secrets(t);
    for (const char* scope : {"a/workspace", "a/env/x", "ab/workspace"})
        ASSERT_TRUE(s->store_variables(scope, std::vector<Var>{{"k", scope, true, true}}).has_value());
    ASSERT_TRUE(s->move_workspace_scopes("a", "b").has_value());
    EXPECT_EQ(s->scope_values("b/workspace").at("k"), "a/workspace");
    EXPECT_EQ(s->scope_values("b/env/x").at("k"), "a/env/x");
    EXPECT_EQ(s->scope_values("ab/workspace").at("k"), "ab/workspace");
    EXPECT_TRUE(s->scope_values("a/workspace").empty());
    // With scopes already under the new prefix nothing moves.
    ASSERT_TRUE(s->store_variables("c/workspace", std::vector<Var>{{"k", "c", true, true}}).has_value());
    ASSERT_TRUE(s->move_workspace_scopes("b", "c").has_value());
    EXPECT_EQ(s->scope_values("b/env/x").at("k"), "a/env/x");

    ASSERT_TRUE(scoped_values_set(*s, "b/env/x", "b/env/y").has_value());
    EXPECT_EQ(s->scope_values("b/env/y").at("k"), "a/env/x");
    EXPECT_TRUE(s->scope_values("b/env/x").empty());
    ASSERT_TRUE(scoped_values_set(*s, "b/env/none", "b/env/y").has_value());
    EXPECT_EQ(s->scope_values("b/env/y").at("k"), "a/env/x");
}

TEST(LocalValues, FileLayoutLimitAndScopes) {
    TempDir t;
    auto lv = load_local_values(t.path / "local-values.json");
    ASSERT_TRUE(lv->apply_script_changes("w/env/dev", {{"b", "2"}, {"a", "1\n\"q\""}}).has_value());
    ASSERT_TRUE(lv->apply_script_changes("w/workspace", {{"x", "y"}}).has_value());
    EXPECT_EQ(slurp(t.path / "local-values.json"),
              "{\n  \"w/env/dev\": {\n    \"a\": \"1\\n\\\"q\\\"\",\n    \"b\": \"2\"\n  },\n  \"w/workspace\": {\n    "
              "\"x\": \"y\"\n  }\n}");
    EXPECT_EQ(scoped_values_list(*lv, "w/").size(), 2u);
    EXPECT_EQ(scoped_values_list(*lv, "w/env").size(), 1u);

    // Removing the last key removes the scope; removing what does not exist writes nothing, while
    // a script's change list is written even when it altered nothing (an empty list is not).
    ASSERT_TRUE(scoped_values_remove(*lv, "w/workspace", std::string("x")).has_value());
    EXPECT_TRUE(scoped_values_get(*lv, "w/workspace").empty());
    const auto writes = lv->writes();
    ASSERT_TRUE(scoped_values_remove(*lv, "w/nope", std::string("x")).has_value());
    EXPECT_EQ(lv->writes(), writes);
    ASSERT_TRUE(lv->apply_script_changes("w/env/dev", {}).has_value());
    EXPECT_EQ(lv->writes(), writes);
    ASSERT_TRUE(lv->apply_script_changes("w/env/dev", {{"missing", std::nullopt}}).has_value());
    EXPECT_EQ(lv->writes(), writes + 1);

    // The limit: a change that would pass 32 MB and grow the store is refused and undone.
    const std::size_t used = scoped_values_total_bytes({{"s", scoped_values_get(*lv, "w/env/dev")}});
    const std::string big(local_values_limit_bytes - used - 2 - 3, 'v');
    ASSERT_TRUE(lv->apply_script_changes("w/env/dev", {{"big", big}}).has_value());  // 2 bytes below the limit
    const auto before_refusal = lv->writes();
    auto refused = lv->apply_script_changes("w/env/dev", {{"k", "123456789"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              "Values set by scripts would take more than 32 MB; clear some under Set by scripts");
    EXPECT_FALSE(scoped_values_get(*lv, "w/env/dev").contains("k"));
    EXPECT_EQ(lv->writes(), before_refusal);  // nothing written
    // The same ten bytes with 8 more room: the store then sits exactly at the limit.
    ASSERT_TRUE(lv->apply_script_changes("w/env/dev", {{"big", big.substr(8)}}).has_value());
    ASSERT_TRUE(lv->apply_script_changes("w/env/dev", {{"k", "123456789"}}).has_value());
    EXPECT_EQ(scoped_values_total_bytes({{"s", scoped_values_get(*lv, "w/env/dev")}}), local_values_limit_bytes);
    ASSERT_TRUE(lv->apply_script_changes("w/env/dev", {{"big", std::nullopt}}).has_value());
}

// An environment's new id takes its values whole: what the target held is replaced, and a source
// without values changes and writes nothing.
TEST(LocalValues, AScopeMovesWholeToAnotherKey) {
    TempDir t;
    const auto file = t.path / "local-values.json";
    auto lv = load_local_values(file);
    ASSERT_TRUE(lv->apply_script_changes("w/env/a", {{"k", "1"}}).has_value());
    ASSERT_TRUE(lv->apply_script_changes("w/env/b", {{"old", "x"}}).has_value());
    ASSERT_TRUE(scoped_values_set(*lv, "w/env/a", "w/env/b").has_value());
    EXPECT_EQ(scoped_values_get(*lv, "w/env/b"), (std::map<std::string, std::string>{{"k", "1"}}));
    EXPECT_TRUE(scoped_values_get(*lv, "w/env/a").empty());
    EXPECT_EQ(slurp(file), "{\n  \"w/env/b\": {\n    \"k\": \"1\"\n  }\n}");
    const auto writes = lv->writes();
    ASSERT_TRUE(scoped_values_set(*lv, "w/env/none", "w/env/b").has_value());
    EXPECT_EQ(lv->writes(), writes);
    EXPECT_EQ(scoped_values_get(*lv, "w/env/b").at("k"), "1");
}

// Each change is in the file when the call returns, and a write that fails is the caller's error;
// the change stays in memory.
TEST(LocalValues, EveryChangeIsWrittenAndAFailedWriteIsReturned) {
    TempDir t;
    auto lv = load_local_values(t.path / "local-values.json");
    ASSERT_TRUE(lv->apply_script_changes("w/workspace", {{"counter", "1"}}).has_value());
    EXPECT_EQ(scoped_values_get(*load_local_values(t.path / "local-values.json"), "w/workspace").at("counter"), "1");

    std::ofstream(t.path / "not-a-folder") << "x";
    auto blocked = load_local_values(t.path / "not-a-folder" / "local-values.json");
    auto failed = blocked->apply_script_changes("w/workspace", {{"counter", "2"}});
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message.starts_with("Could not create ")) << failed.error().message;
    EXPECT_EQ(scoped_values_get(*blocked, "w/workspace").at("counter"), "2");
    EXPECT_FALSE(scoped_values_remove(*blocked, "w/workspace", std::string("counter")).has_value());
}

std::string raw_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LocalValues, AnUnreadableFileIsSetAsideNotOverwritten) {
    // Text that does not parse, and bytes that are not UTF-8 at all.
    for (const std::string content : {"{not json", "{\"w/workspace\":{\"a\":\"\xff\"}}"}) {
        SCOPED_TRACE(content);
        TempDir t;
        std::ofstream(t.path / "local-values.json", std::ios::binary) << content;
        auto lv = load_local_values(t.path / "local-values.json");
        ASSERT_TRUE(lv->apply_script_changes("w/workspace", {{"a", "b"}}).has_value());
        int corrupt = 0;
        for (auto& e : fs::directory_iterator(t.path))
            if (e.path().filename().string().starts_with("local-values.corrupt-")) {
                ++corrupt;
                EXPECT_EQ(raw_bytes(e.path()), content);
            }
        EXPECT_EQ(corrupt, 1);
    }
}

TEST(Secrets, AFileOverTheReadLimitIsSetAsideButAMissingOneIsLeftAlone) {
    TempDir t;
    const auto file = t.path / "secrets.json";
    { std::ofstream out(file); }
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(read_limit_bytes) + 1), 0);  // sparse
    auto s = open_secrets(t);
    EXPECT_FALSE(fs::exists(file));
    int corrupt = 0;
    for (auto& e : fs::directory_iterator(t.path))
        if (e.path().filename().string().starts_with("secrets.corrupt-")) ++corrupt;
    EXPECT_EQ(corrupt, 1);

    TempDir empty;
    auto none = Secrets::load(empty.path / "secrets.json", file_key_source(empty.path / "key"));
    for (auto& e : fs::directory_iterator(empty.path))
        EXPECT_EQ(e.path().filename().string().find("corrupt"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace tavrel::workspace
