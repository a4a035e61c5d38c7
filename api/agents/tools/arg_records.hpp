#pragma once
// The argument records of the tools whose input schema is made from them, each with the texts an
// agent reads about its properties. The tool reads its arguments with `read_tool_args<…>` and
// its definition publishes `args_schema<…>(…_texts())`, so both come from the one field table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "api/agents/tools/arg_schema.hpp"
#include "api/agents/tools/schemas.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/request_parts.hpp"
#include "workspace/model/variable.hpp"

namespace tavrel::api::agents::tools::args {

// "Request path as list_requests shows it, e.g. …": the text of a path into the collection.
inline std::string collection_path_text(std::string_view subject) {
    return fmt::format("{} path as list_requests shows it, e.g. \"Users/Get user.yaml\".", subject);
}

inline constexpr std::string_view wait_seconds_text =
    "Seconds to wait for the end (default 45, at most 600); still running then: call again with the runId.";
inline constexpr std::string_view import_folder_text = "Folder path to import into (default: top level).";
inline constexpr std::string_view server_name_text = "Server name (as list_servers shows it) or id.";

// list_requests
struct ListRequests {
    std::string folder;
    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() { return std::tuple{rec::field("folder", &ListRequests::folder)}; }
};
inline PropertyTexts list_requests_texts() {
    return {described("folder", "Folder path (default: the whole collection).")};
}

// read_request
struct ReadRequest {
    std::optional<std::string> path;
    std::optional<std::vector<std::string>> paths;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        return std::tuple{rec::field("path", &ReadRequest::path), rec::field("paths", &ReadRequest::paths)};
    }
};
inline PropertyTexts read_request_texts() {
    return {described("path", collection_path_text("Request")),
            described("paths", "Several requests at once (up to 50), instead of path.")};
}

// move_item
struct MoveItem {
    std::string path;
    std::optional<std::string> to_folder;
    std::optional<std::string> new_name;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = MoveItem;
        return std::tuple{rec::required("path", &A::path), rec::field("toFolder", &A::to_folder),
                          rec::field("newName", &A::new_name)};
    }
};
inline PropertyTexts move_item_texts() {
    return {described("path", collection_path_text("Request or folder")),
            described("toFolder", "Destination folder path (\"\" = top level).")};
}

// delete_items
struct DeleteItems {
    std::vector<std::string> paths;
    std::vector<std::string> environments;
    std::vector<std::string> load_tests;
    std::vector<std::string> scenarios;
    std::vector<std::string> scenario_folders;
    std::vector<std::string> servers;
    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using D = DeleteItems;
        return std::tuple{rec::field("paths", &D::paths),
                          rec::field("environments", &D::environments),
                          rec::field("loadTests", &D::load_tests),
                          rec::field("scenarios", &D::scenarios),
                          rec::field("scenarioFolders", &D::scenario_folders),
                          rec::field("servers", &D::servers)};
    }
};
inline PropertyTexts delete_items_texts() {
    return {described("paths", "Requests and folders (paths from list_requests)."),
            described("scenarios", "Names or ids (list_scenarios)."),
            described("scenarioFolders",
                      "Folders of scenarios and everything in them (ids from list_scenarios "
                      "`folders`).")};
}

// search_catalog
struct SearchCatalog {
    std::optional<std::string> query;
    std::optional<std::string> category;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        return std::tuple{rec::field("query", &SearchCatalog::query), rec::field("category", &SearchCatalog::category)};
    }
};
inline PropertyTexts search_catalog_texts() {
    return {described("query", "Words to look for in the name, id, description or category (default: everything)."),
            described("category",
                      "Only this category: ai, cloud, devTools, monitoring, data, messaging, "
                      "productivity, payments, commerce, marketing, identity or media.")};
}

// get_run_status
struct RunStatus {
    std::string run_id;
    std::optional<std::uint64_t> wait_seconds;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        return std::tuple{rec::required("runId", &RunStatus::run_id),
                          rec::field("waitSeconds", &RunStatus::wait_seconds)};
    }
};
inline PropertyTexts run_status_texts() { return {described("waitSeconds", wait_seconds_text)}; }

// stop_collection_run
struct StopRun {
    std::string run_id;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() { return std::tuple{rec::required("runId", &StopRun::run_id)}; }
};
inline PropertyTexts stop_run_texts() { return {}; }

// read_load_test
struct LoadTestName {
    std::string name;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() { return std::tuple{rec::required("name", &LoadTestName::name)}; }
};
inline PropertyTexts load_test_name_texts() { return {}; }

// get_load_test_status
struct LoadStatus {
    std::string name;
    std::string run_id;
    std::optional<std::uint64_t> wait_seconds;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        return std::tuple{rec::required("name", &LoadStatus::name), rec::required("runId", &LoadStatus::run_id),
                          rec::field("waitSeconds", &LoadStatus::wait_seconds)};
    }
};
inline PropertyTexts load_status_texts() { return {described("waitSeconds", wait_seconds_text)}; }

// open_workspace
struct OpenWorkspace {
    std::string path;
    bool create = false;
    std::optional<std::string> name;
    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using O = OpenWorkspace;
        return std::tuple{rec::required("path", &O::path), rec::field("create", &O::create),
                          rec::field("name", &O::name)};
    }
};
inline PropertyTexts open_workspace_texts() {
    return {described("path", "Absolute folder path, e.g. <repo>/.tavrel."),
            described("name", "Name of a new workspace.")};
}

// read_scenario
struct ScenarioName {
    std::string name;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() { return std::tuple{rec::required("name", &ScenarioName::name)}; }
};
inline PropertyTexts scenario_name_texts() {
    return {described("name", "Its name, or its id (list_scenarios) when several have the name.")};
}

// write_file
struct WriteFile {
    std::string path;
    std::optional<std::string> text;
    std::optional<std::string> base64;
    bool overwrite = false;

    static constexpr std::string_view record_name = "A";
    // By position: path, text and base64 stand (null for the one not given); overwrite may be left off.
    static constexpr std::size_t positional_min_elements = 3;
    static constexpr auto fields() {
        using A = WriteFile;
        return std::tuple{rec::required("path", &A::path), rec::field("text", &A::text),
                          rec::field("base64", &A::base64),
                          rec::field("overwrite", &A::overwrite, rec::Omit::when_default)};
    }
};
inline PropertyTexts write_file_texts() {
    return {described("path",
                      "Path inside the workspace folder, with / between folders, e.g. "
                      "\"fixtures/avatar.png\" or \"data/users.csv\"."),
            described("text", "The file's content as text (UTF-8)."),
            described("base64", "The file's content as base64, for binary files."),
            described("overwrite", "Replace the file when it exists (default false).")};
}

// import
struct ImportFrom {
    std::optional<std::string> text;
    std::optional<std::string> url;
    std::optional<std::string> file;
    std::string folder;
    std::optional<std::string> base_url;

    static constexpr std::string_view record_name = "A";
    // By position every one of the five stands (null for those not given).
    static constexpr std::size_t positional_min_elements = 5;
    static constexpr auto fields() {
        using A = ImportFrom;
        return std::tuple{rec::field("text", &A::text), rec::field("url", &A::url), rec::field("file", &A::file),
                          rec::field("folder", &A::folder, rec::Omit::when_default),
                          rec::field("baseUrl", &A::base_url)};
    }
};
inline PropertyTexts import_texts() {
    return {described("folder", import_folder_text),
            described("baseUrl",
                      "OpenAPI: where the API runs, e.g. http://localhost:8080 (needed when the document "
                      "has no server URL or a relative one).")};
}

// import_from_catalog
struct CatalogImport {
    std::string id;
    std::string folder;
    std::optional<std::vector<std::string>> groups;
    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        return std::tuple{rec::required("id", &CatalogImport::id), rec::field("folder", &CatalogImport::folder),
                          rec::field("groups", &CatalogImport::groups)};
    }
};
inline PropertyTexts catalog_import_texts() {
    return {described("id", "Catalog id, e.g. \"stripe\"."), described("folder", import_folder_text),
            described("groups", "Groups to import (default: the catalog's preset groups, or all).")};
}

// update_from_openapi
struct OpenapiUpdate {
    std::string folder;
    std::optional<std::string> text;
    std::optional<std::string> url;
    std::optional<std::string> file;
    bool preview = false;
    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using U = OpenapiUpdate;
        return std::tuple{rec::required("folder", &U::folder), rec::field("text", &U::text), rec::field("url", &U::url),
                          rec::field("file", &U::file), rec::field("preview", &U::preview)};
    }
};
inline PropertyTexts openapi_update_texts() {
    return {described("folder", "The imported folder (path as list_requests shows it)."),
            described("text", "The new document (YAML or JSON)."), described("url", "URL of the new document."),
            described("file", "Absolute path of the new document (the user confirms reading it)."),
            described("preview", "Only say what would change (default false).")};
}

// create_mock
struct CreateMock {
    std::string name;
    std::optional<std::string> folder;
    std::optional<std::string> openapi_text;
    std::optional<std::string> openapi_url;
    std::optional<std::string> openapi_file;
    std::optional<std::uint16_t> port;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = CreateMock;
        return std::tuple{rec::field("name", &A::name),
                          rec::field("folder", &A::folder),
                          rec::field("openapiText", &A::openapi_text),
                          rec::field("openapiUrl", &A::openapi_url),
                          rec::field("openapiFile", &A::openapi_file),
                          rec::field("port", &A::port)};
    }
};
inline PropertyTexts create_mock_texts() {
    return {described("name", "Name of the new mock (default \"Mock API\")."),
            described("folder", "Folder path to mock (\"\" = the whole collection)."),
            described("openapiText", "The OpenAPI document itself (YAML or JSON)."),
            described("openapiUrl", "URL of the OpenAPI document."),
            described("openapiFile", "Absolute path of the OpenAPI file (the user confirms reading it)."),
            described("port", "Port to save (default: the next free one from 4000).")};
}

// save_server
struct SaveServer {
    std::string name;
    Json server;
    bool replace = false;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = SaveServer;
        return std::tuple{rec::required("name", &A::name), rec::field("server", &A::server),
                          rec::field("replace", &A::replace)};
    }
};
inline PropertyTexts save_server_texts() {
    return {described("name", "The server to create or change (name or id)."),
            {"server", server_schema()},
            described("replace", "Replace the whole server with `server` (default: merge).")};
}

// read_server, stop_server
struct ServerName {
    std::string name;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() { return std::tuple{rec::required("name", &ServerName::name)}; }
};
inline PropertyTexts server_name_texts() { return {described("name", server_name_text)}; }

// start_server
struct StartServer {
    std::string name;
    std::optional<std::uint16_t> port;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        return std::tuple{rec::required("name", &StartServer::name), rec::field("port", &StartServer::port)};
    }
};
inline PropertyTexts start_server_texts() {
    return {described("name", server_name_text), described("port", "Port for this run (0 = any free port).")};
}

// move_scenario
struct MoveScenario {
    std::optional<std::string> scenario;
    std::optional<std::string> folder;
    std::optional<std::string> to_folder;
    std::optional<std::string> new_name;

    static constexpr std::string_view record_name = "A";
    // By position every one of the four stands (null for those not given).
    static constexpr std::size_t positional_min_elements = 4;
    static constexpr auto fields() {
        using A = MoveScenario;
        return std::tuple{rec::field("scenario", &A::scenario), rec::field("folder", &A::folder),
                          rec::field("toFolder", &A::to_folder), rec::field("newName", &A::new_name)};
    }
};
inline PropertyTexts move_scenario_texts() {
    return {described("scenario", "The scenario to move or rename: its name, or its id (list_scenarios)."),
            described("folder", "Or the folder to move or rename: its id (list_scenarios `folders`)."),
            described("toFolder", "Where it goes (\"\" = the top level).")};
}

// run_collection
struct RunCollection {
    std::string folder;
    std::optional<std::vector<std::string>> requests;
    std::optional<std::uint32_t> iterations;
    std::uint64_t delay_ms = 0;
    std::optional<std::string> data_file;
    bool stop_on_failure = false;
    std::optional<std::uint64_t> wait_seconds;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = RunCollection;
        return std::tuple{rec::field("folder", &A::folder),           rec::field("requests", &A::requests),
                          rec::field("iterations", &A::iterations),   rec::field("delayMs", &A::delay_ms),
                          rec::field("dataFile", &A::data_file),      rec::field("stopOnFailure", &A::stop_on_failure),
                          rec::field("waitSeconds", &A::wait_seconds)};
    }
};
inline PropertyTexts run_collection_texts() {
    return {described("folder", "Folder path (default: the whole collection)."),
            described("requests", "Only these request paths, in this order."),
            described("dataFile", "CSV or JSON data file (one iteration per row), inside the workspace folder."),
            described("waitSeconds", wait_seconds_text)};
}

// save_load_test
struct SaveLoadTest {
    std::string name;
    Json test;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        return std::tuple{rec::required("name", &SaveLoadTest::name), rec::required("test", &SaveLoadTest::test)};
    }
};
inline PropertyTexts save_load_test_texts() { return {{"test", load_test_schema()}}; }

// run_load_test
struct RunLoadTest {
    std::string name;
    std::optional<std::uint64_t> wait_seconds;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        return std::tuple{rec::required("name", &RunLoadTest::name),
                          rec::field("waitSeconds", &RunLoadTest::wait_seconds)};
    }
};
inline PropertyTexts run_load_test_texts() { return {described("waitSeconds", wait_seconds_text)}; }

// export_request
struct ExportRequest {
    std::optional<std::string> path;
    std::optional<Json> request;
    std::optional<std::string> folder;
    std::optional<std::string> format;
    std::optional<bool> resolve_variables;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = ExportRequest;
        return std::tuple{rec::field("path", &A::path), rec::field("request", &A::request),
                          rec::field("folder", &A::folder), rec::field("format", &A::format),
                          rec::field("resolveVariables", &A::resolve_variables)};
    }
};
inline PropertyTexts export_request_texts() {
    Json format = schema_enum("string",
                              Json::array({"curl",
                                           "curlCmd",
                                           "curlPowerShell",
                                           "javascript",
                                           "javascriptAxios",
                                           "python",
                                           "pythonHttpx",
                                           "go",
                                           "java",
                                           "kotlin",
                                           "swift",
                                           "csharp",
                                           "php",
                                           "ruby",
                                           "rust",
                                           "dart",
                                           "c",
                                           "powerShell",
                                           "httpie",
                                           "wget"}),
                              "Default curl (bash/zsh).");
    return {described("path", "Saved request path as list_requests shows it."),
            {"request", request_schema()},
            described("folder", "Unsaved request: the folder whose auth and headers it inherits."),
            {"format", std::move(format)},
            described("resolveVariables", "Fill in {{variables}} (default true); false keeps them as written.")};
}

// save_scenario
struct SaveScenario {
    std::string name;
    std::optional<std::string> folder;
    Json scenario;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = SaveScenario;
        return std::tuple{rec::required("name", &A::name), rec::field("folder", &A::folder),
                          rec::required("scenario", &A::scenario)};
    }
};

inline PropertyTexts save_scenario_texts() {
    return {described("name", "Its name; for one that exists, also its id (list_scenarios)."),
            described("folder",
                      "The folder it is in, e.g. \"Shop/Checkout flows\" (folders are made when missing; "
                      "default: the top level). The scenario of this name in that folder is replaced, or a "
                      "new one made there."),
            {"scenario", scenario_schema()}};
}

// read_history
// "search" may be left out but not given as null; "limit" fits 32 bits.
struct History {
    std::string search;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint64_t> max_body_chars;
    std::optional<std::string> path;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = History;
        return std::tuple{rec::field("limit", &A::limit), rec::field("path", &A::path),
                          rec::field("search", &A::search, rec::Omit::when_default),
                          rec::field("maxBodyChars", &A::max_body_chars)};
    }
};

inline PropertyTexts history_texts() {
    return {described("limit", "Entries to return (default 20, at most 100)."),
            described("path", "Only sends of this saved request (path as list_requests shows it)."),
            described("search", "Only entries whose URL or method contains this text."),
            described("maxBodyChars", "Response body characters per entry (default 4000, at most 20000; 0 for none).")};
}

inline constexpr std::string_view connection_id_text = "The connectionId open_connection returned.";

// close_connection
struct CloseConnection {
    std::string connection_id;  // looked up by connection_from_args before the rest is read
    std::optional<std::uint16_t> code;
    std::optional<std::string> reason;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = CloseConnection;
        return std::tuple{rec::required("connectionId", &A::connection_id), rec::field("code", &A::code),
                          rec::field("reason", &A::reason)};
    }
};

inline PropertyTexts close_connection_texts() {
    return {described("connectionId", connection_id_text), described("code", "WebSocket: default 1000."),
            described("reason", "WebSocket: sent with the close frame.")};
}

// save_requests
struct SaveRequests {
    std::vector<Json> requests;
    bool replace = false;
    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        return std::tuple{rec::required("requests", &SaveRequests::requests),
                          rec::field("replace", &SaveRequests::replace)};
    }
};

// Each request is read by request_from_args, with "folder" and "path" beside its fields.
inline PropertyTexts save_requests_texts() {
    auto items = request_schema();
    items["properties"]["folder"] =
        schema_string("Folder names separated by /, e.g. \"Orders/Admin\" (\"\" = top level).");
    items["properties"]["path"] =
        schema_string("An existing request to update (from list_requests), instead of folder and name.");
    Json requests = Json::object();
    requests["items"] = std::move(items);
    return {{"requests", std::move(requests)},
            described("replace",
                      "Replace existing requests with exactly what is given (default: update only the fields given).")};
}

// open_in_app
struct OpenInApp {
    std::optional<Json> request;
    std::optional<Json> runner;
    std::optional<Json> load_test;
    std::optional<Json> scenario;
    std::optional<Json> server;
    std::optional<Json> environments;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = OpenInApp;
        return std::tuple{rec::field("request", &A::request),    rec::field("runner", &A::runner),
                          rec::field("loadTest", &A::load_test), rec::field("scenario", &A::scenario),
                          rec::field("server", &A::server),      rec::field("environments", &A::environments)};
    }
};

// The body reads each target as its own kind of value; the schema tells the agent which.
inline PropertyTexts open_in_app_texts() {
    const auto typed = [](std::string_view key, std::string_view type) {
        return PropertyText{key, schema_typed(type)};
    };
    return {typed("request", "string"),  {"runner", schema_string("Folder path (\"\" = collection).")},
            typed("loadTest", "string"), typed("scenario", "string"),
            typed("server", "string"),   typed("environments", "boolean")};
}

// list_scenarios, list_servers, stop_load_test: they take no arguments (`read_no_tool_args`).

// get_server_traffic
struct ServerTraffic {
    std::string name;
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> since_id;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = ServerTraffic;
        return std::tuple{rec::required("name", &A::name), rec::field("limit", &A::limit),
                          rec::field("sinceId", &A::since_id)};
    }
};
inline PropertyTexts server_traffic_texts() {
    return {described("name", server_name_text),
            described("limit", "Entries to return (default 50, at most 500): the newest ones."),
            described("sinceId", "Only entries after this id.")};
}

// read_console; "kind" is read as text and checked by the body, which names a wrong one.
struct ReadConsole {
    std::optional<std::uint64_t> limit;
    std::string search;
    bool errors_only = false;
    std::optional<std::string> kind;
    std::optional<bool> details;
    std::optional<std::uint64_t> max_body_chars;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = ReadConsole;
        return std::tuple{rec::field("limit", &A::limit),
                          rec::field("search", &A::search, rec::Omit::when_default),
                          rec::field("errorsOnly", &A::errors_only, rec::Omit::when_default),
                          rec::field("kind", &A::kind),
                          rec::field("details", &A::details),
                          rec::field("maxBodyChars", &A::max_body_chars)};
    }
};
inline PropertyTexts read_console_texts() {
    Json kind = schema_enum("string", Json::array({"all", "requests", "logs"}),
                            "Only requests, or only log lines (default all).");
    return {
        described("limit", "Lines to return, the newest ones (default 50, at most 200)."),
        described("search", "Only lines whose URL, request name, error or message contains this text (any case)."),
        described("errorsOnly", "Only requests that failed or answered with a status of 400 or more, and error lines."),
        {"kind", std::move(kind)},
        described("details", "Include each request's headers and bodies (default true)."),
        described("maxBodyChars",
                  "Body characters per request and per response (default 4000, at most 20000; 0 for none).")};
}

// open_connection; the request is read from "path", "request" and "folder" by
// request_from_tool_args. "waitSeconds" is kept as given: anything but a non-negative integer
// reads as the default.
struct OpenConnection {
    std::optional<std::string> path;
    std::optional<Json> request;
    std::optional<std::string> folder;
    std::optional<Json> wait_seconds;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = OpenConnection;
        return std::tuple{rec::field("path", &A::path), rec::field("request", &A::request),
                          rec::field("folder", &A::folder), rec::field("waitSeconds", &A::wait_seconds)};
    }
};
inline PropertyTexts open_connection_texts() {
    Json wait = schema_described("integer", "How long to wait for the on-connect steps (default 30, at most 600).");
    return {described("path", "Saved request path as list_requests shows it."),
            {"request", request_schema()},
            described("folder", "Unsaved request: the folder whose auth and headers it inherits."),
            {"waitSeconds", std::move(wait)}};
}

// send_message; "connectionId" is looked up by connection_from_args before the rest is read.
struct SendMessage {
    std::string connection_id;
    std::optional<std::string> text;
    std::optional<Json> json;
    std::optional<std::string> hex;
    std::optional<std::string> message;
    std::optional<bool> ping;
    std::optional<std::string> event;
    std::optional<bool> ack;
    std::optional<std::string> topic;
    std::optional<std::uint8_t> qos;
    std::optional<bool> retain;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = SendMessage;
        return std::tuple{rec::required("connectionId", &A::connection_id),
                          rec::field("text", &A::text),
                          rec::field("json", &A::json),
                          rec::field("hex", &A::hex),
                          rec::field("message", &A::message),
                          rec::field("ping", &A::ping),
                          rec::field("event", &A::event),
                          rec::field("ack", &A::ack),
                          rec::field("topic", &A::topic),
                          rec::field("qos", &A::qos),
                          rec::field("retain", &A::retain)};
    }
};
inline PropertyTexts send_message_texts() {
    return {
        described("connectionId", connection_id_text),
        described("text", "A text message; {{variables}} are filled in. Socket.IO: one string argument."),
        {"json", Json{{"description",
                       "A JSON value sent as a text message ({{variables}} in it are filled in). Socket.IO: the "
                       "arguments (an array for several)."}}},
        described("hex", "A binary message as hex bytes, e.g. 48 65 6c 6c 6f. Socket.IO: one binary argument."),
        described("message", "The name of a saved message of the request."),
        described("ping", "WebSocket: send a ping (the server answers with a pong)."),
        described("event", "Socket.IO: the event to emit."),
        described("ack", "Socket.IO: ask the server to acknowledge (the acknowledgement shows as a received message)."),
        described("topic", "MQTT: the topic to publish to."),
        described("qos", "MQTT: 0, 1 or 2."),
        described("retain", "MQTT: the broker keeps it for new subscribers.")};
}

// wait_for_message; "connectionId" as for send_message.
struct WaitForMessage {
    std::string connection_id;
    std::optional<std::string> event;
    std::optional<workspace::MatchKind> match;
    std::optional<std::string> pattern;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::uint64_t> since_id;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = WaitForMessage;
        return std::tuple{rec::required("connectionId", &A::connection_id),
                          rec::field("event", &A::event),
                          rec::field("match", &A::match),
                          rec::field("pattern", &A::pattern),
                          rec::field("timeoutMs", &A::timeout_ms),
                          rec::field("sinceId", &A::since_id)};
    }
};
inline PropertyTexts wait_for_message_texts() {
    return {described("connectionId", connection_id_text),
            described("event", "Socket.IO: only this event. MQTT: only this topic."),
            described("match",
                      "Default contains. json: pattern is a condition like $.type == \"welcome\" (Socket.IO: "
                      "$[0].room == lobby), $.id != 0, or just $.id (the value is there)."),
            described("pattern", "What to look for (empty with contains: any message)."),
            described("timeoutMs", "Default 10000, at most 120000."),
            described("sinceId", "Only messages after this id.")};
}

// read_messages; "connectionId" as for send_message.
struct ReadMessages {
    std::string connection_id;
    std::optional<std::uint64_t> since_id;
    std::optional<std::uint64_t> limit;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = ReadMessages;
        return std::tuple{rec::required("connectionId", &A::connection_id), rec::field("sinceId", &A::since_id),
                          rec::field("limit", &A::limit)};
    }
};
inline PropertyTexts read_messages_texts() {
    return {described("connectionId", connection_id_text), described("limit", "Default 50, at most 500.")};
}

// run_scenario
struct RunScenario {
    std::string name;
    std::optional<rec::StringMap<std::string>> variables;
    std::optional<std::string> to_step;
    std::optional<std::string> only_step;
    std::optional<std::uint64_t> wait_seconds;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = RunScenario;
        return std::tuple{rec::required("name", &A::name), rec::field("variables", &A::variables),
                          rec::field("toStep", &A::to_step), rec::field("onlyStep", &A::only_step),
                          rec::field("waitSeconds", &A::wait_seconds)};
    }
};
inline PropertyTexts run_scenario_texts() {
    return {in_order("variables", Json{{"type", nullptr},
                                       {"description",
                                        "Values for this run, {name: value}: they win over the scenario's own values "
                                        "and every other variable, and answer its ask steps."}}),
            described("toStep",
                      "Run from the start up to and including this step, e.g. \"steps/2\" (the third step) or "
                      "\"steps/2/steps/0\" (the first step inside it). The clean-up steps don't run."),
            described("onlyStep", "Run only this step, with the values the last run left."),
            described("waitSeconds", wait_seconds_text)};
}

// The variables of save_environment and save_folder_settings, in the schema's order: "secret"
// before "enabled", and "value" listed as required though a variable without one is read as "".
inline PropertyText variables_text(std::string_view key) { return in_order(key, variables_schema()); }

// save_environment
struct SaveEnvironment {
    std::string name;
    std::vector<workspace::Variable> variables;
    bool replace = false;
    bool activate = false;
    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using S = SaveEnvironment;
        return std::tuple{rec::required("name", &S::name), rec::field("variables", &S::variables),
                          rec::field("replace", &S::replace), rec::field("activate", &S::activate)};
    }
};
inline PropertyTexts save_environment_texts() {
    return {variables_text("variables"), described("activate", "Make it the active environment.")};
}

// set_active_environment
struct ActiveEnvironment {
    std::optional<std::string> name;
    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() { return std::tuple{rec::field("name", &ActiveEnvironment::name)}; }
};
// A missing name is read as none, as "" is; the schema asks for it all the same.
inline PropertyTexts active_environment_texts() {
    return {described("name", "Environment name; \"\" for none."), {"", Json{{"required", Json::array({"name"})}}}};
}

// save_folder_settings
struct FolderSettings {
    std::string folder;
    std::optional<Json> auth;
    std::optional<Json> headers;
    std::optional<workspace::Scripts> scripts;
    std::optional<std::string> docs;
    std::optional<std::vector<workspace::Variable>> variables;
    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using F = FolderSettings;
        return std::tuple{rec::required("folder", &F::folder), rec::field("auth", &F::auth),
                          rec::field("headers", &F::headers),  rec::field("scripts", &F::scripts),
                          rec::field("docs", &F::docs),        rec::field("variables", &F::variables)};
    }
};
// auth, headers and scripts as a request has them.
inline PropertyTexts folder_settings_texts() {
    const auto request = request_schema();
    const auto& p = request["properties"];
    return {described("folder", "Folder names separated by / (created when missing); \"\" = the collection."),
            {"auth", p["auth"]},
            {"headers", p["headers"]},
            in_order("scripts", p["scripts"]),
            variables_text("variables")};
}

}  // namespace tavrel::api::agents::tools::args
