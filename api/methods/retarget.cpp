#include "api/methods/retarget.hpp"

#include "api/scenario/commands.hpp"
#include "core/log/log.hpp"
#include "workspace/store/load_tests_store.hpp"

namespace tavrel::api {

std::string remap_reference_path(std::string_view ref, std::string_view old_path, std::string_view new_path) {
    if (ref == old_path) return std::string(new_path);
    if (ref.size() > old_path.size() && ref.starts_with(old_path) && ref[old_path.size()] == '/')
        return std::string(new_path) + std::string(ref.substr(old_path.size()));
    return std::string(ref);
}

void retarget_load_tests(const workspace::Workspace& ws, std::string_view old_path, std::string_view new_path) {
    if (old_path == new_path) return;
    for (const auto& node : ws.list_load_tests()) {
        auto test = ws.read_load_test(node.id);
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
        if (auto w = ws.write_load_test_file(node.id, *test); !w)
            log::warn("api::retarget", "could not update load test '" + node.id + "': " + w.error().message);
    }
}

void retarget_scenarios(const workspace::Workspace& ws, std::string_view old_path, std::string_view new_path) {
    if (old_path == new_path) return;
    const std::string from(old_path), to(new_path);
    scenario::ReferenceMapping requests = [from, to](std::string_view ref) -> std::optional<std::string> {
        auto mapped = remap_reference_path(ref, from, to);
        if (mapped == ref) return std::nullopt;
        return mapped;
    };
    scenario::rewrite_scenario_references(ws, requests, scenario::keep_reference);
}

}  // namespace tavrel::api
