#pragma once
// A saved scenario: a named sequence of steps with the values a run starts with, and clean-up
// steps that run at the end whatever happened. Steps nest, so a scenario is a tree of steps with
// two roots, `steps` and `always`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/instances.hpp"
#include "workspace/model/scenario_step.hpp"
#include "workspace/model/scenario_values.hpp"

namespace tavrel::workspace {

namespace yaml {
class Document;
}

struct Scenario {
    std::string name;
    std::uint32_t seq = 0;  // place among the items of its folder, kept by the store
    std::vector<StepValue> variables;
    std::vector<Step> steps;
    std::vector<Step> always;
    std::optional<std::string> data_file;     // CSV or JSON rows; an empty text is present
    std::optional<std::uint32_t> iterations;  // absent: once per data row, or once
    bool continue_on_failure = false;
    std::string docs;  // Markdown notes

    static constexpr std::string_view record_name = "Scenario";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::required("name", &Scenario::name),
                          rec::field("seq", &Scenario::seq),
                          rec::field("variables", &Scenario::variables, Omit::when_default),
                          rec::field("steps", &Scenario::steps),
                          rec::field("always", &Scenario::always, Omit::when_default),
                          rec::field("dataFile", &Scenario::data_file, Omit::when_default),
                          rec::field("iterations", &Scenario::iterations, Omit::when_default),
                          rec::field("continueOnFailure", &Scenario::continue_on_failure, Omit::when_default),
                          rec::field("docs", &Scenario::docs, Omit::when_default)};
    }
    bool operator==(const Scenario&) const = default;

    static json::ReadResult<Scenario> from_value(Json v) { return rec::from_value<Scenario>(std::move(v)); }
    static json::ReadResult<Scenario> from_text(std::string_view text) { return rec::from_text<Scenario>(text); }
    // The record of the document of its file, or the reader's message (with its position).
    static json::ReadResult<Scenario> from_yaml(const yaml::Document& doc);
    // Fails only for a step tree nested deeper than `max_step_depth`, which no reader produces.
    static WriteResult<Json> to_value(const Scenario& s);

    // Steps of `steps` and `always`, nested ones included, enabled or not.
    static std::uint32_t count_steps(const Scenario& s);
    // Nothing when the scenario can be run and saved, else the problem: steps nested too deep,
    // else the first broken {{ }} reference of an enabled variable or of a text a step resolves,
    // with its place ("Variables", or the step's path and the field), or a name a step defines
    // that cannot be a variable ("An output: 'a b' can't be a variable name (no spaces or
    // braces)"). Both are defined with the scenario store (workspace/store/scenarios_store.cpp),
    // which runs the check on every read and save.
    static std::optional<std::string> check_templates(const Scenario& s);
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Scenario)
