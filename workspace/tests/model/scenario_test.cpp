#include "workspace/model/scenario.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/text_reader.hpp"
#include "testsupport/json.hpp"

namespace tavrel::workspace {
namespace scenario_test {

using testsupport::parse;

struct Case {
    std::string_view input;
    std::string_view expected;         // the written scenario, or the reading error
    std::string_view text_error = {};  // where reading the text fails differently
};

TEST(Scenario, ReadsAndWritesByItsKeyRules) {
    const Case cases[] = {
        {R"({"name":"Checkout"})", R"({"name":"Checkout","seq":0,"steps":[]})"},
        {R"({"docs":"","continueOnFailure":false,"iterations":null,"dataFile":null,"always":[],"steps":[],)"
         R"("variables":[],"seq":3,"name":"n","id":"x"})",
         R"({"name":"n","seq":3,"steps":[]})"},
        {R"({"name":"n","always":[{"type":"wait","ms":1}],"dataFile":"","iterations":0,"continueOnFailure":true,)"
         R"("docs":"# d","variables":[{"key":"a","value":1,"enabled":false}],"steps":[{"type":"script"}]})",
         R"({"name":"n","seq":0,"variables":[{"key":"a","value":"1","enabled":false}],)"
         R"("steps":[{"type":"script","code":""}],"always":[{"type":"wait","ms":1}],"dataFile":"","iterations":0,)"
         R"("continueOnFailure":true,"docs":"# d"})"},
        {R"(["only"])", R"({"name":"only","seq":0,"steps":[]})"},
        {R"({"seq":1,"variables":[],"steps":[],"always":[],"dataFile":"f","iterations":1,"continueOnFailure":true,)"
         R"("docs":""})",
         "missing field `name`"},
        {R"([])", "invalid length 0, expected struct Scenario with 9 elements"},
        {R"(["n",0,[],[],[],null,null,false,"",1])", "invalid length 10, expected fewer elements in array",
         "trailing characters"},
        {R"("n")", "invalid type: string \"n\", expected struct Scenario"},
        {R"({"name":null})", "invalid type: null, expected a string"},
        {R"({"name":"n","docs":null})", "invalid type: null, expected a string"},
        {R"({"name":"n","dataFile":5})", "invalid type: integer `5`, expected a string"},
        {R"({"name":"n","seq":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"name":"n","seq":1.0})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"name":"n","iterations":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"name":"n","continueOnFailure":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"name":"n","steps":null})", "invalid type: null, expected a sequence"},
        {R"({"name":"n","always":{}})", "invalid type: map, expected a sequence"},
        {R"({"name":"n","variables":[["a","b",true,1]]})", "invalid length 4, expected fewer elements in array",
         "trailing characters"},
        {R"({"name":"n","steps":[{"type":"if","when":{},"steps":[{"type":"wait"}]}]})", "missing field `ms`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = Scenario::from_value(parse(c.input));
        auto t = Scenario::from_text(c.input);
        if (!r) {
            EXPECT_EQ(r.error().text(), c.expected);
            ASSERT_FALSE(t.has_value());
            EXPECT_EQ(t.error().message, c.text_error.empty() ? c.expected : c.text_error);
            continue;
        }
        ASSERT_TRUE(t.has_value()) << t.error().text();
        EXPECT_EQ(*t, *r);
        auto written = Scenario::to_value(*r);
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(written->dump(), c.expected);
        EXPECT_EQ(*Scenario::from_value(*written), *r);
    }
}

TEST(Scenario, WriterRefusesStepsNestedBeyondTheLimit) {
    Scenario s;
    s.name = "deep";
    std::vector<Step>* cur = &s.always;
    for (std::size_t i = 0; i <= max_step_depth; ++i) {
        cur->emplace_back();
        cur->back().kind = StepRepeat{};
        cur = &std::get<StepRepeat>(cur->back().kind).steps;
    }
    auto w = Scenario::to_value(s);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().message, "steps are nested more than 128 levels deep");
}

}  // namespace scenario_test
}  // namespace tavrel::workspace
