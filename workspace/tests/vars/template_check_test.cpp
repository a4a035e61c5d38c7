#include "workspace/vars/template_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrel::workspace {
namespace {

TEST(TemplateCheck, FirstBrokenReference) {
    struct Case {
        std::string text;
        std::optional<std::string> problem;
    };
    const std::vector<Case> cases = {
        {"no braces at all", std::nullopt},
        {"{{a}} and {{ b.c }} and {{$randomInt(1, 6)}}", std::nullopt},
        {"{{ {{prefix}}Url }}", std::nullopt},
        {"{{$randomInt({{lo}}, 9)}}", std::nullopt},
        {R"({"a":{"b":1}}})", std::nullopt},
        {"{{{a}}}", std::nullopt},
        {"a {{", R"("{{" is never closed with }})"},
        {"{{a}} then {{b", R"("{{b" is never closed with }})"},
        // The outer "{{" never closes: the renderer keeps it as written too.
        {"{{a {{b}}", R"("{{a {{b}}" is never closed with }})"},
        {"{{}}", R"("{{}}" names no variable)"},
        {"x {{ \t }} y", "\"{{ \t }}\" names no variable"},
        {"{{a\nb}}", R"("{{a" has a line break before its }})"},
        {"{{first\n", R"("{{first" is never closed with }})"},
        // Forty characters are shown, then an ellipsis.
        {"{{" + std::string(38, 'x') + "é and more",
         "\"{{" + std::string(38, 'x') + "\u2026\" is never closed with }}"},
        {"{{" + std::string(37, 'x') + "é", "\"{{" + std::string(37, 'x') + "é\" is never closed with }}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(template_syntax_problem(c.text), c.problem);
    }
}

// A text cut from a longer one ends where it ends: a "{" just past it opens nothing.
TEST(TemplateCheck, ATextIsReadToItsOwnEnd) {
    const std::string_view longer = "{{a}} {{b}}";
    EXPECT_EQ(template_syntax_problem(longer.substr(0, 7)), std::nullopt);
    EXPECT_EQ(template_syntax_problem(longer.substr(0, 8)), R"("{{" is never closed with }})");
}

TEST(TemplateCheck, ManyOpeningBracesDoNotRecurse) {
    std::string text;
    for (int i = 0; i < 200'000; ++i) text += "{{";
    EXPECT_EQ(template_syntax_problem(text), "\"" + text.substr(0, 40) + "\u2026\" is never closed with }}");
    for (int i = 0; i < 200'000; ++i) text += "a}}";
    EXPECT_EQ(template_syntax_problem(text), std::nullopt);
}

}  // namespace
}  // namespace tavrel::workspace
