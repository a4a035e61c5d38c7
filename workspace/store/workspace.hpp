#pragma once
// An open workspace: a folder whose root holds "tavrel.yaml", with "requests/", "environments/",
// "servers/", "loadtests/" and "scenarios/" beside it. Opening reads and checks the root settings
// file; the workspace key (12 hex digits of a hash of the canonical root) names this folder in
// the per-user files of the data folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/model/workspace_settings.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::workspace {

struct Request;
struct TreeNode;
struct TreeSnapshot;
struct LoadTest;
struct LoadTestNode;
struct Server;
struct ServerNode;
struct Environment;
struct ListedEnvironment;
class Secrets;
class LocalValues;

// What a blank secret value handed to a save stands for: the value the scope holds
// (`keep_stored`, for callers that write back what they read from a file), or an empty value
// (`as_given`, for callers that hold the stored values, filled in, as the front end does).
enum class BlankSecrets : std::uint8_t { keep_stored, as_given };

inline constexpr std::string_view root_settings_file = "tavrel.yaml";
inline constexpr std::string_view folder_settings_file = "_folder.yaml";

struct Workspace {
    std::filesystem::path root;  // as the caller passed it
    WorkspaceMeta meta;
    std::string key;

    // Both take the root exactly as passed (not made absolute) and refuse one holding a NUL byte.
    static WsResult<Workspace> open(const std::filesystem::path& root);
    static WsResult<Workspace> create(const std::filesystem::path& root, std::string_view name);
    WsResult<void> reload_meta();
    WsResult<void> save_meta(WorkspaceMeta meta);

    // The request tree and what it holds (workspace/store/request_tree.hpp); paths are item paths
    // below "requests/". With `keep`, every request file and folder settings file the walk reads
    // is kept there as read.
    WsResult<std::vector<TreeNode>> request_tree(TreeSnapshot* keep = nullptr) const;
    WsResult<Request> read_request(std::string_view item) const;
    // A folder's settings; a name that is blank is the folder's directory name ("requests" for
    // the root).
    WsResult<FolderMeta> read_folder(std::string_view item) const;
    // The settings of the folders from "requests/" down to `item`, outermost first; a folder whose
    // settings cannot be read is left out, and an invalid item path has none.
    std::vector<FolderMeta> folder_chain(std::string_view item) const;
    // The same chain, each folder's settings taken from `snapshot` (read and kept there the first
    // time a folder the walk did not reach comes up); the requests of one folder share one chain.
    std::shared_ptr<const std::vector<FolderMeta>> folder_chain(std::string_view item, TreeSnapshot& snapshot) const;

    // The operations that change the request tree (workspace/store/request_ops.hpp); paths in and
    // out are item paths below "requests/".
    WsResult<std::string> create_request(std::string_view parent, Request r) const;
    WsResult<void> save_request(std::string_view path, Request r) const;
    WsResult<std::string> create_folder(std::string_view parent, std::string_view name) const;
    WsResult<void> save_folder_meta(std::string_view path, FolderMeta meta) const;
    WsResult<std::string> rename_item(std::string_view path, std::string_view name) const;
    WsResult<std::string> duplicate_item(std::string_view path) const;
    WsResult<std::string> move_item(std::string_view path, std::string_view target,
                                    std::optional<std::size_t> position) const;
    WsResult<void> delete_item(std::string_view path) const;

    // The environments in "environments/", by id (workspace/store/environments.hpp); their
    // secret values live in `secrets`, the files hold them blank.
    WsResult<std::filesystem::path> environment_path(std::string_view id) const;
    // Every readable environment, by lower-cased name; unreadable files and links are left out.
    std::vector<ListedEnvironment> list_environments() const;
    // As stored: secret values blank (fill them with `Secrets::fill_variables`).
    WsResult<Environment> read_environment(std::string_view id) const;
    // The new environment's id.
    WsResult<std::string> create_environment(Secrets& secrets, const Environment& env) const;
    // Writes over the existing file; a new name whose slug differs renames the file, and its
    // secrets (and its local values, when given) move with it. The id under which the
    // environment now lies. A file that does not read is not written over: what it holds would be
    // lost.
    WsResult<std::string> save_environment(Secrets& secrets, std::string_view id, const Environment& env,
                                           LocalValues* local_values = nullptr,
                                           BlankSecrets blanks = BlankSecrets::keep_stored) const;
    // Moves the file to the trash and drops the environment's secrets.
    WsResult<void> delete_environment(Secrets& secrets, std::string_view id) const;

    // The server definitions in "servers/", by id (workspace/store/servers_store.hpp). Saving
    // moves the file to a name after a new display name and gives the new id.
    WsResult<Server> read_server(std::string_view id) const;
    std::vector<ServerNode> list_servers() const;
    WsResult<std::string> create_server(Server server) const;
    WsResult<std::string> save_server(std::string_view id, const Server& server) const;
    // A copy named "<name> copy" that does not start on its own, at the end of the list.
    WsResult<std::string> duplicate_server(std::string_view id) const;
    WsResult<void> reorder_servers(const std::vector<std::string>& ids) const;
    // Moves the file to the system trash (the delete the user asks for).
    WsResult<void> trash_server(std::string_view id) const;
    // Removes the file outright; a missing file counts as removed.
    WsResult<void> delete_server(std::string_view id) const;

    // The load tests in "loadtests/", by id (workspace/store/load_tests_store.hpp). Saving moves
    // the file to a name after a new display name and gives the new id; writing the file rewrites
    // it in place under its name; there is no outright delete, only the move to the trash.
    WsResult<LoadTest> read_load_test(std::string_view id) const;
    std::vector<LoadTestNode> list_load_tests() const;
    WsResult<std::string> create_load_test(LoadTest test) const;
    WsResult<std::string> save_load_test(std::string_view id, const LoadTest& test) const;
    WsResult<void> write_load_test_file(std::string_view id, const LoadTest& test) const;
    WsResult<std::string> duplicate_load_test(std::string_view id) const;
    WsResult<void> reorder_load_tests(const std::vector<std::string>& ids) const;
    WsResult<void> trash_load_test(std::string_view id) const;

    // "<id>-<key>": the prefix of this workspace's scopes in the data folder.
    std::string scope_prefix() const { return meta.id + "-" + key; }
    std::filesystem::path requests_dir() const { return root / "requests"; }
};

WsResult<WorkspaceMeta> read_workspace_meta(const std::filesystem::path& path);
std::string workspace_key(const std::filesystem::path& root);
WsResult<FolderMeta> read_folder_meta(const std::filesystem::path& folder);

// Ids that become file or folder names (environments, servers, load tests, runs, scenario
// segments): one plain path segment (`is_plain_path_segment`: no separator, not "." or "..", no
// control character, not only dots and blanks), not hidden. Every name `slugify_file_name`
// makes passes. The message names the kind of item ("Invalid
// environment id 'a/b'").
WsResult<void> check_file_id(std::string_view kind, std::string_view id);

}  // namespace tavrel::workspace
