// The Smithy import on small models: the model check and service choice, the collection's name,
// auth, base URL and variables, the folder tree, the request shapes of each protocol, sample
// values, value texts, documentation text and the two allowances.
#include <gtest/gtest.h>

#include "formats/smithy/context.hpp"
#include "formats/smithy/import.hpp"

namespace tavrel::formats::smithy {
namespace {

using workspace::ImportedCollection;
using workspace::ImportedItem;
using workspace::Request;

// A model with the given shapes (the text of the "shapes" object's members).
std::string model(std::string_view shapes) {
    return "{\"smithy\": \"2.0\", \"shapes\": {" + std::string(shapes) + "}}";
}

// A service with one operation and the given service traits and operation text.
std::string service_model(std::string_view traits, std::string_view operation, std::string_view more_shapes = "") {
    std::string s =
        R"("ex.svc#Svc": {"type": "service", "version": "2024-01-01", "operations": [{"target": "ex.svc#Op"}],
                        "traits": {)" +
        std::string(traits) + R"(}},
                       "ex.svc#Op": )" +
        std::string(operation);
    if (!more_shapes.empty()) s += ", " + std::string(more_shapes);
    return model(s);
}

ImportedCollection import_ok(const std::string& text) {
    auto r = import_smithy(text);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? std::move(*r) : ImportedCollection{};
}

const Request& first_request(const ImportedCollection& c) {
    static const Request none;
    for (const auto& item : c.items)
        if (item.kind == ImportedItem::Kind::request) return item.request;
    ADD_FAILURE() << "no request";
    return none;
}

const workspace::Variable* variable(const ImportedCollection& c, std::string_view key) {
    for (const auto& v : c.variables)
        if (v.key == key) return &v;
    return nullptr;
}

bool has_warning(const ImportedCollection& c, std::string_view text) {
    return std::find(c.warnings.begin(), c.warnings.end(), text) != c.warnings.end();
}

TEST(SmithyModelCheck, RefusesWhatIsNotAModelWithAService) {
    const std::string minimal = model(R"("a#S": {"type": "service"})");
    const struct {
        std::string text;
        std::string error;  // empty: imports
    } table[] = {
        {"\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF" + minimal, ""},
        {" \n\t \r\n", "The document is empty"},
        {"\xEF\xBB\xBF  ", "The document is empty"},
        {"[1, 2]", "Not a Smithy JSON model"},
        {R"({"smithy": 2, "shapes": {}})", "Not a Smithy JSON model"},
        {R"({"smithy": "2.0", "shapes": []})", "Not a Smithy JSON model"},
        {model(R"("a#T": {"type": "structure"})"), "The Smithy model has no service shape"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.text);
        auto r = import_smithy(row.text);
        if (row.error.empty()) {
            EXPECT_TRUE(r) << r.error();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), row.error);
        }
    }
    auto bad = import_smithy("{\"smithy\": ");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Invalid JSON: ")) << bad.error();
}

TEST(SmithyModelCheck, RecognisesModelsByTheirTwoMembers) {
    EXPECT_TRUE(is_smithy_model(Json::parse(R"({"smithy": "1.0", "shapes": {}})")));
    EXPECT_FALSE(is_smithy_model(Json::parse(R"({"smithy": 2, "shapes": {}})")));
    EXPECT_FALSE(is_smithy_model(Json::parse(R"({"smithy": "2.0"})")));
    EXPECT_FALSE(is_smithy_model(Json::parse(R"(["smithy"])")));
}

TEST(SmithyService, ChoosesTheAwsServiceElseTheOneReachingMostAndNamesIt) {
    auto c = import_ok(model(R"("a#First": {"type": "service"},
        "a#Second": {"type": "service", "traits": {"aws.api#service": {"sdkId": "Second  Thing"}}})"));
    EXPECT_EQ(c.name, "Second Thing");
    ASSERT_FALSE(c.warnings.empty());
    EXPECT_EQ(c.warnings[0], "The model has 2 services; only Second was imported");

    const std::string ops3 = R"([{"target": "a#X"}, {"target": "a#Y"}, {"target": "a#Z"}])";
    auto scored = import_ok(model(R"("a#Three": {"type": "service", "operations": )" + ops3 + R"(},
        "a#Five": {"type": "service", "operations": )" +
                                  ops3 + R"(, "resources": [{"target": "a#R"}, {"target": "a#Q"}]})"));
    EXPECT_EQ(scored.name, "Five");
    auto tie = import_ok(model(R"("a#One": {"type": "service", "operations": [{"target": "a#X"}]},
        "a#Two": {"type": "service", "operations": [{"target": "a#Y"}]})"));
    EXPECT_EQ(tie.name, "One");

    auto titled = import_ok(
        model(R"("a#S": {"type": "service", "traits": {"smithy.api#title": "  Amazon\n  Simple \u00A0 Storage ",
        "aws.api#service": {"sdkId": "S3"}}})"));
    EXPECT_EQ(titled.name, "Amazon Simple Storage");
    auto blank_title = import_ok(model(
        R"("a#S": {"type": "service", "traits": {"smithy.api#title": " \n ", "aws.api#service": {"sdkId": "S3"}}})"));
    EXPECT_EQ(blank_title.name, "S3");
}

TEST(SmithyService, ProtocolAndAuthFollowTheServiceTraits) {
    const struct {
        std::string traits;
        std::string auth_type;  // of the written auth value
        std::string detail;     // a key=value of the auth value, or empty
    } table[] = {
        {R"("aws.protocols#restJson1": {}, "aws.protocols#awsJson1_1": {})", "none", ""},
        {R"("smithy.api#auth": [], "smithy.api#httpBearerAuth": {})", "none", ""},
        {R"("smithy.api#auth": ["ex#custom", "smithy.api#httpBasicAuth"], "ex#custom": {}, "smithy.api#httpBasicAuth": {})",
         "basic", "password={{password}}"},
        {R"("smithy.api#httpApiKeyAuth": {"name": "X Key", "in": "header"}, "smithy.api#httpBearerAuth": {})", "bearer",
         "token={{bearerToken}}"},
        {R"("smithy.api#httpApiKeyAuth": {"name": "X-Key", "in": "header", "scheme": "Token"})", "apiKey",
         "value=Token {{apiKey}}"},
        {R"("smithy.api#httpApiKeyAuth": {"name": "{key}", "in": "query"})", "apiKey", "key=key"},
        {R"("aws.auth#sigv4": {}, "smithy.api#httpBearerAuth": {})", "bearer", ""},
        {R"("aws.auth#sigv4": {"name": " lambda "})", "awsSigV4", "service=lambda"},
    };
    const std::string op = R"({"type": "operation"})";
    for (const auto& row : table) {
        SCOPED_TRACE(row.traits);
        auto c = import_ok(service_model(row.traits, op));
        const Json auth = rec::to_value(c.auth);
        EXPECT_EQ(auth.value("type", ""), row.auth_type) << auth.dump();
        if (!row.detail.empty()) {
            const auto eq = row.detail.find('=');
            EXPECT_EQ(auth.value(row.detail.substr(0, eq), ""), row.detail.substr(eq + 1)) << auth.dump();
        }
        // No credential ever lands in the collection: secrets are empty secret variables.
        for (const auto& v : c.variables)
            if (v.secret) EXPECT_EQ(v.value, "");
    }
    auto json11 = import_ok(service_model(R"("aws.protocols#restJson1": {}, "aws.protocols#awsJson1_1": {})", op));
    EXPECT_EQ(first_request(json11).headers.at(1).value, "application/x-amz-json-1.1");
    auto plain = import_ok(service_model("", op));
    EXPECT_TRUE(
        has_warning(plain, "The model names no supported protocol; requests follow its HTTP bindings as REST JSON"));
}

TEST(SmithyService, BaseUrlFromEndpointNameAndTestCases) {
    const auto test_case = [](std::string_view region, std::string_view url, std::string_view extra = "") {
        return R"({"params": {"Region": ")" + std::string(region) + "\"" + std::string(extra) +
               R"(}, "expect": {"endpoint": {"url": ")" + std::string(url) + R"("}}})";
    };
    const struct {
        std::string service_trait;
        std::string cases;  // the testCases array's elements
        std::string base_url;
    } table[] = {
        {R"({"endpointPrefix": "Bad", "arnNamespace": "widgets"})", "", "https://widgets.{{awsRegion}}.amazonaws.com"},
        {R"({"sdkId": "Route53 Domains"})", "", "https://route53domains.us-east-1.amazonaws.com"},
        {R"({"endpointPrefix": "networkmanager"})", "", "https://networkmanager.us-west-2.amazonaws.com"},
        // The other services that answer in one region only, and a neighbour that is not one.
        {R"({"endpointPrefix": "ce"})", "", "https://ce.us-east-1.amazonaws.com"},
        {R"({"endpointPrefix": "cur"})", "", "https://cur.us-east-1.amazonaws.com"},
        {R"({"endpointPrefix": "account"})", "", "https://account.us-east-1.amazonaws.com"},
        {R"({"endpointPrefix": "organizations"})", "", "https://organizations.us-east-1.amazonaws.com"},
        {R"({"endpointPrefix": "catalog.marketplace"})", "", "https://catalog.marketplace.us-east-1.amazonaws.com"},
        {R"({"endpointPrefix": "globalaccelerator"})", "", "https://globalaccelerator.us-west-2.amazonaws.com"},
        {R"({"endpointPrefix": "marketplace"})", "", "https://marketplace.{{awsRegion}}.amazonaws.com"},
        {R"({"endpointPrefix": "things"})",
         test_case("us-west-2", "https://things.us-west-2.example.com") + "," +
             test_case("us-east-1", "https://things.us-east-1.example.com"),
         "https://things.{{awsRegion}}.example.com"},
        {R"({"endpointPrefix": "things"})",
         test_case("us-west-2", "https://things.example.com/") + "," +
             test_case("eu-west-1", "https://things.example.com"),
         "https://things.example.com"},
        {R"({"endpointPrefix": "things"})", test_case("aws-global", "https://things.example.com"),
         "https://things.{{awsRegion}}.amazonaws.com"},
        {R"({"endpointPrefix": "things"})",
         test_case("us-east-1", "https://fips.us-east-1.example.com", R"(, "UseFIPS": true)"),
         "https://things.{{awsRegion}}.amazonaws.com"},
        {R"({"endpointPrefix": "things"})", test_case("us-east-1", "https://us-east-1.example.com/path"),
         "https://things.{{awsRegion}}.amazonaws.com"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.service_trait + " " + row.cases);
        std::string traits = R"("aws.api#service": )" + row.service_trait + R"(, "aws.protocols#awsJson1_0": {})";
        if (!row.cases.empty()) traits += R"(, "smithy.rules#endpointTests": {"testCases": [)" + row.cases + "]}";
        auto c = import_ok(service_model(traits, R"({"type": "operation"})"));
        EXPECT_EQ(first_request(c).url, row.base_url + "/");
    }
    auto unknown = import_ok(service_model(R"("aws.protocols#awsJson1_0": {})", R"({"type": "operation"})"));
    EXPECT_EQ(first_request(unknown).url, "{{baseUrl}}/");
    EXPECT_TRUE(
        has_warning(unknown, "The model doesn't say where the API runs; set the baseUrl variable to its address"));
    ASSERT_NE(variable(unknown, "baseUrl"), nullptr);
}

TEST(SmithyService, SignatureV4RegionAndVariables) {
    const std::string op = R"({"type": "operation"})";
    auto single = import_ok(service_model(
        R"("aws.auth#sigv4": {"name": "iam"}, "aws.api#service": {"endpointPrefix": "iam"}, "aws.protocols#awsQuery": {},
           "smithy.rules#endpointTests": {"testCases": [{"params": {"Region": "aws-global"}, "expect": {"endpoint": {"url": "https://iam.amazonaws.com",
             "properties": {"authSchemes": [{"signingRegion": "us-east-1"}]}}}},
             {"params": {"Region": "eu-west-1"}, "expect": {"endpoint": {"url": "https://iam.amazonaws.com"}}}]})",
        op));
    const auto* sig = std::get_if<workspace::AwsSigV4Config>(&single.auth);
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(sig->region, "us-east-1");
    EXPECT_EQ(sig->service, "iam");
    EXPECT_EQ(sig->secret_key, "{{awsSecretAccessKey}}");
    std::vector<std::string> keys;
    for (const auto& v : single.variables) keys.push_back(v.key + (v.secret ? "*" : ""));
    EXPECT_EQ(keys,
              (std::vector<std::string>{"awsRegion", "awsAccessKeyId*", "awsSecretAccessKey*", "awsSessionToken*"}));

    auto templated = import_ok(
        service_model(R"("aws.auth#sigv4": {"name": "sqs"}, "aws.api#service": {"endpointPrefix": "sqs"})", op));
    EXPECT_EQ(std::get<workspace::AwsSigV4Config>(templated.auth).region, "{{awsRegion}}");
}

TEST(SmithyFolders, ResourcesBecomeSortedUniqueFoldersAndOperationsSortedRequests) {
    auto c = import_ok(model(R"(
        "a#S": {"type": "service", "operations": [{"target": "a#getItem"}],
                "resources": [{"target": "a#OrderResource"}, {"target": "a#order"}, {"target": "x#ItemResource"}, {"target": "y#Item"},
                              {"target": "a#Resource"}, {"target": "a#Broken"}]},
        "a#OrderResource": {"type": "resource", "read": {"target": "a#getItem"}, "operations": [{"target": "a#DeleteItem"}]},
        "a#order": {"type": "resource", "create": {"target": "a#createItem"}, "operations": [{"target": "a#DeleteItem"}]},
        "x#ItemResource": {"type": "resource", "operations": [{"target": "a#Op1"}], "resources": [{"target": "a#order"}]},
        "y#Item": {"type": "resource", "operations": [{"target": "a#Op2"}]},
        "a#Resource": {"type": "resource", "list": {"target": "a#Op3"}, "traits": {"smithy.api#documentation": "<p>All <b>of</b> them.</p>"}},
        "a#Broken": {"type": "resource", "operations": [{"target": "a#Missing"}, {"target": "a#NotOp"}]},
        "a#NotOp": {"type": "structure"},
        "a#getItem": {"type": "operation"}, "a#DeleteItem": {"type": "operation"}, "a#createItem": {"type": "operation"},
        "a#Op1": {"type": "operation"}, "a#Op2": {"type": "operation"}, "a#Op3": {"type": "operation"})"));
    std::vector<std::string> names;
    for (const auto& item : c.items) {
        if (item.kind == ImportedItem::Kind::folder) {
            std::string line = item.folder.name + "@" + std::to_string(item.folder.seq) + "[";
            for (const auto& child : item.children)
                line += (child.kind == ImportedItem::Kind::folder ? child.folder.name : child.request.name) + ",";
            names.push_back(line + "]");
        } else {
            names.push_back(item.request.name + "@" + std::to_string(item.request.seq));
        }
    }
    // An operation bound twice stays where it was met first; "order" is reached once, from the
    // top; OrderResource and order compare equal lower-cased, so byte order decides.
    EXPECT_EQ(names, (std::vector<std::string>{"Item@0[Op1,]", "Item 2@1[Op2,]", "Order@2[DeleteItem,]",
                                               "order@3[createItem,]", "Resource@4[Op3,]", "getItem@5"}));
    EXPECT_EQ(c.items[4].folder.docs, "All **of** them.");
    EXPECT_TRUE(has_warning(c, "Operation \"a#Missing\" is not defined and was skipped"));
    EXPECT_TRUE(has_warning(c, "Operation \"a#NotOp\" is not an operation and was skipped"));

    auto sorted = import_ok(model(
        R"("a#S": {"type": "service", "operations": [{"target": "a#getItem"}, {"target": "a#DeleteItem"}, {"target": "a#createItem"}]},
        "a#getItem": {"type": "operation"}, "a#DeleteItem": {"type": "operation"}, "a#createItem": {"type": "operation"})"));
    ASSERT_EQ(sorted.items.size(), 3u);
    EXPECT_EQ(sorted.items[0].request.name, "createItem");
    EXPECT_EQ(sorted.items[1].request.name, "DeleteItem");
    EXPECT_EQ(sorted.items[2].request.name, "getItem");

    auto empty = import_ok(model(R"("a#S": {"type": "service"})"));
    EXPECT_TRUE(has_warning(empty, "The model's service has no operations"));
}

TEST(SmithyFolders, NestingStopsBelowSixteenLevels) {
    std::string shapes = R"("a#S": {"type": "service", "resources": [{"target": "a#R0"}]})";
    for (int i = 0; i < 18; ++i)
        shapes += ", \"a#R" + std::to_string(i) + "\": {\"type\": \"resource\", \"operations\": [{\"target\": \"a#Op" +
                  std::to_string(i) + "\"}], \"resources\": [{\"target\": \"a#R" + std::to_string(i + 1) +
                  "\"}]}, \"a#Op" + std::to_string(i) + "\": {\"type\": \"operation\"}";
    auto c = import_ok(model(shapes));
    int depth = 0;
    const std::vector<ImportedItem>* level = &c.items;
    while (!level->empty() && level->front().kind == ImportedItem::Kind::folder) {
        ++depth;
        level = &level->front().children;
    }
    EXPECT_EQ(depth, 16);
}

TEST(SmithyNames, SingularsCamelCaseAndLabelVariables) {
    const std::pair<std::string_view, std::string_view> singulars[] = {
        {"policies", "policy"},
        {"QUERIES", "QUERy"},
        {"addresses", "address"},
        {"statuses", "status"},
        {"aliases", "alias"},
        {"status", "status"},
        {"class", "class"},
        {"analysis", "analysis"},
        {"items", "item"},
        {"s", ""},
        {"data", "data"},
        // The shortest word of each ending that is cut, and the word one letter shorter.
        {"ties", "ty"},
        {"ies", "ie"},
        {"uses", "us"},
        {"sses", "ss"},
        {"iases", "ias"},
        {"ases", "ase"},
    };
    for (const auto& [in, out] : singulars) EXPECT_EQ(singular_noun(in), out) << in;
    const std::pair<std::string_view, std::string_view> camels[] = {
        {"Bucket-Name", "bucketName"}, {"HTTPServer", "httpServer"}, {"userID", "userId"}, {"__", ""},
        {"queueURL", "queueUrl"},      {"straße_ßig", "straßeSSig"},
    };
    for (const auto& [in, out] : camels) EXPECT_EQ(camel_case_name(in), out) << in;
    // Vowel signs and other alphabetic marks belong to their word; a virama or an accent does not.
    EXPECT_EQ(split_name_words("किताब_सूची"), (std::vector<std::string>{"किताब", "सूची"}));
    EXPECT_EQ(split_name_words("தமிழ்Name"), (std::vector<std::string>{"தமிழ", "name"}));
    // Circled and modifier letters have a case like any letter: a circled capital starts a word, and
    // a lower-case modifier letter after capitals ends the run of capitals.
    EXPECT_EQ(split_name_words("fooⒶbar"), (std::vector<std::string>{"foo", "ⓐbar"}));
    EXPECT_EQ(split_name_words("ⒶⒷⓒ"), (std::vector<std::string>{"ⓐ", "ⓑⓒ"}));
    EXPECT_EQ(split_name_words("ABª"), (std::vector<std::string>{"a", "bª"}));
    EXPECT_EQ(split_name_words("ⓐⓑ"), (std::vector<std::string>{"ⓐⓑ"}));
    EXPECT_EQ(split_name_words("pageⅫ"), (std::vector<std::string>{"page", "ⅻ"}));
    EXPECT_EQ(camel_case_name("foo_ⓐbar"), "fooⒶbar");
    EXPECT_EQ(xml_element_name("नाम-सूची!"), "नाम-सूची");

    SmithyContext ctx;
    const Json shapes = Json::object();
    ctx.shapes = &shapes;
    const Json member = Json::parse(R"({"target": "smithy.api#String"})");
    TargetedMember m{&member, *resolve_shape(ctx, "smithy.api#String")};
    const Json value = "v1";
    EXPECT_EQ(label_variable(ctx, "Id", "policies", m, &value), "policyId");
    EXPECT_EQ(label_variable(ctx, "BucketName", "policies", m, nullptr), "bucketName");
    EXPECT_EQ(label_variable(ctx, "_", std::nullopt, m, nullptr), "label");
    EXPECT_EQ(label_variable(ctx, "BUCKETNAME", std::nullopt, m, &value), "bucketName");
    EXPECT_EQ(*ctx.label_vars.find("policyId"), "v1");
    EXPECT_EQ(*ctx.label_vars.find("bucketName"), "amzn-s3-demo-bucket");  // the first value stays
}

TEST(SmithyValues, TextsTimestampsAndDescriptions) {
    SmithyContext ctx;
    const Json shapes = Json::parse(R"({
        "a#Epoch": {"type": "timestamp", "traits": {"smithy.api#timestampFormat": "epoch-seconds"}},
        "a#Tags": {"type": "list", "member": {"target": "smithy.api#String"}}})");
    ctx.shapes = &shapes;
    const Json plain = Json::parse(R"({"target": "x"})");
    const auto member = [&](std::string_view id) { return TargetedMember{&plain, *resolve_shape(ctx, id)}; };
    const Json ts = 1704110400;
    EXPECT_EQ(value_text(member("a#Epoch"), ts, TimestampPlace::header), "1704110400");
    EXPECT_EQ(value_text(member("smithy.api#Timestamp"), ts, TimestampPlace::header), "Mon, 01 Jan 2024 12:00:00 GMT");
    EXPECT_EQ(value_text(member("smithy.api#Timestamp"), ts, TimestampPlace::url), "2024-01-01T12:00:00Z");
    EXPECT_EQ(value_text(member("smithy.api#Blob"), Json("abc"), TimestampPlace::form), "YWJj");
    EXPECT_EQ(value_text(member("smithy.api#Document"), Json::parse(R"({"a": [1, "b"]})"), TimestampPlace::form),
              R"({"a":[1,"b"]})");
    EXPECT_EQ(value_texts(ctx, member("a#Tags"), Json::parse(R"(["a", "b"])"), TimestampPlace::header),
              (std::vector<std::string>{"a", "b"}));

    const struct {
        Json in;
        std::string_view format;
        Json out;
    } stamps[] = {
        {"2024-02-30T00:00:00+01:00", "date-time", "2024-02-29T23:00:00Z"},
        {"2024-02-03T04:05:06.789Z", "date-time", "2024-02-03T04:05:06Z"},
        {"2024-02-03 04:05:06Z", "date-time", "2024-02-03 04:05:06Z"},
        // Each field at its largest and one past it, and at its smallest and one below; a text
        // that does not read stays as it is.
        {"2024-12-31T23:59:60+23:59", "date-time", "2024-12-31T00:01:00Z"},
        {"2024-01-01t00:00:00-00:59", "date-time", "2024-01-01T00:59:00Z"},
        {"2024-13-01T00:00:00Z", "date-time", "2024-13-01T00:00:00Z"},
        {"2024-00-01T00:00:00Z", "date-time", "2024-00-01T00:00:00Z"},
        {"2024-01-32T00:00:00Z", "date-time", "2024-01-32T00:00:00Z"},
        {"2024-01-00T00:00:00Z", "date-time", "2024-01-00T00:00:00Z"},
        {"2024-01-01T24:00:00Z", "date-time", "2024-01-01T24:00:00Z"},
        {"2024-01-01T00:60:00Z", "date-time", "2024-01-01T00:60:00Z"},
        {"2024-01-01T00:00:61Z", "date-time", "2024-01-01T00:00:61Z"},
        {"2024-01-01T00:00:00+24:00", "date-time", "2024-01-01T00:00:00+24:00"},
        {"2024-01-01T00:00:00+00:60", "date-time", "2024-01-01T00:00:00+00:60"},
        {"2024-01-01T00:00:00", "date-time", "2024-01-01T00:00:00"},
        {1704110400, "http-date", "Mon, 01 Jan 2024 12:00:00 GMT"},
        {"1969-12-31T23:59:59Z", "epoch-seconds", -1},
        {-1e300, "date-time", "0001-01-01T00:00:00Z"},
        {1e300, "epoch-seconds", 253402300799},
        {1.5, "epoch-seconds", 1},
        {true, "date-time", true},
    };
    for (const auto& s : stamps) EXPECT_EQ(convert_timestamp(s.in, s.format), s.out) << s.in.dump();

    const Json doc = Json::parse(
        R"({"target": "x", "traits": {"smithy.api#documentation": "<p>Key ID. The key that signs the request. More text.</p>"}})");
    EXPECT_EQ(member_description(ctx, &doc, nullptr), "Key ID. The key that signs the request.");
    // A first sentence of 19 characters before its full stop is long enough; one of 18 is not.
    for (const auto& [text, description] : std::vector<std::pair<std::string, std::string>>{
             {"Nineteen characters. Then more. End.", "Nineteen characters."},
             {"Eighteen character. Then more. End.", "Eighteen character. Then more."}}) {
        const Json d = {{"target", "x"}, {"traits", {{"smithy.api#documentation", text}}}};
        EXPECT_EQ(member_description(ctx, &d, nullptr), description) << text;
    }

    EXPECT_EQ(query_member_key("maxResults", &plain, true), "MaxResults");
    const Json named =
        Json::parse(R"({"traits": {"aws.protocols#ec2QueryName": "maxresults", "smithy.api#xmlName": "X"}})");
    EXPECT_EQ(query_member_key("maxResults", &named, true), "maxresults");
    EXPECT_EQ(query_member_key("maxResults", &named, false), "X");
}

TEST(SmithyDocumentation, HtmlBecomesMarkdownOrOneLine) {
    const struct {
        std::string_view html;
        std::string_view markdown;
        std::string_view plain;
    } table[] = {
        {"<p>First</p><p>Second</p>", "First\n\nSecond", "First Second"},
        {"<ul><li>a</li><li>b<ul><li>z</li></ul></li></ul>", "- a\n- b\n  - z", "a b z"},
        {"a <code>b*q`</code> d", "a `b*q'` d", "a b*q` d"},
        {"x_y &lt;z&gt;", "x\\_y \\<z\\>", "x_y <z>"},
        {R"(see <a href="https://example.com/a?b=1&amp;c=2">docs</a>.)", "see [docs](https://example.com/a?b=1&c=2).",
         "see docs."},
        {R"(<a href="https://example.com/a b">docs</a> <a href="/rel">rel</a>)", "docs rel", "docs rel"},
        {"<note><p>Careful.</p></note>", "**Note:** Careful.", "Careful."},
        {"<fullname>Amazon Thing</fullname><p>Text</p>", "Text", "Text"},
        // Within a full name (nested ones too) tags do nothing; a stray closing one changes nothing.
        {"a<fullname>Amazon<br/>Thing</fullname>b", "ab", "ab"},
        {"<fullname>A<fullname>B</fullname><br/>C</fullname>x", "x", "x"},
        {"</fullname>a<br/>b", "a\nb", "a b"},
        {"&#65;&#x1F600;&#128;", "A\U0001F600&\\#128;", "A\U0001F600&#128;"},
        // Each end of the numbers an entity may stand for, and of its length.
        {"&#x10FFFF;&#x110000;", "\U0010FFFF&\\#x110000;", "\U0010FFFF&#x110000;"},
        {"&#xD7FF;&#xD800;&#xDFFF;&#xE000;", "\uD7FF&\\#xD800;&\\#xDFFF;\uE000", "\uD7FF&#xD800;&#xDFFF;\uE000"},
        {"a&#31;b&#126;c&#127;d&#133;e&#159;f", "a&\\#31;b~c&\\#127;d e&\\#159;f", "a&#31;b~c&#127;d e&#159;f"},
        {"&#xa9;&#xf7;&#xA9;&#xF7;&#xg;", "\u00A9\u00F7\u00A9\u00F7&\\#xg;", "\u00A9\u00F7\u00A9\u00F7&#xg;"},
        {"&#000000065;&#0000000065;", "A&\\#0000000065;", "A&#0000000065;"},
        {"a<!-- hidden -->b", "ab", "ab"},
        {"a <!-- never closed <p>b</p>", "a", "a"},
        {"1 < 2", "1 \\< 2", "1 < 2"},
        {"line<br/>next", "line\nnext", "line next"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(documentation_to_text(row.html, 4000, true), row.markdown) << row.html;
        EXPECT_EQ(documentation_to_text(row.html, 400, false), row.plain) << row.html;
    }
    std::string words;
    while (words.size() < 10000) words += "word ";
    const std::string cut = documentation_to_text("<p>" + words + "</p>", 4000, true);
    EXPECT_TRUE(cut.ends_with(" …"));
    EXPECT_LE(cut.size(), 4000u + std::string_view(" …").size());
    EXPECT_GT(cut.size(), 2000u);
    const std::string exact(4000, 'a');
    EXPECT_EQ(truncate_text(exact, 4000, true), exact);
    // A paragraph break that starts just before the cut is where the text is cut, also when its
    // second line feed lies past the maximum; one that starts at the cut is not.
    const std::string before = "aaaaaa aa\n\nbbbb";
    EXPECT_EQ(truncate_text(before, 10, true), "aaaaaa aa …");
    const std::string at = std::string(6, 'a') + " " + std::string(3, 'a') + "\n\nb";
    EXPECT_EQ(truncate_text(at, 10, true), std::string(6, 'a') + " …");
}

TEST(SmithySamples, SamplesFollowTypesTraitsAndLimits) {
    SmithyContext ctx;
    const Json shapes = Json::parse(R"({
        "a#Node": {"type": "structure", "members": {"next": {"target": "a#Node", "traits": {"smithy.api#required": {}}},
                                                    "name": {"target": "smithy.api#String", "traits": {"smithy.api#required": {}}},
                                                    "skip": {"target": "smithy.api#String"}}},
        "a#Choice": {"type": "union", "members": {"events": {"target": "a#Stream"}, "text": {"target": "smithy.api#String"},
                                                  "other": {"target": "smithy.api#Integer"}}},
        "a#Stream": {"type": "union", "members": {"x": {"target": "smithy.api#String"}}, "traits": {"smithy.api#streaming": {}}},
        "a#Three": {"type": "list", "member": {"target": "smithy.api#String"}, "traits": {"smithy.api#length": {"min": 3}}},
        "a#Set": {"type": "set", "member": {"target": "smithy.api#String"}},
        "a#Many": {"type": "list", "member": {"target": "smithy.api#String"}, "traits": {"smithy.api#length": {"min": 100}}},
        "a#Short": {"type": "string", "traits": {"smithy.api#length": {"min": 5, "max": 3}}},
        "a#Ranged": {"type": "integer", "traits": {"smithy.api#range": {"min": 1, "max": 5}}},
        "a#AtLeast3": {"type": "integer", "traits": {"smithy.api#range": {"min": 3}}},
        "a#Colors": {"type": "enum", "members": {"RED": {"target": "smithy.api#Unit", "traits": {"smithy.api#enumValue": "red"}}}},
        "a#Mixin": {"type": "structure", "members": {"a": {"target": "smithy.api#String", "traits": {"smithy.api#required": {}}},
                                                     "b": {"target": "smithy.api#String", "traits": {"smithy.api#required": {}}}}},
        "a#Mixed": {"type": "structure", "mixins": [{"target": "a#Mixin"}, {"target": "a#Mixin"}],
                    "members": {"a": {"target": "smithy.api#Integer", "traits": {"smithy.api#required": {}}}}}})");
    ctx.shapes = &shapes;
    const auto sample = [&](std::string_view name, std::string_view id, const Json& member = Json::object()) {
        ctx.node_budget = operation_node_allowance;
        ctx.expansion_stack.clear();
        TargetedMember m{&member, *resolve_shape(ctx, id)};
        auto v = sample_value(ctx, name, m, 0);
        return v ? *v : Json("<none>");
    };
    EXPECT_EQ(sample("node", "a#Node"), Json::parse(R"({"name": "example"})"));
    EXPECT_EQ(sample("choice", "a#Choice"), Json::parse(R"({"text": "Hello from Tavrel"})"));
    EXPECT_EQ(sample("tags", "a#Three"), Json::parse(R"(["example", "example", "example"])"));
    EXPECT_EQ(sample("tags", "a#Many").size(), 5u);
    EXPECT_EQ(sample("text", "a#Short"), "Hel");
    EXPECT_EQ(sample("maxResults", "a#Ranged"), 5);
    EXPECT_EQ(sample("count", "a#AtLeast3"), 3);
    EXPECT_EQ(sample("count", "smithy.api#Integer"), 1);
    // The shortest and the longest type names.
    EXPECT_EQ(sample("tags", "a#Set"), Json::parse(R"(["example"])"));
    EXPECT_EQ(sample("count", "smithy.api#BigDecimal"), 1);
    EXPECT_EQ(sample("color", "a#Colors"), "red");
    EXPECT_EQ(sample("userId", "smithy.api#String"), "example-user-id");
    EXPECT_EQ(sample("topicArn", "smithy.api#String"), "arn:aws:service:us-east-1:123456789012:example-topic");
    EXPECT_EQ(sample("displayName", "smithy.api#String"), "example-display");
    EXPECT_EQ(sample("at", "smithy.api#Timestamp"), 1704110400);
    EXPECT_EQ(sample("unit", "smithy.api#Unit"), Json::object());
    EXPECT_EQ(sample("mixed", "a#Mixed"), Json::parse(R"({"a": 1, "b": "example"})"));
    EXPECT_EQ(sample("token", "smithy.api#String", Json::parse(R"({"traits": {"smithy.api#idempotencyToken": {}}})")),
              "{{$guid}}");
    EXPECT_EQ(sample("n", "smithy.api#Integer", Json::parse(R"({"traits": {"smithy.api#default": 0}})")), 0);
    EXPECT_EQ(sample("s", "smithy.api#String", Json::parse(R"({"traits": {"smithy.api#default": ""}})")), "example");

    // A chain of structures, each requiring the next, is sampled ten levels deep.
    Json chain = Json::object();
    for (int i = 0; i < 12; ++i) {
        Json next = {{"target", "a#S" + std::to_string(i + 1)}, {"traits", {{"smithy.api#required", Json::object()}}}};
        chain["a#S" + std::to_string(i)] = {{"type", "structure"}, {"members", {{"n", next}}}};
    }
    SmithyContext chained;
    chained.shapes = &chain;
    chained.node_budget = operation_node_allowance;
    const Json none = Json::object();
    const auto nested = sample_value(chained, "s", TargetedMember{&none, *resolve_shape(chained, "a#S0")}, 0);
    ASSERT_TRUE(nested);
    int levels = 0;
    for (const Json* v = &*nested; v->is_object(); v = v->contains("n") ? &(*v)["n"] : nullptr) {
        ++levels;
        if (!v->contains("n")) break;
    }
    EXPECT_EQ(levels, 10);
    // A map of itself nests as deep; mixins of mixins are read nine deep.
    chain["a#M"] = {{"type", "map"}, {"key", {{"target", "smithy.api#String"}}}, {"value", {{"target", "a#M"}}}};
    for (int i = 0; i < 12; ++i) {
        Json own = {{"target", "smithy.api#String"}, {"traits", {{"smithy.api#required", Json::object()}}}};
        chain["a#X" + std::to_string(i)] = {{"type", "structure"},
                                            {"mixins", Json::array({{{"target", "a#X" + std::to_string(i + 1)}}})},
                                            {"members", {{"m" + std::to_string(i), own}}}};
    }
    const auto map = sample_value(chained, "m", TargetedMember{&none, *resolve_shape(chained, "a#M")}, 0);
    ASSERT_TRUE(map);
    levels = 0;
    for (const Json* v = &*map; v && v->is_object(); v = v->empty() ? nullptr : &v->begin().value()) ++levels;
    EXPECT_EQ(levels, 11);
    const auto mixed = sample_value(chained, "x", TargetedMember{&none, *resolve_shape(chained, "a#X0")}, 0);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->size(), 9u) << mixed->dump();

    // An undefined id is one note however often it is met.
    for (int i = 0; i < 3; ++i) (void)resolve_shape(ctx, "smithy.api#Foo");
    EXPECT_EQ(std::count(ctx.warnings.begin(), ctx.warnings.end(),
                         "Shape \"smithy.api#Foo\" is not defined; members that use it were left out"),
              1);
}

// Each shape of the prelude is known by its type without a definition in the model; names are
// matched exactly.
TEST(SmithySamples, ThePreludeShapesAndTheirTypes) {
    SmithyContext ctx;
    const Json shapes = Json::object();
    ctx.shapes = &shapes;
    const std::pair<const char*, const char*> known[] = {
        {"Blob", "blob"},
        {"Boolean", "boolean"},
        {"PrimitiveBoolean", "boolean"},
        {"String", "string"},
        {"Byte", "byte"},
        {"PrimitiveByte", "byte"},
        {"Short", "short"},
        {"PrimitiveShort", "short"},
        {"Integer", "integer"},
        {"PrimitiveInteger", "integer"},
        {"Long", "long"},
        {"PrimitiveLong", "long"},
        {"Float", "float"},
        {"PrimitiveFloat", "float"},
        {"Double", "double"},
        {"PrimitiveDouble", "double"},
        {"BigInteger", "bigInteger"},
        {"BigDecimal", "bigDecimal"},
        {"Timestamp", "timestamp"},
        {"Document", "document"},
        {"Unit", "structure"},
    };
    for (const auto& [name, type] : known) {
        SCOPED_TRACE(name);
        const auto shape = resolve_shape(ctx, std::string("smithy.api#") + name);
        ASSERT_TRUE(shape);
        EXPECT_EQ(shape->type, type);
    }
    EXPECT_TRUE(ctx.warnings.empty());
    for (const char* id : {"smithy.api#integer", "smithy.api#Primitive", "smithy.api#PrimitiveString", "Integer"})
        EXPECT_FALSE(resolve_shape(ctx, id)) << id;
}

// Ten levels of structures or lists around a string still reach the string; an eleventh level is
// left out (a structure's member) or sampled empty (a list).
TEST(SmithySamples, TenLevelsReachTheLeafAnEleventhDoesNot) {
    const Json required = {{"smithy.api#required", Json::object()}};
    // `levels` shapes named prefix0, prefix1... each holding the next; the last holds a string.
    const auto chain = [&](bool lists, int levels) {
        Json shapes = Json::object();
        for (int i = 0; i < levels; ++i) {
            const std::string next = i + 1 < levels ? "a#C" + std::to_string(i + 1) : "smithy.api#String";
            if (lists) shapes["a#C" + std::to_string(i)] = {{"type", "list"}, {"member", {{"target", next}}}};
            else
                shapes["a#C" + std::to_string(i)] = {{"type", "structure"},
                                                     {"members", {{"n", {{"target", next}, {"traits", required}}}}}};
        }
        return shapes;
    };
    struct Case {
        bool lists;
        int levels;
        Json tenth;  // what stands ten levels down ("n" or the first item each time)
    };
    const Case cases[] = {
        {false, 10, Json("example")},
        {false, 11, Json::object()},
        {true, 10, Json("example")},
        {true, 11, Json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lists ? "lists " : "structures ") + std::to_string(c.levels));
        Json shapes = chain(c.lists, c.levels);
        SmithyContext ctx;
        ctx.shapes = &shapes;
        ctx.node_budget = operation_node_allowance;
        const Json none = Json::object();
        const auto sample = sample_value(ctx, "s", TargetedMember{&none, *resolve_shape(ctx, "a#C0")}, 0);
        ASSERT_TRUE(sample);
        std::string pointer;
        for (int i = 0; i < 10; ++i) pointer += c.lists ? "/0" : "/n";
        // The ninth level holds what the tenth gave: for structures, an object that has it or not.
        if (!c.lists && c.tenth == Json::object()) {
            const Json::json_pointer ninth(pointer.substr(0, pointer.size() - 2));
            ASSERT_TRUE(sample->contains(ninth)) << sample->dump();
            EXPECT_EQ(sample->at(ninth), Json::object());
            continue;
        }
        const Json::json_pointer at(pointer);
        ASSERT_TRUE(sample->contains(at)) << sample->dump();
        EXPECT_EQ(sample->at(at), c.tenth);
    }
}

TEST(SmithyAllowances, SpentBytesDropContentAndEndWithTheSizeWarning) {
    SmithyContext ctx;
    ctx.byte_budget = 10;
    add_note(ctx, "short");
    add_note(ctx, "short");
    add_note(ctx, "this one is too long");
    EXPECT_EQ(ctx.warnings, (std::vector<std::string>{"short"}));
    EXPECT_EQ(ctx.byte_budget, 0u);
    ctx.byte_budget = 5;
    EXPECT_FALSE(take_example_value(ctx, Json("abc")));  // estimate 5 = what is left
    EXPECT_EQ(ctx.byte_budget, 0u);

    // A model whose shapes repeat the same content stops at the allowance (lowered here from its
    // 256 MiB so the test stays small): padded strings in lists of lists, shared by every operation.
    std::string shapes = R"("a#S": {"type": "service", "traits": {"aws.protocols#awsJson1_0": {}}, "operations": [)";
    for (int i = 0; i < 5000; ++i)
        shapes += std::string(i ? "," : "") + "{\"target\": \"a#Op" + std::to_string(i) + "\"}";
    shapes += "]}";
    for (int i = 0; i < 5000; ++i)
        shapes += ", \"a#Op" + std::to_string(i) + R"(": {"type": "operation", "input": {"target": "a#In"}})";
    shapes +=
        R"(, "a#In": {"type": "structure", "members": {"items": {"target": "a#L1", "traits": {"smithy.api#required": {}}}}},
        "a#L1": {"type": "list", "member": {"target": "a#L2"}, "traits": {"smithy.api#length": {"min": 5}}},
        "a#L2": {"type": "list", "member": {"target": "a#Pad"}, "traits": {"smithy.api#length": {"min": 5}}},
        "a#Pad": {"type": "string", "traits": {"smithy.api#length": {"min": 1000}}})";
    SmithyImportOptions options;
    options.byte_allowance = 4'000'000;
    auto imported = import_smithy(model(shapes), options);
    ASSERT_TRUE(imported);
    const auto& c = *imported;
    ASSERT_FALSE(c.warnings.empty());
    EXPECT_EQ(c.warnings.back(),
              "The model expands to more than 256 MB of requests (shapes repeat the same content); examples were "
              "cut short and some operations were skipped");
    EXPECT_GT(c.items.size(), 10u);
    EXPECT_LT(c.items.size(), 5000u);
}

TEST(SmithyService, HostAndRegionPredicates) {
    const struct {
        std::string_view text;
        bool plain_host;
        bool commercial;
    } table[] = {
        {"us-east-1", true, true},
        {"aws-global", true, true},
        {"us-gov-west-1", true, false},
        {"us-isob-east-1", true, false},
        {"eu-isoe-west-1", true, false},
        {"cn-north-1", true, false},
        {"eu-west-1.x", true, false},
        {"Us-east-1", false, false},
        {"-a", false, false},
        {".a", false, false},
        {"a..b", false, false},
        {"", false, false},
        {"a_b", false, false},
        // Each commercial prefix; the ends of the letters and digits a host takes.
        {"ap-south-1", true, true},
        {"ca-central-1", true, true},
        {"sa-east-1", true, true},
        {"me-south-1", true, true},
        {"af-south-1", true, true},
        {"il-central-1", true, true},
        {"mx-central-1", true, true},
        {"xx-east-1", true, false},
        {"z09", true, false},
        {"a{", false, false},
        {"a`", false, false},
        {"a/", false, false},
        {"a:", false, false},
    };
    for (const auto& row : table) {
        EXPECT_EQ(is_plain_host(row.text), row.plain_host) << row.text;
        EXPECT_EQ(is_commercial_region(row.text), row.commercial) << row.text;
    }
    EXPECT_TRUE(is_plain_host(std::string(253, 'a')));
    EXPECT_FALSE(is_plain_host(std::string(254, 'a')));
    EXPECT_TRUE(is_header_token("X-Amz-Target!#$%&'*+.^_`|~"));
    EXPECT_FALSE(is_header_token("X Key"));
    EXPECT_FALSE(is_header_token(""));
}

TEST(SmithyService, LongDocumentationIsCutBeforeItIsConvertedAndNamesAreListed) {
    // 70,000 bytes of documentation: only the first 65,536 (at a character boundary) are read,
    // so a comment closed past that point never closes and the text ends where it starts.
    std::string doc = "Kept <!--";
    while (doc.size() < 70000) doc += "\u00e9";
    auto c = import_ok(
        model(R"("a#S": {"type": "service", "traits": {"smithy.api#documentation": ")" + doc + R"(-->END"}})"));
    EXPECT_EQ(c.docs, "Kept");
    auto short_doc =
        import_ok(model(R"("a#S": {"type": "service", "traits": {"smithy.api#documentation": "Kept <!-- x -->END"}})"));
    EXPECT_EQ(short_doc.docs, "Kept END");

    EXPECT_EQ(list_names({"a", "b"}), "a, b");
    EXPECT_EQ(list_names({"a", "b", "c", "d", "e"}), "a, b, c, d, e");
    EXPECT_EQ(list_names({"a", "b", "c", "d", "e", "f"}), "a, b, c, d, e, …");
}

TEST(SmithySamples, NodeAllowanceEndsAStructureWithWhatItHas) {
    SmithyContext ctx;
    const Json shapes = Json::parse(R"({"a#Wide": {"type": "structure", "members": {
        "a": {"target": "smithy.api#String", "traits": {"smithy.api#required": {}}},
        "b": {"target": "smithy.api#String", "traits": {"smithy.api#required": {}}},
        "c": {"target": "smithy.api#String", "traits": {"smithy.api#required": {}}}}}})");
    ctx.shapes = &shapes;
    const Json member = Json::object();
    TargetedMember m{&member, *resolve_shape(ctx, "a#Wide")};
    ctx.node_budget = 3;  // the structure itself, then two members
    auto v = sample_value(ctx, "wide", m, 0);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, Json::parse(R"({"a": "example", "b": "example"})"));
    EXPECT_FALSE(sample_value(ctx, "wide", m, 0));
    EXPECT_TRUE(ctx.expansion_stack.empty());
}

// Copies of a list's element are generated nodes: they spend the operation's allowance, the last
// copy that fits is made and the first that does not is left out.
TEST(SmithySamples, ListCopiesSpendTheNodeAllowance) {
    SmithyContext ctx;
    const Json shapes = Json::parse(R"({
        "a#Three": {"type": "list", "member": {"target": "smithy.api#String"}, "traits": {"smithy.api#length": {"min": 3}}},
        "a#Self": {"type": "list", "member": {"target": "a#Self"}, "traits": {"smithy.api#length": {"min": 5}}}})");
    ctx.shapes = &shapes;
    const Json member = Json::object();
    const auto sample = [&](std::string_view id, std::uint64_t nodes) {
        ctx.node_budget = nodes;
        TargetedMember m{&member, *resolve_shape(ctx, id)};
        auto v = sample_value(ctx, "tags", m, 0);
        return v ? *v : Json("<none>");
    };
    // The list and its element take two nodes; each copy one more.
    EXPECT_EQ(sample("a#Three", 4), Json::parse(R"(["example", "example", "example"])"));
    EXPECT_EQ(ctx.node_budget, 0u);
    EXPECT_EQ(sample("a#Three", 3), Json::parse(R"(["example", "example"])"));
    EXPECT_EQ(ctx.node_budget, 0u);

    // A list of itself nests ten levels; five copies at every level would be ten million values.
    const Json deep = sample("a#Self", operation_node_allowance);
    EXPECT_LE(json_node_count(deep, UINT64_MAX), operation_node_allowance);
    // The copies are made from the innermost level out until the allowance is spent.
    std::vector<std::size_t> widths;
    for (const Json* v = &deep; v->is_array() && !v->empty(); v = &v->back()) widths.push_back(v->size());
    EXPECT_EQ(widths, (std::vector<std::size_t>{1, 1, 1, 1, 1, 2, 5, 5, 5, 5}));
}

// A 1.4 KB model (a list of itself with a length minimum, used for a body and a path label, a
// resource of itself, mixins of each other) imports quickly into small requests.
TEST(SmithyAllowances, SelfNestingShapesGiveSmallRequests) {
    const std::string text = model(R"(
 "a#S": {"type": "service", "traits": {"aws.protocols#restXml": {}}, "resources": [{"target": "a#R"}, {"target": "a#R"}]},
 "a#R": {"type": "resource", "read": {"target": "a#Get"}, "resources": [{"target": "a#R"}]},
 "a#Get": {"type": "operation", "input": {"target": "a#In"}, "traits": {"smithy.api#http": {"method": "get", "uri": "/{id}/{Rec+}"}}},
 "a#In": {"type": "structure", "mixins": [{"target": "a#In"}, {"target": "a#M"}], "members": {
     "id": {"target": "a#L", "traits": {"smithy.api#required": {}, "smithy.api#httpLabel": {}}},
     "Rec": {"target": "a#L", "traits": {"smithy.api#required": {}, "smithy.api#httpLabel": {}}},
     "body": {"target": "a#L", "traits": {"smithy.api#required": {}}}}},
 "a#M": {"type": "structure", "mixins": [{"target": "a#In"}], "members": {}},
 "a#L": {"type": "list", "member": {"target": "a#L"}, "traits": {"smithy.api#length": {"min": 5}}})");
    const auto c = import_ok(text);
    std::uint64_t size = 0;
    for (const auto& item : c.items) size += item.kind == ImportedItem::Kind::folder ? item.children.size() : 1;
    EXPECT_EQ(size, 1u);
    const auto& folder = c.items.at(0);
    ASSERT_EQ(folder.children.size(), 1u);
    EXPECT_LT(folder.children[0].request.to_value().dump().size(), 200'000u);
    for (const auto& v : c.variables) EXPECT_LT(v.value.size(), 100'000u) << v.key;
}

TEST(SmithyWire, XmlAndQueryFormsOfMapsListsAndNamespaces) {
    SmithyContext ctx;
    const Json shapes = Json::parse(R"({
        "a#Attrs": {"type": "map", "key": {"target": "smithy.api#String"}, "value": {"target": "smithy.api#Integer"}},
        "a#Names": {"type": "list", "member": {"target": "smithy.api#String"}},
        "a#Box": {"type": "structure", "members": {
            "Id": {"target": "smithy.api#String", "traits": {"smithy.api#xmlAttribute": {}, "smithy.api#xmlName": "id"}},
            "Attrs": {"target": "a#Attrs", "traits": {"smithy.api#xmlFlattened": {}}},
            "{{Key}}": {"target": "smithy.api#Blob"}}}})");
    ctx.shapes = &shapes;
    const Json plain = Json::object();
    const Json flattened = Json::parse(R"({"traits": {"smithy.api#xmlFlattened": {}}})");
    const auto member = [&](std::string_view id, const Json& def = Json::object()) {
        return TargetedMember{&def, *resolve_shape(ctx, id)};
    };
    const auto pairs = [&](const TargetedMember& m, const Json& v, bool ec2) {
        ctx.node_budget = operation_node_allowance;
        QueryPairs out;
        flatten_query_value(ctx, m.target.type == "map" ? "Attrs" : "Names", m, v, ec2, out, 0);
        return out;
    };
    EXPECT_EQ(pairs(member("a#Attrs", plain), Json::parse(R"({"a": 1})"), false),
              (QueryPairs{{"Attrs.entry.1.key", "a"}, {"Attrs.entry.1.value", "1"}}));
    EXPECT_EQ(pairs(member("a#Attrs", flattened), Json::parse(R"({"a": 1})"), false),
              (QueryPairs{{"Attrs.1.key", "a"}, {"Attrs.1.value", "1"}}));
    EXPECT_EQ(pairs(member("a#Names", plain), Json::parse(R"(["a", "b"])"), false),
              (QueryPairs{{"Names.member.1", "a"}, {"Names.member.2", "b"}}));
    EXPECT_EQ(pairs(member("a#Names", plain), Json::parse(R"(["a", "b"])"), true),
              (QueryPairs{{"Names.1", "a"}, {"Names.2", "b"}}));

    ctx.node_budget = operation_node_allowance;
    std::string xml;
    const Json ns = Json::parse(R"({"uri": "urn:x", "prefix": "p"})");
    write_xml_element(ctx, xml, 0, "Box", &ns, member("a#Box"),
                      Json::parse(R"({"Id": "7", "Attrs": {"k": 1}, "{{Key}}": "example"})"), 0);
    EXPECT_EQ(xml,
              "<Box xmlns:p=\"urn:x\" id=\"7\">\n  <Attrs>\n    <key>k</key>\n    <value>1</value>\n  </Attrs>\n"
              "  <Key>ZXhhbXBsZQ==</Key>\n</Box>\n");
    EXPECT_EQ(xml_element_name("{{}}"), "element");
    EXPECT_EQ(xml_escape("<a & \"b\" 'c'>"), "&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;");

    ctx.node_budget = operation_node_allowance;
    auto json = to_wire_json(ctx, member("a#Box"), Json::parse(R"({"{{Key}}": "example", "Unknown": 1})"), false, 0);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, Json::parse(R"({"Key": "ZXhhbXBsZQ=="})"));
}

}  // namespace
}  // namespace tavrel::formats::smithy
