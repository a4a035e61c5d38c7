#include "formats/openapi/context.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json/text_reader.hpp"
#include "formats/openapi/import.hpp"
#include "formats/openapi/text.hpp"

namespace tavrel::formats::openapi {
namespace {

Json j(std::string_view t) { return *json::parse_json(t); }

// A document whose schemas s0 ... s{n-1} refer each to the next and s{n} is a string schema.
Json chain(int n) {
    Json schemas = Json::object();
    for (int i = 0; i < n; ++i)
        schemas[fmt::format("s{}", i)] = {{"$ref", fmt::format("#/components/schemas/s{}", i + 1)}};
    schemas[fmt::format("s{}", n)] = {{"type", "string"}};
    return {{"openapi", "3.0.0"}, {"components", {{"schemas", schemas}}}};
}

TEST(OpenApiRefs, FollowsPointersInsideTheDocument) {
    Json doc = j(R"({"openapi":"3.0.0","components":{"schemas":{"Pet":{"type":"object"},"a/b":{"type":"integer"}}},
                     "paths":{"/p/{id}":{"x":1}}})");
    OpenApiImportContext ctx(doc, false);
    struct C {
        const char* ref;
        const Json* want;
    };
    const C cases[] = {
        {"#/components/schemas/Pet", &doc["components"]["schemas"]["Pet"]},
        {"#/components/schemas/a~1b", &doc["components"]["schemas"]["a/b"]},
        {"#/paths/~1p~1%7Bid%7D", &doc["paths"]["/p/{id}"]},
        {"#", &doc},
    };
    for (const auto& c : cases) {
        Json v = {{"$ref", c.ref}, {"description", "ignored"}};
        EXPECT_EQ(resolve_ref(ctx, v), c.want) << c.ref;
    }
    Json not_ref = {{"$ref", 5}};
    EXPECT_EQ(resolve_ref(ctx, not_ref), &not_ref);
    EXPECT_TRUE(ctx.warnings.empty());
}

// An array step of a pointer is a decimal index: "0" and the last index are found; a leading zero,
// the index past the end, a sign or an empty step are not.
TEST(OpenApiRefs, ArrayStepsAreDecimalIndexesWithinTheArray) {
    Json doc = j(R"({"openapi":"3.0.0","x-list":[{"type":"string"},{"type":"integer"}]})");
    OpenApiImportContext ctx(doc, false);
    const std::pair<const char*, const Json*> cases[] = {
        {"#/x-list/0", &doc["x-list"][0]}, {"#/x-list/1", &doc["x-list"][1]},
        {"#/x-list/00", nullptr},          {"#/x-list/01", nullptr},
        {"#/x-list/2", nullptr},           {"#/x-list/-1", nullptr},
        {"#/x-list/+1", nullptr},          {"#/x-list/", nullptr},
    };
    for (const auto& [ref, want] : cases) {
        Json v = {{"$ref", ref}};
        EXPECT_EQ(resolve_ref(ctx, v), want) << ref;
    }
}

TEST(OpenApiRefs, RefusesExternalMissingAndLoopingReferences) {
    Json doc = j(R"({"openapi":"3.0.0","components":{"schemas":{"Self":{"$ref":"#/components/schemas/Self"}}}})");
    OpenApiImportContext ctx(doc, false);
    const std::pair<const char*, const char*> cases[] = {
        {"other.yaml#/Pet", "External $ref \"other.yaml#/Pet\" is not supported and was skipped"},
        {"https://example.com/x.json", "External $ref \"https://example.com/x.json\" is not supported and was skipped"},
        {"", "External $ref \"\" is not supported and was skipped"},
        {"#/nope", "$ref \"#/nope\" could not be resolved and was skipped"},
        {"#/components/schemas/Self", "$ref \"#/components/schemas/Self\" loops back on itself and was skipped"},
    };
    for (const auto& [ref, warning] : cases) {
        Json v = {{"$ref", ref}};
        EXPECT_EQ(resolve_ref(ctx, v), nullptr) << ref;
        EXPECT_EQ(ctx.warnings.back(), warning);
    }
    Json again = {{"$ref", "#/nope"}};
    resolve_ref(ctx, again);
    EXPECT_EQ(ctx.warnings.size(), std::size(cases));  // the same text is recorded once
}

TEST(OpenApiRefs, AtMostThirtyOneHops) {
    Json ok = chain(30);  // the reference to s0 plus 30 more: 31 hops
    OpenApiImportContext a(ok, false);
    Json start = {{"$ref", "#/components/schemas/s0"}};
    const Json* r = resolve_ref(a, start);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ((*r)["type"], "string");
    Json too_long = chain(31);
    OpenApiImportContext b(too_long, false);
    EXPECT_EQ(resolve_ref(b, start), nullptr);
    ASSERT_EQ(b.warnings.size(), 1u);
    EXPECT_EQ(b.warnings[0], "$ref \"#/components/schemas/s31\" loops back on itself and was skipped");
}

TEST(OpenApiBudget, WarningsAndSizesAreCharged) {
    Json doc = Json::object();
    OpenApiImportContext ctx(doc, false);
    ctx.budget = 10;
    add_import_warning(ctx, "abc");
    add_import_warning(ctx, "abc");
    EXPECT_EQ(ctx.budget, 7u);
    add_import_warning(ctx, "1234567");  // not less than the budget: dropped, budget exhausted
    EXPECT_EQ(ctx.budget, 0u);
    add_import_warning(ctx, "x");
    EXPECT_EQ(ctx.warnings, std::vector<std::string>{"abc"});

    OpenApiImportContext sized(doc, false);
    sized.budget = 100;
    EXPECT_TRUE(charge_json_size(sized, j(R"({"a":"xy"})")));
    EXPECT_EQ(sized.budget, 100u - 11u);
    EXPECT_TRUE(charge_json_size(sized, j("[]")));
    EXPECT_EQ(sized.budget, 87u);
    EXPECT_TRUE(charge_json_size(sized, j("12345678")));
    EXPECT_EQ(sized.budget, 82u);
    sized.budget = 11;
    EXPECT_FALSE(charge_json_size(sized, j(R"({"a":"xy"})")));
    EXPECT_EQ(sized.budget, 0u);
}

TEST(OpenApiSamples, RepeatedBodySchemaCostsTheSameAndReadsTheSame) {
    Json doc = j(R"({"openapi":"3.0.0","components":{"schemas":{
        "Pet":{"type":"object","properties":{"id":{"type":"integer"},"name":{"type":"string"},
               "owner":{"$ref":"#/components/schemas/Missing"},"tags":{"type":"array","items":{"type":"string"}}}}}}})");
    const Json ref = j(R"({"$ref":"#/components/schemas/Pet"})");
    const Json other_ref = j(R"({"$ref":"#/components/schemas/Pet"})");

    // Built from scratch, as each operation used to.
    OpenApiImportContext fresh(doc, false);
    fresh.reset_sample_limits();
    auto sample = schema_sample(fresh, ref, "", 0);
    ASSERT_TRUE(sample.has_value());
    const std::string want = sample_body_text(&*sample);

    OpenApiImportContext ctx(doc, false);
    const std::uint64_t start = ctx.budget;
    EXPECT_EQ(schema_body_text(ctx, ref), want);
    ASSERT_EQ(ctx.warnings.size(), 1u);  // the missing reference, charged once
    const std::uint64_t first = start - ctx.budget - ctx.warnings[0].size();
    const std::uint64_t after_first = ctx.budget;
    EXPECT_EQ(schema_body_text(ctx, other_ref), want);
    EXPECT_EQ(after_first - ctx.budget, first);
    EXPECT_EQ(ctx.warnings.size(), 1u);

    // Too little budget left for a repeat: it is sampled again and cut short like a first one.
    ctx.budget = first;
    EXPECT_NE(schema_body_text(ctx, ref), want);
    EXPECT_EQ(ctx.budget, 0u);
}

TEST(OpenApiExamples, FindsTheExampleOfAParameter) {
    Json doc = j(R"({"openapi":"3.0.0","components":{"examples":{"E":{"value":7}}}})");
    OpenApiImportContext ctx(doc, false);
    EXPECT_EQ(find_example(ctx, j(R"({"example":null,"x-example":5})")), nullptr);
    EXPECT_EQ(*find_example(ctx, j(R"({"x-example":5})")), 5);
    Json p = j(R"({"examples":{"bad":{"$ref":"#/nope"},"good":{"$ref":"#/components/examples/E"}}})");
    EXPECT_EQ(*find_example(ctx, p), 7);
    Json media = j(R"({"content":{"application/json":{"schema":{"enum":["a"]}}}})");
    EXPECT_EQ(*find_example(ctx, media), "a");
}

struct SampleFixture {
    Json doc;
    OpenApiImportContext ctx;
    explicit SampleFixture(std::string_view schemas)
        : doc(j(fmt::format(R"({{"openapi":"3.0.0","components":{{"schemas":{}}}}})", schemas))), ctx(doc, false) {}
    Json sample(std::string_view schema, std::string_view name = "") {
        ctx.reset_sample_limits();
        auto s = schema_sample(ctx, j(schema), name, 0);
        return s ? *s : Json("<nothing>");
    }
};

TEST(OpenApiSamples, ArraysObjectsAndCombinations) {
    SampleFixture f(
        R"({"Node":{"type":"object","properties":{"id":{"type":"integer"},"next":{"$ref":"#/components/schemas/Node"}}},
                        "Hidden":{"type":"string","readOnly":true}})");
    const std::pair<const char*, const char*> cases[] = {
        {R"({"type":"array","items":{"type":"string","example":"s"},"minItems":3})", R"(["s","s","s"])"},
        {R"({"type":"array","items":{"type":"string","example":"s"},"minItems":0})", R"(["s"])"},
        {R"({"type":"array","items":{"type":"string","example":"s"},"maxItems":0})", R"([])"},
        {R"({"type":"array","items":{"type":"string","example":"s"},"minItems":2.5})", R"(["s"])"},
        {R"({"type":"array","items":{"type":"string","example":"s"},"minItems":-1})", R"(["s"])"},
        {R"({"type":"array"})", R"([])"},
        {R"({"type":"object"})", R"({})"},
        {R"({"type":["null","string"],"example":null,"format":"email"})", R"("user@example.com")"},
        {R"({"allOf":[{"properties":{"a":{"example":1}}},{"properties":{"b":{"example":2},"a":{"example":3}}}],
             "properties":{"a":{"example":4}}})",
         R"({"a":4,"b":2})"},
        {R"({"oneOf":[{"$ref":"#/missing"},{"example":null},{"type":"number","minimum":2}]})", R"(2.0)"},
        {R"({"allOf":[{"example":"s"}],"type":"object"})", R"("s")"},
        {R"({"$ref":"#/components/schemas/Node"})", R"({"id":0})"},
        {R"({"type":"object","properties":{"h":{"$ref":"#/components/schemas/Hidden"},"r":{"type":"string","readOnly":"true","example":"r"}}})",
         R"({"r":"r"})"},
    };
    for (const auto& [schema, want] : cases) EXPECT_EQ(f.sample(schema), j(want)) << schema;
    Json big = f.sample(R"({"type":"array","items":{"type":"integer","example":1},"minItems":500})");
    EXPECT_EQ(big.size(), 100u);
    EXPECT_EQ(f.sample(R"({"type":"object","properties":{"pets":{"type":"array","items":{"type":"string"}}}})"),
              j(R"({"pets":["pet"]})"));
}

TEST(OpenApiSamples, RequestAndResponseModes) {
    SampleFixture f(R"({})");
    const char* schema =
        R"({"type":"object","properties":{"id":{"type":"integer","readOnly":true},"pw":{"type":"string","writeOnly":true,"example":"p"}}})";
    EXPECT_EQ(f.sample(schema), j(R"({"pw":"p"})"));
    f.ctx.sample_mode = SampleMode::response;
    EXPECT_EQ(f.sample(schema), j(R"({"id":0})"));
}

TEST(OpenApiSamples, PropertyBudgetIsPerTopLevelSample) {
    Json props = Json::object();
    for (int i = 0; i < 600; ++i) props[fmt::format("p{}", i)] = {{"example", i}};
    Json schema = {{"type", "object"}, {"properties", props}};
    SampleFixture f("{}");
    EXPECT_EQ(f.sample(schema.dump()).size(), 500u);
    EXPECT_EQ(f.sample(schema.dump()).size(), 500u);
}

TEST(OpenApiSamples, DeepNestingStopsAtSixLevels) {
    SampleFixture f("{}");
    std::string schema = R"({"example":"leaf"})";
    for (int i = 0; i < 8; ++i) schema = fmt::format(R"({{"type":"object","properties":{{"n":{}}}}})", schema);
    Json s = f.sample(schema);
    int depth = 0;
    for (const Json* cur = &s; cur->is_object() && cur->contains("n"); cur = &(*cur)["n"]) ++depth;
    EXPECT_EQ(depth, 6);
    // Arrays the same: six levels of items, the seventh empty.
    std::string arrays = R"({"example":"leaf"})";
    for (int i = 0; i < 8; ++i) arrays = fmt::format(R"({{"type":"array","items":{}}})", arrays);
    Json a = f.sample(arrays);
    depth = 0;
    for (const Json* cur = &a; cur->is_array() && !cur->empty(); cur = &(*cur)[0]) ++depth;
    EXPECT_EQ(depth, 6);
    // A chain of schemas each made of the next one (no level deeper) is followed while 64 of them
    // are open: their example, the 65th, is reached; one schema more, and it is not.
    for (const int length : {65, 66}) {
        Json chain = Json::object();
        for (int i = 0; i + 1 < length; ++i)
            chain[fmt::format("s{}", i)] = {{"allOf", {{{"$ref", fmt::format("#/components/schemas/s{}", i + 1)}}}}};
        chain[fmt::format("s{}", length - 1)] = {{"example", "leaf"}};
        SampleFixture chained(chain.dump());
        EXPECT_EQ(chained.sample(R"({"$ref":"#/components/schemas/s0"})"),
                  length == 65 ? Json("leaf") : Json("<nothing>"))
            << length;
    }
}

// Six levels of objects or arrays around an example still reach it; a seventh level is sampled
// empty and the example is lost.
TEST(OpenApiSamples, SixLevelsReachTheExampleASeventhDoesNot) {
    SampleFixture f("{}");
    const auto nest = [](const char* form, int levels) {
        std::string schema = R"({"example":"leaf"})";
        for (int i = 0; i < levels; ++i) schema = fmt::format(fmt::runtime(form), schema);
        return schema;
    };
    const char* objects = R"({{"type":"object","properties":{{"n":{}}}}})";
    const char* arrays = R"({{"type":"array","items":{}}})";
    struct Case {
        const char* form;
        int levels;
        const char* pointer;  // where the sixth level's content stands
        Json found;
    };
    const Case cases[] = {
        {objects, 6, "/n/n/n/n/n/n", Json("leaf")},
        {objects, 7, "/n/n/n/n/n/n", Json::object()},
        {arrays, 6, "/0/0/0/0/0/0", Json("leaf")},
        {arrays, 7, "/0/0/0/0/0/0", Json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nest(c.form, c.levels));
        const Json s = f.sample(nest(c.form, c.levels));
        const Json::json_pointer at(c.pointer);
        ASSERT_TRUE(s.contains(at)) << s.dump();
        EXPECT_EQ(s.at(at), c.found);
    }
}

TEST(OpenApiForms, FieldsOfAFormBody) {
    Json doc = j(R"({"openapi":"3.0.0"})");
    OpenApiImportContext ctx(doc, false);
    Json media = j(R"({"schema":{"allOf":[{"properties":{"a":{"type":"string","description":" first "}}}],
                                 "properties":{"file":{"type":"string","format":"binary"},"ro":{"readOnly":true},"a":{"example":"x"}}},
                       "encoding":{"file":{"contentType":"image/png"}}})");
    auto fields = form_fields(ctx, media);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].name, "a");
    EXPECT_EQ(fields[0].value, "x");
    EXPECT_EQ(fields[1].name, "file");
    EXPECT_TRUE(fields[1].is_file);
    EXPECT_EQ(fields[1].value, "");
    EXPECT_EQ(fields[1].content_type, "image/png");
}

// A file is a "file" or a binary string; an array is judged by its items, one level down only.
TEST(OpenApiForms, WhichSchemasDescribeAFile) {
    Json doc = j(R"({"openapi":"3.0.0","components":{"schemas":{"bin":{"type":"string","format":"binary"},
                                                   "bins":{"type":"array","items":{"$ref":"#/components/schemas/bin"}}}}})");
    OpenApiImportContext ctx(doc, false);
    struct Case {
        const char* schema;
        bool file;
    };
    const Case cases[] = {
        {R"({"type":"file"})", true},
        {R"({"type":"string","format":"binary"})", true},
        {R"({"type":"string","format":"base64"})", true},
        {R"({"type":"string","format":"byte"})", false},
        {R"({"type":"string","contentMediaType":"image/png"})", true},
        {R"({"type":"string","contentMediaType":"Text/Plain; charset=utf-8"})", false},
        {R"({"type":"string","contentMediaType":"application/problem+json"})", false},
        {R"({"type":"object","format":"binary"})", false},
        {R"({"$ref":"#/components/schemas/bin"})", true},
        {R"({"$ref":"#/components/schemas/missing"})", false},
        {R"({"type":"array","items":{"type":"string","format":"binary"}})", true},
        {R"({"type":"array","items":{"$ref":"#/components/schemas/bin"}})", true},
        {R"({"type":"array"})", false},
        {R"({"type":"array","items":{"type":"array","items":{"type":"string","format":"binary"}}})", false},
        {R"({"type":"array","items":{"$ref":"#/components/schemas/bins"}})", false},
    };
    for (const auto& c : cases) {
        const Json schema = j(c.schema);
        EXPECT_EQ(is_file_schema(ctx, &schema), c.file) << c.schema;
    }
    EXPECT_FALSE(is_file_schema(ctx, nullptr));
}

}  // namespace
}  // namespace tavrel::formats::openapi
