#pragma once
// The results of "mcp.program" (what a request would start, for the user to allow) and
// "mcp.catalog" (the server's lists as it sent their items).
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/json.hpp"
#include "core/record/record.hpp"

namespace tavrel::api::results {

// One environment row of the program, its value masked as the console masks secrets; a key/value
// row: "enabled" only when false, "description" only when set.
struct McpProgramEnv {
    std::string key;
    std::string value;
    bool enabled = true;
    std::string description;

    static constexpr std::string_view record_name = "McpProgramEnv";
    static constexpr auto fields() {
        using R = McpProgramEnv;
        return std::tuple{rec::field("key", &R::key), rec::field("value", &R::value),
                          rec::field("enabled", &R::enabled, rec::Omit::when_default),
                          rec::field("description", &R::description, rec::Omit::when_default)};
    }
    bool operator==(const McpProgramEnv&) const = default;
};

struct McpProgramResult {
    std::string command;  // the rendered URL, trimmed and masked
    std::string cwd;      // as the request has it; empty: the workspace folder
    std::vector<McpProgramEnv> env;
    bool trusted = false;  // allowed before with this command, folder and environment

    static constexpr std::string_view record_name = "McpProgramResult";
    static constexpr auto fields() {
        using R = McpProgramResult;
        return std::tuple{rec::field("command", &R::command), rec::field("cwd", &R::cwd), rec::field("env", &R::env),
                          rec::field("trusted", &R::trusted)};
    }
    bool operator==(const McpProgramResult&) const = default;
};

// A list that failed is empty; each failure other than "method not found" is a problem line.
struct McpCatalogResult {
    std::vector<Json> tools;
    std::vector<Json> resources;
    std::vector<Json> resource_templates;
    std::vector<Json> prompts;
    std::vector<std::string> problems;

    static constexpr std::string_view record_name = "McpCatalogResult";
    static constexpr auto fields() {
        using R = McpCatalogResult;
        return std::tuple{rec::field("tools", &R::tools), rec::field("resources", &R::resources),
                          rec::field("resourceTemplates", &R::resource_templates), rec::field("prompts", &R::prompts),
                          rec::field("problems", &R::problems)};
    }
    bool operator==(const McpCatalogResult&) const = default;
};

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::McpProgramEnv)
TAVREL_RECORD_EXTERN(tavrel::api::results::McpProgramResult)
TAVREL_RECORD_EXTERN(tavrel::api::results::McpCatalogResult)
