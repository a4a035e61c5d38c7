#include "api/methods/retarget.hpp"

#include "core/log/log.hpp"
#include "workspace/store/load_tests_store.hpp"
#include "workspace/store/scenarios_store.hpp"

namespace tavrel::api {
namespace {

// Rewrites the request references of a step list; steps nest at most as deep as a scenario that
// was read can nest.
bool remap_steps(std::vector<workspace::Step>& steps, std::string_view from, std::string_view to) {
    bool changed = false;
    for (auto& step : steps) {
        if (auto* r = std::get_if<workspace::StepRequest>(&step.kind)) {
            auto mapped = remap_reference_path(r->request, from, to);
            if (mapped != r->request) {
                r->request = std::move(mapped);
                changed = true;
            }
        }
        workspace::for_each_nested_list(
            step, [&](std::vector<workspace::Step>& inner) { changed = remap_steps(inner, from, to) || changed; });
    }
    return changed;
}

}  // namespace

std::string remap_reference_path(std::string_view ref, std::string_view old_path, std::string_view new_path) {
    if (ref == old_path) return std::string(new_path);
    if (ref.size() > old_path.size() && ref.starts_with(old_path) && ref[old_path.size()] == '/')
        return std::string(new_path) + std::string(ref.substr(old_path.size()));
    return std::string(ref);
}

void retarget_load_tests(const workspace::Workspace& ws, std::string_view old_path, std::string_view new_path) {
    if (old_path == new_path) return;
    for (const auto& node : workspace::list_load_tests(ws)) {
        auto test = workspace::read_load_test(ws, node.id);
        if (!test) continue;
        bool changed = false;
        for (auto& t : test->targets) {
            auto mapped = remap_reference_path(t.request, old_path, new_path);
            if (mapped != t.request) t.request = std::move(mapped), changed = true;
        }
        for (auto& th : test->thresholds) {
            if (!th.target) continue;
            auto mapped = remap_reference_path(*th.target, old_path, new_path);
            if (mapped != *th.target) th.target = std::move(mapped), changed = true;
        }
        if (!changed) continue;
        if (auto w = workspace::write_load_test_file(ws, node.id, *test); !w)
            log::warn("api::retarget", "could not update load test '" + node.id + "': " + w.error().message);
    }
}

void retarget_scenarios(const workspace::Workspace& ws, std::string_view old_path, std::string_view new_path) {
    if (old_path == new_path) return;
    auto listed = workspace::scenarios::list(ws);
    if (!listed) return;
    for (const auto& node : *listed) {
        const auto& id = node.id;
        auto s = workspace::scenarios::read(ws, id);
        if (!s) continue;
        const bool changed = remap_steps(s->steps, old_path, new_path) | remap_steps(s->always, old_path, new_path);
        if (!changed) continue;
        auto path = workspace::resolve_scenario(ws, id);
        if (!path) continue;
        if (auto w = workspace::scenarios::rewrite(*path, std::move(*s)); !w)
            log::warn("api::retarget", "could not update scenario '" + id + "': " + w.error().message);
    }
}

}  // namespace tavrel::api
