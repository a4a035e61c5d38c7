// The JSON Schema of a server definition as agents write it (save_server's "server"): every field
// an agent may set, with the words it reads. The names declared here, at every depth, are also
// the vocabulary from which a misspelled key gets its suggestion.
#include "api/agents/tools/builders.hpp"
#include "api/agents/tools/schemas.hpp"
#include "api/agents/tools/server_schema.hpp"

namespace tavrel::api::agents::tools {

using namespace build;

namespace {

constexpr std::string_view kRoutesIntro = "Routes, tried in order: the first enabled route that matches answers. ";
constexpr std::string_view kTemplateHelp =
    "Templates in status, headers and body: {{request.params.id}} (a :id path segment; {{request.params.*}} for a "
    "trailing *), {{request.query.name}}, {{request.headers.name}}, {{request.body}}, {{request.json.user.id}} (one "
    "value of a JSON body), {{request.method}}, {{request.path}}, {{request.url}}; dynamic values: every Postman one "
    "and more, e.g. {{$uuid}}, {{$isoTimestamp}}, {{$timestamp(+1h)}}, {{$randomInt(1, 100)}}, {{$randomFullName}}, "
    "{{$randomEmail}}, {{$randomPrice(5, 50)}}, {{$randomFrom(a, b, c)}}; and the active environment's and the "
    "collection's variables (secret ones stay literal). Text a client sends is inserted as-is, never expanded.";

constexpr std::string_view kFault = "none";

// {"type":"array","description":…,"items":<object of the item properties>}
Json array_of(std::string_view description, Json items) { return list_described(description, std::move(items)); }
// An array without a text: {"type":"array","items":…}.
Json array_plain(Json items) { return list_of(std::move(items)); }

Json tls_section() {
    return schema_object(props({{"enabled", boolean()},
                                {"certPath", str("PEM certificate chain inside the workspace (empty: a self-signed one "
                                                 "for localhost).")},
                                {"keyPath", str("PEM private key.")}}),
                         {});
}

Json sequence_step() {
    return schema_object(
        props({{"status", integer("Default 200.")},
               {"headers", key_value_list_schema("Added to the route's headers (one of the same name replaces the "
                                                 "route's), e.g. Retry-After.")},
               {"body", str("Templates allowed.")},
               {"delayMs", integer("Wait before this answer (default: the route's delay).")},
               {"fault",
                enumerated("string", {kFault, "error", "reset", "hang"}, "Instead of this answer, every time.")}}),
        {});
}

Json route_object() {
    return schema_object(
        props(
            {{"name", str("Shown in the traffic log instead of the path.")},
             {"method", str("GET, POST, \u2026 or * for any method (default *). HEAD falls back to GET routes.")},
             {"path", str("Starts with /. :name matches one segment (/users/:id), a trailing * matches the rest "
                          "(/files/*).")},
             {"status", integer("HTTP status (default 200).")},
             {"headers", key_value_list_schema("Response headers, e.g. [{key: \"Content-Type\", value: "
                                               "\"application/json\"}].")},
             {"body", str("Response body text (templates allowed). JSON goes in as text.")},
             {"delayMs", integer("Wait before answering.")},
             {"matchQuery", key_value_list_schema("Only match requests with these query parameters (empty value = any "
                                                  "value).")},
             {"matchHeaders", key_value_list_schema("Only match requests with these headers (empty value = any "
                                                    "value).")},
             {"matchBody", str("Only match requests whose body contains this text.")},
             {"matchJson", str("Only match requests with a JSON body meeting this condition: $.type == \"admin\", "
                               "$.items[0].id != 0, or just $.user.id (the value is there).")},
             {"fault", enumerated("string", {kFault, "error", "reset", "hang"},
                                  "Instead of the answer: error = 500, reset = close the connection, hang = never "
                                  "answer.")},
             {"faultPercent", integer("How often the fault happens, 0-100 (default 100).")},
             {"sequence", array_of("Answers for the first calls, in order (e.g. 503, 503 to test a client's retries); "
                                   "later calls get the route's own answer. Counting starts again when the server "
                                   "starts or the route changes. At most 100.",
                                   sequence_step())},
             {"sequenceRepeat", boolean("After the route's own answer, start the sequence over (fails, fails, works, "
                                        "fails, \u2026).")},
             {"enabled", boolean("Default true.")}}),
        {});
}

Json http_section() {
    return schema_object(
        props(
            {{"routes", array_of(std::string(kRoutesIntro) + std::string(kTemplateHelp), route_object())},
             {"fallback", enumerated("string", {"notFound", "proxy"},
                                     "Requests no route matches: notFound (default) answers 404 with the list of "
                                     "routes; proxy forwards them to proxyUrl.")},
             {"proxyUrl", str("Base URL of the real backend for fallback proxy, e.g. http://localhost:8080.")},
             {"cors", boolean("Answer CORS preflights and add Access-Control-Allow-* headers, so a web app on another "
                              "origin can call the mock.")}}),
        {});
}

Json match_kinds(std::string_view description) {
    return enumerated("string", {"any", "contains", "exact", "regex", "json"}, description);
}

Json websocket_section() {
    Json scheduled =
        schema_object(props({{"message", str()}, {"everyMs", integer("At least 10.")}, {"enabled", boolean()}}),
                      {"message", "everyMs"});
    return schema_object(
        props({{"mode", reply_mode_help()},
               {"greeting", str("Sent to each client right after it connects.")},
               {"rules", reply_rules_schema(true)},
               {"schedule", array_of("Messages sent to each client on a timer while it is connected (templates allowed "
                                     "and filled in each time, e.g. {\"price\": {{$randomPrice(5, 50)}}}).",
                                     std::move(scheduled))}}),
        {});
}

Json socketio_section() {
    Json rule = schema_object(
        props({{"event", str("Event name, or * for any.")},
               {"match", match_kinds("How the arguments (as JSON, or one text argument as text) must match pattern. "
                                     "Default any. json: a condition on the arguments array, like $[0].type == "
                                     "\"join\".")},
               {"pattern", str()},
               {"ack", str("Acknowledgement arguments (JSON) when the client asks for one; empty = no arguments.")},
               {"replyEvent", str("Event to emit back (empty: none).")},
               {"replyArgs", str("Its arguments as JSON.")},
               {"broadcast", boolean("Emit the reply to every client of the namespace.")},
               {"delayMs", integer()},
               {"enabled", boolean()}}),
        {});
    Json scheduled = schema_object(props({{"event", str()},
                                          {"args", str("Arguments as JSON (an array for several; empty: none).")},
                                          {"namespace", str("Default /.")},
                                          {"everyMs", integer("At least 10.")},
                                          {"enabled", boolean()}}),
                                   {"event", "everyMs"});
    return schema_object(
        props(
            {{"mode", enumerated("string", {"echo", "rules", "manual", "discard"},
                                 "echo (default): emit every event back and acknowledge with its arguments; rules: the "
                                 "first matching rule answers; manual: only what the user emits; discard.")},
             {"greetingEvent", str("Emitted to each client that joins a namespace (empty: none).")},
             {"greetingArgs", str("Its arguments as JSON (an array for several).")},
             {"rules", array_of("Answers can use {{event.name}}, {{event.args}}, {{event.arg0}}\u2026 (the client's "
                                "values as JSON), dynamic variables and environment variables.",
                                std::move(rule))},
             {"schedule", array_of("Events emitted on a timer to every client of a namespace, in any mode (arguments "
                                   "rendered fresh each time, e.g. {\"price\": {{$randomPrice(5, 50)}}}).",
                                   std::move(scheduled))},
             {"path", str("Where the server answers (default /socket.io/).")},
             {"cors", boolean("Allow browsers on other origins (long-polling).")}}),
        {});
}

Json mcp_section() {
    Json tool_mock = schema_object(
        props({{"name", str()},
               {"title", str()},
               {"description", str("What the tool does (AI apps read it to decide when to call it).")},
               {"inputSchema", str("JSON Schema of the arguments as JSON text (empty: any object). Missing required "
                                   "arguments answer as a failed call.")},
               {"outputSchema", str("JSON Schema of a structured result as JSON text: the result must then be JSON and "
                                    "is also sent as structuredContent.")},
               {"result", str("The result's text.")},
               {"isError", boolean("Answer as a failed tool call.")},
               {"delayMs", integer()},
               {"enabled", boolean()}}),
        {"name"});
    Json resource = schema_object(
        props(
            {{"uri", str("e.g. file:///docs/readme.md; {name} parts make a template (users://{id}) whose text can use "
                         "{{params.id}}.")},
             {"name", str()},
             {"title", str()},
             {"description", str()},
             {"mimeType", str("Default text/plain.")},
             {"text", str()},
             {"enabled", boolean()}}),
        {"uri"});
    Json argument = schema_object(props({{"name", str()}, {"description", str()}, {"required", boolean()}}), {"name"});
    Json message = schema_object(
        props({{"role", enumerated("string", {"user", "assistant"})}, {"text", str("May use {{args.name}}.")}}),
        {"text"});
    Json prompt = schema_object(props({{"name", str()},
                                       {"title", str()},
                                       {"description", str()},
                                       {"arguments", array_plain(std::move(argument))},
                                       {"messages", array_plain(std::move(message))},
                                       {"enabled", boolean()}}),
                                {"name"});
    return schema_object(
        props({{"serverName", str("The name clients see (default: the server's name).")},
               {"version", str("The version clients see.")},
               {"instructions", str("Sent to clients when they connect: how to use the server.")},
               {"tools", array_of("Results can use {{args}} (all arguments as JSON), {{args.name}}, dynamic variables "
                                  "and environment variables.",
                                  std::move(tool_mock))},
               {"resources", array_plain(std::move(resource))},
               {"prompts", array_plain(std::move(prompt))},
               {"path", str("The Streamable HTTP endpoint (default /mcp); clients of the older HTTP+SSE transport use "
                            "/sse.")},
               {"cors", boolean("Allow browser-based clients on other origins.")}}),
        {});
}

Json sse_section() {
    Json event =
        schema_object(props({{"event", str("Event name (empty: message).")}, {"data", str()}, {"id", str()}}), {});
    return schema_object(
        props(
            {{"events",
              array_of("Sent in order to each client after it connects (templates allowed).", std::move(event))},
             {"intervalMs", integer("Pause between events (0: all at once).")},
             {"repeat", boolean("Start over after the last event.")},
             {"retryMs", integer("Sent first as retry: how long clients wait before reconnecting (0: not sent).")},
             {"closeAfterLast", boolean("End the stream after the last event (without repeat), so clients reconnect; "
                                        "one that sends Last-Event-ID continues after it, and one that has every event "
                                        "gets 204 (stop reconnecting).")}}),
        {});
}

Json socket_section() {
    Json length_bytes =
        schema_enum("integer", Json::array({1, 2, 4}), "lengthPrefixed: size of the big-endian length (default 2).");
    return schema_object(
        props({{"mode", reply_mode_help()},
               {"greeting", str("TCP: sent to each client right after it connects.")},
               {"rules", reply_rules_schema(false)},
               {"encoding", enumerated("string", {"text", "hex"}, "Of greeting, patterns and replies.")},
               {"framing", enumerated("string", {"raw", "line", "lengthPrefixed"},
                                      "TCP: how incoming bytes split into messages.")},
               {"lengthBytes", std::move(length_bytes)},
               {"lineEnding", enumerated("string", {"none", "lf", "crLf"}, "Appended to text replies.")}}),
        {});
}

Json dns_section() {
    Json record = schema_object(props({{"name", str("api.example.com or *.example.com")},
                                       {"type", str("A, AAAA, CNAME, TXT, MX, NS, PTR, SRV or CAA.")},
                                       {"value", str("Record data as in a zone file (MX: \"10 mail.example.com\").")},
                                       {"ttl", integer("Default 60.")},
                                       {"enabled", boolean()}}),
                                {"name", "type", "value"});
    return schema_object(props({{"records", array_plain(std::move(record))},
                                {"upstream", str("Names without a record: empty = no such name, system = this "
                                                 "computer's resolver, or a server such as 1.1.1.1.")}}),
                         {});
}

Json proxy_section() {
    return schema_object(
        props({{"target", str("host:port every client connection is relayed to.")},
               {"upstreamTls", boolean("Connect to the target with TLS.")},
               {"delayMs", integer("Fault: each chunk of data waits this long before it is passed on (both "
                                   "directions).")},
               {"bytesPerSecond", integer("Fault: most bytes per second passed on in each direction (0: no limit).")},
               {"dropAfterMs", integer("Fault: close both connections this long after the target connected (0: "
                                       "never).")},
               {"dropAfterBytes", integer("Fault: close both connections once this many bytes were passed on, both "
                                          "directions together (0: never).")}}),
        {});
}

}  // namespace

Json key_value_list_schema(std::string_view description) {
    Json item = schema_object(props({{"key", str()}, {"value", str()}, {"enabled", boolean()}}), {"key"});
    return list_described(description, std::move(item));
}

Json reply_mode_help() {
    return enumerated(
        "string", {"echo", "rules", "manual", "discard"},
        "echo (default): send every message back; rules: reply with the first matching rule; manual: only "
        "what the user sends; discard: read and drop.");
}

Json reply_rules_schema(bool with_close) {
    Json rule =
        props({{"match", match_kinds("Default contains. json: the pattern is a condition on a JSON message, like "
                                     "$.type == \"ping\", $.id != 0, or just $.id (the value is there).")},
               {"pattern", str()},
               {"reply", str("Reply text (templates allowed). {{message}} is the incoming message; when it is "
                             "JSON, {{message.id}} or {{message.params.name}} is one of its values (text as it "
                             "is, other values as JSON).")},
               {"delayMs", integer()},
               {"enabled", boolean()}});
    if (with_close)
        rule["close"] = integer(
            "Close the connection after the reply (if any) with this close code, e.g. 1000 or 4001 "
            "(1000, or 3000-4999).");
    return array_of("Replies for mode rules: the first enabled rule whose pattern matches answers.",
                    schema_object(std::move(rule), {}));
}

Json server_definition_schema() {
    return schema_object(
        props({{"name", str("Display name (also its file name). Renames the server when it differs from the one being "
                            "saved.")},
               {"kind",
                enumerated("string", {"http", "websocket", "socketio", "sse", "tcp", "udp", "dns", "tcpProxy", "mcp"},
                           "http = mock API (default). mcp = a mock MCP server with tools, resources and prompts. "
                           "Only the section of the kind is used.")},
               {"host", str("127.0.0.1 (default, this computer only) or 0.0.0.0 (other devices too).")},
               {"port", integer("Port to listen on; 0 = any free port when it starts.")},
               {"tls", tls_section()},
               {"autoStart", boolean("Start with the workspace (only after the user started it once).")},
               {"docs", str("Markdown notes.")},
               {"http", http_section()},
               {"websocket", websocket_section()},
               {"socketio", socketio_section()},
               {"mcp", mcp_section()},
               {"sse", sse_section()},
               {"socket", socket_section()},
               {"dns", dns_section()},
               {"proxy", proxy_section()}}),
        {});
}

Json server_schema() { return server_definition_schema(); }

}  // namespace tavrel::api::agents::tools
