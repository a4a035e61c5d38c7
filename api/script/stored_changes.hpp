#pragma once
// Where the values that scripts set end up: this machine's local values ("local-values.json"),
// never a workspace file. Changes are grouped by scope key ("<workspace key>/env/<id>",
// "<workspace key>/workspace", "globals") and each group is applied in one step of the store, in
// ascending order of the keys. A value set on a variable marked secret goes to the encrypted
// secrets store instead (and any older local value of that name is removed so it cannot shadow
// it), so a script never writes a secret in the clear. Changes of the local scope, and of the
// environment scope when no environment is active, are not kept.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrel::workspace {
class LocalValues;
class Secrets;
}  // namespace tavrel::workspace

namespace tavrel::api::script {

enum class ChangeScope : std::uint8_t { local, environment, collection, globals };

struct StoredChange {
    ChangeScope scope = ChangeScope::local;
    std::string key;
    std::optional<std::string> value;  // none: unset
};

// Where one run's changes go: the open workspace's key, its active environment and the names of
// the secret variables of the environment and workspace layers (trimmed, as scripts see them).
struct ChangeTarget {
    std::string workspace_key;
    std::optional<std::string> environment_id;
    std::set<std::string, std::less<>> secret_environment;
    std::set<std::string, std::less<>> secret_collection;
};

// Applies the changes; the first failure gives "Values set by scripts were not kept: {}" (each
// failure is also logged), the later groups are still applied. Without a secrets store, a value
// of a secret variable is dropped rather than kept in the clear.
std::optional<std::string> store_script_changes(workspace::LocalValues& local, workspace::Secrets* secrets,
                                                const ChangeTarget& target, const std::vector<StoredChange>& changes);

}  // namespace tavrel::api::script
