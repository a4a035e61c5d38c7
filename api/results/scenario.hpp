#pragma once
// The results of "scenario.list" (the tree of scenario folders and scenarios) and
// "scenario.values" (what the last run kept for the next, secret values hidden). A saved
// scenario ("scenario.read") is the scenario's own record; "scenario.run" answers as
// "runner.start" does.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"

namespace tavrel::api::results {

// A folder (with its children) or a scenario; "folder" only for a folder, "children" only when
// there are any, "error" only for an entry that could not be read.
struct ScenarioNode {
    std::string id;  // the path below "scenarios/", without ".yaml" for a scenario
    std::string name;
    bool folder = false;
    std::uint32_t steps = 0;  // every step, nested ones included
    std::uint32_t seq = 0;
    std::optional<std::string> error;
    std::vector<ScenarioNode> children;

    static constexpr std::string_view record_name = "ScenarioNode";
    static constexpr auto fields() {
        using R = ScenarioNode;
        return std::tuple{rec::field("id", &R::id),
                          rec::field("name", &R::name),
                          rec::field("folder", &R::folder, rec::Omit::when_default),
                          rec::field("steps", &R::steps),
                          rec::field("seq", &R::seq),
                          rec::field("error", &R::error, rec::Omit::when_default),
                          rec::field("children", &R::children, rec::Omit::when_default)};
    }
    bool operator==(const ScenarioNode&) const = default;
};

// What a kept value holds, for the front end to show.
enum class KeptValueKind : std::uint8_t { boolean, number, list, object, text };
constexpr std::array<std::string_view, 5> enum_names(KeptValueKind) {
    return {"boolean", "number", "list", "object", "text"};
}

// One kept value: a secret is shown as dots, other values with the secrets they hold written
// back as references.
struct ScenarioValue {
    std::string key;
    std::string value;
    KeptValueKind kind = KeptValueKind::text;
    bool secret = false;

    static constexpr std::string_view record_name = "ScenarioValue";
    static constexpr auto fields() {
        using R = ScenarioValue;
        return std::tuple{rec::field("key", &R::key), rec::field("value", &R::value), rec::field("kind", &R::kind),
                          rec::field("secret", &R::secret)};
    }
    bool operator==(const ScenarioValue&) const = default;
};

// The kind of a value by its name; a name it does not know is "text".
inline KeptValueKind kept_value_kind(std::string_view name) {
    const auto names = enum_names(KeptValueKind{});
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<KeptValueKind>(i);
    return KeptValueKind::text;
}

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::ScenarioNode)
TAVREL_RECORD_EXTERN(tavrel::api::results::ScenarioValue)
