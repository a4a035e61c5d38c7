#include "api/send/registry.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace tavrel::api::send {

// Tokens are cancelled once their entry is out and the lock let go: what runs on a cancel runs
// on this thread, and may come back to the registry.
void RunRegistry::add(const std::string& id, std::uint64_t number, CancelToken token) {
    std::optional<CancelToken> replaced;
    {
        std::lock_guard lock(mu_);
        auto [it, inserted] = entries_.try_emplace(id, Entry{number, token});
        if (inserted) return;
        replaced = std::exchange(it->second, Entry{number, std::move(token)}).token;
    }
    replaced->cancel();  // a second holder under the same id stops the first
}

void RunRegistry::remove_own(const std::string& id, std::uint64_t number) {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(id); it != entries_.end() && it->second.number == number) entries_.erase(it);
}

bool RunRegistry::cancel(const std::string& id) {
    std::optional<CancelToken> token;
    {
        std::lock_guard lock(mu_);
        auto it = entries_.find(id);
        if (it == entries_.end()) return false;
        token = std::move(it->second.token);
        entries_.erase(it);
    }
    token->cancel();
    return true;
}

void RunRegistry::cancel_all() {
    std::map<std::string, Entry, std::less<>> all;
    {
        std::lock_guard lock(mu_);
        all.swap(entries_);
    }
    for (auto& [id, e] : all) e.token.cancel();
}

std::size_t RunRegistry::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

ToolRunEntry ToolRunRegistry::register_run(const std::string& run_id) {
    ToolRunEntry run{CancelSignal(), generations_.fetch_add(1)};
    runs_.add(run_id, run.generation, run.signal.token_);
    return run;
}

void ToolRunRegistry::finish(const std::string& run_id, std::uint64_t generation) {
    runs_.remove_own(run_id, generation);
}

void ToolRunRegistry::cancel(const std::string& run_id) { runs_.cancel(run_id); }

void ToolRunRegistry::cancel_all() { runs_.cancel_all(); }

}  // namespace tavrel::api::send
