#include "fuzz/model/scenario_readers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/text_reader.hpp"

namespace tavrel::fuzz {
namespace {

// The fuzz entry aborts on a broken invariant; these inputs reach every reader's success path.
TEST(ScenarioFuzz, HoldsOnInputsThatReadEverywhere) {
    const std::string inputs[] = {
        R"({"name":"n","steps":[{"type":"if","when":{"rules":[{"value":"a","op":"less","to":2}]},)"
        R"("steps":[{"type":"wait","ms":1}],"elseIf":[[{}]],"else":[{"type":"stop","what":{"fail":null}}]}],)"
        R"("always":[{"type":"request","request":"r","outputs":[["v","header","X"]],"checks":[{}],"retry":[1,2]}]})",
        R"([{"type":"forEach","list":1.5,"steps":[{"type":"repeat","until":[true,[]],"steps":[{"type":"parallel",)"
        R"("steps":[{"type":"set","values":[["a",1,false]]},{"type":"ask","variable":"v","message":null}]}]}]}])",
        R"({"any":true,"rules":[[1,"in",2],{"op":{"isTrue":{}}}]})",
        R"({"type":"scenario","scenario":"s","outputs":[{}]})",
        R"(null)",
        R"({"type":"wait","ms":1,"type":"wait"})",
    };
    for (const auto& text : inputs) {
        SCOPED_TRACE(text);
        auto v = json::parse_json(text);
        fuzz_scenario_readers(v ? *v : Json(), text);
    }
    // Steps nested to the edge of the reading limit.
    std::string edge;
    for (int i = 0; i < 62; ++i) edge += R"([{"type":"if","when":{},"elseIf":[[{}]],"steps":)";
    edge += "[]";
    for (int i = 0; i < 62; ++i) edge += "}]";
    auto v = json::parse_json(edge);
    ASSERT_TRUE(v.has_value());
    fuzz_scenario_readers(*v, edge);
}

}  // namespace
}  // namespace tavrel::fuzz
