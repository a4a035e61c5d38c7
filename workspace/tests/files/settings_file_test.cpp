// "settings.json": the written text, loading with defaults, and leaving a file that cannot be
// used as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/temp_dir.hpp"
#include "workspace/files/settings_file.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::workspace::files {
namespace {

namespace fs = std::filesystem;

struct TempDir : testsupport::TempDir {
    std::vector<fs::path> set_aside() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(path))
            if (e.path().filename().string().starts_with("settings.corrupt-")) out.push_back(e.path());
        return out;
    }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

constexpr std::string_view kDefaults = R"({
  "theme": "system",
  "appearance": {
    "zoom": 100,
    "uiFont": "",
    "codeFont": "",
    "codeFontSize": 13,
    "ligatures": false
  },
  "request": {
    "timeoutMs": 60000,
    "connectTimeoutMs": 15000,
    "followRedirects": true,
    "maxRedirects": 10,
    "verifyTls": true,
    "httpVersion": "auto",
    "decompress": true,
    "maxResponseMb": 100,
    "sendDefaultHeaders": true
  },
  "proxy": {
    "mode": "system"
  },
  "tls": {
    "caCertPath": "",
    "clientCertPath": "",
    "clientKeyPath": ""
  },
  "historyLimit": 500,
  "cookieJar": true,
  "filesOutsideWorkspace": false,
  "scriptTimeoutMs": 5000,
  "agents": {
    "enabled": false,
    "changes": "ask",
    "traffic": "askOutside",
    "follow": true,
    "headless": false
  },
  "updates": {
    "mode": "automatic"
  }
})";

TEST(SettingsFile, SavesEveryKeyPrivatelyAndLoadsItBack) {
    TempDir tmp;
    const auto path = tmp.path / "data" / kSettingsFileName;
    EXPECT_EQ(Settings::load(path), Settings{});
    EXPECT_FALSE(fs::exists(path));  // loading creates nothing

    ASSERT_TRUE(Settings{}.save(path));
    EXPECT_EQ(slurp(path), kDefaults);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Settings s;
    s.theme = Theme::dark;
    s.proxy = ManualProxy{"http://proxy.test:3128", ""};
    s.appearance.ui_font = "Inter \"UI\" é";
    s.history_limit = 50;
    ASSERT_TRUE(s.save(path));
    const auto text = slurp(path);
    EXPECT_NE(text.find("  \"proxy\": {\n    \"mode\": \"manual\",\n    \"url\": \"http://proxy.test:3128\",\n"
                        "    \"bypass\": \"\"\n  },"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("uiFont": "Inter \"UI\" é")"), std::string::npos);
    EXPECT_EQ(Settings::load(path), s);
    EXPECT_TRUE(tmp.set_aside().empty());
}

TEST(SettingsFile, PartialFilesTakeTheDefaultsOfWhatTheyLeaveOut) {
    TempDir tmp;
    const auto path = tmp.path / kSettingsFileName;
    std::ofstream(path) << R"({"historyLimit": 50, "appearance": {"zoom": 125}, "unknown": [1, {"a": null}],
                             "proxy": {"mode": "manual", "url": "http://p:1"}, "theme": {"dark": null}})";
    Settings want;
    want.history_limit = 50;
    want.appearance.zoom = 125;
    want.proxy = ManualProxy{"http://p:1", ""};
    want.theme = Theme::dark;
    EXPECT_EQ(Settings::load(path), want);
    EXPECT_TRUE(tmp.set_aside().empty());
}

TEST(SettingsFile, AFileThatCannotBeUsedGivesTheDefaultsAndIsLeftUntouched) {
    const std::string_view unusable[] = {
        "",
        "  \n",
        "\xEF\xBB\xBF{}",
        "{\"theme\": \"Dark\"}",
        "{\"theme\": null}",
        "{\"historyLimit\": -1}",
        "{\"historyLimit\": 1.5}",
        "{\"historyLimit\": 4294967296}",
        "{\"cookieJar\": 1}",
        "{\"theme\": \"dark\", \"theme\": \"dark\"}",
        "{} x",
        "{\"x\": [}",
        "{\"proxy\": {}}",
        "{\"proxy\": {\"mode\": \"manual\"}}",
        "[\"dark\", {}, {}, {}, {}, 1, true, false, 1, {}, {}, 1]",
        "{\"appearance\": {\"uiFont\": \"\xff\"}}",
        "5",
        "{\"appearance\": null}",
        "{\"proxy\": null}",
        "{\"appearance\": {\"zoom\": 1, \"zoom\": 2}}",
        "{\"request\": {\"httpVersion\": \"HTTP2\"}}",
        "{\"proxy\": {\"mode\": \"Manual\", \"url\": \"http://p:1\"}}",
        "{\"agents\": {\"changes\": \"allow\", \"x\": }}",
    };
    for (const auto content : unusable) {
        SCOPED_TRACE(testing::PrintToString(std::string(content)));
        TempDir tmp;
        const auto path = tmp.path / kSettingsFileName;
        std::ofstream(path, std::ios::binary) << content;
        EXPECT_EQ(Settings::load(path), Settings{});
        EXPECT_EQ(slurp(path), content);
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), fs::directory_iterator{}), 1);
        // The next save keeps what was there under another name before it writes.
        ASSERT_TRUE(Settings{}.save(path));
        const auto aside = tmp.set_aside();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(slurp(aside[0]), content);
        EXPECT_EQ(Settings::load(path), Settings{});
        EXPECT_TRUE(Settings{}.save(path));
        EXPECT_EQ(tmp.set_aside().size(), 1u);  // a usable file is written over
    }
}

TEST(SettingsFile, ATextThatIsNotUtf8IsNotSaved) {
    TempDir tmp;
    const auto path = tmp.path / kSettingsFileName;
    std::ofstream(path) << "{}";
    Settings s;
    s.tls.ca_cert_path = "/certs/\xff.pem";
    auto r = s.save(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, WorkspaceErrorKind::invalid_input);
    EXPECT_EQ(slurp(path), "{}");
}

}  // namespace
}  // namespace tavrel::workspace::files
