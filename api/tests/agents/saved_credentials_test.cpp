// Credentials saved in request and folder files reach the agent redaction list; a file that
// cannot be read withholds everything.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <fstream>
#include <algorithm>
#include <functional>

#include "api/agents/gate.hpp"
#include "api/agents/gather.hpp"
#include "api/agents/saved_credentials.hpp"
#include "api/session/redaction.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "api/tests/open_counter.hpp"
#include "workspace/store/request_ops.hpp"

namespace tavrel::api::agents {
namespace saved_credentials_tests {

using agents_testing::Fixture;
constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022\u2022\u2022";

workspace::Workspace open_workspace(Fixture& f) {
    const auto root = (f.dir / "ws").string();
    EXPECT_TRUE(f.call("workspace.create", Json{{"path", root}, {"name", "Shop"}}));
    return *f.api->workspace_snapshot();
}

workspace::Request request_named(std::string name) {
    workspace::Request r;
    r.name = std::move(name);
    r.url = "https://api.test/";
    return r;
}

TEST(SavedCredentials, AuthFieldsAndSensitiveHeadersOfRequestsAndFolders) {
    Fixture f;
    auto ws = open_workspace(f);
    // A request at the top, one in a nested folder, folder settings with their own auth.
    auto basic = request_named("Basic");
    basic.auth = workspace::BasicAuth{"alice", "pw-basic-0001"};
    basic.headers = {{"X-Api-Key", "hdr-key-0002", false, ""}, {"Accept", "accept-is-not-secret", true, ""}};
    ASSERT_TRUE(ws.create_request("", basic));
    auto folder = ws.create_folder("", "Admin");
    ASSERT_TRUE(folder);
    auto inner = ws.create_folder(*folder, "Deep");
    ASSERT_TRUE(inner);
    workspace::FolderMeta meta;
    meta.name = "Deep";
    workspace::AwsSigV4Config aws;
    aws.access_key = "AKIA-not-a-credential";
    aws.secret_key = "aws-secret-0003";
    aws.session_token = "{{awsSession}}";  // a reference names a variable, it is no secret itself
    meta.auth = aws;
    meta.headers = {{"Cookie", "sid=cookie-part-0004; lang=en", true, ""},
                    {"Authorization", "Bearer {{token}}", true, ""}};
    ASSERT_TRUE(ws.save_folder_meta(*inner, meta));
    auto bearer = request_named("Bearer");
    bearer.auth = workspace::BearerAuth{"bearer-token-0005", "Bearer"};
    ASSERT_TRUE(ws.create_request(*inner, bearer));
    auto templated = request_named("Templated");
    templated.auth = workspace::BasicAuth{"bob", "{{password}}"};
    ASSERT_TRUE(ws.create_request(*folder, templated));
    // The workspace's own settings.
    Json meta_params = Json{{"meta", rec::to_value(ws.meta)}};
    meta_params["meta"]["auth"] = Json{{"type", "apiKey"}, {"key", "X-Key"}, {"value", "ws-api-key-0006"}};
    auto saved_meta = f.call("workspace.saveMeta", meta_params);
    ASSERT_TRUE(saved_meta) << saved_meta.error().message;

    auto list = gather_agent_redactions(*f.api);
    ASSERT_TRUE(list) << list.error().message;
    session::Redactor r(std::move(*list));
    struct Case {
        std::string text;
        std::string shown;
    };
    const std::string b(kBullets);
    const Case cases[] = {
        {"pw-basic-0001", b},
        {"hdr-key-0002", b},  // a disabled header holds a credential all the same
        {"aws-secret-0003", b},
        {"cookie-part-0004", b},
        {"bearer-token-0005", b},
        {"ws-api-key-0006", b},
        // "alice:pw-basic-0001" in Base64: the characters the password alone fixes.
        {"Basic YWxpY2U6cHctYmFzaWMtMDAwMQ==", "Basic YWxpY2U6" + b + "Q=="},
        // Not credentials, and auth fields that only name a variable: left as they are.
        {"alice AKIA-not-a-credential accept-is-not-secret", "alice AKIA-not-a-credential accept-is-not-secret"},
        {"{{awsSession}} {{password}}", "{{awsSession}} {{password}}"},
        // A header that only names a variable around a scheme's word: nothing of it is a credential.
        {"Bearer {{token}}", "Bearer {{token}}"},
    };
    for (const auto& c : cases) EXPECT_EQ(r.redact_text(c.text), c.shown) << c.text;
}

// Requests are read as deep as the request tree lists them (32 folders down); one folder deeper,
// where the tree shows a folder but not what it holds, only the folder's own settings count.
TEST(SavedCredentials, RequestsAsDeepAsTheTreeListsThemAndTheSettingsOfTheFolderBelow) {
    Fixture f;
    auto ws = open_workspace(f);
    std::string folder;
    std::string deepest_listed;
    for (int level = 1; level <= 33; ++level) {
        auto made = ws.create_folder(folder, fmt::format("L{}", level));
        ASSERT_TRUE(made) << level;
        folder = *made;
        if (level == 32) deepest_listed = folder;
    }
    auto listed = request_named("Listed");
    listed.auth = workspace::BearerAuth{"deepest-listed-0032", "Bearer"};
    ASSERT_TRUE(ws.create_request(deepest_listed, listed));
    auto unlisted = request_named("Unlisted");
    unlisted.auth = workspace::BearerAuth{"below-the-tree-0033", "Bearer"};
    ASSERT_TRUE(ws.create_request(folder, unlisted));
    workspace::FolderMeta meta;
    meta.name = "L33";
    meta.auth = workspace::BearerAuth{"folder-below-0034", "Bearer"};
    ASSERT_TRUE(ws.save_folder_meta(folder, meta));

    auto list = gather_agent_redactions(*f.api);
    ASSERT_TRUE(list) << list.error().message;
    session::Redactor r(std::move(*list));
    EXPECT_EQ(r.redact_text("deepest-listed-0032"), kBullets);
    EXPECT_EQ(r.redact_text("folder-below-0034"), kBullets);
    EXPECT_EQ(r.redact_text("below-the-tree-0033"), "below-the-tree-0033");
}

TEST(SavedCredentials, AFileThatCannotBeReadWithholdsEverything) {
    struct Case {
        const char* name;
        const char* file;  // below requests/
        const char* text;
    };
    const Case cases[] = {
        {"request file", "broken.yaml", "name: [unclosed\n"},
        {"folder settings", "Admin/_folder.yaml", "auth: {type: nosuchscheme}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto ws = open_workspace(f);
        auto folder = ws.create_folder("", "Admin");
        ASSERT_TRUE(folder);
        ASSERT_TRUE(gather_agent_redactions(*f.api));
        auto path = ws.requests_dir() / c.file;
        if (std::string_view(c.file).starts_with("Admin/")) path = ws.requests_dir() / *folder / "_folder.yaml";
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << c.text;
        auto gathered = gather_agent_redactions(*f.api);
        ASSERT_FALSE(gathered);
        EXPECT_EQ(gathered.error().kind, ToolErrorKind::Failed);
        EXPECT_EQ(gathered.error().message, session::unreadable_message);
    }
}

// A credential changed in a saved request on disk (in place, the file keeping its inode and size)
// is gathered at the next call once the file watcher has seen the change, and the one it replaced
// no longer is; a file nothing changed is not read again.
TEST(SavedCredentials, ACredentialChangedOnDiskIsGatheredAtTheNextCall) {
    Fixture f;
    auto ws = open_workspace(f);
    const auto file = ws.requests_dir() / "keyed.yaml";
    api::testing::OpenCounter opens;
    auto write_key = [&](std::string_view key) {
        f.sink->forget_changes();
        std::ofstream(file) << "name: Keyed\nurl: https://api.test/\nheaders:\n- key: X-Api-Key\n  value: " << key
                            << "\n";
        ASSERT_TRUE(f.sink->wait_changed("requests/keyed.yaml"));
        opens.take();
    };
    auto gathered = [&](std::string_view value) {
        auto list = gather_agent_redactions(*f.api);
        EXPECT_TRUE(list);
        return list && std::any_of(list->begin(), list->end(), [&](const auto& r) { return r.value == value; });
    };
    write_key("old-key-0001");
    ASSERT_TRUE(opens.watch(file, "keyed"));
    EXPECT_TRUE(gathered("old-key-0001"));
    EXPECT_TRUE(gathered("old-key-0001"));
    EXPECT_EQ(opens.take()["keyed"], 1);

    write_key("new-key-0002");
    EXPECT_TRUE(gathered("new-key-0002"));
    EXPECT_FALSE(gathered("old-key-0001"));
    EXPECT_EQ(opens.take()["keyed"], 1);
}

// Links are not followed by any reader, so what they point at is no source either; nor are
// hidden names read. Each case points at, or holds, a file that would withhold everything.
TEST(SavedCredentials, LinksAndHiddenNamesAreNotRead) {
    struct Case {
        const char* name;
        std::function<void(const workspace::Workspace&, const std::filesystem::path& outside)> make;
    };
    namespace fs = std::filesystem;
    const Case cases[] = {
        {"a folder linked in",
         [](const auto& ws, const auto& outside) {
             fs::create_directory_symlink(outside, ws.requests_dir() / "linked");
         }},
        {"a request file linked in",
         [](const auto& ws, const auto& outside) {
             fs::create_symlink(outside / "broken.yaml", ws.requests_dir() / "link.yaml");
         }},
        {"a folder's settings linked in",
         [](const auto& ws, const auto& outside) {
             fs::create_directories(ws.requests_dir() / "Admin");
             fs::create_symlink(outside / "broken.yaml", ws.requests_dir() / "Admin" / "_folder.yaml");
         }},
        {"the requests folder a link",
         [](const auto& ws, const auto& outside) {
             fs::remove_all(ws.requests_dir());
             fs::create_directory_symlink(outside, ws.requests_dir());
         }},
        {"a hidden request file",
         [](const auto& ws, const auto&) { std::ofstream(ws.requests_dir() / ".broken.yaml") << "name: [unclosed\n"; }},
        {"a hidden folder",
         [](const auto& ws, const auto&) {
             fs::create_directories(ws.requests_dir() / ".cache");
             std::ofstream(ws.requests_dir() / ".cache" / "broken.yaml") << "name: [unclosed\n";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto ws = open_workspace(f);
        const auto outside = f.dir / "outside";
        fs::create_directories(outside);
        std::ofstream(outside / "broken.yaml") << "name: [unclosed\n";
        std::ofstream(outside / "_folder.yaml") << "auth: {type: nosuchscheme}\n";
        c.make(ws, outside);
        auto gathered = gather_agent_redactions(*f.api);
        EXPECT_TRUE(gathered) << gathered.error().message;
    }
}

// A saved value with {{variable}} references: the references stay readable (each names a
// variable, listed from its own source), and the text written around them is hidden when it is
// long enough to be a credential (8 characters, as a header's pieces).
TEST(SavedCredentials, TheTextAroundAReferenceIsHiddenAndTheReferenceStays) {
    Fixture f;
    auto ws = open_workspace(f);
    auto templated = request_named("Templated");
    templated.headers = {{"Authorization", "Bearer {{token}}", true, ""},
                         {"Cookie", "sid={{session}}; theme=long-literal-value", true, ""},
                         {"X-Auth-Token", "raw{{unset}}tail", true, ""},
                         {"X-Api-Key", "{{apiKey}}", true, ""},
                         {"Cookie", "sid=A1B2C3D4{{sfx}}", true, ""}};
    templated.auth = workspace::BearerAuth{"Z9Y8X7W6{{suffix}}", "Bearer"};
    ASSERT_TRUE(ws.create_request("", templated));
    auto list = gather_agent_redactions(*f.api);
    ASSERT_TRUE(list) << list.error().message;
    session::Redactor r(std::move(*list));
    const std::string b(kBullets);
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"long-literal-value", b},
        {"A1B2C3D4", b},                         // the last allowed length: 8
        {"sid=A1B2C3D4{{sfx}}", b + "{{sfx}}"},  // the run "sid=A1B2C3D4" whole
        {"Z9Y8X7W6", b},                         // an auth field's literal part
        // Readable: the references, a scheme's word, literal parts of fewer than 8 characters.
        {"Bearer {{token}} {{session}} {{apiKey}} {{unset}}", "Bearer {{token}} {{session}} {{apiKey}} {{unset}}"},
        {"raw{{unset}}tail", "raw{{unset}}tail"},
        {"{{sfx}} {{suffix}}", "{{sfx}} {{suffix}}"},
    };
    for (const auto& c : cases) EXPECT_EQ(r.redact_text(c.text), c.shown) << c.text;
}

}  // namespace saved_credentials_tests
}  // namespace tavrel::api::agents
