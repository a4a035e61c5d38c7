// Requests of the Smithy import on small models: REST bindings (labels, query, headers, payloads,
// host prefixes), the RPC-style shapes (awsJson, awsQuery, ec2Query, rpcv2Cbor) and what every
// operation gets whatever its protocol (auth override, notes, deprecation, checksum warnings).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "formats/smithy/import.hpp"

namespace tavrel::formats::smithy {
namespace {

using workspace::BodyType;
using workspace::ImportedCollection;
using workspace::Request;

std::string op_model(std::string_view protocol_traits, std::string_view op_traits, std::string_view members,
                     std::string_view more_shapes = "", std::string_view op_extra = "") {
    std::string s = R"({"smithy": "2.0", "shapes": {
        "sample.store#Store": {"type": "service", "version": "2024-06-01", "operations": [{"target": "sample.store#GetItem"}],
                               "traits": {)" +
                    std::string(protocol_traits) + R"(}},
        "sample.store#GetItem": {"type": "operation", "input": {"target": "sample.store#In"}, "traits": {)" +
                    std::string(op_traits) + "}" + std::string(op_extra) + R"(},
        "sample.store#In": {"type": "structure", "members": {)" +
                    std::string(members) + "}}";
    if (!more_shapes.empty()) s += ", " + std::string(more_shapes);
    return s + "}}";
}

struct Imported {
    ImportedCollection collection;
    const Request& request() const { return collection.items.at(0).request; }
    std::string variable(std::string_view key) const {
        for (const auto& v : collection.variables)
            if (v.key == key) return v.value;
        return "<none>";
    }
    bool warned(std::string_view text) const {
        return std::find(collection.warnings.begin(), collection.warnings.end(), text) != collection.warnings.end();
    }
};

Imported import_ok(const std::string& text) {
    auto r = import_smithy(text);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return Imported{r ? std::move(*r) : ImportedCollection{}};
}

constexpr std::string_view rest_json = R"("aws.protocols#restJson1": {})";
constexpr std::string_view rest_xml = R"("aws.protocols#restXml": {})";
constexpr std::string_view required = R"("smithy.api#required": {})";

TEST(SmithyRest, LabelsQueryAndMethodFromTheHttpTrait) {
    const struct {
        std::string http;
        std::string members;
        std::string url;  // after {{baseUrl}}
        std::string method;
    } table[] = {
        {R"({"method": "get", "uri": "/pets/{petId}"})",
         R"("petId": {"target": "smithy.api#String", "traits": {"smithy.api#httpLabel": {}, "smithy.api#required": {}}})",
         "/pets/{{petId}}", "GET"},
        {R"({"method": "GET", "uri": "/buckets/{Id}"})",
         R"("Id": {"target": "smithy.api#String", "traits": {"smithy.api#httpLabel": {}, "smithy.api#required": {}}})",
         "/buckets/{{bucketId}}", "GET"},
        {R"({"method": "PUT", "uri": "/{Key+}"})",
         R"("Key": {"target": "smithy.api#String", "traits": {"smithy.api#httpLabel": {}, "smithy.api#required": {}}})",
         "/{{key}}", "PUT"},
        {R"({"method": "GET", "uri": "/things?type=list&"})",
         R"("limit": {"target": "smithy.api#Integer", "traits": {"smithy.api#httpQuery": "limit", "smithy.api#required": {}}})",
         "/things?type=list&limit=10", "GET"},
        {R"({"method": "GET", "uri": "/q"})",
         R"("v": {"target": "smithy.api#String", "traits": {"smithy.api#httpQuery": "a b", "smithy.api#required": {}, "smithy.api#default": "x/y"}})",
         "/q?a%20b=x%2Fy", "GET"},
        {R"({"method": "GET", "uri": "/{nothing}/x"})", "", "/{nothing}/x", "GET"},
        {R"({"method": "GET"})", "", "/", "GET"},
        {R"({"method": "GE T", "uri": "/a"})", "", "/a", "POST"},
        {R"({"method": "GET", "uri": "/{{x}}"})", "", "/", "GET"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.http);
        auto r = import_ok(op_model(rest_json, R"("smithy.api#http": )" + row.http, row.members));
        EXPECT_EQ(r.request().method, row.method);
        EXPECT_EQ(r.request().url, "{{baseUrl}}" + row.url);
    }
    auto pet = import_ok(op_model(
        rest_json, R"("smithy.api#http": {"method": "GET", "uri": "/pets/{petId}"},
        "smithy.api#examples": [{"title": "no input"}, {"input": {"petId": "p-7"}}])",
        R"("petId": {"target": "smithy.api#String", "traits": {"smithy.api#httpLabel": {}, "smithy.api#required": {}}})"));
    EXPECT_EQ(pet.variable("petId"), "p-7");
    auto invalid = import_ok(op_model(rest_json, R"("smithy.api#http": {"method": "GET"})", ""));
    EXPECT_TRUE(invalid.warned("GetItem: the operation has no valid HTTP binding; the request was created as POST /"));
}

TEST(SmithyRest, QueryRowsHeadersAndTheOptionalCap) {
    std::string members =
        R"("tag": {"target": "sample.store#Tags", "traits": {"smithy.api#httpQuery": "tag", "smithy.api#required": {}}},
        "filter": {"target": "smithy.api#String", "traits": {"smithy.api#httpQuery": "filter", "smithy.api#documentation": "Filters the items that come back."}},
        "sure": {"target": "smithy.api#String", "traits": {"smithy.api#httpQuery": "sure", "smithy.api#required": {}, "smithy.api#documentation": "Whether the caller is sure of it."}},
        "hdr": {"target": "sample.store#Tags", "traits": {"smithy.api#httpHeader": "X-Tags", "smithy.api#required": {}}},
        "bad": {"target": "smithy.api#String", "traits": {"smithy.api#httpHeader": "Bad Header"}},
        "when": {"target": "smithy.api#Timestamp", "traits": {"smithy.api#httpHeader": "X-When", "smithy.api#required": {}}},
        "meta": {"target": "sample.store#Meta", "traits": {"smithy.api#httpPrefixHeaders": "x-meta-"}},
        "free": {"target": "sample.store#Meta", "traits": {"smithy.api#httpQueryParams": {}}})";
    for (int i = 0; i < 61; ++i)
        members += ", \"h" + std::to_string(i) +
                   R"(": {"target": "smithy.api#String", "traits": {"smithy.api#httpHeader": "X-H)" +
                   std::to_string(i) + "\"}}";
    auto r = import_ok(op_model(rest_json, R"("smithy.api#http": {"method": "GET", "uri": "/items"},
        "smithy.api#examples": [{"input": {"tag": ["a", "b"], "hdr": ["a", "b"]}}])",
                                members,
                                R"("sample.store#Tags": {"type": "list", "member": {"target": "smithy.api#String"}},
           "sample.store#Meta": {"type": "map", "key": {"target": "smithy.api#String"}, "value": {"target": "smithy.api#String"}})"));
    const Request& req = r.request();
    EXPECT_EQ(req.url, "{{baseUrl}}/items?tag=a&tag=b&sure=example");
    ASSERT_EQ(req.disabled_params.size(), 1u);
    EXPECT_EQ(req.disabled_params[0].key, "filter");
    EXPECT_FALSE(req.disabled_params[0].enabled);
    EXPECT_EQ(req.disabled_params[0].description, "Filters the items that come back.");
    ASSERT_EQ(req.param_descriptions.size(), 1u);
    EXPECT_EQ(req.param_descriptions[0].key, "sure");
    // Two required headers, then 59 optional ones: the query row took one of the 60 places.
    ASSERT_EQ(req.headers.size(), 2u + 59u);
    EXPECT_EQ(req.headers[0].key, "X-Tags");
    EXPECT_EQ(req.headers[0].value, "a, b");
    EXPECT_TRUE(req.headers[0].enabled);
    EXPECT_EQ(req.headers[1].value, "Mon, 01 Jan 2024 12:00:00 GMT");
    EXPECT_FALSE(req.headers[2].enabled);
    EXPECT_TRUE(r.warned("GetItem: the header name \"Bad Header\" is not valid and was skipped"));
    EXPECT_TRUE(r.warned("Headers starting with \"x-meta-\" were not added (GetItem); add them by hand when needed"));
    EXPECT_TRUE(r.warned("Free-form query parameters were not added (GetItem); add them by hand when needed"));
}

TEST(SmithyRest, PayloadsAndBodies) {
    const struct {
        std::string protocol;
        std::string members;
        std::string more;
        BodyType type;
        std::string text;
        std::optional<std::string> content_type;
    } table[] = {
        {std::string(rest_json), R"("p": {"target": "sample.store#Json", "traits": {"smithy.api#httpPayload": {}}})",
         R"("sample.store#Json": {"type": "blob", "traits": {"smithy.api#mediaType": "application/json; charset=utf-8"}})",
         BodyType::json, "{}", std::nullopt},
        {std::string(rest_json), R"("p": {"target": "sample.store#Png", "traits": {"smithy.api#httpPayload": {}}})",
         R"("sample.store#Png": {"type": "blob", "traits": {"smithy.api#mediaType": "image/png", "smithy.api#streaming": {}}})",
         BodyType::binary, "", "image/png"},
        {std::string(rest_json),
         R"("p": {"target": "smithy.api#String", "traits": {"smithy.api#httpPayload": {}, "smithy.api#required": {}}})",
         "", BodyType::text, "example", "text/plain"},
        {std::string(rest_json),
         R"("x": {"target": "smithy.api#String", "traits": {"smithy.api#jsonName": "{id}", "smithy.api#required": {}}},
            "y": {"target": "smithy.api#String"})",
         "", BodyType::json, "{\n  \"id\": \"example\"\n}", std::nullopt},
        {std::string(rest_json), R"("y": {"target": "smithy.api#String"})", "", BodyType::json, "{}", std::nullopt},
        {std::string(rest_xml), R"("Name": {"target": "smithy.api#String", "traits": {"smithy.api#required": {}}},
            "Kind": {"target": "smithy.api#String", "traits": {"smithy.api#required": {}, "smithy.api#xmlAttribute": {}}},
            "Empty": {"target": "sample.store#List", "traits": {"smithy.api#required": {}}},
            "Flat": {"target": "sample.store#List3", "traits": {"smithy.api#required": {}, "smithy.api#xmlFlattened": {}, "smithy.api#xmlName": "F"}},
            "Map": {"target": "sample.store#Map", "traits": {"smithy.api#required": {}}})",
         R"("sample.store#List": {"type": "list", "member": {"target": "sample.store#Nothing"}},
            "sample.store#Nothing": {"type": "structure", "members": {"r": {"target": "sample.store#Nothing", "traits": {"smithy.api#required": {}}}}},
            "sample.store#List3": {"type": "list", "member": {"target": "smithy.api#String"}, "traits": {"smithy.api#length": {"min": 3}}},
            "sample.store#Map": {"type": "map", "key": {"target": "smithy.api#String"}, "value": {"target": "smithy.api#Integer"}})",
         BodyType::xml,
         "<CreateThing xmlns=\"urn:store\" Kind=\"example\">\n  <Name>example</Name>\n  <Empty>\n    <member/>\n  "
         "</Empty>\n"
         "  <F>example</F>\n  <F>example</F>\n  <F>example</F>\n  <Map>\n    <entry>\n      <key>example</key>\n      "
         "<value>1</value>\n"
         "    </entry>\n  </Map>\n</CreateThing>\n",
         std::nullopt},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.members);
        std::string text = op_model(row.protocol + R"(, "smithy.api#xmlNamespace": {"uri": "urn:store"})",
                                    R"("smithy.api#http": {"method": "POST", "uri": "/"})", row.members, row.more);
        if (row.type == BodyType::xml)
            text.replace(text.find(R"("sample.store#In": {"type": "structure")"), 39,
                         R"("sample.store#In": {"type": "structure", "traits": {"smithy.api#xmlName": "CreateThing"})");
        auto r = import_ok(text);
        EXPECT_EQ(r.request().body.type, row.type);
        EXPECT_EQ(r.request().body.text, row.text);
        EXPECT_EQ(r.request().body.content_type, row.content_type);
    }
}

TEST(SmithyRest, HostPrefixesUseLabelVariables) {
    const std::string members =
        R"("AccountId": {"target": "smithy.api#String", "traits": {"smithy.api#hostLabel": {}, "smithy.api#required": {}}})";
    const std::string service = R"("aws.protocols#awsJson1_0": {}, "aws.api#service": {"endpointPrefix": "things"})";
    auto r = import_ok(op_model(service, R"("smithy.api#endpoint": {"hostPrefix": "{AccountId}."})", members));
    EXPECT_EQ(r.request().url, "https://{{accountId}}.things.{{awsRegion}}.amazonaws.com/");
    EXPECT_EQ(r.variable("accountId"), "123456789012");
    auto odd = import_ok(op_model(service, R"("smithy.api#endpoint": {"hostPrefix": "{AccountId}_x."})", members));
    EXPECT_EQ(odd.request().url, "https://things.{{awsRegion}}.amazonaws.com/");
    EXPECT_EQ(odd.variable("accountId"), "123456789012");
    auto no_host = import_ok(op_model(R"("aws.protocols#awsJson1_0": {})",
                                      R"("smithy.api#endpoint": {"hostPrefix": "{AccountId}."})", members));
    EXPECT_EQ(no_host.request().url, "{{baseUrl}}/");
}

TEST(SmithyRpc, JsonQueryAndCborShapes) {
    auto json11 = import_ok(op_model(
        R"("aws.protocols#awsJson1_1": {})", "",
        R"("Name": {"target": "smithy.api#String", "traits": {"smithy.api#required": {}, "smithy.api#jsonName": "name"}},
           "Extra": {"target": "smithy.api#String"})"));
    const Request& j = json11.request();
    EXPECT_EQ(j.method, "POST");
    ASSERT_EQ(j.headers.size(), 2u);
    EXPECT_EQ(j.headers[0].key, "X-Amz-Target");
    EXPECT_EQ(j.headers[0].value, "Store.GetItem");
    EXPECT_EQ(j.headers[1].value, "application/x-amz-json-1.1");
    EXPECT_EQ(j.body.text, "{\n  \"Name\": \"example\"\n}");
    EXPECT_EQ(j.docs, "Optional body members: `Extra`.");

    std::string members = R"("Name": {"target": "smithy.api#String", "traits": {"smithy.api#required": {}}},
        "Tags": {"target": "sample.store#Tags"})";
    for (int i = 0; i < 70; ++i) members += ", \"o" + std::to_string(i) + R"(": {"target": "smithy.api#Integer"})";
    auto query =
        import_ok(op_model(R"("aws.protocols#awsQuery": {})", "", members,
                           R"("sample.store#Tags": {"type": "list", "member": {"target": "smithy.api#String"}})"));
    const auto& form = query.request().body.form;
    ASSERT_EQ(query.request().body.type, BodyType::form_urlencoded);
    ASSERT_EQ(form.size(), 3u + 60u);
    EXPECT_EQ(form[0].key, "Action");
    EXPECT_EQ(form[1].value, "2024-06-01");
    EXPECT_EQ(form[2].key, "Name");
    EXPECT_TRUE(form[2].enabled);
    EXPECT_EQ(form[3].key, "Tags.member.1");
    EXPECT_FALSE(form[3].enabled);
    EXPECT_TRUE(query.request().docs.empty());

    auto ec2 = import_ok(op_model(
        R"("aws.protocols#ec2Query": {})", "",
        R"("instanceId": {"target": "smithy.api#String", "traits": {"smithy.api#required": {}}},
           "Attrs": {"target": "sample.store#Attrs", "traits": {"smithy.api#required": {}}})",
        R"("sample.store#Attrs": {"type": "map", "key": {"target": "smithy.api#String"}, "value": {"target": "smithy.api#Integer"}})",
        R"(, "x": 1)"));
    const auto& e = ec2.request().body.form;
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[2].key, "InstanceId");
    EXPECT_EQ(e[3].key, "Attrs.entry.1.key");
    EXPECT_EQ(e[4].key, "Attrs.entry.1.value");

    std::string cbor_text = op_model(R"("smithy.protocols#rpcv2Cbor": {})", "", "");
    cbor_text.replace(cbor_text.find("sample.store#Store\""), 19, "sample.health#Health\"");
    auto cbor = import_ok(cbor_text);
    EXPECT_EQ(cbor.request().url, "{{baseUrl}}/service/Health/operation/GetItem");
    EXPECT_EQ(cbor.request().headers.at(0).value, "rpc-v2-cbor");
    EXPECT_EQ(cbor.request().body.text, "{}");
}

TEST(SmithyOperations, NotesAuthDeprecationAndClosingWarnings) {
    std::string members;
    for (int i = 0; i < 35; ++i)
        members +=
            std::string(i ? ", " : "") + "\"m" + std::to_string(100 + i) + R"(": {"target": "smithy.api#String"})";
    members += R"(, "back`tick": {"target": "smithy.api#String"}, "nextToken": {"target": "smithy.api#String"},
                 "limit": {"target": "smithy.api#Integer", "traits": {"smithy.api#required": {}}},
                 "events": {"target": "sample.store#Events"})";
    auto r = import_ok(op_model(
        R"("aws.protocols#awsJson1_0": {})",
        R"("smithy.api#auth": [], "smithy.api#deprecated": {}, "smithy.api#documentation": "<p>Lists things.</p>",
           "smithy.api#paginated": {"inputToken": "nextToken"}, "smithy.api#httpChecksumRequired": {},
           "smithy.api#examples": [{"input": {"nextToken": "t", "limit": 7}}])",
        members,
        R"("sample.store#Events": {"type": "union", "members": {"a": {"target": "smithy.api#String"}}, "traits": {"smithy.api#streaming": {}}})"));
    const Request& req = r.request();
    EXPECT_TRUE(std::holds_alternative<workspace::NoAuth>(req.auth));
    EXPECT_EQ(Json::parse(req.body.text), Json::parse(R"({"limit": 7})"));
    std::string names;
    for (int i = 0; i < 30; ++i) names += std::string(i ? ", " : "") + "`m" + std::to_string(100 + i) + "`";
    EXPECT_EQ(req.docs, "Deprecated.\n\nLists things.\n\nOptional body members: " + names + ", and 7 more.");
    EXPECT_TRUE(
        r.warned("Event streams are not supported; these requests were created without their input stream: GetItem"));
    EXPECT_TRUE(r.warned(
        "These operations need a Content-MD5 or x-amz-checksum-* header, which is not added for you: GetItem"));

    auto few = import_ok(op_model(R"("aws.protocols#awsJson1_0": {})",
                                  R"("smithy.api#deprecated": {}, "smithy.api#auth": ["aws.auth#sigv4"])",
                                  R"("back`tick": {"target": "smithy.api#String"})"));
    EXPECT_EQ(few.request().docs, "Deprecated.\n\nOptional body members: `back'tick`.");
    EXPECT_TRUE(std::holds_alternative<workspace::InheritAuth>(few.request().auth));

    auto not_required = import_ok(op_model(R"("aws.protocols#awsJson1_0": {})",
                                           R"("aws.protocols#httpChecksum": {"requestChecksumRequired": false})", ""));
    EXPECT_TRUE(
        not_required.collection.warnings.empty() ||
        !not_required.warned(
            "These operations need a Content-MD5 or x-amz-checksum-* header, which is not added for you: GetItem"));
}

TEST(SmithyRest, JsonNamesCountForRestJsonButNotForAwsJson) {
    const std::string members =
        R"("name": {"target": "smithy.api#String", "traits": {"smithy.api#required": {}, "smithy.api#jsonName": "x-name"}},
        "at": {"target": "smithy.api#Timestamp", "traits": {"smithy.api#required": {}}})";
    auto rest = import_ok(op_model(rest_json, R"("smithy.api#http": {"method": "POST", "uri": "/"})", members));
    EXPECT_EQ(Json::parse(rest.request().body.text), Json::parse(R"({"x-name": "example", "at": 1704110400})"));
    auto aws = import_ok(op_model(R"("aws.protocols#awsJson1_1": {})", "", members));
    EXPECT_EQ(Json::parse(aws.request().body.text), Json::parse(R"({"name": "example", "at": 1704110400})"));
    auto query = import_ok(op_model(R"("aws.protocols#awsQuery": {})", "", members));
    EXPECT_EQ(query.request().body.form.at(3).value, "2024-01-01T12:00:00Z");
}

// Member and value names met twice keep the place they were first met at and take the last
// definition or value: an own member over a mixin's, a repeated shape id or example key in the
// model text, two members with one JSON name (at the top and inside a structure). The input and
// its structure have more members, and the model more shapes, than a short object holds, so the
// names are looked up through the import's indexes.
TEST(SmithyRest, NamesMetTwiceKeepTheirFirstPlaceAndTakeTheLast) {
    constexpr int fillers = 20;
    std::string own, nested_members, example, nested_example, more_shapes;
    for (int i = 0; i < fillers; ++i) {
        own += fmt::format(R"("f{}": {{"target": "smithy.api#String", "traits": {{{}}}}}, )", i, required);
        nested_members += fmt::format(R"("g{}": {{"target": "smithy.api#Integer"}}, )", i);
        if (i != 7) example += fmt::format(R"("f{}": "F{}", )", i, i);
        nested_example += fmt::format(R"("g{}": {}, )", i, i);
        more_shapes += fmt::format(R"("sample.store#Filler{}": {{"type": "string"}}, )", i);
    }
    const std::string text = fmt::format(
        R"({{"smithy": "2.0", "shapes": {{{0}
        "sample.store#Store": {{"type": "service", "version": "1", "operations": [{{"target": "sample.store#Put"}}],
                                "traits": {{{1}}}}},
        "sample.store#Put": {{"type": "operation", "input": {{"target": "sample.store#In"}},
            "traits": {{"smithy.api#http": {{"method": "POST", "uri": "/"}},
                "smithy.api#examples": [{{"input": {{"a": "A", {2}"b": "B", "n": {{"p": "P", {3}"q": "Q"}}, "f3": "again"}}}}]}}}},
        "sample.store#Base": {{"type": "structure", "members": {{
            "f7": {{"target": "smithy.api#Integer"}},
            "z": {{"target": "smithy.api#String", "traits": {{{4}}}}}}}}},
        "sample.store#In": {{"type": "structure", "mixins": [{{"target": "sample.store#Base"}}], "members": {{
            "a": {{"target": "smithy.api#String", "traits": {{{4}, "smithy.api#jsonName": "dup"}}}}, {5}
            "b": {{"target": "smithy.api#String", "traits": {{{4}, "smithy.api#jsonName": "dup"}}}},
            "n": {{"target": "sample.store#Nested", "traits": {{{4}}}}}}}}},
        "sample.store#Nested": {{"type": "string"}},
        "sample.store#Nested": {{"type": "structure", "members": {{
            "p": {{"target": "smithy.api#String", "traits": {{"smithy.api#jsonName": "same"}}}}, {6}
            "q": {{"target": "smithy.api#String", "traits": {{"smithy.api#jsonName": "same"}}}}}}}}}}}})",
        more_shapes, rest_json, example, nested_example, required, own, nested_members);
    auto c = import_ok(text);

    Json nested = Json::object();
    nested["same"] = "Q";
    for (int i = 0; i < fillers; ++i) nested[fmt::format("g{}", i)] = i;
    Json body = Json::object();
    body["f7"] = "example";  // the mixin's place, the own member's definition (required, a string)
    body["z"] = "example";
    body["dup"] = "B";
    for (int i = 0; i < fillers; ++i)
        if (i != 7) body[fmt::format("f{}", i)] = fmt::format("F{}", i);
    body["f3"] = "again";  // the example's last value
    body["n"] = nested;
    EXPECT_EQ(c.request().body.text, body.dump(2));
}

}  // namespace
}  // namespace tavrel::formats::smithy
