#pragma once
// One step of a scenario, with everything a step holds.
//
// A step is an object of three common keys (`name`, `enabled`, `continueOnFailure`) and the key
// `type`, which selects one of eleven step types whose own keys stand beside it in the same
// object. Reading walks the object once: the common keys are read at once, every other entry is
// kept as a buffered value in its order, and then the tag `type` is found among the kept entries
// (anywhere, at most once) and the selected type's keys are read from the rest. So a fault of a
// common key is reported before a fault of `type`, and that before a fault of the type's keys.
// A step has no positional form.
//
// `if`, `forEach`, `repeat` and `parallel` hold step lists of their own, so steps form a tree.
// Every recursive reader and writer here is bounded: readers share the engine's depth count
// and fail with "recursion limit exceeded"; writers refuse trees deeper than `max_step_depth`
// steps instead of recursing without bound.
#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/expected.hpp"
#include "core/json/buffered.hpp"
#include "core/json/json.hpp"
#include "core/record/record.hpp"
#include "workspace/model/instances.hpp"
#include "workspace/model/scenario_values.hpp"

namespace tavrel::workspace {
struct Step;
}

namespace tavrel::workspace::yaml {
class YamlSrc;
}

namespace tavrel::core::record {
template <>
struct Codec<workspace::Step>;
}

namespace tavrel::workspace {

// Where an output or a check takes its value from in the response.
enum class OutputSource : std::uint8_t { json, header, cookie, regex, status, body, time };
constexpr std::array<std::string_view, 7> enum_names(OutputSource) {
    return {"json", "header", "cookie", "regex", "status", "body", "time"};
}

// What a `stop` step ends: the loop it is in, the scenario as passed, or the scenario as failed.
enum class StopTarget : std::uint8_t { loop, scenario, fail };
constexpr std::array<std::string_view, 3> enum_names(StopTarget) { return {"loop", "scenario", "fail"}; }

// A value that a `request` step takes from the response and keeps as a variable.
struct StepOutput {
    std::string variable;
    OutputSource from = OutputSource::json;
    std::string path;  // JSONPath, header name, cookie name or regular expression, by `from`
    bool secret = false;
    bool optional = false;  // finding nothing leaves the variable unset instead of failing
    bool collect = false;   // appends to a list under the variable's name

    static constexpr std::string_view record_name = "StepOutput";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::required("variable", &StepOutput::variable),
                          rec::field("from", &StepOutput::from, Omit::when_default),
                          rec::field<Any>("path", &StepOutput::path, Omit::when_default),
                          rec::field("secret", &StepOutput::secret, Omit::when_default),
                          rec::field("optional", &StepOutput::optional, Omit::when_default),
                          rec::field("collect", &StepOutput::collect, Omit::when_default)};
    }
    bool operator==(const StepOutput&) const = default;
};

// An assertion of a `request` step on its response.
struct StepCheck {
    OutputSource from = OutputSource::json;
    std::string path;
    CheckOp op = CheckOp::equals;
    std::string value;
    bool enabled = true;

    static constexpr std::string_view record_name = "StepCheck";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("from", &StepCheck::from, Omit::when_default),
                          rec::field<Any>("path", &StepCheck::path, Omit::when_default),
                          rec::field("op", &StepCheck::op, Omit::when_default),
                          rec::field<Any>("value", &StepCheck::value, Omit::when_default),
                          rec::field("enabled", &StepCheck::enabled, Omit::when_default)};
    }
    bool operator==(const StepCheck&) const = default;

    // Whether `op` holds between the actual value (none: nothing was found) and the expected one,
    // or why it cannot be told (a pattern that does not compile, a side that is not a number).
    // The checks of conditions use it too. Defined with the readings of values it rests on, in
    // formats/check/check.cpp (the formats library, which callers link).
    static std::expected<bool, std::string> evaluate(CheckOp op, const std::optional<Json>& actual,
                                                     const Json& expected);
};

// Further tries of a failed `request` step.
struct Retry {
    std::uint32_t times = 0;
    std::uint64_t delay_ms = 0;

    static constexpr std::string_view record_name = "Retry";
    static constexpr auto fields() {
        return std::tuple{rec::required("times", &Retry::times),
                          rec::field("delayMs", &Retry::delay_ms, rec::Omit::when_default)};
    }
    bool operator==(const Retry&) const = default;
};

// One `elseIf` branch of an `if` step.
struct Branch {
    Condition when;
    std::vector<Step> steps;

    static constexpr std::string_view record_name = "Branch";
    static constexpr auto fields() {
        return std::tuple{rec::required("when", &Branch::when), rec::field("steps", &Branch::steps)};
    }
    bool operator==(const Branch&) const = default;
};

// ---- the eleven step types, in declaration order (the order of `StepKind`)

// Sends a saved request, named by its path under the workspace's requests folder.
struct StepRequest {
    std::string request;
    std::vector<StepValue> inputs;
    std::vector<StepOutput> outputs;
    std::vector<StepCheck> checks;
    std::optional<Retry> retry;

    static constexpr std::string_view record_name = "StepRequest";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::required("request", &StepRequest::request),
                          rec::field("inputs", &StepRequest::inputs, Omit::when_default),
                          rec::field("outputs", &StepRequest::outputs, Omit::when_default),
                          rec::field("checks", &StepRequest::checks, Omit::when_default),
                          rec::field("retry", &StepRequest::retry, Omit::when_default)};
    }
    bool operator==(const StepRequest&) const = default;
};

struct StepIf {
    Condition when;
    std::vector<Step> steps;
    std::vector<Branch> else_if;
    std::vector<Step> else_steps;  // null is refused, unlike `until` and `retry`

    static constexpr std::string_view record_name = "StepIf";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::required("when", &StepIf::when), rec::field("steps", &StepIf::steps),
                          rec::field("elseIf", &StepIf::else_if, Omit::when_default),
                          rec::field("else", &StepIf::else_steps, Omit::when_default)};
    }
    bool operator==(const StepIf&) const = default;
};

struct StepForEach {
    std::string list;  // a variable reference, a JSON array, comma-separated values or "=" JavaScript
    std::string as = "item";
    std::vector<Step> steps;

    static constexpr std::string_view record_name = "StepForEach";
    static constexpr auto fields() {
        return std::tuple{rec::field<Any>("list", &StepForEach::list),
                          rec::field("as", &StepForEach::as, rec::Omit::when_default),
                          rec::field("steps", &StepForEach::steps)};
    }
    bool operator==(const StepForEach&) const = default;
};

struct StepRepeat {
    std::uint32_t times = 1;
    std::optional<Condition> until;
    std::uint64_t delay_ms = 0;
    std::vector<Step> steps;

    static constexpr std::string_view record_name = "StepRepeat";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{
            rec::field("times", &StepRepeat::times), rec::field("until", &StepRepeat::until, Omit::when_default),
            rec::field("delayMs", &StepRepeat::delay_ms, Omit::when_default), rec::field("steps", &StepRepeat::steps)};
    }
    bool operator==(const StepRepeat&) const = default;
};

struct StepParallel {
    std::vector<Step> steps;

    static constexpr std::string_view record_name = "StepParallel";
    static constexpr auto fields() { return std::tuple{rec::field("steps", &StepParallel::steps)}; }
    bool operator==(const StepParallel&) const = default;
};

struct StepSet {
    std::vector<StepValue> values;

    static constexpr std::string_view record_name = "StepSet";
    static constexpr auto fields() { return std::tuple{rec::field("values", &StepSet::values)}; }
    bool operator==(const StepSet&) const = default;
};

struct StepWait {
    std::uint64_t ms = 0;

    static constexpr std::string_view record_name = "StepWait";
    static constexpr auto fields() { return std::tuple{rec::required("ms", &StepWait::ms)}; }
    bool operator==(const StepWait&) const = default;
};

struct StepStop {
    StopTarget what = StopTarget::scenario;
    std::string message;

    static constexpr std::string_view record_name = "StepStop";
    static constexpr auto fields() {
        return std::tuple{rec::field("what", &StepStop::what),
                          rec::field<Any>("message", &StepStop::message, rec::Omit::when_default)};
    }
    bool operator==(const StepStop&) const = default;
};

// Runs another scenario, by name, with its own values.
struct StepScenario {
    std::string scenario;
    std::vector<StepValue> inputs;
    std::vector<StepValue> outputs;  // key: the variable set here; value: read with the other scenario's values

    static constexpr std::string_view record_name = "StepScenario";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::required("scenario", &StepScenario::scenario),
                          rec::field("inputs", &StepScenario::inputs, Omit::when_default),
                          rec::field("outputs", &StepScenario::outputs, Omit::when_default)};
    }
    bool operator==(const StepScenario&) const = default;
};

struct StepScript {
    std::string code;

    static constexpr std::string_view record_name = "StepScript";
    static constexpr auto fields() { return std::tuple{rec::field("code", &StepScript::code)}; }
    bool operator==(const StepScript&) const = default;
};

struct StepAsk {
    std::string variable;
    std::string message;
    bool secret = false;

    static constexpr std::string_view record_name = "StepAsk";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::required("variable", &StepAsk::variable),
                          rec::field<Any>("message", &StepAsk::message, Omit::when_default),
                          rec::field("secret", &StepAsk::secret, Omit::when_default)};
    }
    bool operator==(const StepAsk&) const = default;
};

// The alternatives stand in the order of the type names: the index is the type's position.
using StepKind = std::variant<StepRequest, StepIf, StepForEach, StepRepeat, StepParallel, StepSet, StepWait, StepStop,
                              StepScenario, StepScript, StepAsk>;
inline constexpr std::array<std::string_view, 11> kStepTypeNames = {
    "request", "if", "forEach", "repeat", "parallel", "set", "wait", "stop", "scenario", "script", "ask"};

// A writer's refusal: a tree of steps nested deeper than the writers go.
struct WriteError {
    std::string message;
    bool operator==(const WriteError&) const = default;
};
template <class T>
using WriteResult = std::expected<T, WriteError>;

// Step levels that the writers follow (a list of steps without nested lists is one level).
inline constexpr std::size_t max_step_depth = rec::max_depth;

struct Step {
    std::string name;
    bool enabled = true;
    bool continue_on_failure = false;
    StepKind kind;

    bool operator==(const Step&) const = default;
    std::string_view type_name() const { return kStepTypeNames[kind.index()]; }

    // A JSON array of step objects (a scenario's `steps` and `always`).
    static json::ReadResult<std::vector<Step>> list_from_value(Json v);
    static json::ReadResult<std::vector<Step>> list_from_text(std::string_view text);
    // A buffered sequence of step maps. `unit_as_null` when it was buffered from JSON.
    static json::ReadResult<std::vector<Step>> list_from_content(json::BufferedValue v, bool unit_as_null = false);
    // Which of the three common keys a step key is (exact comparison), or, for any other key, an
    // owned copy of it under which the caller keeps the entry for the type's keys.
    enum class CommonKey : std::uint8_t { name, enabled, continue_on_failure, other };
    struct MatchedField {
        CommonKey which = CommonKey::other;
        std::string other;  // the key text when `which` is other
    };
    static MatchedField match_field(std::string_view key);
    // The entries of one step map other than the common keys, in their order: finds `type` and
    // reads the selected type's keys from the rest.
    static json::ReadResult<StepKind> from_flat_content(json::BufferedValue entries, bool unit_as_null = false);

    // The list as a JSON array; refuses a tree nested deeper than `max_step_depth`.
    static WriteResult<Json> list_to_value(const std::vector<Step>& steps);
};

// Ok when the writers can follow the list: its nesting is at most `max_step_depth`.
WriteResult<void> check_writable_depth(const std::vector<Step>& steps);

// The nesting of a step list: 0 when empty, else the largest over its steps of 1 plus the
// nesting of the deepest list that step holds. Walks without recursing, so it is safe on any tree.
std::size_t steps_nesting_depth(const std::vector<Step>& steps);

// The step lists a step holds, in writing order: `steps` of `if`, `forEach`, `repeat` and
// `parallel`, each `elseIf` branch's `steps`, and `else`.
// `S` is `Step` or `const Step`: the lists come as changeable or read-only to match.
template <class S, class F>
requires std::same_as<std::remove_const_t<S>, Step>
void for_each_nested_list(S& s, F&& f) {
    if (auto* i = std::get_if<StepIf>(&s.kind)) {
        f(i->steps);
        for (auto& b : i->else_if) f(b.steps);
        f(i->else_steps);
    } else if (auto* e = std::get_if<StepForEach>(&s.kind)) {
        f(e->steps);
    } else if (auto* r = std::get_if<StepRepeat>(&s.kind)) {
        f(r->steps);
    } else if (auto* p = std::get_if<StepParallel>(&s.kind)) {
        f(p->steps);
    }
}

}  // namespace tavrel::workspace

namespace tavrel::core::record {

// Steps deviate from the generic record rules (tag among the keys, read after the common keys;
// no positional form), so they have a codec of their own.
template <>
struct Codec<workspace::Step> {
    static ReadResult<void> read(JsonSrc& s, workspace::Step& out);
    static ReadResult<void> read(TextSrc& s, workspace::Step& out);
    static ReadResult<void> read(BufferedSrc& s, workspace::Step& out);
    // A step mapping of a scenario file (workspace/files/scenario_file.cpp): the common keys are
    // read from the YAML node, the other entries buffered for the step body reader.
    static ReadResult<void> read(workspace::yaml::YamlSrc& s, workspace::Step& out);
    // Callers check the depth first (`Step::list_to_value`, `Scenario::to_value`); past
    // `max_step_depth` this writes null instead of recursing further.
    static Json write(const workspace::Step& s);
};

}  // namespace tavrel::core::record

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::StepOutput)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::StepCheck)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Retry)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Branch)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::StepRequest)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::StepIf)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::StepForEach)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::StepRepeat)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::StepParallel)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::StepSet)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::StepWait)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::StepStop)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::StepScenario)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::StepScript)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::StepAsk)
