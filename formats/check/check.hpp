#pragma once
// The checks of scenario steps: the fifteen comparison operators on an actual and an expected
// value, the text, number and list readings of scenario values those operators rest on, the
// variable-name rule, and the search for the first badly formed name a step would define.
// Regular expressions run on RE2 with a compiled-size limit, so a user's pattern cannot take
// unbounded memory or time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.hpp"
#include "core/json/json.hpp"
#include "workspace/model/scenario_names.hpp"
#include "workspace/model/scenario_step.hpp"

namespace tavrel::formats::check {

inline constexpr std::size_t message_chars = 80;
inline constexpr std::size_t number_message_chars = 40;
inline constexpr std::int64_t regex_max_mem = 1'048'576;

// The text unchanged up to `limit` characters, else its first `limit` characters and "…".
std::string truncate_for_message(std::string_view text, std::size_t limit = message_chars);

// Null gives "", a string its text, a number its plain decimal text, anything else compact JSON.
std::string step_value_text(const Json& v);

// `StepValue::as_list` (workspace/model/scenario_values.hpp), the list form of a value, is
// defined in check.cpp with the readings here.

// A number or a text that reads (trimmed) as a finite decimal number.
std::optional<double> loose_number(const Json& v);
// Equal as numbers when both read as numbers, else when their text forms are equal.
bool loosely_equal(const Json& a, const Json& b);
// Arrays: an element loosely equal; objects: a key equal to the expected text; else a substring.
bool value_contains(const Json& actual, const Json& expected);
// True booleans, non-zero numbers, arrays, objects, and texts other than "", 0, null, false, undefined.
bool value_is_true(const Json& v);

// The two numbers of an ordering check, or "'{}' is not a number" naming the first that is not.
std::expected<std::pair<double, double>, std::string> numeric_operands(const Json& actual, const Json& expected);

// A compiled pattern for "matches" checks and regex outputs; the error text when it does not compile.
class Pattern {
public:
    static std::expected<Pattern, std::string> compile(std::string_view pattern);
    // The first match in `subject`: group 1 when the pattern has groups (none when it took no
    // part), else the whole match; none when nothing matches.
    std::optional<std::string> first(std::string_view subject) const;
    bool search(std::string_view subject) const;

    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;
    ~Pattern();

private:
    struct Impl;
    explicit Pattern(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// `StepCheck::evaluate` (workspace/model/scenario_step.hpp), whether an operator holds between an
// actual and an expected value, is defined in check.cpp over the readings above.

// The four operators that take no expected value.
bool is_unary(workspace::CheckOp op);

// The variable-name rule and the first badly formed name of a step live with the scenario model,
// whose check refuses such names.
using workspace::check_step_names;
using workspace::check_variable_name;
using workspace::note_name_problem;

}  // namespace tavrel::formats::check
