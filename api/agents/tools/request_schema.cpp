// The request an agent gives (`request_schema`), its auth, and the wait for a run. Every property
// and enum value is named through the record that reads it (record_names.hpp); the descriptions
// are the agent's only guide to the format, so defaults, forms and examples are written there.
#include <span>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/tools/builders.hpp"
#include "api/agents/tools/record_names.hpp"
#include "api/agents/tools/schemas.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::agents::tools {

using namespace build;
namespace w = workspace;
using names::all;
using names::field;
using names::value;

namespace {

// {"type":"string","enum":[…]} and then the description when one is given.
template <std::size_t N>
Json choice(const std::array<std::string_view, N>& values, std::string_view description = {}) {
    Json list = Json::array();
    for (auto v : values) list.push_back(std::string(v));
    return schema_enum("string", std::move(list), description);
}

// {"type":"array","description":…,"items":{"type":"object"}}: steps and scripts, read by their own records.
Json objects(std::string_view description) { return list_described(description, typed("object")); }

// The rows of `form`, `env` and an example's `headers`.
Json key_value_items() {
    return schema_object(props({{field<w::KeyValue>("key"), str()},
                                {field<w::KeyValue>("value"), str()},
                                {field<w::KeyValue>("enabled"), boolean()}}),
                         {"key", "value"});
}
Json key_value_list() { return list_of(key_value_items()); }

constexpr std::string_view kMessageScripts =
    "Message scripts: JavaScript run on each message that matches, with pm.message (text(), json(), direction, "
    "event, args for Socket.IO) and pm.connection.send(data) (Socket.IO: pm.connection.emit(event, ...args)); "
    "pm.test, pm.environment and the rest of the pm API work. Each: {\"direction\": \"received\" (default) | "
    "\"sent\" | \"both\", \"event\": \"<Socket.IO event>\", \"match\": \"any\" (default) | \"contains\" | "
    "\"exact\" | \"regex\" | \"json\", \"pattern\": \"...\", \"name\": \"...\", \"script\": \"...\", "
    "\"enabled\": true}. In collection runs their tests count. Before connecting, the request's scripts.preRequest "
    "runs.";

Json body_schema() {
    static constexpr auto kTypes =
        all<w::BodyType>({"none", "json", "text", "xml", "formUrlencoded", "multipart", "binary", "graphql"});
    static constexpr auto kTransports = all<w::GraphqlTransport>({"websocket", "websocketLegacy", "sse"});
    using G = w::GraphqlBody;
    Json graphql = schema_object(
        props(
            {{field<G>("query"), str()},
             {field<G>("variables"), str("Variables as JSON text.")},
             {field<G>("operationName"), str()},
             {field<G>("transport"),
              choice(kTransports,
                     "Subscriptions only: websocket (graphql-transport-ws, default), websocketLegacy "
                     "(subscriptions-transport-ws), sse (graphql-sse).")},
             {field<G>("subscriptionUrl"), str("Subscriptions only: where they connect when not the request URL (e.g. "
                                               "{{baseUrl}}/subscriptions).")},
             {field<G>("connectionParams"),
              str("WebSocket subscriptions: the connection_init payload as JSON text, e.g. {\"authToken\": "
                  "\"{{token}}\"}.")}}),
        {});
    using M = w::MultipartField;
    Json multipart = schema_object(props({{field<M>("key"), str()},
                                          {field<M>("value"), str("Text, or a file path when file is true")},
                                          {field<M>("file"), boolean()}}),
                                   {"key", "value"});
    using B = w::Body;
    return schema_object(
        props({{field<B>("type"), choice(kTypes)},
               {field<B>("text"), str("Body of json/text/xml requests (a gRPC request's JSON message).")},
               {field<B>("contentType"), str("Content-Type of text bodies.")},
               {field<B>("form"), key_value_list()},
               {field<B>("multipart"), list_of(std::move(multipart))},
               {field<B>("file"), str("Binary body: a file inside the workspace folder.")},
               {field<B>("graphql"), std::move(graphql)}}),
        {"type"});
}

Json grpc_schema() {
    using G = w::GrpcOptions;
    using S = w::SavedMessage;
    Json message = schema_object(
        props({{field<S>("name"), str()},
               {field<S>("format"), choice(std::array{value<w::MessageFormat>("json")})},
               {field<S>("text"), str("The JSON message; {{variables}} are filled in when it is sent.")}}),
        {"name", "text"});
    return schema_object(
        props({{field<G>("protoFiles"), strings(".proto files (relative to the workspace folder). Empty: server "
                                                "reflection.")},
               {field<G>("importPaths"), strings("Folders searched for imports (relative to the workspace folder).")},
               {field<G>("messages"),
                list_described("Saved messages for streaming calls (JSON of the method's input type), sent by "
                               "onConnect steps.",
                               std::move(message))},
               {field<G>("onConnect"),
                objects("Steps once a stream is open, as for websocket requests: {\"type\": \"send\", \"message\": "
                        "\"<saved message name>\"}, {\"type\": \"wait\", \"match\": \"json\", \"pattern\": "
                        "\"$.status == READY\", \"timeoutMs\": 5000} (matched against each received message as "
                        "JSON), or {\"type\": \"repeat\", \"message\": \"<name>\", \"everyMs\": 1000}. Waits are "
                        "tests in collection runs and send_request.")},
               {field<G>("endAfterSteps"),
                boolean("In the app: end the client side when the steps are done (runs and send_request always "
                        "do).")},
               {field<G>("chunkField"),
                str("In the app: the field of the input message that a streamed file or the microphone fills with "
                    "each chunk's bytes (base64), e.g. audioContent.")}}),
        {});
}

Json socketio_schema() {
    static constexpr auto kTransports = all<w::SocketIoTransport>({"auto", "websocket", "polling"});
    static constexpr auto kFormats = all<w::MessageFormat>({"text", "json", "binary"});
    using O = w::SocketIoOptions;
    using S = w::SavedMessage;
    Json emit = schema_object(
        props({{field<S>("name"), str()},
               {field<S>("event"), str("The event to emit.")},
               {field<S>("format"), choice(kFormats,
                                           "json (the arguments: an array for several, else one), text (one string "
                                           "argument) or binary (one binary argument, text is hex). Default text.")},
               {field<S>("text"), str("The arguments; {{variables}} are filled in when it is sent.")},
               {field<S>("ack"), boolean("Ask the server to acknowledge.")}}),
        {"name", "event"});
    return schema_object(
        props(
            {{field<O>("path"), str("The server's Socket.IO path (default /socket.io/).")},
             {field<O>("auth"), str("The connection's auth payload as JSON text, e.g. {\"token\": \"{{token}}\"}.")},
             {field<O>("transport"),
              choice(kTransports, "Default auto: WebSocket, or long-polling when the server doesn't take WebSocket.")},
             {field<O>("event"), str("The event the message composer emits.")},
             {field<O>("ack"), boolean("The composer asks the server to acknowledge.")},
             {field<O>("messages"),
              list_described("Saved emits: sent from the composer, by on-connect steps, or with send_message "
                             "(message).",
                             std::move(emit))},
             {field<O>("onConnect"),
              objects("Steps right after connecting, as for websocket requests: {\"type\": \"send\", \"message\": "
                      "\"<saved emit name>\"}, {\"type\": \"wait\", \"event\": \"joined\", \"match\": \"json\", "
                      "\"pattern\": \"$[0].room == lobby\", \"timeoutMs\": 5000} (the pattern is matched against "
                      "the event's arguments as a JSON array; no event: any event), or {\"type\": \"repeat\", "
                      "\"message\": \"<name>\", \"everyMs\": 30000}. In collection runs each wait is a test.")},
             {field<O>("onMessage"), objects(kMessageScripts)},
             {field<O>("autoAck"),
              str("When set, events from the server that ask for an acknowledgement get one with these arguments "
                  "(JSON: an array for several, else one), e.g. [\"ok\"].")}}),
        {});
}

Json mcp_schema() {
    static constexpr auto kTransports = all<w::McpTransport>({"auto", "streamableHttp", "sse", "stdio"});
    static constexpr auto kCalls = all<w::McpCallKind>({"tool", "resource", "prompt"});
    using O = w::McpOptions;
    return schema_object(
        props({{field<O>("transport"),
                choice(kTransports,
                       "Default auto: Streamable HTTP for http(s):// addresses (falling back to the older HTTP+SSE "
                       "transport), otherwise a program over stdio.")},
               {field<O>("call"), choice(kCalls, "What the request calls (default tool).")},
               {field<O>("name"),
                str("The tool or prompt name, or the resource URI (a template's {parts} are filled from "
                    "arguments).")},
               {field<O>("arguments"),
                str("The arguments as a JSON object in text, e.g. {\"city\": \"{{city}}\"} (prompt arguments are "
                    "strings).")},
               {field<O>("env"), key_value_list()},
               {field<O>("cwd"),
                str("Programs only: the folder they start in (relative to the workspace folder; default the "
                    "workspace folder).")}}),
        {});
}

Json websocket_schema() {
    static constexpr auto kFormats = all<w::MessageFormat>({"text", "json", "binary"});
    using O = w::WebSocketOptions;
    using S = w::SavedMessage;
    Json message =
        schema_object(props({{field<S>("name"), str()},
                             {field<S>("format"), choice(kFormats, "Default text. binary: text is hex bytes.")},
                             {field<S>("text"), str("The message; {{variables}} are filled in when it is sent.")}}),
                      {"name"});
    return schema_object(
        props({{field<O>("subprotocols"),
                strings("Subprotocols to ask for (Sec-WebSocket-Protocol), the preferred first.")},
               {field<O>("messages"),
                list_described("Saved messages: sent from the composer, by on-connect steps, or with send_message "
                               "(message).",
                               std::move(message))},
               {field<O>("onConnect"),
                objects("Steps right after connecting, in order; the first failure skips the rest. Each is one of "
                        "{\"type\": \"send\", \"message\": \"<saved message name>\"}, {\"type\": \"wait\", "
                        "\"match\": \"contains\", \"pattern\": \"welcome\", \"timeoutMs\": 5000} (match: any, "
                        "contains, exact, regex or json, where the pattern is a condition like $.type == "
                        "\"welcome\"; timeoutMs default 5000), or {\"type\": \"repeat\", \"message\": \"<saved "
                        "message name>\", \"everyMs\": 30000} (a heartbeat). In collection runs each wait is a "
                        "test.")},
               {field<O>("onMessage"), objects(kMessageScripts)},
               {field<O>("replyKey"),
                str("The JSON path whose value pairs a reply with the message it answers, shown as the reply time in "
                    "the log (default $.id).")}}),
        {});
}

}  // namespace

Json wait_seconds_schema() { return integer(args::wait_seconds_text); }

Json auth_schema() {
    static constexpr auto kSchemes =
        all<w::Auth>({"inherit", "none", "basic", "bearer", "apiKey", "oauth2", "oauth1", "jwt", "digest", "ntlm",
                      "awsSigV4", "hawk", "akamaiEdgeGrid", "asap"});
    static constexpr auto kLocations = all<w::AuthLocation>({"header", "query"});
    static constexpr auto kGrants =
        all<w::OAuth2GrantType>({"clientCredentials", "password", "authorizationCode", "implicit"});
    static constexpr auto kSignatures = all<w::OAuth1SignatureMethod>(
        {"HMAC-SHA1", "HMAC-SHA256", "HMAC-SHA512", "RSA-SHA1", "RSA-SHA256", "RSA-SHA512", "PLAINTEXT"});
    using O2 = w::OAuth2Config;
    using O1 = w::OAuth1Config;
    using Aws = w::AwsSigV4Config;
    return schema_object(
        props({{"type", choice(kSchemes,
                               "Default inherit: from the folders, then the collection. Put secrets in secret "
                               "variables ({{awsSecretKey}}), never literal values.")},
               {field<w::BasicAuth>("username"), str("basic, digest, ntlm")},
               {field<w::BasicAuth>("password"), str("basic, digest, ntlm")},
               {field<w::NtlmAuth>("domain"), str("ntlm (optional; DOMAIN\\user in username works too)")},
               {field<w::NtlmAuth>("workstation"), str("ntlm (optional)")},
               {field<w::BearerAuth, O1>("token"),
                str("bearer: the token, e.g. {{accessToken}}. oauth1: the access token.")},
               {field<w::ApiKeyAuth, w::HawkConfig>("key"),
                str("apiKey: header or query parameter name. hawk: the Hawk key.")},
               {field<w::ApiKeyAuth>("value"), str()},
               {field<w::ApiKeyAuth, w::JwtConfig, O1, Aws>("location"),
                choice(kLocations, "apiKey, jwt, oauth1, awsSigV4 (query = presigned URL): where the credentials go.")},
               {field<O2>("tokenUrl"), str("oauth2")},
               {field<O2>("authUrl"), str("oauth2 authorizationCode and implicit")},
               {field<O2>("clientId"), str()},
               {field<O2>("clientSecret"), str()},
               {field<O2>("scope"), str()},
               {field<O2>("grantType"), choice(kGrants)},
               {field<Aws>("accessKey"), str("awsSigV4")},
               {field<Aws>("secretKey"), str("awsSigV4")},
               {field<Aws>("sessionToken"), str("awsSigV4 (temporary credentials)")},
               {field<Aws>("region"), str("awsSigV4, e.g. us-east-1")},
               {field<Aws>("service"), str("awsSigV4, e.g. execute-api, s3")},
               {field<O1>("consumerKey"), str("oauth1")},
               {field<O1>("consumerSecret"), str("oauth1")},
               {field<O1>("tokenSecret"), str("oauth1")},
               {field<O1>("signatureMethod"), choice(kSignatures, "oauth1")},
               {field<O1, w::AsapConfig>("privateKey"),
                str("oauth1 RSA methods, asap: PEM private key (use a secret variable).")},
               {field<w::JwtConfig, w::HawkConfig, w::AsapConfig>("algorithm"),
                str("jwt and asap: HS256/384/512, RS256/384/512, PS256/384/512, ES256/384. hawk: sha256 or sha1.")},
               {field<w::JwtConfig>("secret"),
                str("jwt: the HS* secret, or a PEM private key for the other algorithms.")},
               {field<w::JwtConfig>("payload"),
                str("jwt: claims as JSON text; variables work, e.g. {\"sub\": \"{{userId}}\", \"exp\": "
                    "{{$timestamp(+1h)}}}.")},
               {field<w::HawkConfig>("id"), str("hawk")},
               {field<w::HawkConfig>("ext"), str("hawk")},
               {field<w::EdgeGridConfig>("clientToken"), str("akamaiEdgeGrid")},
               {field<w::EdgeGridConfig>("accessToken"), str("akamaiEdgeGrid")},
               {field<w::AsapConfig>("issuer"), str("asap")},
               {field<w::AsapConfig, O2>("audience"), str("asap (comma-separated), oauth2")},
               {field<w::AsapConfig>("keyId"), str("asap: kid")}}),
        {"type"});
}

Json request_schema() {
    static constexpr auto kKinds =
        all<w::RequestKind>({"http", "grpc", "dns", "websocket", "sse", "tcp", "udp", "mqtt", "socketio", "mcp"});
    using R = w::Request;
    using K = w::KeyValue;
    Json query_row = schema_object(props({{field<K>("key"), str()},
                                          {field<K>("value"), str()},
                                          {field<K>("enabled"), boolean("Default true.")},
                                          {field<K>("description"), str()}}),
                                   {"key"});
    Json path_row = schema_object(
        props({{field<K>("key"), str()}, {field<K>("value"), str()}, {field<K>("description"), str()}}), {"key"});
    Json headers = Json::object();
    headers["description"] = "Headers as [{key, value}] (an object of name \u2192 value works too).";
    headers["type"] = "array";
    headers["items"] = key_value_items();
    using Sc = w::Scripts;
    Json scripts = schema_object(
        props({{field<Sc>("preRequest"), str("JavaScript run before sending (Postman pm API).")},
               {field<Sc>("postResponse"), str("JavaScript run after the response; tests: pm.test('ok', () => "
                                               "pm.response.to.have.status(200)).")}}),
        {});
    using St = w::RequestSettings;
    Json settings = schema_object(props({{field<St>("timeoutMs"), integer()},
                                         {field<St>("followRedirects"), boolean()},
                                         {field<St>("verifyTls"), boolean()}}),
                                  {});
    using E = w::Example;
    Json example = schema_object(props({{field<E>("name"), str()},
                                        {field<E>("status"), integer()},
                                        {field<E>("headers"), key_value_list()},
                                        {field<E>("body"), str("Response body as text (at most 1 MB).")}}),
                                 {"name"});
    return schema_object(
        props(
            {{field<R>("name"), str("Request name, e.g. \"Create order\" (also its file name).")},
             {field<R>("kind"),
              choice(kKinds,
                     "Default http. GraphQL is http with a graphql body. socketio: a Socket.IO client (url is the "
                     "server and namespace, e.g. http://localhost:3000/chat). mcp: a call to an MCP server; url is "
                     "its address (http://localhost:3000/mcp) or the command that starts it (npx -y "
                     "@modelcontextprotocol/server-everything).")},
             {field<R>("method"), str("HTTP method (default GET). gRPC: package.Service/Method. DNS: the record type "
                                      "(A, AAAA, MX\u2026).")},
             {field<R>("url"),
              str("Full URL with the query string, using {{variables}}: {{baseUrl}}/orders/{{orderId}}?expand=items. "
                  ":name path segments take their value from pathParams ({{baseUrl}}/users/:id). gRPC: "
                  "grpc://host:port (grpcs:// for TLS). DNS: the name.")},
             // The query rows are the agent's form of the URL's query string (disabledParams and
             // paramDescriptions in the record).
             {"query", list_described("Query parameters, instead of writing them into url: enabled ones become the "
                                      "URL's query string (replacing the one in url), disabled ones are kept switched "
                                      "off, and descriptions are kept for both.",
                                      std::move(query_row))},
             {field<R>("pathParams"),
              list_described("Values of :name segments in the URL path, e.g. [{key: \"id\", value: \"{{userId}}\"}] "
                             "for {{baseUrl}}/users/:id.",
                             std::move(path_row))},
             {field<R>("headers"), std::move(headers)},
             {field<R>("body"), body_schema()},
             {field<R>("auth"), auth_schema()},
             {field<R>("scripts"), std::move(scripts)},
             {field<R>("settings"), std::move(settings)},
             {field<R>("grpc"), grpc_schema()},
             {field<R>("socketio"), socketio_schema()},
             {field<R>("mcp"), mcp_schema()},
             {field<R>("websocket"), websocket_schema()},
             {field<R>("docs"), str("Markdown notes: what it does, where the handler is in the code.")},
             {field<R>("examples"),
              list_described("Saved example responses (documentation; mocks built from the request answer with "
                             "them). Replaces the request's examples when given.",
                             std::move(example))}}),
        {});
}

}  // namespace tavrel::api::agents::tools
