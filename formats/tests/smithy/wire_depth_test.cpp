// The wire forms stop at a fixed nesting depth, so a recursive shape with a deeply nested value stays
// finite: JSON keeps values up to depth 32, XML writes a structure's members below depth 32 and its
// elements up to depth 32, query pairs are flattened up to depth 32.
#include <gtest/gtest.h>

#include "formats/smithy/context.hpp"

namespace tavrel::formats::smithy {
namespace {

const Json shapes = Json::parse(R"({
    "a#Nest": {"type": "list", "member": {"target": "a#Nest"}},
    "a#Node": {"type": "structure", "members": {"next": {"target": "a#Node"}}}})");

// An array nested `levels` deep: [[...[]...]].
Json nested_arrays(int levels) {
    Json v = Json::array();
    for (int k = 1; k < levels; ++k) v = Json::array({std::move(v)});
    return v;
}

// An object nested `levels` deep through "next": {"next": {... {} ...}}.
Json nested_nodes(int levels) {
    Json v = Json::object();
    for (int k = 1; k < levels; ++k) v = Json{{"next", std::move(v)}};
    return v;
}

int count(const std::string& text, std::string_view what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

struct Fixture {
    SmithyContext ctx;
    Json member = Json::object();
    Fixture() { ctx.shapes = &shapes; }
    TargetedMember target(std::string_view id) { return TargetedMember{&member, *resolve_shape(ctx, id)}; }
};

// The innermost array of 33 levels sits at depth 32 and is kept; one level more is dropped.
TEST(SmithyWireDepth, JsonKeepsValuesUpToDepthThirtyTwo) {
    Fixture f;
    const auto m = f.target("a#Nest");
    EXPECT_EQ(to_wire_json(f.ctx, m, nested_arrays(33), false, 0), nested_arrays(33));
    EXPECT_EQ(to_wire_json(f.ctx, m, nested_arrays(34), false, 0), nested_arrays(33));
    EXPECT_EQ(to_wire_json(f.ctx, m, Json::array(), false, 32), Json::array());
    EXPECT_EQ(to_wire_json(f.ctx, m, Json::array(), false, 33), std::nullopt);
}

// A structure at depth d writes its members only below depth 32: from depth 0, 32 "next" elements;
// a flattened map member (whose entries are written two levels down, key first) is written by the
// structure at depth 31 and not by the one at depth 32.
TEST(SmithyWireDepth, XmlWritesMembersBelowDepthThirtyTwo) {
    const Json xml_shapes = Json::parse(R"({
        "a#Node": {"type": "structure", "members": {"next": {"target": "a#Node"},
                   "tags": {"target": "a#Tags", "traits": {"smithy.api#xmlFlattened": {}}}}},
        "a#Tags": {"type": "map", "key": {"target": "smithy.api#String"}, "value": {"target": "smithy.api#String"}}})");
    Fixture f;
    f.ctx.shapes = &xml_shapes;
    const auto m = f.target("a#Node");
    std::string out;
    write_xml_element(f.ctx, out, 0, "Node", nullptr, m, nested_nodes(40), 0);
    EXPECT_EQ(count(out, "<next"), 32) << out;
    for (const int depth : {31, 32}) {
        SCOPED_TRACE(depth);
        Json v = Json{{"tags", Json{{"k", "v"}}}};
        for (int k = 0; k < depth; ++k) v = Json{{"next", std::move(v)}};
        f.ctx.node_budget = operation_node_allowance;
        std::string at;
        write_xml_element(f.ctx, at, 0, "Node", nullptr, m, v, 0);
        EXPECT_EQ(count(at, "<key>k</key>"), depth == 31 ? 1 : 0) << at;
    }
    for (const unsigned depth : {32u, 33u}) {
        std::string at;
        write_xml_element(f.ctx, at, 0, "Node", nullptr, m, Json::object(), depth);
        EXPECT_EQ(at.empty(), depth == 33) << depth << ": " << at;
    }
}

// Query pairs: a leaf at depth 32 is flattened, one at depth 33 is not.
TEST(SmithyWireDepth, QueryFlattensUpToDepthThirtyTwo) {
    const Json leaf_shapes = Json::parse(R"({
        "a#Node": {"type": "structure", "members": {"next": {"target": "a#Node"}, "v": {"target": "smithy.api#String"}}}})");
    for (const int levels : {32, 33}) {
        SCOPED_TRACE(levels);
        SmithyContext ctx;
        ctx.shapes = &leaf_shapes;
        Json member = Json::object();
        TargetedMember m{&member, *resolve_shape(ctx, "a#Node")};
        // The structure at depth `levels - 1` holds "v", whose string leaf sits at depth `levels`.
        Json v = Json{{"v", "x"}};
        for (int k = 1; k < levels; ++k) v = Json{{"next", std::move(v)}};
        QueryPairs pairs;
        flatten_query_value(ctx, "Top", m, v, false, pairs, 0);
        EXPECT_EQ(pairs.size(), levels == 32 ? 1u : 0u);
    }
}

}  // namespace
}  // namespace tavrel::formats::smithy
