// The request an agent gives (`request_schema`), its auth, and the wait for a run.
#include "api/agents/tools/builders.hpp"
#include "api/agents/tools/schemas.hpp"

namespace tavrel::api::agents::tools {

using namespace build;

Json wait_seconds_schema() {
    return integer(
        "Seconds to wait for the end (default 45, at most 600); still running then: call again with the runId.");
}

Json auth_schema() {
    Json type = enumerated("string",
                           {"inherit", "none", "basic", "bearer", "apiKey", "oauth2", "oauth1", "jwt", "digest", "ntlm",
                            "awsSigV4", "hawk", "akamaiEdgeGrid", "asap"},
                           "How the request signs in; inherit (default) takes the folder's. Put credentials in "
                           "{{variables}} (secret ones), never as literal values.");
    return schema_object(
        props({{"type", type},
               {"username", str("basic, digest, ntlm")},
               {"password", str("basic, digest, ntlm")},
               {"domain", str("ntlm")},
               {"workstation", str("ntlm")},
               {"token", str("bearer")},
               {"key", str("apiKey: the header or query parameter name")},
               {"value", str("apiKey")},
               {"location", enumerated("string", {"header", "query"}, "apiKey: where the key goes (default header)")},
               {"tokenUrl", str("oauth2")},
               {"authUrl", str("oauth2")},
               {"clientId", str("oauth2")},
               {"clientSecret", str("oauth2")},
               {"scope", str("oauth2")},
               {"grantType", str("oauth2: clientCredentials, authorizationCode, password, implicit")},
               {"accessKey", str("awsSigV4")},
               {"secretKey", str("awsSigV4")},
               {"sessionToken", str("awsSigV4")},
               {"region", str("awsSigV4")},
               {"service", str("awsSigV4")},
               {"consumerKey", str("oauth1")},
               {"consumerSecret", str("oauth1")},
               {"tokenSecret", str("oauth1")},
               {"signatureMethod", str("oauth1")},
               {"privateKey", str("oauth1 (RSA), jwt, asap")},
               {"algorithm", str("jwt, hawk, asap")},
               {"secret", str("jwt")},
               {"payload", str("jwt: the claims as JSON text")},
               {"id", str("hawk")},
               {"ext", str("hawk")},
               {"clientToken", str("akamaiEdgeGrid")},
               {"accessToken", str("oauth1, akamaiEdgeGrid")},
               {"issuer", str("asap")},
               {"audience", str("asap")},
               {"keyId", str("asap")}}),
        {"type"});
}

Json request_schema() {
    Json row = schema_object(props({{"key", str()}, {"value", str()}, {"enabled", boolean()}, {"description", str()}}),
                             {"key"});
    Json rows_or_object = typed("array", "Rows {key, value, enabled?, description?}, or an object of name: value.");
    rows_or_object["items"] = row;
    Json body = schema_object(
        props({{"type", enumerated("string", {"none", "json", "text", "xml", "formUrlencoded", "multipart", "binary",
                                              "graphql"})},
               {"text", typed("string",
                              "json, text, xml: the body text; for json an object or array may be given and is "
                              "stored as indented JSON text.")},
               {"form", list_of(row)},
               {"file", str("binary: file path inside the workspace folder.")},
               {"query", str("graphql: the query text.")},
               {"variables", typed("object", "graphql: variables (an object, stored as indented JSON text).")}}),
        {"type"});
    Json scripts =
        schema_object(props({{"preRequest", str("JavaScript run before sending (pm.* API).")},
                             {"postResponse", str("JavaScript run on the response; pm.test(...) adds tests.")}}),
                      {});
    Json settings = schema_object(
        props({{"timeoutMs", integer()},
               {"followRedirects", boolean()},
               {"verifyTls", boolean()},
               {"repeat", typed("object", "Poll until a condition holds: {condition, intervalMs, timeoutMs}.")}}),
        {});
    Json example = schema_object(props({{"name", str()}, {"status", integer()}, {"body", str()}}), {"name"});
    return schema_object(
        props({{"name", str("Name shown in the collection, e.g. \"Create order\".")},
               {"kind", enumerated("string",
                                   {"http", "websocket", "sse", "tcp", "udp", "dns", "mqtt", "grpc", "socketio", "mcp"},
                                   "Protocol (default http).")},
               {"method", str("HTTP method (default GET).")},
               {"url", str("URL; use {{baseUrl}} and other {{variables}}.")},
               {"query", rows_or_object},
               {"pathParams", typed("object", "Values of :name path segments, by name.")},
               {"headers", rows_or_object},
               {"body", body},
               {"auth", auth_schema()},
               {"scripts", scripts},
               {"settings", settings},
               {"grpc", typed("object", "gRPC: service, method, message (JSON), proto files or reflection.")},
               {"socketio", typed("object", "Socket.IO: events and options.")},
               {"mcp", typed("object",
                             "MCP: transport, command or URL, and the call (tool, resource or prompt with "
                             "its arguments).")},
               {"websocket", typed("object", "WebSocket: messages and options.")},
               {"docs", str("Markdown notes.")},
               {"examples", list_of(example)}}),
        {});
}

}  // namespace tavrel::api::agents::tools
