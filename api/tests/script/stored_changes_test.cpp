// Values set by scripts: kept per scope in the local values, the secret ones in the encrypted
// secrets store, never in the clear in "local-values.json".
#include "api/script/stored_changes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testsupport/temp_dir.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/secret_key.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::api::script {
namespace {

using testsupport::TempDir;

struct Stores {
    TempDir dir{"tavrel-script-values"};
    std::unique_ptr<workspace::LocalValues> local = workspace::load_local_values(dir.path / "local-values.json");
    std::unique_ptr<workspace::Secrets> secrets =
        workspace::Secrets::load(dir.path / "secrets.json", workspace::file_key_source(dir.path / "key"));

    std::string file(const char* name) {
        std::ifstream in(dir.path / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST(StoredChanges, EachScopeGoesToItsKeyAndLocalChangesAreDropped) {
    Stores s;
    ChangeTarget target{"ws-1", "env-a", {}, {}};
    const std::vector<StoredChange> changes = {
        {ChangeScope::environment, "a", "1"},   {ChangeScope::collection, "b", "2"},
        {ChangeScope::globals, "c", "3"},       {ChangeScope::local, "d", "4"},
        {ChangeScope::collection, "gone", "x"}, {ChangeScope::collection, "gone", std::nullopt},
    };
    EXPECT_EQ(store_script_changes(*s.local, s.secrets.get(), target, changes), std::nullopt);
    using Map = std::map<std::string, std::string>;
    EXPECT_EQ(workspace::scoped_values_get(*s.local, "ws-1/env/env-a"), (Map{{"a", "1"}}));
    EXPECT_EQ(workspace::scoped_values_get(*s.local, "ws-1/workspace"), (Map{{"b", "2"}}));
    EXPECT_EQ(workspace::scoped_values_get(*s.local, "globals"), (Map{{"c", "3"}}));
    EXPECT_EQ(s.file("local-values.json").find("\"d\""), std::string::npos);

    // Without an active environment its changes are left out; the others are kept.
    target.environment_id.reset();
    EXPECT_EQ(store_script_changes(*s.local, s.secrets.get(), target,
                                   {{ChangeScope::environment, "e", "5"}, {ChangeScope::globals, "f", "6"}}),
              std::nullopt);
    EXPECT_EQ(workspace::scoped_values_get(*s.local, "globals"), (Map{{"c", "3"}, {"f", "6"}}));
    EXPECT_EQ(s.file("local-values.json").find("\"e\""), std::string::npos);
}

TEST(StoredChanges, ASecretVariableIsStoredEncryptedAndItsLocalValueRemoved) {
    Stores s;
    ChangeTarget target{"ws-1", "env-a", {"token"}, {"apiKey"}};
    // An older clear value of the secret (kept before) must not shadow the new one.
    ASSERT_TRUE(s.local->apply_script_changes("ws-1/env/env-a", {{"token", "old-clear"}, {"plain", "p"}}));
    EXPECT_EQ(store_script_changes(*s.local, s.secrets.get(), target,
                                   {{ChangeScope::environment, "token", "s3cr3t-env"},
                                    {ChangeScope::collection, "apiKey", "s3cr3t-ws"},
                                    {ChangeScope::collection, "open", "visible"}}),
              std::nullopt);
    using Map = std::map<std::string, std::string>;
    EXPECT_EQ(s.secrets->scope_values("ws-1/env/env-a"), (Map{{"token", "s3cr3t-env"}}));
    EXPECT_EQ(s.secrets->scope_values("ws-1/workspace"), (Map{{"apiKey", "s3cr3t-ws"}}));
    EXPECT_EQ(workspace::scoped_values_get(*s.local, "ws-1/env/env-a"), (Map{{"plain", "p"}}));
    EXPECT_EQ(workspace::scoped_values_get(*s.local, "ws-1/workspace"), (Map{{"open", "visible"}}));
    const auto local_file = s.file("local-values.json");
    const auto secrets_file = s.file("secrets.json");
    for (const auto* clear : {"s3cr3t-env", "s3cr3t-ws", "old-clear"}) {
        EXPECT_EQ(local_file.find(clear), std::string::npos) << clear;
        EXPECT_EQ(secrets_file.find(clear), std::string::npos) << clear;
    }
    EXPECT_NE(secrets_file.find("enc:v1:"), std::string::npos);

    // The store survives a restart: the value decrypts again.
    auto again = workspace::Secrets::load(s.dir.path / "secrets.json", workspace::file_key_source(s.dir.path / "key"));
    EXPECT_EQ(again->scope_values("ws-1/env/env-a"), (Map{{"token", "s3cr3t-env"}}));

    // With no secrets store at all the value is dropped, not written in the clear.
    EXPECT_EQ(store_script_changes(*s.local, nullptr, target, {{ChangeScope::environment, "token", "nowhere"}}),
              std::nullopt);
    EXPECT_EQ(s.file("local-values.json").find("nowhere"), std::string::npos);
}

TEST(StoredChanges, AFullStoreKeepsItsValuesAndWarnsOnce) {
    Stores s;
    const std::string big(20'000'000, 'x');  // NOLINT(bugprone-string-constructor): past the store's limit
    ASSERT_TRUE(s.local->apply_script_changes("globals", {{"big1", big}}));
    const auto warning =
        store_script_changes(*s.local, s.secrets.get(), {"ws", std::nullopt, {}, {}},
                             {{ChangeScope::collection, "big2", big}, {ChangeScope::globals, "big3", big}});
    EXPECT_EQ(warning,
              "Values set by scripts were not kept: Values set by scripts would take more than 32 MB; clear "
              "some under Set by scripts");
    EXPECT_TRUE(workspace::scoped_values_get(*s.local, "ws/workspace").empty());
    EXPECT_EQ(workspace::scoped_values_get(*s.local, "globals").size(), 1u);
    // Only unsetting still works on a full store.
    EXPECT_EQ(store_script_changes(*s.local, s.secrets.get(), {"ws", std::nullopt, {}, {}},
                                   {{ChangeScope::globals, "big1", std::nullopt}}),
              std::nullopt);
    EXPECT_TRUE(workspace::scoped_values_get(*s.local, "globals").empty());
}

// A store whose file cannot be written does not keep the values: the call says so once, with the
// store's message, and every group is still tried.
TEST(StoredChanges, AFailedSaveIsTheCallersWarning) {
    Stores s;
    std::ofstream(s.dir.path / "not-a-folder") << "x";
    auto blocked = workspace::load_local_values(s.dir.path / "not-a-folder" / "local-values.json");
    const auto warning = store_script_changes(*blocked, s.secrets.get(), {"ws", std::nullopt, {}, {}},
                                              {{ChangeScope::collection, "a", "1"}, {ChangeScope::globals, "b", "2"}});
    ASSERT_TRUE(warning.has_value());
    EXPECT_EQ(*warning, "Values set by scripts were not kept: Could not create " +
                            (s.dir.path / "not-a-folder").string() + ": Not a directory (os error 20)");
    EXPECT_EQ(blocked->writes(), 2u);
}

}  // namespace
}  // namespace tavrel::api::script
