// The checks of scenario steps: each operator over a table of actual and expected values, the
// text, list and number readings they rest on, and the search for badly formed variable names.
#include <gtest/gtest.h>

#include "formats/check/check.hpp"

namespace tavrel::formats::check {
namespace {

using workspace::CheckOp;

struct Case {
    CheckOp op;
    std::optional<Json> actual;
    Json expected;
    std::variant<bool, std::string> outcome;
};

TEST(StepChecks, OperatorsDecideAsTheUserReadsThem) {
    const auto J = [](std::string_view s) { return Json::parse(s); };
    const Case cases[] = {
        {CheckOp::equals, J("200"), Json("200"), true},
        {CheckOp::equals, Json(" 1.0 "), Json(1), true},
        {CheckOp::equals, J(R"({"a":1})"), Json(R"({"a":1})"), true},
        {CheckOp::equals, std::nullopt, Json(""), true},
        {CheckOp::not_equals, Json("a"), Json("b"), true},
        {CheckOp::contains, J(R"([1,"2",3])"), Json(2), true},
        {CheckOp::contains, J(R"([1,"2",3])"), Json("3"), true},
        {CheckOp::contains, J("[]"), Json(""), false},
        {CheckOp::contains, Json("abc"), Json("b"), true},
        {CheckOp::contains, Json(1234), Json(23), true},
        {CheckOp::contains, J(R"({"id":5})"), Json("id"), true},
        {CheckOp::contains, J(R"({"id":5})"), Json(5), false},
        {CheckOp::contains, Json(true), Json("ru"), true},
        {CheckOp::contains, Json(nullptr), Json(""), true},
        {CheckOp::not_contains, Json("abc"), Json("z"), true},
        {CheckOp::matches, Json("order-42"), Json("^order-\\d+$"), true},
        {CheckOp::matches, Json(42), Json("4"), true},
        {CheckOp::matches, Json("x"), Json("(unclosed"),
         std::string("'(unclosed' is not a regular expression: missing ): (unclosed")},
        {CheckOp::greater, Json("10"), Json(9), true},
        {CheckOp::greater_or_equal, Json(" 1e3 "), Json("1000"), true},
        {CheckOp::less, Json(1.5), Json(2), true},
        {CheckOp::less_or_equal, Json(3), Json(2), false},
        {CheckOp::greater, Json(true), Json(1), std::string("'true' is not a number")},
        {CheckOp::greater, Json(1), Json("inf"), std::string("'inf' is not a number")},
        {CheckOp::greater, Json("+5"), Json(4), true},
        {CheckOp::greater, Json("+-5"), Json(-9), std::string("'+-5' is not a number")},
        {CheckOp::less, Json(1), Json("++5"), std::string("'++5' is not a number")},
        {CheckOp::greater, Json(std::string(60, 'x')), Json(1),
         std::string("'" + std::string(40, 'x') + "\u2026' is not a number")},
        {CheckOp::exists, Json(0), Json(nullptr), true},
        {CheckOp::exists, Json(""), Json(nullptr), false},
        {CheckOp::exists, std::nullopt, Json(nullptr), false},
        {CheckOp::not_exists, Json(nullptr), Json(nullptr), true},
        {CheckOp::in, Json("b"), Json("a, b ,c"), true},
        {CheckOp::in, Json(2), Json("[1, 2]"), true},
        {CheckOp::in, Json("2"), J("[1, 2]"), true},
        {CheckOp::not_in, Json("d"), Json("a,b"), true},
        {CheckOp::is_true, Json(" TRUE "), Json(nullptr), true},
        {CheckOp::is_true, Json("Undefined"), Json(nullptr), false},
        {CheckOp::is_true, J("[]"), Json(nullptr), true},
        {CheckOp::is_true, Json(0.0), Json(nullptr), false},
        {CheckOp::is_false, std::nullopt, Json(nullptr), true},
    };
    for (const auto& c : cases) {
        const auto got = workspace::StepCheck::evaluate(c.op, c.actual, c.expected);
        const auto what = std::string(workspace::enum_names(c.op)[static_cast<std::size_t>(c.op)]) + " " +
                          (c.actual ? c.actual->dump() : "nothing") + " " + c.expected.dump();
        if (const auto* b = std::get_if<bool>(&c.outcome)) {
            ASSERT_TRUE(got) << what << ": " << got.error();
            EXPECT_EQ(*got, *b) << what;
        } else {
            ASSERT_FALSE(got) << what;
            EXPECT_EQ(got.error(), std::get<std::string>(c.outcome)) << what;
        }
    }
}

TEST(StepChecks, ValuesReadAsTextsAndLists) {
    EXPECT_EQ(step_value_text(Json(nullptr)), "");
    EXPECT_EQ(step_value_text(Json(2.5)), "2.5");
    EXPECT_EQ(step_value_text(Json(3.0)), "3");
    EXPECT_EQ(step_value_text(Json::parse(R"({"a":[1]})")), R"({"a":[1]})");
    EXPECT_EQ(workspace::StepValue::as_list(Json(" a, ,b ,c")), (std::vector<Json>{"a", "b", "c"}));
    EXPECT_EQ(workspace::StepValue::as_list(Json("[1, 2]")), (std::vector<Json>{1, 2}));
    EXPECT_EQ(workspace::StepValue::as_list(Json("[1, 2")), (std::vector<Json>{"[1", "2"}));
    EXPECT_EQ(workspace::StepValue::as_list(Json::parse(R"({"a":1})")), (std::vector<Json>{Json::parse(R"({"a":1})")}));
    EXPECT_TRUE(workspace::StepValue::as_list(Json(nullptr)).empty());
    // A list text nests as deep as any JSON the program reads: 128 levels are an array, one more
    // (or a hundred thousand, which crashed the copy) is a plain text.
    for (const int levels : {128, 129, 100'000}) {
        SCOPED_TRACE(levels);
        const std::string text = std::string(levels, '[') + std::string(levels, ']');
        const auto items = workspace::StepValue::as_list(Json(text));
        ASSERT_EQ(items.size(), 1u);
        if (levels == 128) EXPECT_TRUE(items[0].is_array());
        else EXPECT_TRUE(items[0] == Json(text));
    }
    EXPECT_EQ(truncate_for_message(std::string(80, 'e')), std::string(80, 'e'));
    EXPECT_EQ(truncate_for_message(std::string(81, 'e')), std::string(80, 'e') + "\u2026");
    // Characters, not bytes: 81 two-byte letters are cut after 80 of them.
    std::string wide;
    for (int i = 0; i < 81; ++i) wide += "\u00e9";
    EXPECT_EQ(truncate_for_message(wide), wide.substr(0, 160) + "\u2026");
}

TEST(StepChecks, RegularExpressionsTakeTheFirstGroup) {
    auto p = Pattern::compile("id=(\\d+)|none");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->first("x id=42 id=7"), "42");
    EXPECT_EQ(p->first("none"), std::nullopt);  // group 1 took no part
    EXPECT_EQ(p->first("nothing here"), std::nullopt);
    auto whole = Pattern::compile("[a-z]+");
    EXPECT_EQ(whole->first("12 abc 3"), "abc");
    // A pattern whose program would exceed the memory budget is refused, not run.
    EXPECT_FALSE(Pattern::compile("((a{100}){100}){100}"));
}

TEST(StepChecks, TheFirstBadlyFormedNameIsReportedWithItsPlace) {
    auto steps = workspace::Step::list_from_text(R"([
        {"type": "request", "request": "r", "outputs": [{"variable": "a b"}], "inputs": [{"key": "c}", "value": "", "enabled": false}]},
        {"type": "ask", "variable": "x}"},
        {"type": "request", "request": "r", "outputs": [{"variable": "   "}]}])");
    ASSERT_TRUE(steps);
    std::optional<std::string> problem;
    for (const auto& s : *steps) check_step_names(problem, s);
    EXPECT_EQ(problem, "An output: 'a b' can't be a variable name (no spaces or braces)");
    std::optional<std::string> only_ask;
    check_step_names(only_ask, (*steps)[1]);
    EXPECT_EQ(only_ask, "Ask for a value: 'x}' can't be a variable name (no spaces or braces)");
    std::optional<std::string> blank;
    check_step_names(blank, (*steps)[2]);
    EXPECT_EQ(blank, std::nullopt);
    EXPECT_EQ(check_variable_name("  "), "a value has no name");
    EXPECT_EQ(check_variable_name(" ok "), std::nullopt);
}

}  // namespace
}  // namespace tavrel::formats::check
