// Scenario variables on a scope built as a run builds it: typed values kept beside their texts,
// and the value a step's result shows for a saved variable, with the secrets of every layer
// masked.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/scenario/engine.hpp"
#include "core/text/trim.hpp"

namespace tavrel::api::scenario {
namespace {

struct ScopeFixture {
    std::shared_ptr<RunShared> run = std::make_shared<RunShared>();
    ScenarioRunContext ctx{run};
    ScenarioScope scope;

    ScopeFixture() { scope.vars.ctx.layers.resize(Variables::outer + 1); }
    void put(std::size_t layer, const std::string& name, const std::string& value) {
        scope.vars.ctx.layers[layer].values[name] = value;
    }
};

TEST(ScenarioVariables, TypedValuesComeBackWhileTheirTextStands) {
    struct Case {
        const char* name;
        Json set;
        std::optional<std::string> written;  // written into the scenario's layer afterwards
        Json read;
    };
    const Case cases[] = {
        {"a number", Json(5), std::nullopt, Json(5)},
        {"a string of digits", Json("5"), std::nullopt, Json("5")},
        {"null", Json(nullptr), std::nullopt, Json("")},
        {"a list", Json::array({1, "a"}), std::nullopt, Json::array({1, "a"})},
        {"a number whose text changed", Json(5), "6", Json("6")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopeFixture f;
        set_scenario_variable(f.scope, "v", c.set);
        if (c.written) f.put(Variables::own, "v", *c.written);
        EXPECT_EQ(get_scenario_variable(f.scope, "v"), c.read);
    }
}

TEST(ScenarioVariables, RemovingLeavesTheOtherLayersVisible) {
    ScopeFixture f;
    f.put(Variables::script0 + 1, "host", "env.example");
    set_scenario_variable(f.scope, "host", Json("own.example"));
    remove_scenario_variable(f.scope, "host");
    EXPECT_FALSE(get_scenario_variable(f.scope, "host"));
    ASSERT_TRUE(f.scope.vars.lookup("host"));
    EXPECT_EQ(*f.scope.vars.lookup("host"), "env.example");
}

TEST(ScenarioVariables, ASavedValueHidesEveryValueASecretNameHoldsInAnyLayer) {
    ScopeFixture f;
    // The run started with the environment's secret; later the scenario and a value from outside
    // gave the same name values of their own, each hiding the one below it from templates.
    f.run->secret_values = {{"apiKey", "env-secret-3333"}};
    f.put(Variables::given, "apiKey", "outside-value-1111");
    f.put(Variables::own, "apiKey", "own-secret-value-2222");
    const auto shown = saved_value_entry(f.ctx, f.scope, "note",
                                         Json("a=own-secret-value-2222 b=outside-value-1111 c=env-secret-3333"));
    EXPECT_EQ(shown.value, "a={{apiKey}} b={{apiKey}} c={{apiKey}}");
    EXPECT_FALSE(shown.secret);
}

TEST(ScenarioVariables, ASavedValueIsCutAfterThreeHundredCharactersAndASecretOneIsBullets) {
    ScopeFixture f;
    EXPECT_EQ(saved_value_entry(f.ctx, f.scope, "v", Json(std::string(300, 'a'))).value, std::string(300, 'a'));
    EXPECT_EQ(saved_value_entry(f.ctx, f.scope, "v", Json(std::string(301, 'a'))).value,
              std::string(300, 'a') + "\u2026");
    mark_secret_variable(f.ctx, f.scope, "pin", Json("123"));
    const auto pin = saved_value_entry(f.ctx, f.scope, "pin", Json("123"));
    EXPECT_EQ(pin.value, "\u2022\u2022\u2022\u2022\u2022\u2022");
    EXPECT_TRUE(pin.secret);
    // Three characters are too few to be hidden inside other texts.
    EXPECT_TRUE(f.run->redactions.empty());
}

// A secret value is hidden inside other texts from four characters on, counted without the white
// space around it and by characters, not bytes.
TEST(ScenarioVariables, ASecretValueIsHiddenInOtherTextsFromFourCharacters) {
    struct Case {
        Json value;
        bool hidden;
    };
    const Case cases[] = {
        {Json("123"), false},
        {Json("1234"), true},
        {Json(1234), true},
        {Json("  123 \n"), false},
        {Json("\u00e9\u00e9\u00e9"), false},
        {Json("\u00e9\u00e9\u00e9\u00e9"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        ScopeFixture f;
        mark_secret_variable(f.ctx, f.scope, "pin", c.value);
        EXPECT_TRUE(f.scope.secret_names.contains("pin"));
        const auto text = c.value.is_string() ? c.value.get<std::string>() : c.value.dump();
        const auto shown = f.run->redact("pin=" + std::string(text::trim(text)) + ";");
        EXPECT_EQ(shown, c.hidden ? "pin={{pin}};" : "pin=" + std::string(text::trim(text)) + ";");
    }
}

}  // namespace
}  // namespace tavrel::api::scenario
