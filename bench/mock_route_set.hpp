#pragma once
// The 20-route mock set that the HTTP mock and `tavrel serve` are measured with, in the form of
// each server that serves it: the HTTP mock's definition, a mockoon environment and an OpenAPI
// document for prism. Ten resources, each at "/api/res<k>/:id/items/:item" (two path
// parameters); each has two routes: one for requests with "x-tenant: gold" (a header match) and
// one for everyone else, each answering a JSON body filled in from the path parameters (and, for
// the second, from the header). mockoon holds the pair as one route with two responses, the
// first with a header rule; prism serves each path's example, the header a required parameter.
// The wrk script sends the requests round the 20 routes in turn.
#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json/json.hpp"
#include "workspace/model/server.hpp"

namespace tavrel::bench {

constexpr int route_resources = 10;

// A request the set answers with 200 ("GET <path>" with "x-tenant: gold").
constexpr const char* probe_path = "/api/res0/1/items/2";

inline std::string gold_body(int k, std::string_view id, std::string_view item) {
    return fmt::format(R"({{"resource":"res{}","id":"{}","item":"{}","tier":"gold"}})", k, id, item);
}

inline std::string other_body(int k, std::string_view id, std::string_view item, std::string_view tier) {
    return fmt::format(R"({{"resource":"res{}","id":"{}","item":"{}","tier":"{}"}})", k, id, item, tier);
}

inline workspace::Server mock_route_set(std::uint16_t port) {
    workspace::Server def;
    def.name = "Routes";
    def.kind = workspace::ServerKind::http;
    def.host = "127.0.0.1";
    def.port = port;
    for (int k = 0; k < route_resources; ++k) {
        for (int gold = 1; gold >= 0; --gold) {
            workspace::MockRoute route;
            route.method = "GET";
            route.path = fmt::format("/api/res{}/:id/items/:item", k);
            route.status = 200;
            route.headers.push_back({.key = "content-type", .value = "application/json"});
            if (gold) {
                route.match_headers.push_back({.key = "x-tenant", .value = "gold"});
                route.body = gold_body(k, "{{request.params.id}}", "{{request.params.item}}");
            } else {
                route.body =
                    other_body(k, "{{request.params.id}}", "{{request.params.item}}", "{{request.headers.x-tenant}}");
            }
            def.http.routes.push_back(std::move(route));
        }
    }
    return def;
}

inline std::string mockoon_environment(std::uint16_t port) {
    auto response = [](std::string body, bool gold) {
        Json rules = Json::array();
        if (gold)
            rules.push_back({{"target", "header"},
                             {"modifier", "x-tenant"},
                             {"value", "gold"},
                             {"invert", false},
                             {"operator", "equals"}});
        return Json{{"uuid", fmt::format("{}-response", gold ? "gold" : "other")},
                    {"body", std::move(body)},
                    {"latency", 0},
                    {"statusCode", 200},
                    {"label", ""},
                    {"headers", Json::array({{{"key", "Content-Type"}, {"value", "application/json"}}})},
                    {"bodyType", "INLINE"},
                    {"filePath", ""},
                    {"databucketID", ""},
                    {"sendFileAsBody", false},
                    {"rules", std::move(rules)},
                    {"rulesOperator", "OR"},
                    {"disableTemplating", false},
                    {"fallbackTo404", false},
                    {"default", !gold},
                    {"crudKey", "id"},
                    {"callbacks", Json::array()}};
    };
    Json routes = Json::array(), children = Json::array();
    for (int k = 0; k < route_resources; ++k) {
        const auto uuid = fmt::format("00000000-0000-4000-8000-{:012}", k);
        auto gold = response(gold_body(k, "{{urlParam 'id'}}", "{{urlParam 'item'}}"), true);
        auto other =
            response(other_body(k, "{{urlParam 'id'}}", "{{urlParam 'item'}}", "{{header 'x-tenant'}}"), false);
        gold["uuid"] = uuid + "-g";
        other["uuid"] = uuid + "-o";
        routes.push_back({{"uuid", uuid},
                          {"type", "http"},
                          {"documentation", ""},
                          {"method", "get"},
                          {"endpoint", fmt::format("api/res{}/:id/items/:item", k)},
                          {"responses", Json::array({std::move(gold), std::move(other)})},
                          {"responseMode", nullptr},
                          {"streamingMode", nullptr},
                          {"streamingInterval", 0}});
        children.push_back({{"type", "route"}, {"uuid", uuid}});
    }
    const Json env{{"uuid", "00000000-0000-4000-8000-bench0000000"},
                   {"lastMigration", 32},
                   {"name", "Routes"},
                   {"endpointPrefix", ""},
                   {"latency", 0},
                   {"port", port},
                   {"hostname", "127.0.0.1"},
                   {"folders", Json::array()},
                   {"routes", std::move(routes)},
                   {"rootChildren", std::move(children)},
                   {"proxyMode", false},
                   {"proxyHost", ""},
                   {"proxyRemovePrefix", false},
                   {"tlsOptions",
                    {{"enabled", false},
                     {"type", "CERT"},
                     {"pfxPath", ""},
                     {"certPath", ""},
                     {"keyPath", ""},
                     {"caPath", ""},
                     {"passphrase", ""}}},
                   {"cors", false},
                   {"headers", Json::array()},
                   {"proxyReqHeaders", Json::array()},
                   {"proxyResHeaders", Json::array()},
                   {"data", Json::array()},
                   {"callbacks", Json::array()}};
    return env.dump();
}

inline std::string openapi_document() {
    Json paths = Json::object();
    for (int k = 0; k < route_resources; ++k) {
        auto param = [](const char* name, const char* in, Json schema) {
            return Json{{"name", name}, {"in", in}, {"required", true}, {"schema", std::move(schema)}};
        };
        Json parameters =
            Json::array({param("id", "path", {{"type", "string"}}), param("item", "path", {{"type", "string"}}),
                         param("x-tenant", "header", {{"type", "string"}})});
        Json schema{{"type", "object"},
                    {"properties",
                     {{"resource", {{"type", "string"}}},
                      {"id", {{"type", "string"}}},
                      {"item", {{"type", "string"}}},
                      {"tier", {{"type", "string"}}}}}};
        const Json example = Json::parse(gold_body(k, "1", "2"));
        paths[fmt::format("/api/res{}/{{id}}/items/{{item}}", k)] = {
            {"get",
             {{"operationId", fmt::format("getRes{}Item", k)},
              {"parameters", std::move(parameters)},
              {"responses",
               {{"200",
                 {{"description", "the item"},
                  {"content", {{"application/json", {{"schema", std::move(schema)}, {"example", example}}}}}}}}}}}};
    }
    const Json doc{
        {"openapi", "3.0.3"}, {"info", {{"title", "Routes"}, {"version", "1"}}}, {"paths", std::move(paths)}};
    return doc.dump();
}

// wrk's request script: resource k, then the other tenant, for each of the ten resources in turn.
inline std::string wrk_script() {
    return fmt::format(R"(local n = 0
request = function()
  n = n + 1
  local k = n % {0}
  local tier = (math.floor(n / {0}) % 2 == 0) and "gold" or "silver"
  return wrk.format("GET", "/api/res" .. k .. "/" .. n .. "/items/" .. (n % 97), {{["x-tenant"] = tier}})
end
)",
                       route_resources);
}

}  // namespace tavrel::bench
