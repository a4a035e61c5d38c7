#include "api/scenario/commands.hpp"

#include <map>

#include "api/session/core.hpp"
#include "core/log/log.hpp"
#include "workspace/store/scenarios_store.hpp"

namespace tavrel::api::scenario {

std::optional<KeptValues> ScenarioState::kept(const std::string& id) const {
    std::lock_guard lock(kept_mu_);
    auto it = kept_.find(id);
    if (it == kept_.end()) return std::nullopt;
    return it->second;
}

void ScenarioState::keep(const std::string& id, KeptValues values) {
    std::lock_guard lock(kept_mu_);
    kept_[id] = std::move(values);
}

void ScenarioState::clear(const std::string& id, const std::optional<std::string>& key) {
    std::lock_guard lock(kept_mu_);
    if (!key) {
        kept_.erase(id);
        return;
    }
    if (auto it = kept_.find(id); it != kept_.end()) {
        it->second.first.erase(*key);
        it->second.second.erase(*key);
    }
}

void ScenarioState::clear_all() {
    std::lock_guard lock(kept_mu_);
    kept_.clear();
}

void ScenarioState::clear_folder(const std::string& folder) {
    std::lock_guard lock(kept_mu_);
    std::erase_if(kept_, [&](const auto& kv) {
        return kv.first.size() > folder.size() && kv.first.starts_with(folder) && kv.first[folder.size()] == '/';
    });
}

void ScenarioState::follow_rename(const std::string& old_id, const std::string& new_id, bool folder) {
    if (old_id == new_id) return;
    std::lock_guard lock(kept_mu_);
    // Every move is known before the map changes.
    const auto moves = moved_value_keys(kept_, scenario_reference_mapping(folder, old_id, new_id));
    for (const auto& [from, to] : moves) {
        auto node = kept_.extract(from);
        if (!node) continue;
        kept_[to] = std::move(node.mapped());
    }
}

void ScenarioState::put_question(std::string run_id, std::shared_ptr<Answer> answer) {
    std::shared_ptr<Answer> replaced;
    {
        std::lock_guard lock(question_mu_);
        if (question_) replaced = std::move(question_->second);
        question_ = std::pair{std::move(run_id), std::move(answer)};
    }
    if (replaced) replaced->close();
}

void ScenarioState::answer(const std::string& run_id, std::optional<std::string> value) {
    std::shared_ptr<Answer> target;
    {
        std::lock_guard lock(question_mu_);
        if (!question_ || question_->first != run_id) return;
        target = std::move(question_->second);
        question_.reset();
    }
    target->give(std::move(value));
}

void ScenarioState::drop_question(const std::string& run_id) {
    std::shared_ptr<Answer> open;
    {
        std::lock_guard lock(question_mu_);
        if (!question_ || question_->first != run_id) return;
        open = std::move(question_->second);
        question_.reset();
    }
    open->close();
}

std::shared_ptr<ScenarioState> scenario_state(session::Core& api) {
    // Keyed by the object and checked against its weak handle, so a new Api at the address of a
    // destroyed one starts afresh.
    static std::mutex mu;
    static std::map<const session::Core*, std::pair<std::weak_ptr<session::Core>, std::shared_ptr<ScenarioState>>>
        states;
    std::lock_guard lock(mu);
    std::erase_if(states, [](const auto& kv) { return kv.second.first.expired(); });
    auto& slot = states[&api];
    if (!slot.second) slot = {api.weak_from_this(), std::make_shared<ScenarioState>()};
    return slot.second;
}

void clear_scenario_values(session::Core& api) { scenario_state(api)->clear_all(); }

ReferenceMapping scenario_reference_mapping(bool folder, std::string old_id, std::string new_id) {
    return [folder, old_id = std::move(old_id),
            new_id = std::move(new_id)](std::string_view text) -> std::optional<std::string> {
        if (!folder) return text == old_id ? std::optional<std::string>(new_id) : std::nullopt;
        if (text.size() > old_id.size() && text.starts_with(old_id) && text[old_id.size()] == '/')
            return new_id + std::string(text.substr(old_id.size()));
        return std::nullopt;
    };
}

std::vector<std::pair<std::string, std::string>> moved_value_keys(
    const std::unordered_map<std::string, KeptValues>& kept, const ReferenceMapping& mapping) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [key, values] : kept)
        if (auto to = mapping(key)) out.emplace_back(key, std::move(*to));
    return out;
}

std::optional<std::string> keep_reference(std::string_view) { return std::nullopt; }

ReferenceMapping rename_from_map(std::map<std::string, std::string> ids) {
    return [ids = std::move(ids)](std::string_view reference) -> std::optional<std::string> {
        const auto it = ids.find(std::string(reference));
        if (it == ids.end() || it->second == reference) return std::nullopt;
        return it->second;
    };
}

bool rewrite_step_references(std::vector<workspace::Step>& steps, const ReferenceMapping& requests,
                             const ReferenceMapping& scenarios) {
    bool changed = false;
    for (auto& s : steps) {
        if (auto* r = std::get_if<workspace::StepRequest>(&s.kind); r && requests) {
            if (auto to = requests(r->request)) {
                r->request = std::move(*to);
                changed = true;
            }
        } else if (auto* c = std::get_if<workspace::StepScenario>(&s.kind); c && scenarios) {
            if (auto to = scenarios(c->scenario)) {
                c->scenario = std::move(*to);
                changed = true;
            }
        }
        workspace::for_each_nested_list(s, [&](std::vector<workspace::Step>& list) {
            if (rewrite_step_references(list, requests, scenarios)) changed = true;
        });
    }
    return changed;
}

void rewrite_scenario_references(const workspace::Workspace& ws, const ReferenceMapping& requests,
                                 const ReferenceMapping& scenarios) {
    namespace store = workspace::scenarios;
    auto listed = store::list(ws);
    if (!listed) return;
    for (const auto& node : *listed) {
        if (node.error) continue;
        auto s = store::read(ws, node.id);
        if (!s) continue;
        const bool a = rewrite_step_references(s->steps, requests, scenarios);
        const bool b = rewrite_step_references(s->always, requests, scenarios);
        if (!a && !b) continue;
        auto path = workspace::resolve_scenario(ws, node.id);
        auto written =
            path ? store::rewrite(*path, std::move(*s)) : workspace::WsResult<void>(std::unexpected(path.error()));
        if (!written)
            log::warn("api::scenario", "could not update scenario '" + node.id + "': " + written.error().message);
    }
}

}  // namespace tavrel::api::scenario
