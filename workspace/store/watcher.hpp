#pragma once
// Watches a workspace folder, recursively, for changes made by anyone (another program, a `git
// pull`, the user's editor) and reports them once they settle: a path is reported when nothing
// has happened to it for the debounce time, so a file written in many small steps, or replaced
// through a temporary file, is reported once. Symbolic links are never followed; folders created
// later are watched as they appear. The callback runs on the watcher's own thread.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace tavrel::workspace {

struct WatchTiming {
    std::chrono::milliseconds debounce{300};
    std::chrono::milliseconds tick{75};  // how often settled changes are looked for
};

// Paths waiting to settle; past it the batch becomes the root folder alone (so the listener
// reloads everything rather than the watcher growing without bound).
inline constexpr std::size_t watch_pending_limit = 65'536;

class Watcher {
public:
    // Absolute paths below the root as given (the root itself when changes were lost, e.g. the
    // kernel's queue overflowed), sorted, without duplicates.
    using Callback = std::function<void(std::vector<std::filesystem::path>)>;

    // Fails when the root cannot be watched; the text says why.
    static std::expected<std::unique_ptr<Watcher>, std::string> start(std::filesystem::path root, Callback on_change,
                                                                      WatchTiming timing = {});
    ~Watcher();  // stops the thread; no callback runs after it returns
    // True on the watcher's own thread, inside a callback: the watcher cannot be destroyed there.
    bool on_its_thread() const;
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

private:
    struct Impl;
    explicit Watcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::workspace
