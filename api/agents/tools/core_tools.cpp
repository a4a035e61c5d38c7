// The core group of agent tools (numbers 1 to 29): workspace, requests, environments, imports,
// sending, runs, schemas, load tests, and the window.
#include <fmt/format.h>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/tools/builders.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/agents/tools/schemas.hpp"
#include "api/agents/tools/tool_args.hpp"

namespace tavrel::api::agents::tools {

using namespace build;

namespace {

std::string path_text(std::string_view subject) { return args::collection_path_text(subject); }

}  // namespace

std::vector<ToolDefinition> core_tool_definitions() {
    std::vector<ToolDefinition> out;
    out.reserve(29);

    out.push_back(
        tool("get_workspace", "Get the open workspace",
             "The workspace (collection) open in Tavrel: name, folder, environments, counts. Call this first.",
             args_schema<NoToolArgs>({}), true, false, false));
    out.push_back(tool("list_requests", "List requests",
                       "Folders and requests of the collection (or of one folder) with their method and URL.",
                       args_schema<args::ListRequests>(args::list_requests_texts()), true, false, false));
    out.push_back(tool("read_request", "Read a request",
                       "Everything saved in one or more requests: URL, query and path parameters, headers, body, auth, "
                       "scripts, docs.",
                       args_schema<args::ReadRequest>(args::read_request_texts()), true, false, false));
    out.push_back(tool(
        "save_requests", "Save requests",
        "Create or update requests (up to 200 per call). Each goes into `folder` (folder names separated by /, "
        "created when missing) under its `name`; a request with that name already there is updated: the fields "
        "given change, the others stay (replace: true replaces it whole). Give `path` instead to update that exact "
        "request.",
        args_schema<args::SaveRequests>(args::save_requests_texts()), false, false, false));
    out.push_back(tool("save_folder_settings", "Save folder settings",
                       "Auth, headers, scripts and docs that requests in a folder inherit (merged into what is there). "
                       "folder \"\" = the whole collection, which also has variables (merged by key).",
                       args_schema<args::FolderSettings>(args::folder_settings_texts()), false, false, false));
    out.push_back(tool("move_item", "Move or rename", "Move a request or folder to another folder and/or rename it.",
                       args_schema<args::MoveItem>(args::move_item_texts()), false, false, false));
    out.push_back(tool("delete_items", "Delete",
                       "Delete requests, folders, environments, load tests, scenarios, folders of scenarios or servers "
                       "(to the trash). The user always confirms in Tavrel.",
                       args_schema<args::DeleteItems>(args::delete_items_texts()), false, true, false));
    out.push_back(tool("list_environments", "List environments",
                       "Environments and their variables, the active one, and the collection's variables. Values that "
                       "scripts saved (pm.environment.set, pm.collectionVariables.set) are included and marked "
                       "setByScript: they are kept on this computer and win over the file's value. Secret values show "
                       "as \u2022\u2022\u2022\u2022\u2022\u2022.",
                       args_schema<NoToolArgs>({}), true, false, false));
    out.push_back(tool("save_environment", "Save an environment",
                       "Create an environment or update its variables (merged by key; `replace` to set exactly these). "
                       "Put credentials in secret variables.",
                       args_schema<args::SaveEnvironment>(args::save_environment_texts()), false, false, false));
    out.push_back(tool("set_active_environment", "Switch environment",
                       "Make an environment active (its variables apply to requests); an empty name for none.",
                       args_schema<args::ActiveEnvironment>(args::active_environment_texts()), false, false, false));
    out.push_back(tool(
        "import", "Import",
        "Import requests from a Postman collection (or environment), an OpenAPI 3 / Swagger 2 document or a curl "
        "command: give its text, a URL, or an absolute file path (a file asks the user first). OpenAPI path parameters "
        "become {{variables}} (e.g. {session_id} \u2192 {{sessionId}}) in the new environment, with example values. An "
        "OpenAPI document without a full server URL needs baseUrl (the import says so). The document is kept in the "
        "workspace (specs/): every response to an imported request is then checked against the documented schema (a "
        "test named \"Matches the API spec\"), and update_from_openapi brings in a new version later.",
        args_schema<args::ImportFrom>(args::import_texts()), false, false, true));
    out.push_back(tool(
        "search_catalog", "Search the API catalog",
        "Well-known APIs Tavrel can import in one step (OpenAI, Anthropic, Stripe, GitHub, Slack, Google, AWS\u2026): "
        "their id, what they do, how they sign in, the description's format and license, and whether they can be "
        "imported (some only link to their docs). Then import one with import_from_catalog.",
        args_schema<args::SearchCatalog>(args::search_catalog_texts()), true, false, false));
    out.push_back(tool(
        "import_from_catalog", "Import from the API catalog",
        "Import an API from the catalog (ids from search_catalog): its description is downloaded from the publisher "
        "and "
        "its requests go into a new folder, with an environment (made active) holding baseUrl and empty secret "
        "variables for the credentials \u2014 ask the user to fill them in Tavrel. Very large APIs need groups (their "
        "operations' first tags): without them, the error lists the groups to choose from.",
        args_schema<args::CatalogImport>(args::catalog_import_texts()), false, false, true));
    out.push_back(tool(
        "update_from_openapi", "Update from OpenAPI",
        "Update a folder imported from an OpenAPI document from a new version of the document: new operations are "
        "added, changed ones updated field by field where the user left the field as the old document had it (their "
        "edits to docs, URLs, headers\u2026 stay), and operations the document no longer has are kept and marked "
        "removed. Scripts, settings and names are never touched. Call with preview: true first to see what would "
        "change, then without it to apply. Give the new document's text, url or file.",
        args_schema<args::OpenapiUpdate>(args::openapi_update_texts()), false, false, true));
    {
        Json filter = schema_object(
            props({{"language", enumerated("string", {"jsonPath", "jq"})},
                   {"expression", str("JSONPath ($.items[?@.price > 10].name) or jq (.items[] | select(.price > 10) | "
                                      ".name).")}}),
            {"language", "expression"});
        Json stream = schema_object(
            props(
                {{"untilEvent", str("SSE: stop after the first event with this name (\"message\" for events without a "
                                    "name; \"next\" for a subscription's results).")},
                 {"maxEvents", integer("SSE, subscriptions and gRPC streams: stop after this many events or received "
                                       "messages (default 100; 0 = only the time limit).")},
                 {"timeoutMs", integer("SSE, subscriptions and gRPC streams: stop after this long (default 10000, at "
                                       "most 120000).")}}),
            {});
        out.push_back(tool(
            "send_request", "Send a request",
            "Send a saved request (`path`), a saved one with changes (`path` + `request`: only the fields given "
            "change, nothing is saved), or an unsaved one (`request`), with its scripts and tests, and return the "
            "response. "
            "HTTP, GraphQL, gRPC (unary, and streams run to their end: the message, or the grpc.onConnect steps, then "
            "the client side ends; read until stream.maxEvents messages or stream.timeoutMs; a gRPC request's scripts "
            "run only in run_collection), DNS, MCP (one tool call, resource read or prompt; the user is asked before a "
            "program starts), and Server-Sent Events: an SSE request is read until the event named in "
            "stream.untilEvent, stream.maxEvents events, or stream.timeoutMs, and returns the events. A GraphQL "
            "subscription is read the same way: each result is an event named \"next\". For a large JSON response, "
            "pass `filter` (JSONPath or jq) to get only the part you need: it runs on the whole body. The user sees "
            "it in Tavrel.",
            schema_object(props({{"path", str(path_text("Saved request"))},
                                 {"request", request_schema()},
                                 {"folder", str("Unsaved request: the folder whose auth and headers it inherits.")},
                                 {"maxBodyChars", integer("Response body characters to return (default 20000, at most "
                                                          "80000).")},
                                 {"filter", std::move(filter)},
                                 {"stream", std::move(stream)}}),
                          {}),
            false, false, true));
    }
    out.push_back(
        tool("run_collection", "Run a collection",
             "Run the requests of a folder (or the collection) with their scripts and tests, like Tavrel's runner, and "
             "return the summary and the failures. The runner tab shows it live.",
             args_schema<args::RunCollection>(args::run_collection_texts()), false, false, true));
    out.push_back(tool("get_run_status", "Collection run status",
                       "A collection or scenario run's summary and failures when it has finished; waits for it up to "
                       "waitSeconds.",
                       args_schema<args::RunStatus>(args::run_status_texts()), true, false, false));
    out.push_back(tool("stop_collection_run", "Stop a collection run",
                       "Stop the collection or scenario run in progress.",
                       args_schema<args::StopRun>(args::stop_run_texts()), false, false, false));
    out.push_back(
        tool("graphql_schema", "GraphQL schema",
             "The schema of a GraphQL endpoint (introspection) as SDL, to write queries against.",
             schema_object(props({{"path", str(path_text("GraphQL request"))},
                                  {"request", request_schema()},
                                  {"maxChars", integer("SDL characters to return (default and most 60000).")}}),
                           {}),
             true, false, true));
    out.push_back(tool("mcp_catalog", "MCP server catalog",
                       "What an MCP request's server offers: its tools (with their input schemas), resources, resource "
                       "templates and prompts, and its name and instructions. Call them with send_request (kind mcp). "
                       "The user is asked before a program starts.",
                       schema_object(props({{"path", str(path_text("MCP request"))},
                                            {"request", request_schema()},
                                            {"maxChars", integer("Characters to return (default and most 60000).")}}),
                                     {}),
                       true, false, true));
    out.push_back(
        tool("grpc_describe", "gRPC services",
             "Services and methods of a gRPC request (from its .proto files or server reflection).",
             schema_object(props({{"path", str(path_text("gRPC request"))}, {"request", request_schema()}}), {}), true,
             false, true));
    out.push_back(tool("list_load_tests", "List load tests", "Saved load tests, and the one running.",
                       args_schema<NoToolArgs>({}), true, false, false));
    out.push_back(tool("read_load_test", "Read a load test", "A load test's targets, model, stages and thresholds.",
                       args_schema<args::LoadTestName>(args::load_test_name_texts()), true, false, false));
    out.push_back(
        tool("save_load_test", "Save a load test",
             "Create or replace a load test. Latency thresholds are in milliseconds, errorRate in percent (1 = "
             "1 %, not 0.01), rps in requests per second. Unknown or misspelled fields are refused.",
             args_schema<args::SaveLoadTest>(args::save_load_test_texts()), false, false, false));
    out.push_back(
        tool("run_load_test", "Run a load test",
             "Start a saved load test (the user always confirms in Tavrel) and return its results when it ends "
             "within waitSeconds; otherwise it returns the runId to poll with get_load_test_status. "
             "waitSeconds: 0 returns the runId as soon as it starts.",
             args_schema<args::RunLoadTest>(args::run_load_test_texts()), false, false, true));
    out.push_back(tool("get_load_test_status", "Load test status",
                       "Live numbers of the running load test, or the results of a finished run.",
                       args_schema<args::LoadStatus>(args::load_status_texts()), true, false, false));
    out.push_back(tool("stop_load_test", "Stop the load test", "Stop the running load test (its results are kept).",
                       args_schema<NoToolArgs>({}), false, false, false));
    out.push_back(tool("open_workspace", "Open a workspace",
                       "Open another workspace folder in Tavrel, or create one there with create: true (the user "
                       "confirms).",
                       args_schema<args::OpenWorkspace>(args::open_workspace_texts()), false, false, false));
    out.push_back(tool("open_in_app", "Show in Tavrel",
                       "Open something in the Tavrel window for the user: a request, a folder's runner, a load test, a "
                       "scenario, a server or the environments.",
                       args_schema<args::OpenInApp>(args::open_in_app_texts()), true, false, false));
    return out;
}

}  // namespace tavrel::api::agents::tools
