#pragma once
// The values that scripts set on variables, per scope, in "local-values.json" of the data folder.
// Loaded once at start-up. Every change is written at once, under the store's lock, and the
// write's error is the caller's: a value that was not kept is never reported as kept.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "workspace/store/scoped_values.hpp"

namespace tavrel::workspace {

inline constexpr std::size_t local_values_limit_bytes = 33'554'432;

struct LocalValueChange {
    std::string key;
    std::optional<std::string> value;  // none removes the key
};

class LocalValues {
public:
    friend std::unique_ptr<LocalValues> load_local_values(std::filesystem::path file);

    // A copy of a scope's values (none: empty).
    friend std::map<std::string, std::string> scoped_values_get(const LocalValues& store, const std::string& scope);
    // Scopes whose key starts with `prefix`, in key order.
    friend std::vector<std::pair<std::string, std::map<std::string, std::string>>> scoped_values_list(
        const LocalValues& store, std::string_view prefix);
    // Removes one value, or the whole scope; written at once, and the write's error returned.
    // Removing what is not there writes nothing.
    friend WsResult<void> scoped_values_remove(LocalValues& store, const std::string& scope,
                                               const std::optional<std::string>& key);
    // Moves a scope's values whole to another scope key (an environment renamed), replacing what
    // the target held; a source without values changes and writes nothing.
    friend WsResult<void> scoped_values_set(LocalValues& store, const std::string& from, const std::string& to);
    // Applies a script's changes and writes the file, also when they altered nothing (an empty
    // list writes nothing). Refuses (and undoes) a change that would take the store over 32 MB
    // while making it larger. A failed write is returned; the changes stay in memory.
    WsResult<void> apply_script_changes(const std::string& scope, const std::vector<LocalValueChange>& changes);
    std::uint64_t writes() const;  // files written (or tried) so far

private:
    LocalValues() = default;
    WsResult<void> write_locked();

    std::filesystem::path path_;
    mutable std::mutex mu_;
    ScopedValueMap values_;
    std::uint64_t writes_ = 0;
};

// Never fails: missing is empty; unreadable is logged ("local values unreadable: ..."), set aside
// under its corrupt name, and the store starts empty.
std::unique_ptr<LocalValues> load_local_values(std::filesystem::path file);

std::map<std::string, std::string> scoped_values_get(const LocalValues& store, const std::string& scope);
std::vector<std::pair<std::string, std::map<std::string, std::string>>> scoped_values_list(const LocalValues& store,
                                                                                           std::string_view prefix);
WsResult<void> scoped_values_remove(LocalValues& store, const std::string& scope,
                                    const std::optional<std::string>& key);
WsResult<void> scoped_values_set(LocalValues& store, const std::string& from, const std::string& to);

}  // namespace tavrel::workspace
