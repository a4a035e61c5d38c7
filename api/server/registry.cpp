#include "api/server/registry.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <compare>
#include <fmt/format.h>

#include "api/events/event.hpp"
#include "core/log/log.hpp"

namespace tavrel::api::server {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

std::uint64_t ServerLog::estimate(const servers::TrafficEntry& e) {
    std::uint64_t n = e.http ? 320 + e.http->request_body.size() + e.http->response_body.size() : 64;
    n += e.summary.size();
    if (e.text) n += e.text->size();
    if (e.base64) n += e.base64->size();
    return n;
}

void ServerLog::push(servers::TrafficEntry entry) {
    std::lock_guard lock(mutex_);
    bytes_ += estimate(entry);
    entries_.push_back(std::move(entry));
    while (entries_.size() > max_entries || (entries_.size() >= 2 && bytes_ > max_bytes)) {
        bytes_ -= estimate(entries_.front());
        entries_.pop_front();
    }
}

void ServerLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    bytes_ = 0;
}

std::vector<servers::TrafficEntry> ServerLog::entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

std::vector<servers::TrafficEntry> ServerLog::newest_since(
    double since_ms, std::size_t max, const std::function<bool(const servers::TrafficEntry&)>& keep) const {
    std::vector<servers::TrafficEntry> out;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.rbegin(); it != entries_.rend() && out.size() < max; ++it) {
        if (it->timestamp < since_ms) break;
        if (keep(*it)) out.push_back(*it);
    }
    return out;
}

std::uint64_t ServerLog::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void EndCell::fill(std::optional<std::string> t) {
    std::lock_guard lock(mutex);
    if (filled) return;
    filled = true;
    text = std::move(t);
}

std::optional<std::optional<std::string>> EndCell::get() {
    std::lock_guard lock(mutex);
    if (!filled) return std::nullopt;
    return text;
}

events::ApiEvent server_event(const std::string& run_id, const servers::records::ServerRunEvent& inner) {
    return events::ServerEvent{run_id, rec::hold(inner)};
}

namespace {

// Ends a run that left the registry: its ticker, then its server.
void end_run(RunEntry& run) {
    run.stop.cancel();
    run.server->stop();
}

}  // namespace

std::expected<void, ApiError> ServerRegistry::add(RunEntry entry, EndCell& end) {
    auto e = std::make_shared<RunEntry>(std::move(entry));
    std::shared_ptr<RunEntry> replaced;
    {
        std::lock_guard lock(mutex_);
        if (auto ended = end.get()) {
            end_run(*e);
            return std::unexpected(ApiError::make(ErrorCode::server, ended->value_or("The server stopped")));
        }
        for (const auto& [id, run] : runs_) {
            if (run->info.workspace_path == e->info.workspace_path && run->info.server_id == e->info.server_id) {
                end_run(*e);
                return std::unexpected(ApiError::invalid_input(fmt::format("'{}' is already running", e->info.name)));
            }
        }
        auto& slot = runs_[e->info.run_id];
        replaced = std::move(slot);
        slot = std::move(e);
    }
    if (replaced) end_run(*replaced);
    return {};
}

std::optional<std::string> ServerRegistry::find(const std::string& workspace_path, const std::string& server_id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, run] : runs_)
        if (run->info.workspace_path == workspace_path && run->info.server_id == server_id) return id;
    return std::nullopt;
}

bool ServerRegistry::take_auto_start(const std::string& workspace_path, const std::string& server_id) {
    std::lock_guard lock(mutex_);
    return auto_starting_.emplace(workspace_path, server_id).second;
}

void ServerRegistry::give_back_auto_start(const std::string& workspace_path, const std::string& server_id) {
    std::lock_guard lock(mutex_);
    auto_starting_.erase({workspace_path, server_id});
}

std::shared_ptr<RunEntry> ServerRegistry::take(const std::string& run_id) {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(run_id);
    if (it == runs_.end()) return nullptr;
    auto e = std::move(it->second);
    runs_.erase(it);
    return e;
}

bool ServerRegistry::stop(const std::string& run_id) {
    auto e = take(run_id);
    if (!e) return false;
    end_run(*e);
    return true;
}

void ServerRegistry::stop_all() {
    std::map<std::string, std::shared_ptr<RunEntry>> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(runs_);
    }
    for (auto& [id, e] : taken) end_run(*e);
}

void ServerRegistry::stop_matching(const std::string& workspace_path, const std::string& server_id) {
    std::vector<std::shared_ptr<RunEntry>> taken;
    {
        std::lock_guard lock(mutex_);
        for (auto it = runs_.begin(); it != runs_.end();) {
            if (it->second->info.workspace_path == workspace_path && it->second->info.server_id == server_id) {
                taken.push_back(std::move(it->second));
                it = runs_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& e : taken) end_run(*e);
}

void ServerRegistry::stop_workspace(const std::string& workspace_path) {
    std::vector<std::shared_ptr<RunEntry>> taken;
    {
        std::lock_guard lock(mutex_);
        for (auto it = runs_.begin(); it != runs_.end();) {
            if (it->second->info.workspace_path == workspace_path) {
                taken.push_back(std::move(it->second));
                it = runs_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& e : taken) end_run(*e);
}

std::vector<RunningServer> ServerRegistry::list() const {
    // Saves and renames change a record under the lock, so it is copied under it too, with its
    // counters (plain atomic reads); the sort runs after.
    std::vector<RunningServer> out;
    {
        std::lock_guard lock(mutex_);
        out.reserve(runs_.size());
        for (const auto& [id, e] : runs_) {
            out.push_back(e->info);
            out.back().stats = e->server->stats();
        }
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return std::strong_order(a.started_at, b.started_at) < 0; });
    return out;
}

std::size_t ServerRegistry::size() const {
    std::lock_guard lock(mutex_);
    return runs_.size();
}

std::shared_ptr<servers::ServerHandle> ServerRegistry::server(const std::string& run_id) const {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(run_id);
    return it == runs_.end() ? nullptr : it->second->server;
}

std::shared_ptr<ServerLog> ServerRegistry::log(const std::string& run_id) const {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(run_id);
    return it == runs_.end() ? nullptr : it->second->log;
}

std::optional<RunningServer> ServerRegistry::info(const std::string& run_id) const {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(run_id);
    if (it == runs_.end()) return std::nullopt;
    return it->second->info;
}

std::optional<bool> ServerRegistry::update(const std::string& run_id, const workspace::Server& def,
                                           const workspace::ResolveContext& variables) {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(run_id);
    if (it == runs_.end()) return std::nullopt;
    const bool applied = it->second->server->apply_definition(def, variables);
    if (applied) it->second->info.name = def.name;
    return applied;
}

void ServerRegistry::saved(const std::string& workspace_path, const std::string& old_id, const std::string& new_id,
                           const workspace::Server& def, const workspace::ResolveContext& variables) {
    std::lock_guard lock(mutex_);
    for (auto& [id, e] : runs_) {
        if (e->info.workspace_path != workspace_path || e->info.server_id != old_id) continue;
        e->info.server_id = new_id;
        e->info.name = def.name;
        e->server->apply_definition(def, variables);
    }
}

std::optional<workspace::Server> ServerRegistry::definition(const std::string& run_id) const {
    auto running = server(run_id);
    if (!running) return std::nullopt;
    return running->definition();
}

void ServerRegistry::renamed(const std::string& workspace_path, const std::string& old_id, const std::string& new_id,
                             const std::string& name) {
    std::lock_guard lock(mutex_);
    for (auto& [id, e] : runs_) {
        if (e->info.workspace_path != workspace_path || e->info.server_id != old_id) continue;
        e->info.server_id = new_id;
        e->info.name = name;
    }
}

servers::EventSink ServerRegistry::forward_events(std::string run_id, std::shared_ptr<ServerLog> log,
                                                  std::shared_ptr<EndCell> end, std::weak_ptr<EventSink> events) {
    std::weak_ptr<ServerRegistry> registry = weak_from_this();
    return [run_id = std::move(run_id), log = std::move(log), end = std::move(end), events = std::move(events),
            registry](servers::ServerEvent event) {
        auto sink = events.lock();
        auto reg = registry.lock();
        if (!reg) return;
        if (const auto* entry = std::get_if<servers::TrafficEntry>(&event)) {
            log->push(*entry);
        } else {
            end->fill(std::get<servers::Stopped>(event).error);
            // A server that ended by itself leaves the registry.
            if (auto e = reg->take(run_id)) end_run(*e);
        }
        if (sink) sink->emit(server_event(run_id, servers::records::run_event(std::move(event))));
    };
}

core::Task<void> server_stats_ticker(std::string run_id, std::weak_ptr<servers::ServerHandle> server,
                                     core::runtime::CancelToken stop, std::weak_ptr<EventSink> events) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    servers::ServerStats last;
    for (;;) {
        timer.expires_after(std::chrono::milliseconds(250));
        auto tick = timer.async_wait(asio::as_tuple(asio::use_awaitable));
        auto stopped = stop.wait();
        co_await (std::move(tick) || std::move(stopped));
        if (stop.cancelled()) co_return;
        auto running = server.lock();
        if (!running) co_return;
        const auto now = running->stats();
        running.reset();
        if (now == last) continue;
        last = now;
        if (auto sink = events.lock()) sink->emit(server_event(run_id, servers::records::ServerStatsEvent{now}));
    }
}

}  // namespace tavrel::api::server
