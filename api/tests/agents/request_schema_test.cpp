// The request and auth schemas agents read: their keys in order, their texts, and that every
// property they declare is one the request reader takes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/agents/tools/request_from_args.hpp"
#include "api/agents/tools/schemas.hpp"

namespace tavrel::api::agents::tools {
namespace request_schema_tests {

using Names = std::vector<std::string>;

Names keys_of(const Json& o) {
    Names out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
}

std::size_t chars(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Only these keywords, at every depth, and every object schema has exactly type, properties, required.
void check_keywords(const Json& schema, const std::string& where) {
    static const std::set<std::string> allowed = {"type", "enum", "description", "items", "properties", "required"};
    ASSERT_TRUE(schema.is_object()) << where;
    for (auto it = schema.begin(); it != schema.end(); ++it) {
        EXPECT_TRUE(allowed.contains(it.key())) << where << " uses " << it.key();
        if (it.key() == "properties") {
            EXPECT_EQ(keys_of(schema), (Names{"type", "properties", "required"})) << where;
            for (auto p = it->begin(); p != it->end(); ++p) check_keywords(*p, where + "." + p.key());
        }
        if (it.key() == "items") check_keywords(*it, where + "[]");
    }
}

// A value for every property the schema declares: the first enum value, a text, true, 1, and
// arrays of one item (items without properties stay empty: they are read by their own records).
Json instance_of(const Json& schema) {
    const auto type = schema.value("type", std::string());
    if (schema.contains("enum")) return schema["enum"].front();
    if (type == "object") {
        Json out = Json::object();
        if (schema.contains("properties"))
            for (auto it = schema["properties"].begin(); it != schema["properties"].end(); ++it)
                out[it.key()] = instance_of(*it);
        return out;
    }
    if (type == "array") {
        Json out = Json::array();
        if (schema["items"].contains("properties") || schema["items"].value("type", "") == "string")
            out.push_back(instance_of(schema["items"]));
        return out;
    }
    if (type == "boolean") return true;
    if (type == "integer") return 1;
    return "x";
}

TEST(RequestSchema, KeysComeInTheirOrderWithTheirRequiredLists) {
    const auto s = request_schema();
    check_keywords(s, "request");
    EXPECT_EQ(keys_of(s["properties"]),
              (Names{"name", "kind", "method", "url", "query", "pathParams", "headers", "body", "auth", "scripts",
                     "settings", "grpc", "socketio", "mcp", "websocket", "docs", "examples"}));
    EXPECT_EQ(s["required"], Json::array());
    const auto& p = s["properties"];
    struct Object {
        const char* name;
        Names properties;
        Json required;
    };
    const Object objects[] = {
        {"body", {"type", "text", "contentType", "form", "multipart", "file", "graphql"}, Json{"type"}},
        {"scripts", {"preRequest", "postResponse"}, Json::array()},
        {"settings", {"timeoutMs", "followRedirects", "verifyTls"}, Json::array()},
        {"grpc", {"protoFiles", "importPaths", "messages", "onConnect", "endAfterSteps", "chunkField"}, Json::array()},
        {"socketio",
         {"path", "auth", "transport", "event", "ack", "messages", "onConnect", "onMessage", "autoAck"},
         Json::array()},
        {"mcp", {"transport", "call", "name", "arguments", "env", "cwd"}, Json::array()},
        {"websocket", {"subprotocols", "messages", "onConnect", "onMessage", "replyKey"}, Json::array()},
    };
    for (const auto& o : objects) {
        SCOPED_TRACE(o.name);
        EXPECT_EQ(keys_of(p[o.name]), (Names{"type", "properties", "required"}));
        EXPECT_EQ(keys_of(p[o.name]["properties"]), o.properties);
        EXPECT_EQ(p[o.name]["required"], o.required);
    }
    const auto& graphql = p["body"]["properties"]["graphql"];
    EXPECT_EQ(keys_of(graphql["properties"]),
              (Names{"query", "variables", "operationName", "transport", "subscriptionUrl", "connectionParams"}));
    EXPECT_EQ(graphql["required"], Json::array());

    // Items: which keys they declare and require.
    struct Items {
        Json items;
        Names properties;
        Json required;
    };
    const Items items[] = {
        {p["query"]["items"], {"key", "value", "enabled", "description"}, Json{"key"}},
        {p["pathParams"]["items"], {"key", "value", "description"}, Json{"key"}},
        {p["headers"]["items"], {"key", "value", "enabled"}, Json{"key", "value"}},
        {p["body"]["properties"]["form"]["items"], {"key", "value", "enabled"}, Json{"key", "value"}},
        {p["body"]["properties"]["multipart"]["items"], {"key", "value", "file"}, Json{"key", "value"}},
        {p["mcp"]["properties"]["env"]["items"], {"key", "value", "enabled"}, Json{"key", "value"}},
        {p["grpc"]["properties"]["messages"]["items"], {"name", "format", "text"}, Json{"name", "text"}},
        {p["socketio"]["properties"]["messages"]["items"],
         {"name", "event", "format", "text", "ack"},
         Json{"name", "event"}},
        {p["websocket"]["properties"]["messages"]["items"], {"name", "format", "text"}, Json{"name"}},
        {p["examples"]["items"], {"name", "status", "headers", "body"}, Json{"name"}},
        {p["examples"]["items"]["properties"]["headers"]["items"], {"key", "value", "enabled"}, Json{"key", "value"}},
    };
    for (const auto& i : items) {
        SCOPED_TRACE(i.items.dump());
        EXPECT_EQ(keys_of(i.items["properties"]), i.properties);
        EXPECT_EQ(i.items["required"], i.required);
    }
    // The three plain key-value lists carry no text of their own.
    for (const Json* list : {&p["body"]["properties"]["form"], &p["mcp"]["properties"]["env"],
                             &p["examples"]["items"]["properties"]["headers"]})
        EXPECT_EQ(keys_of(*list), (Names{"type", "items"}));
}

TEST(RequestSchema, PropertyKeysEnumsAndTexts) {
    const auto s = request_schema();
    const auto& p = s["properties"];
    EXPECT_EQ(keys_of(p["headers"]), (Names{"description", "type", "items"}));
    EXPECT_EQ(keys_of(p["query"]), (Names{"type", "description", "items"}));
    EXPECT_EQ(keys_of(p["pathParams"]), (Names{"type", "description", "items"}));
    EXPECT_EQ(p["pathParams"]["type"], "array");
    for (const Json* list : {&p["grpc"]["properties"]["protoFiles"], &p["grpc"]["properties"]["importPaths"],
                             &p["websocket"]["properties"]["subprotocols"]}) {
        EXPECT_EQ(keys_of(*list), (Names{"type", "items", "description"}));
        EXPECT_EQ((*list)["items"], (Json{{"type", "string"}}));
    }
    for (const Json* steps : {&p["grpc"]["properties"]["onConnect"], &p["socketio"]["properties"]["onConnect"],
                              &p["websocket"]["properties"]["onConnect"], &p["socketio"]["properties"]["onMessage"],
                              &p["websocket"]["properties"]["onMessage"]}) {
        EXPECT_EQ(keys_of(*steps), (Names{"type", "description", "items"}));
        EXPECT_EQ((*steps)["items"], (Json{{"type", "object"}}));
    }
    EXPECT_EQ(p["socketio"]["properties"]["onMessage"]["description"],
              p["websocket"]["properties"]["onMessage"]["description"]);
    EXPECT_EQ(keys_of(p["kind"]), (Names{"type", "enum", "description"}));
    EXPECT_EQ(p["kind"]["enum"],
              (Json{"http", "grpc", "dns", "websocket", "sse", "tcp", "udp", "mqtt", "socketio", "mcp"}));
    EXPECT_EQ(p["body"]["properties"]["type"],
              (Json{{"type", "string"},
                    {"enum", {"none", "json", "text", "xml", "formUrlencoded", "multipart", "binary", "graphql"}}}));
    EXPECT_EQ(p["grpc"]["properties"]["messages"]["items"]["properties"]["format"],
              (Json{{"type", "string"}, {"enum", {"json"}}}));
    EXPECT_EQ(p["body"]["properties"]["graphql"]["properties"]["transport"]["enum"],
              (Json{"websocket", "websocketLegacy", "sse"}));
    EXPECT_EQ(p["mcp"]["properties"]["transport"]["enum"], (Json{"auto", "streamableHttp", "sse", "stdio"}));
    EXPECT_EQ(p["mcp"]["properties"]["call"]["enum"], (Json{"tool", "resource", "prompt"}));
    EXPECT_EQ(p["socketio"]["properties"]["transport"]["enum"], (Json{"auto", "websocket", "polling"}));
    EXPECT_EQ(p["settings"]["properties"]["timeoutMs"], (Json{{"type", "integer"}}));
    EXPECT_EQ(p["query"]["items"]["properties"]["enabled"],
              (Json{{"type", "boolean"}, {"description", "Default true."}}));

    struct Text {
        const Json& property;
        const char* text;
    };
    const Text texts[] = {
        {p["name"], "Request name, e.g. \"Create order\" (also its file name)."},
        {p["kind"],
         "Default http. GraphQL is http with a graphql body. socketio: a Socket.IO client (url is the server and "
         "namespace, e.g. http://localhost:3000/chat). mcp: a call to an MCP server; url is its address "
         "(http://localhost:3000/mcp) or the command that starts it (npx -y @modelcontextprotocol/server-everything)."},
        {p["method"],
         "HTTP method (default GET). gRPC: package.Service/Method. DNS: the record type (A, AAAA, MX\u2026)."},
        {p["headers"], "Headers as [{key, value}] (an object of name \u2192 value works too)."},
        {p["body"]["properties"]["contentType"], "Content-Type of text bodies."},
        {p["body"]["properties"]["multipart"]["items"]["properties"]["value"],
         "Text, or a file path when file is true"},
        {p["scripts"]["properties"]["postResponse"],
         "JavaScript run after the response; tests: pm.test('ok', () => pm.response.to.have.status(200))."},
        {p["grpc"]["properties"]["protoFiles"],
         ".proto files (relative to the workspace folder). Empty: server reflection."},
        {p["socketio"]["properties"]["autoAck"],
         "When set, events from the server that ask for an acknowledgement get one with these arguments (JSON: an "
         "array for several, else one), e.g. [\"ok\"]."},
        {p["mcp"]["properties"]["name"],
         "The tool or prompt name, or the resource URI (a template's {parts} are filled from arguments)."},
        {p["websocket"]["properties"]["replyKey"],
         "The JSON path whose value pairs a reply with the message it answers, shown as the reply time in the log "
         "(default $.id)."},
        {p["examples"]["items"]["properties"]["body"], "Response body as text (at most 1 MB)."},
    };
    for (const auto& t : texts) EXPECT_EQ(t.property["description"], t.text);
    EXPECT_EQ(p["auth"], auth_schema());
    EXPECT_FALSE(p["auth"].contains("description"));
}

TEST(RequestSchema, EachCallIsFreshAndTheWaitSchemaHasTwoKeys) {
    auto first = request_schema();
    first["properties"]["folder"] = Json{{"type", "string"}};
    first["properties"]["auth"]["properties"].erase("token");
    const auto second = request_schema();
    EXPECT_FALSE(second["properties"].contains("folder"));
    EXPECT_TRUE(second["properties"]["auth"]["properties"].contains("token"));
    EXPECT_EQ(second.dump(), request_schema().dump());

    const auto wait = wait_seconds_schema();
    EXPECT_EQ(wait.dump(), wait_seconds_schema().dump());
    EXPECT_EQ(keys_of(wait), (Names{"type", "description"}));
    EXPECT_EQ(wait["type"], "integer");
    EXPECT_EQ(wait["description"],
              "Seconds to wait for the end (default 45, at most 600); still running then: call again with the runId.");
}

TEST(RequestSchema, EveryDeclaredPropertyIsOneTheReaderTakes) {
    auto definition = instance_of(request_schema());
    EXPECT_EQ(definition["query"].size(), 1u);
    EXPECT_EQ(definition["grpc"]["messages"].size(), 1u);
    auto read = parse_request_arg(definition);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->body.graphql.subscription_url, "x");
    EXPECT_EQ(read->mcp.cwd, "x");
    ASSERT_EQ(read->examples.size(), 1u);
    EXPECT_EQ(read->examples[0].headers.size(), 1u);
}

TEST(AuthSchema, ThirtyFivePropertiesInOrderWithTheirTexts) {
    const auto s = auth_schema();
    check_keywords(s, "auth");
    EXPECT_EQ(s["required"], (Json{"type"}));
    const auto& p = s["properties"];
    EXPECT_EQ(keys_of(p),
              (Names{"type",         "username",    "password",    "domain",         "workstation", "token",
                     "key",          "value",       "location",    "tokenUrl",       "authUrl",     "clientId",
                     "clientSecret", "scope",       "grantType",   "accessKey",      "secretKey",   "sessionToken",
                     "region",       "service",     "consumerKey", "consumerSecret", "tokenSecret", "signatureMethod",
                     "privateKey",   "algorithm",   "secret",      "payload",        "id",          "ext",
                     "clientToken",  "accessToken", "issuer",      "audience",       "keyId"}));
    EXPECT_EQ(p["type"]["enum"], (Json{"inherit", "none", "basic", "bearer", "apiKey", "oauth2", "oauth1", "jwt",
                                       "digest", "ntlm", "awsSigV4", "hawk", "akamaiEdgeGrid", "asap"}));
    for (const char* k : {"type", "location", "signatureMethod"})
        EXPECT_EQ(keys_of(p[k]), (Names{"type", "enum", "description"})) << k;
    EXPECT_EQ(p["grantType"],
              (Json{{"type", "string"}, {"enum", {"clientCredentials", "password", "authorizationCode", "implicit"}}}));
    EXPECT_EQ(p["signatureMethod"]["enum"],
              (Json{"HMAC-SHA1", "HMAC-SHA256", "HMAC-SHA512", "RSA-SHA1", "RSA-SHA256", "RSA-SHA512", "PLAINTEXT"}));
    EXPECT_EQ(p["location"]["enum"], (Json{"header", "query"}));
    for (const char* k : {"value", "clientId", "clientSecret", "scope"})
        EXPECT_EQ(p[k], (Json{{"type", "string"}})) << k;

    struct Length {
        const char* key;
        std::size_t chars;
    };
    const Length lengths[] = {{"type", 129},    {"domain", 50},     {"token", 66},        {"key", 59},
                              {"location", 80}, {"authUrl", 37},    {"sessionToken", 32}, {"region", 24},
                              {"service", 30},  {"privateKey", 66}, {"algorithm", 91},    {"secret", 67},
                              {"payload", 97},  {"audience", 30},   {"keyId", 9}};
    for (const auto& l : lengths) EXPECT_EQ(chars(p[l.key]["description"].get<std::string>()), l.chars) << l.key;
    EXPECT_EQ(p["domain"]["description"], "ntlm (optional; DOMAIN\\user in username works too)");
    EXPECT_EQ(
        p["payload"]["description"],
        "jwt: claims as JSON text; variables work, e.g. {\"sub\": \"{{userId}}\", \"exp\": {{$timestamp(+1h)}}}.");
    for (const char* k : {"consumerKey", "consumerSecret", "tokenSecret", "signatureMethod"})
        EXPECT_EQ(p[k]["description"], "oauth1") << k;

    auto changed = auth_schema();
    changed["properties"].erase("keyId");
    EXPECT_TRUE(auth_schema()["properties"].contains("keyId"));
}

}  // namespace request_schema_tests
}  // namespace tavrel::api::agents::tools
