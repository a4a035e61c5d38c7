#pragma once
// The secret values this computer keeps for a workspace, as the desktop program keeps them: the
// secrets store of the data folder (TAVREL_DATA_DIR, else the desktop program's own folder), read
// and never written. A secret that has no value here is held back from a run, so that it shows
// among the unresolved variables instead of going out empty.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrel::workspace {
class Secrets;
struct SendScope;
struct Workspace;
}  // namespace tavrel::workspace

namespace tavrel::cli {

struct DataSecrets {
    std::shared_ptr<const workspace::Secrets> store;  // null: no values to read on this computer
    std::optional<std::string> problem;               // why stored values cannot be read
};

// Never writes to the data folder: no key is made when none is found (a new key file would hide
// the desktop program's own key), a file that cannot be read is left where it is.
DataSecrets open_data_secrets();

// The variables of a send (`workspace::send_scope`) with this computer's secret values filled in;
// the store is opened only when the environment or the workspace has a secret variable.
workspace::SendScope secret_send_scope(const workspace::Workspace& ws, const std::optional<std::string>& environment_id,
                                       DataSecrets& secrets);

// The enabled secret variables of the environment and workspace layers whose value is empty and
// whose name is not in `given` (--var values, data columns): disabled in the scope and its
// resolution layers rebuilt, their trimmed names returned in order, each once.
std::vector<std::string> hold_back_missing_secrets(workspace::SendScope& scope, const std::set<std::string>& given);

// What the report says about them: which secrets have no value here and how to give them.
std::string missing_secrets_note(const std::vector<std::string>& names, const std::optional<std::string>& problem);

}  // namespace tavrel::cli
