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

// The one save path of variables: when `existing`, blank secret values get the scope's stored
// values back; then the secret values are stored under `scope` (replacing what it held) and
// `write` gets the variables with those values blanked.
WsResult<void> save_variables(Secrets& secrets, const std::string& scope, std::vector<Variable> vars, bool existing,
                              const VariablesWriter& write);

// The workspace's settings, its variables going through `save_variables`: the secret values are
// stored before the file is written, and stay stored when the file is refused (a blank name).
WsResult<void> save_workspace_settings(Workspace& ws, Secrets& secrets, WorkspaceMeta meta,
                                       BlankSecrets blanks = BlankSecrets::keep_stored);

struct ListedEnvironment {
    std::string id;
    Environment environment;
};

// The environment file's path, listing, reading, creating, saving and deleting are members of
// `Workspace` (workspace.hpp), defined in environments.cpp.

}  // namespace tavrel::workspace
