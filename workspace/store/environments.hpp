#pragma once
// The environments of a workspace: one YAML file per environment in "environments/", named after
// the environment (the id is the file name without ".yaml"), listed by lower-cased name.
//
// Variables reach a file only through `save_variables`: the values of secret variables go to the
// secrets store under the item's scope and the file holds them blank. A secret that the caller
// hands back blank (as it reads in a file, or as a redacted copy shows it) keeps its stored
// value, so no import, update or set-up can wipe a secret by writing back what it read. The
// user's own saves hold the real values and say so (`BlankSecrets::as_given`): there an emptied
// secret is emptied.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workspace/model/environment.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/secrets.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::workspace {

using VariablesWriter = std::function<WsResult<void>(std::vector<Variable>)>;

// What a blank secret value handed to a save stands for: the value the scope holds
// (`keep_stored`, for callers that write back what they read from a file), or an empty value
// (`as_given`, for callers that hold the stored values, filled in, as the front end does).
enum class BlankSecrets : std::uint8_t { keep_stored, as_given };

// The one save path of variables: when `existing`, blank secret values get the scope's stored
// values back; then the secret values are stored under `scope` (replacing what it held) and
// `write` gets the variables with those values blanked.
WsResult<void> save_variables(Secrets& secrets, const std::string& scope, std::vector<Variable> vars, bool existing,
                              const VariablesWriter& write);

// The workspace's settings, its variables going through `save_variables`.
WsResult<void> save_workspace_settings(Workspace& ws, Secrets& secrets, WorkspaceMeta meta,
                                       BlankSecrets blanks = BlankSecrets::keep_stored);

struct ListedEnvironment {
    std::string id;
    Environment environment;
};

WsResult<std::filesystem::path> environment_path(const Workspace& ws, std::string_view id);
// Every readable environment, by lower-cased name; unreadable files and links are left out.
std::vector<ListedEnvironment> list_environments(const Workspace& ws);
// As stored: secret values blank (fill them with `Secrets::fill_variables`).
WsResult<Environment> read_environment(const Workspace& ws, std::string_view id);
// The new environment's id.
WsResult<std::string> create_environment(const Workspace& ws, Secrets& secrets, const Environment& env);
// Writes over the existing file; a new name whose slug differs renames the file, and its secrets
// (and its local values, when given) move with it. The id under which the environment now lies.
// A file that does not read is not written over: what it holds would be lost.
WsResult<std::string> save_environment(const Workspace& ws, Secrets& secrets, std::string_view id,
                                       const Environment& env, LocalValues* local_values = nullptr,
                                       BlankSecrets blanks = BlankSecrets::keep_stored);
// Moves the file to the trash and drops the environment's secrets.
WsResult<void> delete_environment(const Workspace& ws, Secrets& secrets, std::string_view id);

}  // namespace tavrel::workspace
