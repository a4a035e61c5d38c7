#include "workspace/store/environments.hpp"

#include <gtest/gtest.h>

#include "workspace/tests/store/store_fixture.hpp"

namespace tavrel::workspace {
namespace {

using testing::StoreFixture;

Environment env(std::string name, std::vector<Variable> vars = {}) {
    return Environment{std::move(name), std::move(vars)};
}

std::vector<std::string> ids(const std::vector<ListedEnvironment>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
}

TEST(Environments, CreateSaveRenameAndRead) {
    StoreFixture f;
    std::filesystem::remove_all(f.ws.root / "environments");
    EXPECT_EQ(f.ws.create_environment(*f.secrets, env("Staging")).value(), "Staging");
    EXPECT_EQ(f.read("environments/Staging.yaml"), "name: Staging\nvariables: []\n");
    EXPECT_EQ(f.ws.create_environment(*f.secrets, env("staging")).value(), "staging 2");
    EXPECT_EQ(f.ws.create_environment(*f.secrets, env("   ")).error().message, "Name cannot be empty");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.ws.root / "environments"), {}), 2);

    // A new slug renames the file; the same slug in other letter case keeps it.
    EXPECT_EQ(f.ws.save_environment(*f.secrets, "Staging", env("Prod")).value(), "Prod");
    EXPECT_FALSE(f.exists("environments/Staging.yaml"));
    EXPECT_EQ(f.ws.read_environment("Prod").value().name, "Prod");
    EXPECT_EQ(f.ws.save_environment(*f.secrets, "Prod", env("PROD")).value(), "Prod");
    EXPECT_EQ(f.ws.read_environment("Prod").value().name, "PROD");
    // Only letter case differs from the other file: "staging 2" keeps its name.
    EXPECT_EQ(f.ws.save_environment(*f.secrets, "staging 2", env("Staging 2")).value(), "staging 2");
    EXPECT_EQ(f.ws.save_environment(*f.secrets, "x", env("X")).error().message, "Environment 'x' not found");
    EXPECT_EQ(f.ws.read_environment("x").error().kind, WorkspaceErrorKind::not_found);
}

TEST(Environments, IdsLinksAndListing) {
    StoreFixture f;
    for (std::string bad : std::vector<std::string>{"", ".hidden", "a/b", "..", "a\\b", "a\nb"}) {
        SCOPED_TRACE(bad);
        auto r = f.ws.read_environment(bad);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, "Invalid environment id '" + bad + "'");
        EXPECT_EQ(r.error().kind, WorkspaceErrorKind::invalid_input);
    }
    // Two dots inside one name stay inside the folder: such an id is looked up, not refused.
    EXPECT_EQ(f.ws.read_environment("a..b").error().kind, WorkspaceErrorKind::not_found);
    f.write("environments/b.yaml", "name: b\n");
    f.write("environments/A.yaml", "name: A\n");
    f.write("environments/a.yaml", "name: a\n");
    f.write("environments/blank.yaml", "name: ''\n");
    f.write("environments/up.YAML", "name: up\n");
    f.write("environments/.x.yaml", "name: x\n");
    f.write("environments/broken.yaml", "name: [\n");
    f.write("elsewhere.yaml", "name: outside\n");
    std::filesystem::create_symlink(f.ws.root / "elsewhere.yaml", f.ws.root / "environments" / "link.yaml");

    auto listed = f.ws.list_environments();
    auto got = ids(listed);
    // "A" and "a" keep listing order between themselves; "blank" is listed under its id.
    std::vector<std::string> want = {"A", "a"};
    if (got.size() >= 2 && got[0] == "a") std::swap(want[0], want[1]);
    want.insert(want.end(), {"b", "blank"});
    EXPECT_EQ(got, want);
    EXPECT_EQ(listed.back().environment.name, "blank");
    EXPECT_EQ(f.ws.read_environment("blank").value().name, "");
    EXPECT_EQ(f.ws.read_environment("broken").error().kind, WorkspaceErrorKind::parse);

    const std::string link_msg = "Environment 'link' is a symbolic link, which is not followed";
    EXPECT_EQ(f.ws.read_environment("link").error().message, link_msg);
    EXPECT_EQ(f.ws.save_environment(*f.secrets, "link", env("L")).error().message, link_msg);
    EXPECT_EQ(f.ws.delete_environment(*f.secrets, "link").error().message, link_msg);
    EXPECT_EQ(f.read("elsewhere.yaml"), "name: outside\n");
}

// A file that does not read is left out of the list; saving to its id writes the new content
// over it like any other, under the id the new name gives.
TEST(Environments, AnUnreadableFileIsNotListedAndIsSavedOver) {
    StoreFixture f;
    f.write("environments/good.yaml", "name: Good\n");
    f.write("environments/broken.yaml", "name: [\n");
    f.write("environments/nameless.yaml", "variables: []\n");

    EXPECT_EQ(ids(f.ws.list_environments()), std::vector<std::string>{"good"});
    struct Case {
        std::string id;
        std::string name;
        std::string new_id;
    };
    for (const Case& c : {Case{"broken", "Broken", "broken"}, Case{"nameless", "Fixed", "Fixed"}}) {
        SCOPED_TRACE(c.id);
        auto saved = f.ws.save_environment(*f.secrets, c.id, env(c.name, {{"host", "api.test", true, false}}));
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
        EXPECT_EQ(*saved, c.new_id);
        auto read = f.ws.read_environment(c.new_id);
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(read->name, c.name);
        ASSERT_EQ(read->variables.size(), 1u);
        EXPECT_EQ(read->variables[0].value, "api.test");
        EXPECT_EQ(f.exists("environments/" + c.id + ".yaml"), c.id == c.new_id);
    }
    EXPECT_EQ(ids(f.ws.list_environments()), (std::vector<std::string>{"broken", "Fixed", "good"}));
}

// Every path that stores variables goes through one function: a secret handed back blank (as
// the file holds it) keeps its stored value, whatever the caller did around it.
TEST(Environments, NoSavePathWipesASecret) {
    StoreFixture f;
    const std::vector<Variable> vars = {{"host", "api.test", true, false}, {"token", "s3cr3t", true, true}};
    const auto id = f.ws.create_environment(*f.secrets, env("Staging", vars)).value();
    const auto scope = env_scope_key(f.ws.scope_prefix(), id);
    EXPECT_EQ(f.read("environments/Staging.yaml").find("s3cr3t"), std::string::npos);
    EXPECT_EQ(f.secrets->scope_values(scope).at("token"), "s3cr3t");

    // Save what was read back (the secret is blank in it).
    auto stored = f.ws.read_environment(id).value();
    ASSERT_EQ(stored.variables[1].value, "");
    stored.variables[0].value = "api2.test";
    EXPECT_EQ(f.ws.save_environment(*f.secrets, id, stored).value(), "Staging");
    EXPECT_EQ(f.secrets->scope_values(scope).at("token"), "s3cr3t");

    // Rename with the blank copy: the secret and the local values move with the file.
    auto local = load_local_values(f.dir / "data" / "local-values.json");
    local->apply_script_changes(scope, {{"counter", "7"}}).value();
    stored.name = "Prod";
    EXPECT_EQ(f.ws.save_environment(*f.secrets, id, stored, local.get()).value(), "Prod");
    const auto prod = env_scope_key(f.ws.scope_prefix(), "Prod");
    EXPECT_EQ(f.secrets->scope_values(prod).at("token"), "s3cr3t");
    EXPECT_TRUE(f.secrets->scope_values(scope).empty());
    EXPECT_EQ(scoped_values_get(*local, prod).at("counter"), "7");
    EXPECT_TRUE(scoped_values_get(*local, scope).empty());

    // A changed value replaces the stored one; a secret no longer listed is dropped.
    stored.variables[1].value = "n3w";
    f.ws.save_environment(*f.secrets, "Prod", stored).value();
    EXPECT_EQ(f.secrets->scope_values(prod).at("token"), "n3w");
    stored.variables.pop_back();
    f.ws.save_environment(*f.secrets, "Prod", stored).value();
    EXPECT_TRUE(f.secrets->scope_values(prod).empty());

    // A new environment never takes values left under its id by an earlier one.
    stored.variables = vars;
    f.ws.save_environment(*f.secrets, "Prod", stored).value();
    std::filesystem::remove(f.ws.root / "environments" / "Prod.yaml");
    f.ws.create_environment(*f.secrets, env("Prod", {{"token", "", true, true}})).value();
    EXPECT_TRUE(f.secrets->scope_values(prod).empty() || f.secrets->scope_values(prod).at("token").empty());
}

// Two environments named alike: the second lives in "Staging 2.yaml". Saving it under that
// same name again resolves to its own file, and its secret must stay where it is.
TEST(Environments, ASaveThatKeepsTheFileNameKeepsTheSecret) {
    StoreFixture f;
    std::filesystem::remove_all(f.ws.root / "environments");
    f.ws.create_environment(*f.secrets, env("Staging")).value();
    const auto id = f.ws.create_environment(*f.secrets, env("Staging", {{"token", "s3cr3t", true, true}})).value();
    ASSERT_EQ(id, "Staging 2");
    const auto scope = env_scope_key(f.ws.scope_prefix(), id);
    auto local = load_local_values(f.dir / "data" / "local-values.json");
    local->apply_script_changes(scope, {{"counter", "7"}}).value();

    auto stored = f.ws.read_environment(id).value();
    EXPECT_EQ(f.ws.save_environment(*f.secrets, id, stored, local.get()).value(), "Staging 2");
    EXPECT_EQ(f.secrets->scope_values(scope).at("token"), "s3cr3t");
    EXPECT_EQ(scoped_values_get(*local, scope).at("counter"), "7");
    auto reloaded = Secrets::load(f.dir / "data" / "secrets.json", file_key_source(f.dir / "data" / "key"));
    EXPECT_EQ(reloaded->scope_values(scope).at("token"), "s3cr3t");
}

TEST(Environments, WorkspaceVariablesKeepTheirSecrets) {
    StoreFixture f;
    auto meta = f.ws.meta;
    meta.variables = {{"key", "k-123", true, true}};
    ASSERT_TRUE(save_workspace_settings(f.ws, *f.secrets, meta).has_value());
    const auto scope = workspace_scope_key(f.ws.scope_prefix());
    EXPECT_EQ(f.secrets->scope_values(scope).at("key"), "k-123");
    EXPECT_EQ(f.ws.meta.variables.at(0).value, "");

    auto again = f.ws.meta;  // as read: blank
    again.name = "Renamed";
    ASSERT_TRUE(save_workspace_settings(f.ws, *f.secrets, again).has_value());
    EXPECT_EQ(f.secrets->scope_values(scope).at("key"), "k-123");
    EXPECT_EQ(Workspace::open(f.ws.root).value().meta.name, "Renamed");
    // The values are stored first: a name the file refuses leaves them stored, the file as it was.
    again.name = "  ";
    again.variables.at(0).value = "k-456";
    EXPECT_EQ(save_workspace_settings(f.ws, *f.secrets, again).error().message, "Workspace name cannot be empty");
    EXPECT_EQ(f.secrets->scope_values(scope).at("key"), "k-456");
    EXPECT_EQ(Workspace::open(f.ws.root).value().meta.name, "Renamed");
}

TEST(Environments, DeleteMovesToTheTrashAndDropsSecrets) {
    StoreFixture f;
    const auto id = f.ws.create_environment(*f.secrets, env("Gone env", {{"t", "v", true, true}})).value();
    ASSERT_TRUE(f.ws.delete_environment(*f.secrets, id).has_value());
    EXPECT_FALSE(f.exists("environments/Gone env.yaml"));
    EXPECT_TRUE(StoreFixture::in_trash("Gone env.yaml"));
    EXPECT_TRUE(f.secrets->scope_values(env_scope_key(f.ws.scope_prefix(), id)).empty());
    EXPECT_EQ(f.ws.delete_environment(*f.secrets, id).error().message, "Environment 'Gone env' not found");
}

}  // namespace
}  // namespace tavrel::workspace
