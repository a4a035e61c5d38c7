#pragma once
// The values that scripts set on variables, per scope, in "local-values.json" of the data folder.
// Loaded once at start-up. Changes from scripts are written off the caller's thread and coalesced:
// a run that sets a value 1,000 times rewrites the file a handful of times, and a change that
// alters nothing writes nothing. `flush` (and destruction) waits for the file to catch up.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
    // Never fails: missing is empty; unreadable is set aside under its corrupt name and logged.
    static std::unique_ptr<LocalValues> load(std::filesystem::path file);
    ~LocalValues();

    std::map<std::string, std::string> get(const std::string& scope) const;
    // Scopes whose key starts with `prefix`, in key order.
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> list(std::string_view prefix) const;
    // Removes one value, or the whole scope; written at once, and the write's error returned.
    WsResult<void> remove(const std::string& scope, const std::optional<std::string>& key);
    WsResult<void> move_scope(const std::string& from, const std::string& to);
    // Applies a script's changes. Refuses (and undoes) a change that would take the store over
    // 32 MB while making it larger. The file is written in the background.
    WsResult<void> apply_script_changes(const std::string& scope, const std::vector<LocalValueChange>& changes);
    // Waits until every change so far is in the file; the last background write error, if any.
    WsResult<void> flush();
    std::uint64_t writes() const { return writes_; }  // files written so far

private:
    LocalValues() = default;
    void writer_loop();
    WsResult<void> write_now(std::unique_lock<std::mutex>& lock);

    std::filesystem::path path_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    ScopedValueMap values_;
    std::uint64_t changed_ = 0;  // generation of the map
    std::uint64_t written_ = 0;  // generation in the file
    std::uint64_t writes_ = 0;
    std::optional<WorkspaceError> last_error_;
    bool stop_ = false;
    std::thread writer_;
};

}  // namespace tavrel::workspace
