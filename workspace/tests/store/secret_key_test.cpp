// The secrets store when its key cannot be had: the key file damaged, a folder in its place or
// unreadable. Values already in the file are read as they are; a save is refused with an error
// that names the key file, nothing reaches "secrets.json" in the clear, and the key file is never
// replaced by a new key.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/text/base64.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/secret_key.hpp"
#include "workspace/store/secrets.hpp"
#include "workspace/tests/log_lines.hpp"

namespace tavrel::workspace::keyless_tests {
namespace {

using testsupport::TempDir;

struct Var {
    std::string key, value;
    bool enabled = true, secret = false;
};

std::string slurp(const fs::path& p) { return read_text_file(p).value_or("<unreadable>"); }

enum class Fault { short_key, not_base64, folder, unreadable };

struct FaultCase {
    const char* what;
    Fault fault;
    const char* says;  // part of the key source's error
};

constexpr FaultCase kFaults[] = {
    {"a key of the wrong length", Fault::short_key, "does not hold a key"},
    {"text that is no key", Fault::not_base64, "does not hold a key"},
    {"a folder in place of the key file", Fault::folder, "cannot be read"},
    {"a key file its owner cannot read", Fault::unreadable, "cannot be read"},
};

// Puts the fault in place of a good key file; false when it cannot be made here.
bool break_key(const fs::path& key, Fault f) {
    fs::remove(key);
    switch (f) {
        case Fault::short_key: std::ofstream(key) << text::base64_encode(std::string(16, 'k')) << "\n"; return true;
        case Fault::not_base64: std::ofstream(key) << "not a key!\n"; return true;
        case Fault::folder: return fs::create_directory(key);
        case Fault::unreadable:
            if (::geteuid() == 0) return false;  // root reads any file
            std::ofstream(key) << text::base64_encode(std::string(32, 'k')) << "\n";
            return ::chmod(key.c_str(), 0) == 0;
    }
    return false;
}

std::string key_file_state(const fs::path& key) {
    if (fs::is_directory(key)) return "<folder>";
    std::ifstream in(key, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SecretsWithoutKey, ASaveIsRefusedNamingTheKeyFileAndNothingIsWrittenInTheClear) {
    for (const auto& c : kFaults) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const auto file = t.path / "secrets.json";
        const auto key = t.path / "secrets.key";
        // An earlier run with a good key stored one value.
        ASSERT_TRUE(Secrets::load(file, file_key_source(key))
                        ->store_variables("w/env/old", std::vector<Var>{{"old", "kept", true, true}}));
        const auto stored = slurp(file);
        if (!break_key(key, c.fault)) {
            std::cout << "skipped: " << c.what << " cannot be made for root\n";
            continue;
        }
        const auto broken = key_file_state(key);

        const auto source = file_key_source(key);
        auto k = source();
        ASSERT_FALSE(k);
        EXPECT_NE(k.error().find(display_path(key)), std::string::npos) << k.error();
        EXPECT_NE(k.error().find(c.says), std::string::npos) << k.error();

        auto s = Secrets::load(file, source);
        auto saved = s->store_variables("w/env/dev", std::vector<Var>{{"token", "s3cr3t", true, true}});
        ASSERT_FALSE(saved);
        EXPECT_NE(saved.error().message.find(display_path(key)), std::string::npos) << saved.error().message;
        EXPECT_NE(saved.error().message.find("not saved"), std::string::npos) << saved.error().message;
        auto set = s->set_values("w/env/dev", {{"token", "s3cr3t"}});
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().message, saved.error().message);

        // Nothing changed: not the file, not the key file, and the refused value is not handed out.
        EXPECT_EQ(slurp(file), stored);
        EXPECT_EQ(key_file_state(key), broken);
        std::vector<Var> vars{{"token", "", true, true}};
        s->fill_variables("w/env/dev", vars);
        EXPECT_EQ(vars[0].value, "");

        // What holds no secret value still saves; the value this key cannot read stays as it was.
        ASSERT_TRUE(s->store_variables("w/env/dev", std::vector<Var>{{"host", "h"}, {"blank", "", true, true}}));
        const auto after = slurp(file);
        EXPECT_EQ(after.find("s3cr3t"), std::string::npos) << after;
        EXPECT_NE(after.find(stored.substr(stored.find("enc:v1:"), 40)), std::string::npos) << after;
        ::chmod(key.c_str(), 0600);
    }
}

TEST(SecretsWithoutKey, ValuesStoredInTheClearAreReadButNeverWrittenAgain) {
    TempDir t;
    const auto file = t.path / "secrets.json";
    const auto key = t.path / "secrets.key";
    std::ofstream(file) << R"({"w/env/a": {"token": "clear"}, "w/env/b": {"other": "x"}})";
    ASSERT_TRUE(break_key(key, Fault::not_base64));
    auto s = Secrets::load(file, file_key_source(key));
    EXPECT_EQ(s->scope_values("w/env/a").at("token"), "clear");
    const auto before = slurp(file);
    // Rewriting the file would write "clear" again: refused, the file left as it is.
    EXPECT_FALSE(s->remove_scope("w/env/b"));
    EXPECT_FALSE(scoped_values_set(*s, "w/env/a", "w/env/c"));
    EXPECT_EQ(slurp(file), before);
}

TEST(SecretsWithoutKey, TheDefaultSourceNeverMakesANewKeyOverADamagedKeyFile) {
    for (const auto& c : kFaults) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const auto key = t.path / "secrets.key";
        if (!break_key(key, c.fault)) continue;
        const auto broken = key_file_state(key);
        // The key file is there, so the secret storage is not asked and no key is made anywhere.
        auto k = default_key_source(t.path)();
        ASSERT_FALSE(k);
        EXPECT_NE(k.error().find(display_path(key)), std::string::npos) << k.error();
        EXPECT_EQ(key_file_state(key), broken);
        ::chmod(key.c_str(), 0600);
    }
}

// A stored value is the nonce, the text and the tag: an empty text is the shortest value that
// reads, and one byte less is no value.
// Values another key sealed are kept as they are, with one error that counts them; a file whose
// values all open says nothing.
TEST(SecretsWithAnotherKey, TheValuesItCannotOpenAreCountedInTheLog) {
    TempDir t;
    const auto file = t.path / "secrets.json";
    const auto key = t.path / "secrets.key";
    ASSERT_TRUE(
        Secrets::load(file, file_key_source(key))
            ->store_variables("w/env/dev", std::vector<Var>{{"a", "one", true, true}, {"b", "two", true, true}}));
    const auto undecrypted = [](tests::LogLines& log) {
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.find("could not be decrypted") != std::string::npos) out.push_back(line);
        return out;
    };
    {
        tests::LogLines log;
        EXPECT_EQ(Secrets::load(file, file_key_source(key))->scope_values("w/env/dev").size(), 2u);
        EXPECT_EQ(undecrypted(log), std::vector<std::string>{});
    }
    fs::remove(key);
    std::ofstream(key) << text::base64_encode(std::string(32, 'k')) << "\n";
    tests::LogLines log;
    EXPECT_TRUE(Secrets::load(file, file_key_source(key))->scope_values("w/env/dev").empty());
    const auto said = undecrypted(log);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("2 secret value(s) could not be decrypted with this machine's key"), std::string::npos)
        << said[0];
}

TEST(SecretValues, AnEmptyTextIsTheShortestStoredValue) {
    SecretKey key{};
    key[0] = 9;
    for (const std::string plain : {"", "a", "ab"}) {
        SCOPED_TRACE(plain);
        const auto stored = encrypt_value(key, plain);
        EXPECT_EQ(decrypt_value(key, stored), plain);
        auto raw = text::base64_decode(std::string_view(stored).substr(std::string_view("enc:v1:").size()));
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->size(), 12 + plain.size() + 16);
        raw->pop_back();
        EXPECT_EQ(decrypt_value(key, "enc:v1:" + text::base64_encode(*raw)), std::nullopt);
    }
}

}  // namespace
}  // namespace tavrel::workspace::keyless_tests
