#include "workspace/model/scenario_step.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/text_reader.hpp"
#include "testsupport/json.hpp"

namespace tavrel::workspace {
namespace {

using testsupport::parse;

json::BufferedValue buffered(std::string_view s) { return json::buffer_json(parse(s)); }

// Every step type, nested through every type that holds steps.
constexpr std::string_view kAllKinds = R"([
 {"continueOnFailure":true,"name":"login","type":"request","request":"auth/login.json","ms":5,
  "inputs":[{"key":"user","value":"ann"},{"key":"off","value":1,"enabled":false}],
  "outputs":[{"variable":"token","path":"$.token","secret":true},
             {"variable":"sid","from":"cookie","path":"sid","optional":true,"collect":true}],
  "checks":[{"from":"status","op":"less","value":400},{"enabled":false},{}],
  "retry":{"times":2,"delayMs":100}},
 {"type":"if","when":{"any":true,"rules":[{"value":"{{token}}","op":"exists"}]},
  "steps":[{"type":"forEach","list":"a,b","as":"x","steps":[
    {"type":"repeat","times":3,"until":{"rules":[{"value":"{{n}}","op":"greater","to":2}]},"delayMs":50,
     "steps":[{"type":"parallel","steps":[{"type":"wait","ms":10},{"type":"script","code":"vars.n++"}]}]}]}],
  "elseIf":[{"when":{},"steps":[{"type":"set","values":[{"key":"k","value":"v"}]}]},
            [{"rules":[{"value":"a"}]}]],
  "else":[{"type":"stop","what":"fail","message":"no token"}]},
 {"enabled":false,"type":"scenario","scenario":"cleanup","inputs":[{"key":"a","value":"b"}],
  "outputs":[{"key":"c","value":"{{d}}"}]},
 {"type":"ask","variable":"otp","message":42,"secret":true}
])";

constexpr std::string_view kAllKindsWritten =
    R"([{"name":"login","continueOnFailure":true,"type":"request","request":"auth/login.json",)"
    R"("inputs":[{"key":"user","value":"ann"},{"key":"off","value":"1","enabled":false}],)"
    R"("outputs":[{"variable":"token","path":"$.token","secret":true},)"
    R"({"variable":"sid","from":"cookie","path":"sid","optional":true,"collect":true}],)"
    R"("checks":[{"from":"status","op":"less","value":"400"},{"enabled":false},{}],)"
    R"("retry":{"times":2,"delayMs":100}},)"
    R"({"type":"if","when":{"any":true,"rules":[{"value":"{{token}}","op":"exists"}]},)"
    R"("steps":[{"type":"forEach","list":"a,b","as":"x","steps":[)"
    R"({"type":"repeat","times":3,"until":{"rules":[{"value":"{{n}}","op":"greater","to":"2"}]},"delayMs":50,)"
    R"("steps":[{"type":"parallel","steps":[{"type":"wait","ms":10},{"type":"script","code":"vars.n++"}]}]}]}],)"
    R"("elseIf":[{"when":{"rules":[]},"steps":[{"type":"set","values":[{"key":"k","value":"v"}]}]},)"
    R"({"when":{"rules":[{"value":"a"}]},"steps":[]}],)"
    R"("else":[{"type":"stop","what":"fail","message":"no token"}]},)"
    R"({"enabled":false,"type":"scenario","scenario":"cleanup","inputs":[{"key":"a","value":"b"}],)"
    R"("outputs":[{"key":"c","value":"{{d}}"}]},)"
    R"({"type":"ask","variable":"otp","message":"42","secret":true}])";

TEST(Step, AllElevenTypesNestedReadAlikeFromEverySourceAndRoundTrip) {
    auto from_value = Step::list_from_value(parse(kAllKinds));
    ASSERT_TRUE(from_value.has_value()) << from_value.error().text();
    auto from_text = Step::list_from_text(kAllKinds);
    ASSERT_TRUE(from_text.has_value()) << from_text.error().text();
    auto from_content = Step::list_from_content(buffered(kAllKinds), true);
    ASSERT_TRUE(from_content.has_value()) << from_content.error().text();
    EXPECT_EQ(*from_value, *from_text);
    EXPECT_EQ(*from_value, *from_content);

    const auto& steps = *from_value;
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].type_name(), "request");
    EXPECT_EQ(std::get<StepRequest>(steps[0].kind).retry, (Retry{2, 100}));
    const auto& branch = std::get<StepIf>(steps[1].kind);
    const auto& each = std::get<StepForEach>(branch.steps[0].kind);
    const auto& loop = std::get<StepRepeat>(each.steps[0].kind);
    EXPECT_EQ(std::get<StepParallel>(loop.steps[0].kind).steps[1].type_name(), "script");
    EXPECT_FALSE(steps[2].enabled);
    EXPECT_EQ(std::get<StepAsk>(steps[3].kind).message, "42");

    auto written = Step::list_to_value(steps);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->dump(), kAllKindsWritten);
    EXPECT_EQ(*Step::list_from_value(*written), steps);
    EXPECT_EQ(*Step::list_from_text(written->dump()), steps);
}

struct Case {
    std::string_view input;
    std::string_view expected;  // the written step list, or the reading error
};

TEST(Step, AppliesDefaultsAndWritesOnlyWhatDiffers) {
    const Case cases[] = {
        {R"([{"type":"wait","ms":500}])", R"([{"type":"wait","ms":500}])"},
        {R"([{"ms":500,"type":6}])", R"([{"type":"wait","ms":500}])"},
        {R"([{"type":"request","request":"a.json","ms":1,"steps":[5]}])", R"([{"type":"request","request":"a.json"}])"},
        {R"([{"type":"forEach"}])", R"([{"type":"forEach","list":"","steps":[]}])"},
        {R"([{"type":"forEach","as":"item"}])", R"([{"type":"forEach","list":"","steps":[]}])"},
        {R"([{"type":"forEach","as":"","list":5}])", R"([{"type":"forEach","list":"5","as":"","steps":[]}])"},
        {R"([{"type":"repeat"}])", R"([{"type":"repeat","times":1,"steps":[]}])"},
        {R"([{"type":"repeat","until":null,"delayMs":0}])", R"([{"type":"repeat","times":1,"steps":[]}])"},
        {R"([{"type":"stop"}])", R"([{"type":"stop","what":"scenario"}])"},
        {R"([{"type":"stop","what":{"loop":null},"message":null}])", R"([{"type":"stop","what":"loop"}])"},
        {R"([{"type":"stop","what":{"fail":{}},"message":true}])",
         R"([{"type":"stop","what":"fail","message":"true"}])"},
        {R"([{"type":"request","request":"r","retry":null}])", R"([{"type":"request","request":"r"}])"},
        {R"([{"type":"request","request":"r","checks":[{"path":5,"op":{"exists":null}}]}])",
         R"([{"type":"request","request":"r","checks":[{"path":"5","op":"exists"}]}])"},
        {R"([{"type":"request","request":"r","outputs":[["v","header","X-Id"]]}])",
         R"([{"type":"request","request":"r","outputs":[{"variable":"v","from":"header","path":"X-Id"}]}])"},
        {R"([{"type":"request","request":"r","retry":[3]}])",
         R"([{"type":"request","request":"r","retry":{"times":3}}])"},
        {R"([{"type":"if","when":{},"else":[]}])", R"([{"type":"if","when":{"rules":[]},"steps":[]}])"},
        {R"([{"type":"parallel"},{"type":"set"},{"type":"script"}])",
         R"([{"type":"parallel","steps":[]},{"type":"set","values":[]},{"type":"script","code":""}])"},
        {R"([{"type":"ask","variable":"v","secret":false}])", R"([{"type":"ask","variable":"v"}])"},
        {R"([{"name":"","enabled":true,"continueOnFailure":false,"type":"script","code":"x"}])",
         R"([{"type":"script","code":"x"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = Step::list_from_value(parse(c.input));
        if (!r) {
            EXPECT_EQ(r.error().text(), c.expected);
            continue;
        }
        auto written = Step::list_to_value(*r);
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(written->dump(), c.expected);
        EXPECT_EQ(*Step::list_from_value(*written), *r);
    }
}

TEST(Step, FailsWithTheExactMessage) {
    const std::string kTypes =
        "one of `request`, `if`, `forEach`, `repeat`, `parallel`, `set`, `wait`, `stop`, `scenario`, `script`, `ask`";
    const std::string cases[][2] = {
        {R"({})", "invalid type: map, expected a sequence"},
        {R"(null)", "invalid type: null, expected a sequence"},
        {R"([["wait"]])", "invalid type: sequence, expected struct Step"},
        {R"(["wait"])", "invalid type: string \"wait\", expected struct Step"},
        {R"([{"type":"wait"}])", "missing field `ms`"},
        {R"([{"ms":500}])", "missing field `type`"},
        {R"([{"name":"login","continueOnFailure":true,"type":"request"}])", "missing field `request`"},
        {R"([{"type":"if"}])", "missing field `when`"},
        {R"([{"type":"scenario"}])", "missing field `scenario`"},
        {R"([{"type":"ask"}])", "missing field `variable`"},
        {R"([{"type":"Wait","ms":1}])", "unknown variant `Wait`, expected " + kTypes},
        {R"([{"type":11,"ms":1}])", "invalid value: integer `11`, expected variant index 0 <= i < 11"},
        {R"([{"type":null,"ms":1}])", "invalid type: null, expected variant identifier"},
        {R"([{"type":true}])", "invalid type: boolean `true`, expected variant identifier"},
        {R"([{"type":-1}])", "invalid type: integer `-1`, expected variant identifier"},
        {R"([{"type":1.0}])", "invalid type: floating point `1.0`, expected variant identifier"},
        {R"([{"type":"nope","enabled":"yes"}])", "invalid type: string \"yes\", expected a boolean"},
        {R"([{"name":null}])", "invalid type: null, expected a string"},
        {R"([{"enabled":1}])", "invalid type: integer `1`, expected a boolean"},
        {R"([{"type":"Wait","ms":"x"}])", "unknown variant `Wait`, expected " + kTypes},
        {R"([{"type":"wait","ms":-5}])", "invalid value: integer `-5`, expected u64"},
        {R"([{"type":"wait","ms":"500"}])", "invalid type: string \"500\", expected u64"},
        {R"([{"type":"if","when":{},"else":null}])", "invalid type: null, expected a sequence"},
        {R"([{"type":"if","when":null}])", "invalid type: null, expected struct Condition"},
        {R"([{"type":"if","when":"x"}])", "invalid type: string \"x\", expected struct Condition"},
        {R"([{"type":"if","when":{},"elseIf":[{"steps":[]}]}])", "missing field `when`"},
        {R"([{"type":"if","when":{},"elseIf":[[]]}])", "invalid length 0, expected struct Branch with 2 elements"},
        {R"([{"type":"if","when":{},"elseIf":[[{},[],1]]}])", "invalid length 3, expected 2 elements in sequence"},
        {R"([{"type":"if","when":{},"elseIf":["x"]}])", "invalid type: string \"x\", expected struct Branch"},
        {R"([{"type":"if","when":{},"steps":[{"type":"wait"}]}])", "missing field `ms`"},
        {R"([{"type":"request","request":"r","retry":{"delayMs":100}}])", "missing field `times`"},
        {R"([{"type":"request","request":"r","retry":[]}])", "invalid length 0, expected struct Retry with 2 elements"},
        {R"([{"type":"request","request":"r","retry":"x"}])", "invalid type: string \"x\", expected struct Retry"},
        {R"([{"type":"request","request":"r","retry":{"times":-1}}])", "invalid value: integer `-1`, expected u32"},
        {R"([{"type":"request","request":"r","outputs":[[]]}])",
         "invalid length 0, expected struct StepOutput with 6 elements"},
        {R"([{"type":"request","request":"r","outputs":[["v","json","",false,false,false,1]]}])",
         "invalid length 7, expected 6 elements in sequence"},
        {R"([{"type":"request","request":"r","outputs":["x"]}])",
         "invalid type: string \"x\", expected struct StepOutput"},
        {R"([{"type":"request","request":"r","outputs":[{"variable":5}]}])",
         "invalid type: integer `5`, expected a string"},
        {R"([{"type":"request","request":"r","outputs":[{"variable":"v","from":"JSON"}]}])",
         "unknown variant `JSON`, expected one of `json`, `header`, `cookie`, `regex`, `status`, `body`, `time`"},
        {R"([{"type":"request","request":"r","checks":[{"op":"gte"}]}])",
         "unknown variant `gte`, expected one of `equals`, `notEquals`, `contains`, `notContains`, `matches`, "
         "`greater`, `greaterOrEqual`, `less`, `lessOrEqual`, `exists`, `notExists`, `in`, `notIn`, `isTrue`, "
         "`isFalse`"},
        {R"([{"type":"request","request":"r","checks":[{"op":9}]}])",
         "invalid type: integer `9`, expected string or map"},
        {R"([{"type":"request","request":"r","checks":[{"op":{"exists":1}}]}])",
         "invalid type: integer `1`, expected unit"},
        {R"([{"type":"request","request":"r","checks":[{"op":{"a":null,"b":null}}]}])",
         "invalid value: map, expected map with a single key"},
        {R"([{"type":"request","request":"r","checks":[["json","","equals","",true,1]]}])",
         "invalid length 6, expected 5 elements in sequence"},
        {R"([{"type":"request","request":"r","checks":[{"value":[1]}]}])",
         "data did not match any variant of untagged enum Any"},
        {R"([{"type":"request","request":"r","inputs":{"a":"b"}}])", "invalid type: map, expected a sequence"},
        {R"([{"type":"set","values":[["a","b",true,1]]}])", "invalid length 4, expected 3 elements in sequence"},
        {R"([{"type":"stop","what":"Loop"}])", "unknown variant `Loop`, expected one of `loop`, `scenario`, `fail`"},
        {R"([{"type":"stop","what":1}])", "invalid type: integer `1`, expected string or map"},
        {R"([{"type":"stop","what":null}])", "invalid type: null, expected string or map"},
        {R"([{"type":"repeat","times":4294967296}])", "invalid value: integer `4294967296`, expected u32"},
        {R"([{"type":"repeat","times":1.0}])", "invalid type: floating point `1.0`, expected u32"},
        {R"([{"type":"ask","variable":"v","secret":"yes"}])", "invalid type: string \"yes\", expected a boolean"},
        {R"([{"type":"wait","ms":1},{"type":"wait"}])", "missing field `ms`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        auto r = Step::list_from_value(parse(c[0]));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), c[1]);
        // The text and buffered readers give the same message (the text one with a position).
        auto t = Step::list_from_text(c[0]);
        ASSERT_FALSE(t.has_value());
        EXPECT_EQ(t.error().message, c[1]);
        auto b = Step::list_from_content(buffered(c[0]), true);
        ASSERT_FALSE(b.has_value());
        EXPECT_EQ(b.error().text(), c[1]);
    }
}

TEST(Step, KeysRepeatedInTextOrBufferedMapsAreDuplicates) {
    const Case text_cases[] = {
        {R"([{"type":"wait","type":"wait","ms":1}])", "duplicate field `type`"},
        {R"([{"type":"wait","ms":1,"ms":2}])", "duplicate field `ms`"},
        {R"([{"enabled":true,"enabled":true}])", "duplicate field `enabled`"},
        {R"([{"type":"if","when":{"any":true,"any":false}}])", "duplicate field `any`"},
    };
    for (const auto& c : text_cases) {
        SCOPED_TRACE(c.input);
        auto r = Step::list_from_text(c.input);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.expected);
        EXPECT_TRUE(r.error().has_pos);
    }
    // A type name given twice is a duplicate even when both agree; a bad first one is named first.
    auto twice = buffered(R"([{"type":"wait","ms":1}])");
    twice.items[0].items.push_back(json::BufferedValue::make_string("type"));
    twice.items[0].items.push_back(json::BufferedValue::make_string("wait"));
    EXPECT_EQ(Step::list_from_content(twice, true).error().text(), "duplicate field `type`");
}

TEST(Step, BufferedMapsNameKeysByPosition) {
    // Inside buffered content an unsigned integer key stands for the key at that position.
    auto steps = buffered(R"([{"type":"request"}])");
    json::BufferedValue zero;
    zero.kind = json::BufferedValue::Kind::u64;
    zero.u = 0;
    steps.items[0].items.push_back(zero);
    steps.items[0].items.push_back(json::BufferedValue::make_string("a.json"));
    auto r = Step::list_from_content(steps);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(std::get<StepRequest>((*r)[0].kind).request, "a.json");

    auto bad = buffered(R"([{"type":"wait","ms":1}])");
    bad.items[0].items.push_back(json::buffer_json(Json(true)));
    bad.items[0].items.push_back(json::buffer_json(Json(1)));
    EXPECT_EQ(Step::list_from_content(bad).error().text(), "invalid type: boolean `true`, expected field identifier");

    // Read from content that did not come from JSON, null is a unit value.
    EXPECT_EQ(Step::list_from_content(buffered(R"([{"type":null}])")).error().text(),
              "invalid type: unit value, expected variant identifier");
    EXPECT_EQ(Step::from_flat_content(buffered(R"({"ms":3,"type":"wait"})"))->index(), 6u);
}

TEST(Step, MatchFieldTellsTheCommonKeysFromTheTypesKeys) {
    struct Case {
        std::string_view key;
        Step::CommonKey which;
        std::string_view other;
    };
    for (const auto& c : std::initializer_list<Case>{{"name", Step::CommonKey::name, ""},
                                                     {"enabled", Step::CommonKey::enabled, ""},
                                                     {"continueOnFailure", Step::CommonKey::continue_on_failure, ""},
                                                     {"Name", Step::CommonKey::other, "Name"},
                                                     {"names", Step::CommonKey::other, "names"},
                                                     {"type", Step::CommonKey::other, "type"},
                                                     {"", Step::CommonKey::other, ""}}) {
        const auto m = Step::match_field(c.key);
        EXPECT_EQ(m.which, c.which) << c.key;
        EXPECT_EQ(m.other, c.other) << c.key;
    }
}

// `depth` steps, each the only step of an `if` inside the one before it.
std::string nested_if_text(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += R"([{"type":"if","when":{},"steps":)";
    s += "[]";
    for (int i = 0; i < depth; ++i) s += "}]";
    return s;
}

std::vector<Step> nested_steps(int depth) {
    std::vector<Step> root;
    std::vector<Step>* cur = &root;
    for (int i = 0; i < depth; ++i) {
        cur->emplace_back();
        cur->back().kind = StepParallel{};
        cur = &std::get<StepParallel>(cur->back().kind).steps;
    }
    return root;
}

TEST(StepDepth, DeepTextValuesAndContentFailInsteadOfOverflowing) {
    // 100,000 levels of text: the reader stops at its nesting limit.
    auto text = Step::list_from_text(nested_if_text(100000));
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message, "recursion limit exceeded");

    // A JSON value built in code nests as deep as it likes; the readers still stop. (Values this
    // deep are only ever moved: copying a JSON value recurses.)
    Json deep = Json::array();
    Json* cur = &deep;
    for (int i = 0; i < 100000; ++i) {
        cur->push_back(Json{{"type", "parallel"}, {"steps", Json::array()}});
        cur = &(*cur)[0]["steps"];
    }
    auto value = Step::list_from_value(std::move(deep));
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().text(), "recursion limit exceeded");

    // Deep values under keys no step type knows are refused too: they are buffered before the
    // type is known.
    Json step = Json::array({Json{{"type", "wait"}, {"ms", 1}, {"junk", Json::array()}}});
    Json* j = &step[0]["junk"];
    for (int i = 0; i < 100000; ++i) {
        j->push_back(Json::array());
        j = &(*j)[0];
    }
    EXPECT_EQ(Step::list_from_value(std::move(step)).error().text(), "recursion limit exceeded");

    // Nesting well within the limit reads.
    auto shallow = Step::list_from_text(nested_if_text(20));
    ASSERT_TRUE(shallow.has_value()) << shallow.error().text();
    EXPECT_EQ(steps_nesting_depth(*shallow), 20u);
    EXPECT_EQ(*Step::list_from_value(parse(nested_if_text(20))), *shallow);
}

TEST(StepDepth, WritersRefuseTreesDeeperThanTheLimit) {
    EXPECT_EQ(steps_nesting_depth({}), 0u);
    auto at_limit = nested_steps(static_cast<int>(max_step_depth));
    EXPECT_EQ(steps_nesting_depth(at_limit), max_step_depth);
    EXPECT_TRUE(Step::list_to_value(at_limit).has_value());

    for (int depth : {static_cast<int>(max_step_depth) + 1, 5000}) {
        SCOPED_TRACE(depth);
        auto deep = nested_steps(depth);
        auto w = Step::list_to_value(deep);
        ASSERT_FALSE(w.has_value());
        EXPECT_EQ(w.error().message, "steps are nested more than 128 levels deep");
    }
}

}  // namespace
}  // namespace tavrel::workspace
