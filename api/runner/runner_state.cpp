#include "api/runner/runner_state.hpp"

#include <map>

#include "api/session/core.hpp"

namespace tavrel::api::runner {

std::expected<void, std::string> RunnerState::claim(const std::string& run_id, send::CancelToken token) {
    std::lock_guard lock(slot_mu_);
    if (slot_) return std::unexpected(std::string("A run is in progress. Stop it first."));
    slot_.emplace(run_id, std::move(token));
    return {};
}

void RunnerState::stop(std::string_view run_id) {
    std::lock_guard lock(slot_mu_);
    if (slot_ && slot_->first == run_id) slot_->second.cancel();
}

void RunnerState::release(std::string_view run_id) {
    std::lock_guard lock(slot_mu_);
    if (slot_ && slot_->first == run_id) slot_.reset();
}

std::optional<std::string> RunnerState::active_run() const {
    std::lock_guard lock(slot_mu_);
    if (!slot_) return std::nullopt;
    return slot_->first;
}

void RunnerState::add_recent(std::string run_id, std::shared_ptr<const StoredRun> run) {
    std::lock_guard lock(recent_mu_);
    recent_.emplace_back(std::move(run_id), std::move(run));
    while (recent_.size() > max_recent_runs) recent_.pop_front();
}

std::shared_ptr<const StoredRun> RunnerState::recent(std::string_view run_id) const {
    std::lock_guard lock(recent_mu_);
    for (const auto& [id, run] : recent_)
        if (id == run_id) return run;
    return nullptr;
}

std::vector<std::shared_ptr<const StoredRun>> RunnerState::recent_runs() const {
    std::lock_guard lock(recent_mu_);
    std::vector<std::shared_ptr<const StoredRun>> out;
    for (const auto& entry : recent_) out.push_back(entry.second);
    return out;
}

void RunnerState::keep_sent_headers(std::string run_id, std::shared_ptr<const session::SentHeaders> sent) {
    std::lock_guard lock(sent_mu_);
    sent_.emplace_back(std::move(run_id), std::move(sent));
    while (sent_.size() > max_recent_runs + 1) sent_.pop_front();
}

std::vector<std::pair<std::string, std::string>> RunnerState::sent_headers(std::string_view run_id) const {
    std::lock_guard lock(sent_mu_);
    for (const auto& [id, sent] : sent_)
        if (id == run_id) return sent->headers();
    return {};
}

void RunnerState::store_exchange(std::string run_id, std::uint32_t seq, std::shared_ptr<const RunDetails> exchange) {
    const auto weight = exchange->weight();
    std::lock_guard lock(exchange_mu_);
    exchanges_.push_back({std::move(run_id), seq, std::move(exchange), weight});
    exchange_bytes_ += weight;
    while (exchange_bytes_ > max_exchange_bytes && !exchanges_.empty()) {
        exchange_bytes_ -= exchanges_.front().weight;
        exchanges_.pop_front();
    }
}

std::optional<RunDetails> run_details_view(std::shared_ptr<const RunDetails> handle) {
    if (!handle) return std::nullopt;
    std::optional<RunDetails> copy(*handle);
    handle.reset();
    return copy;
}

Json RunnerState::exchange_json(std::string_view run_id, std::uint32_t seq) const {
    std::lock_guard lock(exchange_mu_);
    std::shared_ptr<const RunDetails> found;
    for (const auto& r : exchanges_)
        if (r.seq == seq && r.run_id == run_id) {
            found = r.exchange;
            break;
        }
    const auto view = run_details_view(std::move(found));
    return view ? rec::to_value(*view) : Json(nullptr);
}

std::shared_ptr<RunnerState> runner_state(session::Core& api) {
    // Keyed by the object and checked against its weak handle, so a new Api at the address of a
    // destroyed one starts afresh.
    static std::mutex mu;
    static std::map<const session::Core*, std::pair<std::weak_ptr<session::Core>, std::shared_ptr<RunnerState>>> states;
    std::lock_guard lock(mu);
    std::erase_if(states, [](const auto& kv) { return kv.second.first.expired(); });
    auto& slot = states[&api];
    if (!slot.second) slot = {api.weak_from_this(), std::make_shared<RunnerState>()};
    return slot.second;
}

}  // namespace tavrel::api::runner
