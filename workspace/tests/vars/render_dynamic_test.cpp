#include <gtest/gtest.h>

#include <regex>

#include "workspace/vars/render.hpp"

namespace tavrel::workspace {
namespace {

TEST(RenderDynamic, ReplacesDynamicValues) {
    const ResolveContext ctx;
    struct Case {
        const char* text;
        const char* pattern;
        std::set<std::string> unresolved;
    };
    const Case cases[] = {
        {"id={{$guid}}", "id=[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", {}},
        {"{{ $randomInt(1, 6) }} dots", "[1-6] dots", {}},
        {"{{$randomInt(1, 2, 3)}}", "\\{\\{\\$randomInt\\(1, 2, 3\\)\\}\\}", {"$randomInt(1, 2, 3)"}},
        {"{{$nope}}", "\\{\\{\\$nope\\}\\}", {"$nope"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (int i = 0; i < 20; ++i) {
            Unresolved u;
            const auto out = render_template(ctx, c.text, u);
            EXPECT_TRUE(std::regex_match(out, std::regex(c.pattern))) << out;
            EXPECT_EQ(u, c.unresolved);
        }
    }
}

TEST(RenderDynamic, EachReferenceIsFresh) {
    const ResolveContext ctx;
    Unresolved u;
    const auto out = render_template(ctx, "{{$guid}} {{$guid}}", u);
    ASSERT_EQ(out.size(), 73u);
    EXPECT_NE(out.substr(0, 36), out.substr(37));
}

TEST(RenderDynamic, ArgumentsFromVariablesAreNotEvaluated) {
    ResolveContext ctx;
    ctx.layers.push_back(VariableLayer{{{"hi", "6"}}, false});
    Unresolved u;
    EXPECT_EQ(render_template(ctx, "{{$randomInt(1, {{hi}})}}", u), "{{$randomInt(1, 6)}}");
}

}  // namespace
}  // namespace tavrel::workspace
