#pragma once
// What the scenario tools tell an agent about a scenario's last run: the values it kept, as
// read_scenario and run_scenario list them.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/scenario/kept_values.hpp"
#include "core/record/record.hpp"
#include "workspace/model/scenario.hpp"

namespace tavrel::api::agents::tools {

// A value the scenario's last run kept; "kind" is "text", "boolean", "number", "list" or "object".
struct ScenarioValueRow {
    std::string key;
    std::string value;
    std::string kind;
    bool secret = false;

    static constexpr std::string_view record_name = "scenario value";
    static constexpr auto fields() {
        using R = ScenarioValueRow;
        return std::tuple{rec::field("key", &R::key), rec::field("value", &R::value), rec::field("kind", &R::kind),
                          rec::field("secret", &R::secret)};
    }
    bool operator==(const ScenarioValueRow&) const = default;
};

inline std::vector<ScenarioValueRow> scenario_value_rows(std::vector<api::scenario::ScenarioValue> values) {
    std::vector<ScenarioValueRow> out;
    out.reserve(values.size());
    for (auto& v : values) out.push_back({std::move(v.name), std::move(v.value), std::move(v.kind), v.secret});
    return out;
}

// Why `s` cannot be written (a step list nested deeper than the writers follow), or none: what
// `Scenario::to_value` checks before a scenario goes into an rpc's parameters.
inline std::optional<std::string> unwritable_scenario(const workspace::Scenario& s) {
    for (const auto* list : {&s.steps, &s.always})
        if (auto ok = workspace::check_writable_depth(*list); !ok) return ok.error().message;
    return std::nullopt;
}

}  // namespace tavrel::api::agents::tools
