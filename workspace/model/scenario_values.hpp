#pragma once
// The small building blocks of scenarios: the comparison operator `CheckOp`, a condition
// (`Condition` of `Rule`s) and the switchable key/value row `StepValue`, together with the
// scalar-to-text reading rule that their operands follow (`Any`).
//
// Every operand is held as text. `Any` reads whatever JSON scalar stands in its place (a
// string, a boolean, a number or null) as that text, so `"to": 200` and `"to": "200"` read alike;
// arrays and objects fail with "data did not match any variant of untagged enum Any". Writers
// always write these texts back as JSON strings.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/buffered.hpp"
#include "core/json/json.hpp"
#include "core/record/record.hpp"
#include "workspace/model/instances.hpp"

namespace tavrel::workspace::yaml {
class YamlSrc;
}

namespace tavrel::workspace {

// How a check or a condition rule compares an actual value with an expected one.
enum class CheckOp : std::uint8_t {
    equals,
    not_equals,
    contains,
    not_contains,
    matches,
    greater,
    greater_or_equal,
    less,
    less_or_equal,
    exists,
    not_exists,
    in,
    not_in,
    is_true,
    is_false
};
constexpr std::array<std::string_view, 15> enum_names(CheckOp) {
    return {"equals",      "notEquals", "contains",  "notContains", "matches", "greater", "greaterOrEqual", "less",
            "lessOrEqual", "exists",    "notExists", "in",          "notIn",   "isTrue",  "isFalse"};
}

inline constexpr std::string_view kAnyMismatch = "data did not match any variant of untagged enum Any";

// The text of a scalar: a string unchanged, "true"/"false", integers in decimal, floats in their
// shortest positional form without exponent and without ".0" (3.0 gives "3", 1e21 gives
// "1000000000000000000000"), null as the empty text.
struct Any {
    static json::ReadResult<void> read(rec::JsonSrc& s, std::string& out);
    static json::ReadResult<void> read(rec::TextSrc& s, std::string& out);
    static json::ReadResult<void> read(rec::BufferedSrc& s, std::string& out);
    // A scalar of a scenario file, typed as YAML types a plain scalar (workspace/files/scenario_file.cpp).
    static json::ReadResult<void> read(yaml::YamlSrc& s, std::string& out);
    static Json write(const std::string& v) { return Json(v); }

    // The text of one operand given as a JSON value, or as a value read ahead (from JSON or
    // from a scenario file); the same text for the same scalar.
    static json::ReadResult<std::string> from_value(Json v);
    static json::ReadResult<std::string> from_content(json::BufferedValue v);
};

// The shortest text that reads back as the same double, in positional notation, no exponent.
std::string plain_float_text(double v);

// One comparison of a condition: `value` stands in relation `op` to `to`.
struct Rule {
    std::string value;
    CheckOp op = CheckOp::equals;
    std::string to;

    static constexpr std::string_view record_name = "Rule";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field<Any>("value", &Rule::value), rec::field("op", &Rule::op, Omit::when_default),
                          rec::field<Any>("to", &Rule::to, Omit::when_default)};
    }
    bool operator==(const Rule&) const = default;

    static json::ReadResult<std::vector<Rule>> list_from_content(json::BufferedValue v, bool unit_as_null = false);
};

// A list of rules that must all hold (`any` false) or of which one holding is enough (`any`
// true). A condition without rules holds in both modes.
struct Condition {
    bool any = false;
    std::vector<Rule> rules;

    static constexpr std::string_view record_name = "Condition";
    static constexpr auto fields() {
        return std::tuple{rec::field("any", &Condition::any, rec::Omit::when_default),
                          rec::field("rules", &Condition::rules)};
    }
    bool operator==(const Condition&) const = default;

    static json::ReadResult<Condition> from_content(json::BufferedValue v, bool unit_as_null = false);
    static json::ReadResult<Condition> from_value(Json v) { return rec::from_value<Condition>(std::move(v)); }
    static Json to_value(const Condition& c) { return rec::to_value(c); }
};

// A key/value row with an on/off switch: a scenario's starting variables, the values of a `set`
// step, the inputs of `request` and `scenario` steps and the outputs of `scenario` steps.
struct StepValue {
    std::string key;
    std::string value;
    bool enabled = true;

    static constexpr std::string_view record_name = "StepValue";
    static constexpr auto fields() {
        return std::tuple{rec::field("key", &StepValue::key), rec::field<Any>("value", &StepValue::value),
                          rec::field("enabled", &StepValue::enabled, rec::Omit::when_default)};
    }
    bool operator==(const StepValue&) const = default;

    static json::ReadResult<std::vector<StepValue>> list_from_value(Json v) {
        return rec::from_value<std::vector<StepValue>>(std::move(v));
    }
    static json::ReadResult<std::vector<StepValue>> list_from_content(json::BufferedValue v, bool unit_as_null = false);

    // The list form of a value, as `forEach` walks it and `in`/`notIn` search it: null none, an
    // array its elements, a text that reads as a JSON array its elements, another text its trimmed
    // non-empty comma-separated pieces, anything else itself. Defined with the other readings of
    // values in formats/check/check.cpp (the formats library, which callers link).
    static std::vector<Json> as_list(const Json& v);
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Rule)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Condition)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::StepValue)
