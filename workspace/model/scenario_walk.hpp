#pragma once
// The step walk: every step of a list with its path ("steps/2/elseIf/0/1"), depth first, each
// step before the lists it holds. The paths are those a run gives its rows, so a path names the
// same step in a run, a check and a "to" or "only" selection.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "workspace/model/scenario_step.hpp"

namespace tavrel::workspace {

namespace detail {
template <class F>
void walk_list(const std::string& prefix, const std::vector<Step>& steps, F& visit) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        const auto path = fmt::format("{}/{}", prefix, i);
        visit(s, path);
        if (const auto* c = std::get_if<StepIf>(&s.kind)) {
            walk_list(path + "/steps", c->steps, visit);
            for (std::size_t b = 0; b < c->else_if.size(); ++b)
                walk_list(fmt::format("{}/elseIf/{}", path, b), c->else_if[b].steps, visit);
            walk_list(path + "/else", c->else_steps, visit);
        } else if (const auto* e = std::get_if<StepForEach>(&s.kind)) {
            walk_list(path + "/steps", e->steps, visit);
        } else if (const auto* r = std::get_if<StepRepeat>(&s.kind)) {
            walk_list(path + "/steps", r->steps, visit);
        } else if (const auto* p = std::get_if<StepParallel>(&s.kind)) {
            walk_list(path + "/steps", p->steps, visit);
        }
    }
}
}  // namespace detail

// Recurses once per level: callers walk lists the readers gave them, or ones checked for depth.
template <class F>
void walk_steps(std::string_view list, const std::vector<Step>& steps, F&& visit) {
    detail::walk_list(std::string(list), steps, visit);
}

}  // namespace tavrel::workspace
