#include "formats/openapi/import.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "core/json/text_reader.hpp"
#include "formats/tests/openapi/fixtures.hpp"

namespace tavrel::formats::openapi {
namespace {

using workspace::ImportedCollection;
using workspace::ImportedItem;

ImportedCollection import_yaml(std::string_view yaml, workspace::OperationFilter filter = {}) {
    auto doc = parse_api_document(yaml);
    EXPECT_TRUE(doc) << (doc ? "" : doc.error());
    auto c = import_openapi(*doc, filter);
    EXPECT_TRUE(c) << (c ? "" : c.error());
    return c ? std::move(*c) : ImportedCollection{};
}

const workspace::Variable* variable(const ImportedCollection& c, std::string_view key) {
    for (const auto& v : c.variables)
        if (v.key == key) return &v;
    return nullptr;
}

std::vector<std::string> item_names(const ImportedCollection& c) {
    std::vector<std::string> out;
    for (const auto& i : c.items) {
        if (i.kind == ImportedItem::Kind::folder) {
            out.push_back(i.folder.name + "/");
            for (const auto& r : i.children) out.push_back(i.folder.name + "/" + r.request.name);
        } else {
            out.push_back(i.request.name);
        }
    }
    return out;
}

TEST(OpenApiImport, VersionField) {
    struct Case {
        const char* doc;
        const char* key;
        const char* want;
    };
    const Case cases[] = {
        {R"({"openapi":" 3.1.0 "})", "openapi", "3.1.0"},
        {R"({"openapi":"\u00a03.0.3\u2003"})", "openapi", "3.0.3"},
        {R"({"swagger":2})", "swagger", "2"},
        {R"({"openapi":3.0})", "openapi", "3.0"},
        {R"({"openapi":true})", "openapi", ""},
        {R"({"openapi":null})", "openapi", ""},
        {R"({"openapi":["3"]})", "openapi", ""},
        {R"({"swagger":"2.0"})", "openapi", ""},
        {R"(["openapi"])", "openapi", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(openapi_version_field(Json::parse(c.doc), c.key), c.want) << c.doc;
}

TEST(OpenApiImport, NamesAndBaseUrls) {
    struct C {
        const char* yaml;
        const char* name;
        const char* base;
        const char* warning;  // "" for none
    };
    const C cases[] = {
        {"swagger: '2.0'\nhost: api.test\nbasePath: v2\npaths: {/a: {get: {}}}", "OpenAPI import",
         "https://api.test/v2", ""},
        {"swagger: '2.0'\nhost: api.test\nbasePath: /\nschemes: [HTTP]\npaths: {/a: {get: {}}}", "OpenAPI import",
         "HTTP://api.test", ""},
        {"swagger: '2.0'\nbasePath: /v1\npaths: {/a: {get: {}}}", "OpenAPI import", "/v1",
         "The server URL \"/v1\" is relative; set the baseUrl variable to the full address (e.g. "
         "https://api.example.com/v1)"},
        {"swagger: '2.0'\ninfo: {title: '  '}\npaths: {/a: {get: {}}}", "OpenAPI import", "",
         "The document has no server URL; set the baseUrl variable to the API address (e.g. https://api.example.com)"},
        {"openapi: 3.0.0\ninfo: {title: ' Pets '}\nservers: [{url: '//h.test/x//'}]\npaths: {/a: {get: {}}}", "Pets",
         "https://h.test/x", ""},
    };
    for (const auto& c : cases) {
        auto col = import_yaml(c.yaml);
        EXPECT_EQ(col.name, c.name) << c.yaml;
        ASSERT_NE(variable(col, "baseUrl"), nullptr);
        EXPECT_EQ(variable(col, "baseUrl")->value, c.base) << c.yaml;
        if (*c.warning) EXPECT_EQ(col.warnings, std::vector<std::string>{c.warning}) << c.yaml;
        else EXPECT_TRUE(col.warnings.empty()) << c.yaml;
    }
}

TEST(OpenApiImport, TagFoldersInOrder) {
    auto col = import_yaml(R"(
openapi: 3.0.0
servers: [{url: https://api.test}]
tags: [{name: ' b ', description: ' first '}, {name: b, description: second}, {name: unused}, 7]
paths:
  x-ignored: {get: {}}
  /one:
    parameters: []
    GET: {tags: [c], summary: one}
    post: {tags: [b, c], summary: two}
  /two:
    get: {tags: ['  '], summary: three}
    put: {tags: [5], summary: four}
    delete: {summary: five}
)");
    EXPECT_EQ(item_names(col), (std::vector<std::string>{"b/", "b/two", "c/", "c/one", "three", "four", "five"}));
    EXPECT_EQ(col.items[0].folder.docs, "first");
    EXPECT_EQ(col.items[0].folder.seq, 0u);
    EXPECT_EQ(col.items[1].folder.seq, 1u);
    EXPECT_EQ(col.items[2].request.seq, 2u);
    EXPECT_EQ(col.items[4].request.seq, 4u);
    EXPECT_EQ(col.items[1].children[0].request.method, "GET");
}

// A body sample keeps the document's whole-number bounds exactly, read from YAML (3.0, the
// boolean exclusive form) and from JSON (3.1, the numeric form) alike: each property is the last
// value its schema allows, where a double would give one the schema refuses.
TEST(OpenApiImport, BodySamplesKeepWholeBoundsExactly) {
    const char* const documents[] = {
        R"(
openapi: 3.0.3
paths:
  /n:
    post:
      requestBody:
        content:
          application/json:
            schema:
              type: object
              properties:
                above: {type: integer, minimum: 9007199254740992, exclusiveMinimum: true}
                at: {type: number, minimum: 9007199254740993}
                top: {type: integer, minimum: 9223372036854775807, maximum: 9223372036854775807}
                below: {type: integer, maximum: -9223372036854775807, exclusiveMaximum: true}
)",
        R"({"openapi": "3.1.0", "paths": {"/n": {"post": {"requestBody": {"content": {"application/json":
            {"schema": {"type": "object", "properties": {
              "above": {"type": "integer", "exclusiveMinimum": 9007199254740992},
              "at": {"type": "number", "minimum": 9007199254740993},
              "top": {"type": "integer", "minimum": 9223372036854775807, "maximum": 9223372036854775807},
              "below": {"type": "integer", "exclusiveMaximum": -9223372036854775807}}}}}}}}}})",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        auto col = import_yaml(document);
        ASSERT_EQ(col.items.size(), 1u);
        EXPECT_EQ(col.items[0].request.body.text,
                  "{\n"
                  "  \"above\": 9007199254740993,\n"
                  "  \"at\": 9007199254740993,\n"
                  "  \"top\": 9223372036854775807,\n"
                  "  \"below\": -9223372036854775808\n"
                  "}");
    }
}

// Each method a path item holds is an operation, in any case; its other keys are not.
TEST(OpenApiImport, EachMethodOfAPathItemIsAnOperation) {
    auto col = import_yaml(R"(
openapi: 3.0.0
servers: [{url: https://api.test}]
paths:
  /a:
    summary: not one
    parameters: []
    servers: []
    x-get: {summary: not one}
    connect: {summary: not one}
    get: {summary: g}
    PUT: {summary: pu}
    post: {summary: po}
    head: {summary: h}
    Patch: {summary: pa}
    trace: {summary: t}
    delete: {summary: d}
    options: {summary: o}
)");
    std::vector<std::string> methods;
    for (const auto& item : col.items) methods.push_back(item.request.method);
    EXPECT_EQ(methods, (std::vector<std::string>{"GET", "PUT", "POST", "HEAD", "PATCH", "TRACE", "DELETE", "OPTIONS"}));
}

// Keys of the paths object that start with "x-" are extensions, however short; the others are paths.
TEST(OpenApiImport, ExtensionKeysOfThePathsAreNoPaths) {
    auto col = import_yaml(R"(
openapi: 3.0.0
servers: [{url: https://api.test}]
paths:
  x-: {get: {summary: not one}}
  x-internal: {get: {summary: not one either}}
  /a: {get: {summary: a}}
  /x-b: {get: {summary: b}}
)");
    EXPECT_EQ(item_names(col), (std::vector<std::string>{"a", "b"}));
}

TEST(OpenApiImport, Filters) {
    const char* yaml = R"(
openapi: 3.0.0
servers: [{url: https://api.test}]
paths:
  /a: {get: {tags: [t], summary: a}}
  /b: {get: {summary: b}}
)";
    EXPECT_EQ(item_names(import_yaml(yaml, {{""}, {}})), std::vector<std::string>{"b"});
    EXPECT_EQ(item_names(import_yaml(yaml, {{" t "}, {}})), (std::vector<std::string>{"t/", "t/a"}));
    EXPECT_EQ(item_names(import_yaml(yaml, {{}, {"/b"}})), std::vector<std::string>{"b"});
    EXPECT_TRUE(import_yaml(yaml, {{}, {"/B"}}).items.empty());
}

TEST(OpenApiImport, NoOperations) {
    auto col = import_yaml("openapi: 3.0.0\nservers: [{url: https://a.test}]\npaths: {/a: {parameters: []}}");
    EXPECT_TRUE(col.items.empty());
    EXPECT_EQ(col.warnings, std::vector<std::string>{"The document contains no operations"});
}

// An OAuth2 scheme becomes the collection's OAuth2 auth with the first flow of client
// credentials, authorization code, password and implicit that the scheme has (Swagger 2 names
// them application, accessCode, password and implicit). Only the two browser flows take the
// authorization URL, and only the password flow asks for the user's name and password.
TEST(OpenApiImport, EachOAuth2FlowGivesItsGrant) {
    using G = workspace::OAuth2GrantType;
    const std::string t = "tokenUrl: https://a.test/t", a = "authorizationUrl: https://a.test/a";
    struct Case {
        std::string scheme;  // the scheme's definition, after "type: oauth2"
        bool swagger2;
        G grant;
        std::string token_url, auth_url;
        bool password_fields;
    };
    const Case cases[] = {
        {"flows: {clientCredentials: {" + t + ", " + a + ", scopes: {w: x, r: y}}}", false, G::client_credentials,
         "https://a.test/t", "", false},
        {"flows: {authorizationCode: {" + t + ", " + a + ", scopes: {w: x, r: y}}}", false, G::authorization_code,
         "https://a.test/t", "https://a.test/a", false},
        {"flows: {password: {" + t + ", " + a + ", scopes: {w: x, r: y}}}", false, G::password, "https://a.test/t", "",
         true},
        {"flows: {implicit: {" + a + ", scopes: {w: x, r: y}}}", false, G::implicit, "", "https://a.test/a", false},
        {"flows: {implicit: {" + a + ", scopes: {}}, password: {" + t + ", scopes: {}}, clientCredentials: {" + t +
             ", scopes: {w: x, r: y}}}",
         false, G::client_credentials, "https://a.test/t", "", false},
        {"flows: {implicit: {" + a + ", scopes: {}}, authorizationCode: {" + t + ", " + a + ", scopes: {w: x, r: y}}}",
         false, G::authorization_code, "https://a.test/t", "https://a.test/a", false},
        {"flow: application, " + t + ", " + a + ", scopes: {w: x, r: y}", true, G::client_credentials,
         "https://a.test/t", "", false},
        {"flow: accessCode, " + t + ", " + a + ", scopes: {w: x, r: y}", true, G::authorization_code,
         "https://a.test/t", "https://a.test/a", false},
        {"flow: password, " + t + ", scopes: {w: x, r: y}", true, G::password, "https://a.test/t", "", true},
        {"flow: implicit, " + a + ", scopes: {w: x, r: y}", true, G::implicit, "", "https://a.test/a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        const std::string yaml =
            c.swagger2 ? "swagger: '2.0'\nhost: api.test\nsecurityDefinitions:\n  O: {type: oauth2, " + c.scheme +
                             "}\nsecurity: [{O: []}]\npaths: {/a: {get: {summary: a}}}\n"
                       : "openapi: 3.0.0\nservers: [{url: https://api.test}]\ncomponents:\n  securitySchemes:\n    O: "
                         "{type: oauth2, " +
                             c.scheme + "}\nsecurity: [{O: []}]\npaths: {/a: {get: {summary: a}}}\n";
        auto col = import_yaml(yaml);
        ASSERT_TRUE(std::holds_alternative<workspace::OAuth2Config>(col.auth)) << yaml;
        const auto& o = std::get<workspace::OAuth2Config>(col.auth);
        EXPECT_EQ(o.grant_type, c.grant);
        EXPECT_EQ(o.token_url, c.token_url);
        EXPECT_EQ(o.auth_url, c.auth_url);
        EXPECT_EQ(o.client_id, "{{clientId}}");
        EXPECT_EQ(o.client_secret, "{{clientSecret}}");
        EXPECT_EQ(o.scope, "w r");  // in the order written
        EXPECT_EQ(o.username, c.password_fields ? "{{username}}" : "");
        EXPECT_EQ(o.password, c.password_fields ? "{{password}}" : "");
        EXPECT_NE(variable(col, "clientSecret"), nullptr);
        EXPECT_EQ(variable(col, "password") != nullptr, c.password_fields);
    }
    // A scheme without a flow this import knows is named and left for the user.
    for (const std::string& scheme : std::vector<std::string>{"flows: {}", "flows: {deviceCode: {" + t + "}}"}) {
        auto col = import_yaml(
            "openapi: 3.0.0\nservers: [{url: https://api.test}]\ncomponents:\n  securitySchemes:\n"
            "    O: {type: oauth2, " +
            scheme + "}\nsecurity: [{O: []}]\npaths: {/a: {get: {summary: a}}}\n");
        EXPECT_FALSE(std::holds_alternative<workspace::OAuth2Config>(col.auth)) << scheme;
        EXPECT_NE(std::find(col.warnings.begin(), col.warnings.end(),
                            "OAuth2 scheme \"O\" has no flow; set up auth manually"),
                  col.warnings.end())
            << scheme;
    }
}

TEST(OpenApiImport, DocumentSecurityWithApiKeysBeside) {
    const char* yaml = R"(
openapi: 3.0.0
servers: [{url: https://api.test}]
components:
  securitySchemes:
    A: {type: http, scheme: bearer}
    B: {type: apiKey, in: header, name: X-Key}
    Q: {type: apiKey, in: query, name: api_key}
    C: {type: apiKey, in: cookie, name: sid}
security: [{A: [], B: [], Q: [], C: []}]
paths:
  /p/{password}:
    get: {summary: inherits, parameters: [{name: password, in: path, example: pw}]}
  /f#frag:
    get: {summary: fragment}
  /own:
    get: {summary: own, security: [{Q: []}]}
)";
    auto col = import_yaml(yaml);
    EXPECT_TRUE(std::holds_alternative<workspace::BearerAuth>(col.auth));
    EXPECT_EQ(col.headers, (std::vector<workspace::KeyValue>{{"X-Key", "{{xKey}}", true, ""}}));
    EXPECT_EQ(col.warnings, std::vector<std::string>{
                                "Security requirement combines C with the imported auth; set those up manually"});
    std::vector<std::string> keys;
    for (const auto& v : col.variables) keys.push_back(v.key + (v.secret ? "*" : "") + "=" + v.value);
    EXPECT_EQ(keys, (std::vector<std::string>{"baseUrl=https://api.test",
                                              "bearerToken*=", "apiKey*=", "xKey*=", "q*=", "password=pw"}));
    ASSERT_EQ(col.items.size(), 3u);
    EXPECT_EQ(col.items[0].request.url, "{{baseUrl}}/p/{{password}}?api_key={{q}}");
    EXPECT_EQ(col.items[1].request.url, "{{baseUrl}}/f?api_key={{q}}#frag");
    EXPECT_EQ(col.items[2].request.url, "{{baseUrl}}/own");
    EXPECT_TRUE(std::holds_alternative<workspace::ApiKeyAuth>(col.items[2].request.auth));
}

// An API key whose name reads as a variable the import makes itself takes its scheme's name.
TEST(OpenApiImport, AnApiKeyNeverTakesAVariableTheImportMakes) {
    for (std::string_view name :
         {"api_key", "base_url", "username", "password", "client_id", "bearer_token", "client_secret"}) {
        SCOPED_TRACE(name);
        auto col = import_yaml(fmt::format(R"(
openapi: 3.0.0
servers: [{{url: https://api.test}}]
components:
  securitySchemes:
    A: {{type: http, scheme: bearer}}
    S: {{type: apiKey, in: query, name: {}}}
security: [{{A: [], S: []}}]
paths:
  /p:
    get: {{summary: p}}
)",
                                           name));
        ASSERT_EQ(col.items.size(), 1u);
        EXPECT_EQ(col.items[0].request.url, fmt::format("{{{{baseUrl}}}}/p?{}={{{{s}}}}", name));
    }
    // One that is none of them keeps its own name.
    auto own = import_yaml(R"(
openapi: 3.0.0
servers: [{url: https://api.test}]
components:
  securitySchemes:
    A: {type: http, scheme: bearer}
    S: {type: apiKey, in: query, name: api_token}
security: [{A: [], S: []}]
paths:
  /p:
    get: {summary: p}
)");
    ASSERT_EQ(own.items.size(), 1u);
    EXPECT_EQ(own.items[0].request.url, "{{baseUrl}}/p?api_token={{apiToken}}");
}

// A path value takes a variable only when no earlier variable has its name (the base URL, the
// auth's, an API key's, an earlier path value), and the path values keep the order they were
// first met in, each with its first example.
TEST(OpenApiImport, PathValuesComeLastAndOnceEach) {
    const char* yaml = R"(
openapi: 3.0.0
servers: [{url: https://api.test}]
components:
  securitySchemes:
    A: {type: http, scheme: basic}
    B: {type: apiKey, in: header, name: X-Key}
security: [{A: [], B: []}]
paths:
  /a/{password}/{xKey}/{baseUrl}/{username}/{zeta}:
    get:
      parameters:
        - {name: password, in: path, example: pw}
        - {name: xKey, in: path, example: xk}
        - {name: baseUrl, in: path, example: bu}
        - {name: username, in: path, example: un}
        - {name: zeta, in: path, example: z1}
  /b/{alpha}/{zeta}:
    get:
      parameters:
        - {name: alpha, in: path, example: a1}
        - {name: zeta, in: path, example: z2}
  /c/{password}/{beta}:
    get:
      parameters:
        - {name: beta, in: path, example: b1}
)";
    auto col = import_yaml(yaml);
    std::vector<std::string> keys;
    for (const auto& v : col.variables) keys.push_back(v.key + (v.secret ? "*" : "") + "=" + v.value);
    EXPECT_EQ(keys, (std::vector<std::string>{"baseUrl=https://api.test",
                                              "username=", "password*=", "xKey*=", "zeta=z1", "alpha=a1", "beta=b1"}));
}

// The tag listing counts each first tag in the order the tags are first met, the untagged
// operations last; a tag met again counts at its first place.
TEST(OpenApiImport, TagListingKeepsTheOrderTagsAreFirstMetIn) {
    const char* yaml = R"(
openapi: 3.0.0
paths:
  /a: {get: {tags: [zeta]}, put: {tags: [alpha, zeta]}, post: {}}
  /b: {get: {tags: [" zeta "]}, delete: {tags: [mid]}}
  /c: {get: {tags: [alpha]}, put: {tags: ["  "]}}
)";
    auto doc = parse_api_document(yaml);
    ASSERT_TRUE(doc);
    const OpenApiTags listing = list_openapi_tags(*doc);
    std::vector<std::string> counts;
    for (const auto& t : listing.tags) counts.push_back(t.name + "=" + std::to_string(t.operations));
    EXPECT_EQ(counts, (std::vector<std::string>{"zeta=2", "alpha=2", "mid=1", "=2"}));
    EXPECT_EQ(listing.total, 7u);
}

}  // namespace
}  // namespace tavrel::formats::openapi
