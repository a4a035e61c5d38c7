// The application object's own work: watching the open workspace, knowing its own threads, and
// the rpc entry. Its construction and the members that hand work to the domains are in
// composition.cpp, above the domains.
#include "api/api.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <set>

#include "api/academy/observation.hpp"
#include "api/events/event.hpp"
#include "api/send/state.hpp"
#include "core/log/log.hpp"
#include "core/runtime/strand.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::api {

namespace {
// Paths relative to the root (as given, else canonical), components joined with "/"; anything
// outside the root or with a component that begins with "." (temporary files, .git) is dropped.
std::vector<std::string> changed_workspace_paths(const std::filesystem::path& root,
                                                 const std::vector<std::filesystem::path>& paths) {
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(root, ec);
    std::set<std::string> out;
    for (const auto& p : paths) {
        auto rel = p.lexically_relative(root);
        if ((rel.empty() || *rel.begin() == "..") && !ec) rel = p.lexically_relative(canonical);
        if (rel.empty() || *rel.begin() == ".." || rel == ".") continue;
        std::string text;
        bool hidden = false;
        for (const auto& c : rel) {
            const auto part = workspace::display_path(c);
            if (part.starts_with('.')) hidden = true;
            if (!text.empty()) text += '/';
            text += part;
        }
        if (!hidden) out.insert(std::move(text));
    }
    return {out.begin(), out.end()};
}
}  // namespace

void Api::watch_workspace(const std::optional<std::filesystem::path>& root) {
    std::lock_guard lock(watcher_mu_);
    watcher_.reset();  // retired first: no callback of the old watcher runs after this
    if (!root) return;
    std::weak_ptr<Api> weak = weak_api();
    auto started = workspace::Watcher::start(*root, [weak, root = *root](std::vector<std::filesystem::path> paths) {
        auto api = weak.lock();
        if (!api) return;
        auto changed = changed_workspace_paths(root, paths);
        if (changed.empty()) return;
        api->events().emit(events::ApiEvent{events::WorkspaceChanged{std::move(changed)}});
    });
    if (!started) {
        log::warn("api::workspace", "file watching disabled: " + started.error());
        return;
    }
    watcher_ = std::move(*started);
}

bool Api::on_own_thread() {
    if (send_ && send_->blocking().get_executor().running_in_this_thread()) return true;
    std::lock_guard lock(watcher_mu_);
    return watcher_ && watcher_->on_its_thread();
}

core::Task<ApiResult> Api::rpc_call(std::string method, Json params) {
    return rpc(shared_api(), std::move(method), std::move(params));
}

core::Task<ApiResult> Api::dispatch_call(std::string method, Json params) {
    return dispatch(shared_api(), std::move(method), std::move(params));
}

// Every call runs on a strand of its own (see core/runtime/strand.hpp): a call races its work
// against its cancellation or a time-out with the || operator.
//
// While a lab runs in the practice workspace, a call that may change something is observed: its
// parameters are kept before the dispatch and the call is recorded for the lab's step checks
// after it; its result comes back unchanged.
core::Task<ApiResult> rpc(std::shared_ptr<Api> api, std::string method, Json params) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto strand = core::runtime::fresh_strand(executor);
    if (!academy::observes_call(*api, method)) {
        auto call = dispatch(std::move(api), std::move(method), std::move(params));
        co_return co_await boost::asio::co_spawn(strand, std::move(call), boost::asio::use_awaitable);
    }
    Json kept = params;
    auto call = dispatch(api, method, std::move(params));
    auto result = co_await boost::asio::co_spawn(strand, std::move(call), boost::asio::use_awaitable);
    auto record = academy::record_observed_call(std::move(api), std::move(method), std::move(kept), result);
    co_await std::move(record);
    co_return result;
}

}  // namespace tavrel::api
