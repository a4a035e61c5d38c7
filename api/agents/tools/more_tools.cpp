// The scenario, server, state, file and connection groups of agent tools (numbers 30 to 51), and
// the whole-server and whole-scenario schemas they take.
#include "api/agents/tools/arg_records.hpp"
#include "api/agents/tools/builders.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/agents/tools/schemas.hpp"
#include "api/agents/tools/tool_args.hpp"

namespace tavrel::api::agents::tools {

using namespace build;

// server_schema() is built in server_schema.cpp.

std::vector<ToolDefinition> scenario_tool_definitions() {
    std::vector<ToolDefinition> out;
    out.push_back(
        tool("list_scenarios", "List scenarios",
             "Saved scenarios: saved requests run as steps, with values passed from one step to the next, "
             "checks, and flow (if, loops, steps at the same time). They can be in folders: a scenario's id is "
             "its path (\"Shop/Checkout\"), and `folders` lists the folders' ids.",
             args_schema<NoToolArgs>({}), true, false, false));
    out.push_back(
        tool("read_scenario", "Read a scenario",
             "A scenario's variables, steps and docs, in the shape save_scenario takes, and the values its last "
             "run left (secret ones hidden).",
             args_schema<args::ScenarioName>(args::scenario_name_texts()), true, false, false));
    out.push_back(tool(
        "save_scenario", "Save a scenario",
        "Create or replace a scenario. Its steps send requests that are saved in the collection (save them first with "
        "save_requests). Pass a value from one step to the next with an output on the first (e.g. {variable: "
        "\"cartId\", path: \"$.id\"}) and {{cartId}} in the later request, or as an input of the later step. Unknown "
        "or "
        "misspelled fields are refused. To move one to another folder, use move_scenario.",
        args_schema<args::SaveScenario>(args::save_scenario_texts()), false, false, false));
    out.push_back(tool("move_scenario", "Move or rename scenarios",
                       "Move a scenario or a folder of scenarios to another folder (made when missing), or rename it. "
                       "Steps that run a moved scenario follow it.",
                       args_schema<args::MoveScenario>(args::move_scenario_texts()), false, false, false));
    out.push_back(
        tool("run_scenario", "Run a scenario",
             "Run a saved scenario and return its summary, what each step did (the values it saved too) and the "
             "failures. The scenario's tab shows it live. Still running after waitSeconds: poll with get_run_status; "
             "stop it with stop_collection_run.",
             args_schema<args::RunScenario>(args::run_scenario_texts()), false, false, true));
    return out;
}

std::vector<ToolDefinition> server_tool_definitions() {
    std::vector<ToolDefinition> out;
    out.push_back(tool("list_servers", "List servers",
                       "Saved mock APIs and servers (HTTP, WebSocket, Socket.IO, SSE, TCP, UDP, DNS, relay): kind, "
                       "address, route count, and which are running.",
                       args_schema<NoToolArgs>({}), true, false, false));
    out.push_back(
        tool("read_server", "Read a server",
             "A saved server's full definition (routes, bodies, rules, records\u2026), in the shape save_server "
             "takes.",
             args_schema<args::ServerName>(args::server_name_texts()), true, false, false));
    out.push_back(tool(
        "save_server", "Save a server",
        "Create a mock API or server, or change one. An existing server (by name) gets only the fields given, merged "
        "like a JSON Merge Patch: objects merge, arrays (routes, rules, records) replace the whole list, null resets a "
        "field. replace: true saves exactly what is given. A running server takes the change at once (a new address, "
        "port, TLS or kind needs a restart). Unknown or misspelled fields are refused.",
        args_schema<args::SaveServer>(args::save_server_texts()), false, false, false));
    out.push_back(tool(
        "create_mock", "Create a mock API",
        "Build a mock API from the collection (every HTTP request of a folder becomes a route answering with its saved "
        "example response or a 200) or from an OpenAPI 3 / Swagger 2 document (each operation answers with its first "
        "2xx example). Give folder, or one of openapiText / openapiUrl / openapiFile. Returns the new server; start it "
        "with start_server.",
        args_schema<args::CreateMock>(args::create_mock_texts()), false, false, true));
    out.push_back(
        tool("start_server", "Start a server",
             "Start a saved server or mock API (the user confirms in Tavrel). port overrides the saved port for "
             "this run only; port 0 picks any free port. When the port is taken, the error says which program "
             "holds it.",
             args_schema<args::StartServer>(args::start_server_texts()), false, false, false));
    out.push_back(tool("stop_server", "Stop a server", "Stop a running server.",
                       args_schema<args::ServerName>(args::server_name_texts()), false, false, false));
    out.push_back(tool(
        "get_server_traffic", "Server traffic",
        "What a running server received and answered, newest last. HTTP mocks: method, path, request headers and body, "
        "the route that matched (null = no route, the fallback answered), status, response headers and body, time. "
        "Other kinds: connections and messages. Pass the lastId from the previous call as sinceId to get only new "
        "entries. Kept while the server runs (the last 5000 entries).",
        args_schema<args::ServerTraffic>(args::server_traffic_texts()), true, false, false));
    return out;
}

std::vector<ToolDefinition> state_tool_definitions() {
    std::vector<ToolDefinition> out;
    out.push_back(tool(
        "get_variables", "Current variables",
        "The variables requests use right now, as Tavrel resolves them: the active environment, then the collection, "
        "then globals, each with the values scripts saved (pm.environment.set, pm.collectionVariables.set, "
        "pm.globals.set) over the file's values. Call it after a collection run to pick up ids and tokens the run "
        "saved. pm.variables values last only for one send or run and are not here. Secret values show as "
        "\u2022\u2022\u2022\u2022\u2022\u2022.",
        args_schema<NoToolArgs>({}), true, false, false));
    out.push_back(tool(
        "read_history", "Read history",
        "Requests sent from Tavrel (by the user or by agents), newest first: method, URL, status, time, size, and for "
        "the last 50 sends the response headers and body. Use it to pick up what the user was just doing.",
        args_schema<args::History>(args::history_texts()), true, false, false));
    out.push_back(tool(
        "read_console", "Read the console",
        "Tavrel's console, oldest first: every request the app sent since it started or the console was cleared (by "
        "the user, by collection runs, by agents, by scripts with pm.sendRequest, and OAuth 2.0 token requests) with "
        "the headers and body that were sent and that came back, connections being opened and closed, and what scripts "
        "wrote with console.log. Use it to see why a request failed. Kept in memory only (the newest 5000 lines); "
        "bodies are the first 64 KB. Credentials are hidden, and token requests come without their headers and bodies.",
        args_schema<args::ReadConsole>(args::read_console_texts()), true, false, false));
    return out;
}

std::vector<ToolDefinition> file_tool_definitions() {
    std::vector<ToolDefinition> out;
    out.push_back(tool(
        "export_request", "Export as code",
        "A request as a ready-to-run cURL command (bash, Windows cmd or PowerShell) or code: JavaScript (fetch, "
        "axios), "
        "Python (requests, HTTPX), Go, Java, Kotlin (OkHttp), Swift, C#, PHP, Ruby, Rust, Dart, C (libcurl), "
        "PowerShell, HTTPie or Wget. Comments at the top say what the code can't do that Tavrel does (answer a Digest "
        "challenge, sign each request). Give path (a saved request) or request (unsaved), like send_request. Variables "
        "are filled in unless resolveVariables is false; secret values come back as "
        "\u2022\u2022\u2022\u2022\u2022\u2022 "
        "(the user can copy the full version in Tavrel: Copy as cURL or code).",
        args_schema<args::ExportRequest>(args::export_request_texts()), true, false, false));
    out.push_back(tool(
        "write_file", "Add a file",
        "Put a small file (up to 10 MB) into the workspace folder: a sample image for an upload request, a CSV or JSON "
        "data file for run_collection, a .proto file. Give text, or base64 for binary content. Requests, environments, "
        "servers and load tests are saved with their own tools, so their folders (and tavrel.yaml, .git) can't be "
        "written here. An existing file is replaced only with overwrite: true.",
        args_schema<args::WriteFile>(args::write_file_texts()), false, false, false));
    return out;
}

std::vector<ToolDefinition> connection_tool_definitions() {
    std::vector<ToolDefinition> out;
    out.push_back(tool(
        "open_connection", "Open a connection",
        "Open a live connection from a saved request (path), a saved one with changes (path + request), or an unsaved "
        "one (request) of kind websocket, socketio, tcp, udp or mqtt. WebSocket and Socket.IO requests run their "
        "on-connect steps (send saved messages, wait for replies). Returns a connectionId for the other connection "
        "tools, the handshake, the steps' results, the first messages and the request's saved messages (savedMessages: "
        "what send_message's `message` sends by name). Scripts of the request run too: scripts.preRequest before "
        "connecting, websocket.onMessage / socketio.onMessage on each message that matches (their notes show in the "
        "user's log). It stays open until close_connection, the server closing it, or the agent disconnecting. The "
        "user sees it live in Tavrel when they follow agents.",
        args_schema<args::OpenConnection>(args::open_connection_texts()), false, false, true));
    out.push_back(tool(
        "send_message", "Send a message",
        "Send one message on an open connection: text ({{variables}} filled in), json (any JSON value, sent as text), "
        "hex (binary), message (a saved message of the request, by name), or ping (WebSocket). Socket.IO: give event "
        "(and ack to ask for an acknowledgement); json is the arguments (an array for several). MQTT: topic, qos, "
        "retain (default: the request's). Then call wait_for_message for the reply: it looks at messages from this "
        "send on.",
        args_schema<args::SendMessage>(args::send_message_texts()), false, false, true));
    out.push_back(tool(
        "wait_for_message", "Wait for a message",
        "Wait until a received message matches (or timeoutMs passes, or the connection closes). By default it looks at "
        "messages after the last one you sent or saw, so a reply that already arrived counts. Pass sinceId (a message "
        "id) to choose. Socket.IO: event narrows it to one event, and the pattern is matched against its arguments as "
        "a JSON array; MQTT: event is the topic.",
        args_schema<args::WaitForMessage>(args::wait_for_message_texts()), true, false, false));
    out.push_back(tool("read_messages", "Read messages",
                       "The connection's messages (sent and received), oldest first, the newest `limit` after sinceId. "
                       "Pass the lastId from the previous call as sinceId to get only new ones. The last 1000 messages "
                       "are kept.",
                       args_schema<args::ReadMessages>(args::read_messages_texts()), true, false, false));
    out.push_back(tool("close_connection", "Close a connection",
                       "Close the connection. WebSocket: optionally with a close code (1000 normal, 3000\u20134999 for "
                       "your application) and reason.",
                       args_schema<args::CloseConnection>(args::close_connection_texts()), false, false, false));
    return out;
}

}  // namespace tavrel::api::agents::tools
