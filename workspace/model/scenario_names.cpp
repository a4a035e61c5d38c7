#include "workspace/model/scenario_names.hpp"

#include <fmt/format.h>

#include "core/text/trim.hpp"

namespace tavrel::workspace {

std::optional<std::string> check_variable_name(std::string_view name) {
    const auto t = text::trim(name);
    if (t.empty()) return std::string("a value has no name");
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '{' || t[i] == '}' || text::space_at(t, i) > 0)
            return fmt::format("'{}' can't be a variable name (no spaces or braces)", t);
    }
    return std::nullopt;
}

void note_name_problem(std::optional<std::string>& first_problem, std::string_view label, std::string_view name) {
    if (first_problem || text::is_blank(name)) return;
    if (auto problem = check_variable_name(name)) first_problem = fmt::format("{}: {}", label, *problem);
}

void check_step_names(std::optional<std::string>& first_problem, const Step& step) {
    if (const auto* r = std::get_if<StepRequest>(&step.kind)) {
        for (const auto& o : r->outputs) note_name_problem(first_problem, "An output", o.variable);
        for (const auto& i : r->inputs)
            if (i.enabled) note_name_problem(first_problem, "An input", i.key);
    } else if (const auto* f = std::get_if<StepForEach>(&step.kind)) {
        note_name_problem(first_problem, "For each", f->as);
    } else if (const auto* s = std::get_if<StepSet>(&step.kind)) {
        for (const auto& v : s->values)
            if (v.enabled) note_name_problem(first_problem, "Set values", v.key);
    } else if (const auto* sc = std::get_if<StepScenario>(&step.kind)) {
        for (const auto& v : sc->inputs)
            if (v.enabled) note_name_problem(first_problem, "Run scenario", v.key);
        for (const auto& v : sc->outputs)
            if (v.enabled) note_name_problem(first_problem, "Run scenario", v.key);
    } else if (const auto* a = std::get_if<StepAsk>(&step.kind)) {
        note_name_problem(first_problem, "Ask for a value", a->variable);
    }
}

}  // namespace tavrel::workspace
