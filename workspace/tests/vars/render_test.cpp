#include "workspace/vars/render.hpp"

#include <gtest/gtest.h>

namespace tavrel::workspace {
namespace render_test {

ResolveContext context(std::initializer_list<std::pair<const std::string, std::string>> values,
                       bool structured = false) {
    ResolveContext ctx;
    ctx.layers.push_back(VariableLayer{{values}, structured});
    return ctx;
}

struct Case {
    std::string text;
    std::string rendered;
    std::set<std::string> unresolved;
};

void check(const ResolveContext& ctx, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Unresolved u;
        EXPECT_EQ(render_template(ctx, c.text, u), c.rendered);
        EXPECT_EQ(u, c.unresolved);
    }
}

TEST(RenderTemplate, ReplacesOrKeepsReferences) {
    const auto ctx = context({{"name", "Ada"},
                              {"host", "api.test"},
                              {"a", "{{b}}"},
                              {"b", "x"},
                              {"prefix", "a"},
                              {"self", "{{self}}"},
                              {"$guid", "mine"},
                              {"lo", "1"},
                              {"nl", "line\nbreak"}});
    check(ctx, {
                   {"plain text", "plain text", {}},
                   {"{{name}}", "Ada", {}},
                   {"{{ name }} and {{name}}", "Ada and Ada", {}},
                   {"{{Name}}", "{{Name}}", {"Name"}},
                   {"lone {{ brace", "lone {{ brace", {}},
                   {"ends {{b", "ends {{b", {}},
                   {"{{}} and {{ }}", "{{}} and {{ }}", {}},
                   {"{{na\nme}} {{name}}", "{{na\nme}} Ada", {}},
                   {"https://{{host}}/{{missing}}", "https://api.test/{{missing}}", {"missing"}},
                   {"{{a}}", "x", {}},
                   {"{{ {{prefix}} }}", "x", {}},
                   {"{{self}}", "{{self}}", {"self"}},
                   {"{{$guid}}", "mine", {}},
                   {"{{$nope}}", "{{$nope}}", {"$nope"}},
                   {"{{$randomInt({{lo}}, 9)}}", "{{$randomInt(1, 9)}}", {}},
                   {"{{nl}}", "line\nbreak", {}},
                   // The closing braces of a nested name are looked for in its first 1,024 bytes:
                   // ending on bytes 1,022 and 1,023 they are found, one byte later they are not.
                   {"{{ {{prefix}}" + std::string(1011, ' ') + "}}", "x", {}},
                   {"{{ {{prefix}}" + std::string(1012, ' ') + "}}", "{{ a" + std::string(1012, ' ') + "}}", {}},
               });
}

// Values are rendered again while the depth is below 10: a chain of ten names ends in its last
// value; in a chain of eleven the last value is inserted as stored and its name recorded.
TEST(RenderTemplate, ValuesAreRenderedTenLevelsDeep) {
    ResolveContext ctx;
    ctx.layers.emplace_back();
    auto& values = ctx.layers[0].values;
    for (int i = 0; i < 9; ++i) values["c" + std::to_string(i)] = "{{c" + std::to_string(i + 1) + "}}";
    values["c9"] = "end";
    for (int i = 0; i < 10; ++i) values["d" + std::to_string(i)] = "{{d" + std::to_string(i + 1) + "}}";
    values["d10"] = "{{c9}}";
    check(ctx, {
                   {"{{c0}}", "end", {}},
                   {"{{d0}}", "{{c9}}", {"d10"}},
               });
}

// A name made of references is looked up below the same depth: reached at depth 9 it is
// resolved, at depth 10 it stays as written (only its inner reference is filled in, as stored).
TEST(RenderTemplate, NestedNamesAreResolvedBelowTheDepthLimit) {
    ResolveContext ctx;
    ctx.layers.emplace_back();
    auto& values = ctx.layers[0].values;
    values["p"] = "x";
    values["x"] = "end";
    // e0 .. e8: the nested name is rendered at depth 9; f0 .. f9: at depth 10.
    for (int i = 0; i < 8; ++i) values["e" + std::to_string(i)] = "{{e" + std::to_string(i + 1) + "}}";
    values["e8"] = "{{ {{p}} }}";
    for (int i = 0; i < 9; ++i) values["f" + std::to_string(i)] = "{{f" + std::to_string(i + 1) + "}}";
    values["f9"] = "{{ {{p}} }}";
    check(ctx, {
                   {"{{e0}}", "end", {"p"}},
                   {"{{f0}}", "{{ x }}", {"p"}},
               });
}

TEST(RenderTemplate, StructuredLayersReachIntoJson) {
    auto ctx = context({{"user", R"({"tags":["x","y"],"n":null,"o":{"k":[1,{"a":true}]}})"}}, true);
    check(ctx, {
                   {"{{user.tags.1}}", "y", {}},
                   {"{{user.tags.length}}", "2", {}},
                   {"{{user.tags.+0}}", "x", {}},
                   {"{{user.tags.-1}}", "{{user.tags.-1}}", {"user.tags.-1"}},
                   {"{{user.tags.2}}", "{{user.tags.2}}", {"user.tags.2"}},
                   {"{{user.n}}", "", {}},
                   {"{{user.o.k}}", "[1,{\"a\":true}]", {}},
                   {"{{user}}", R"({"tags":["x","y"],"n":null,"o":{"k":[1,{"a":true}]}})", {}},
               });
    // The longest prefix is tried first; a prefix whose value is not JSON falls back to a shorter one.
    ctx.layers[0].values["user.tags"] = R"(["p","q"])";
    check(ctx, {{"{{user.tags.1}}", "q", {}}});
    ctx.layers[0].values["user.tags"] = "not json";
    check(ctx, {{"{{user.tags.1}}", "y", {}}});
    // Structured values are inserted as stored, never rendered again.
    check(context({{"t", "{{x}}"}}, true), {{"{{t}}", "{{x}}", {}}});
}

TEST(RenderTemplate, FirstLayerWins) {
    ResolveContext ctx;
    ctx.layers.push_back(VariableLayer{{{"env", "first"}}, false});
    ctx.layers.push_back(VariableLayer{{{"env", "second"}, {"ws", "w"}}, false});
    check(ctx, {{"{{env}}-{{ws}}", "first-w", {}}});
}

TEST(RenderTemplate, BudgetBoundsExpansion) {
    // a0 = {{a1}}{{a1}}, a1 = {{a2}}{{a2}} ...: doubling stops at the budget.
    ResolveContext ctx;
    ctx.layers.emplace_back();
    for (int i = 0; i < 9; ++i)
        ctx.layers[0].values["a" + std::to_string(i)] =
            "{{a" + std::to_string(i + 1) + "}}{{a" + std::to_string(i + 1) + "}}";
    ctx.layers[0].values["a9"] = std::string(1 << 20, 'x');
    Unresolved u;
    const auto out = render_template(ctx, "{{a0}}", u);
    EXPECT_LE(out.size(), render_budget + 1024);
    EXPECT_TRUE(u.contains("a9"));

    // A value must be shorter than the budget: one byte less than 16 MiB is substituted, 16 MiB is not.
    ResolveContext big =
        context({{"huge", std::string(render_budget, 'y')}, {"fits", std::string(render_budget - 1, 'z')}});
    Unresolved u2;
    EXPECT_EQ(render_template(big, "{{huge}}", u2), "{{huge}}");
    EXPECT_TRUE(u2.contains("huge"));
    EXPECT_EQ(render_template(big, "{{fits}}", u2).size(), render_budget - 1);
    EXPECT_FALSE(u2.contains("fits"));
}

struct Var {
    std::string key, value;
    bool enabled = true, secret = false;
};

TEST(VariableLayers, BuildAndOverlay) {
    ResolveContext ctx;
    variables_to_map(ctx, std::vector<Var>{{" a ", "1"}, {"b", "2", false}, {"  ", "3"}, {"a", "4"}}, false);
    ASSERT_EQ(ctx.layers.size(), 1u);
    EXPECT_EQ(ctx.layers[0].values, (std::unordered_map<std::string, std::string>{{"a", "4"}}));

    auto out = overlay_local_values(std::vector<Var>{{" token ", "old", false, true}, {"x", "1"}},
                                    {{"token", "local"}, {"zz", "new"}});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].key, " token ");
    EXPECT_EQ(out[0].value, "local");
    EXPECT_TRUE(out[0].enabled);
    EXPECT_TRUE(out[0].secret);
    EXPECT_EQ(out[2].key, "zz");
    EXPECT_FALSE(out[2].secret);
}

TEST(UnresolvedUrl, NamesTheHostVariables) {
    const std::string tail =
        " in the URL is not defined. Select an environment that defines it, or add it under Environments. Names are "
        "case-sensitive.";
    EXPECT_EQ(unresolved_url_error("https://{{host}}/x", {"host"}), "{{host}}" + tail);
    EXPECT_EQ(unresolved_url_error("https://api.test/{{id}}", {"id"}), std::nullopt);
    EXPECT_EQ(unresolved_url_error("{{base}}/x", {"base", "id"}), "{{base}}, {{id}}" + tail);
    EXPECT_EQ(unresolved_url_error("https://{{host}}/x", {}), "A variable" + tail);
}

}  // namespace render_test
}  // namespace tavrel::workspace
