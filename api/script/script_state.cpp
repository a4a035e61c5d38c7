#include "api/script/script_state.hpp"

#include <fmt/format.h>

#include "api/session/core.hpp"
#include "api/script/stored_changes.hpp"
#include "api/send/resolve.hpp"
#include "core/text/trim.hpp"
#include "script/run.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::api::script {

namespace {

std::map<std::string, std::string> scope_map(const std::vector<workspace::Variable>& vars,
                                             std::set<std::string, std::less<>>* secret) {
    std::map<std::string, std::string> out;
    for (const auto& v : vars) {
        if (!v.enabled) continue;
        const auto key = std::string(text::trim(v.key));
        if (key.empty()) continue;
        out[key] = v.value;
        if (v.secret) secret->insert(key);
        else secret->erase(key);
    }
    return out;
}

void add_layer(workspace::ResolveContext& ctx, const std::map<std::string, std::string>& values, bool structured) {
    workspace::VariableLayer layer;
    layer.structured = structured;
    for (const auto& [k, v] : values) {
        const auto key = text::trim(k);
        if (!key.empty()) layer.values[std::string(key)] = v;
    }
    ctx.layers.push_back(std::move(layer));
}

ChangeScope change_scope(sc::VariableScope s) {
    switch (s) {
        case sc::VariableScope::environment: return ChangeScope::environment;
        case sc::VariableScope::collection: return ChangeScope::collection;
        case sc::VariableScope::globals: return ChangeScope::globals;
        default: return ChangeScope::local;
    }
}

}  // namespace

ScriptState script_state(const workspace::SendScope& scope, const std::optional<std::string>& environment_id) {
    ScriptState out;
    if (environment_id && scope.environment_name)
        out.environment = ActiveEnvironment{*environment_id, *scope.environment_name};
    out.variables.environment = scope_map(scope.environment, &out.secret_environment);
    out.variables.collection = scope_map(scope.workspace, &out.secret_collection);
    std::set<std::string, std::less<>> none;
    out.variables.globals = scope_map(scope.globals, &none);
    return out;
}

workspace::ResolveContext script_values(const ScriptState& state) {
    const auto& v = state.variables;
    workspace::ResolveContext ctx;
    add_layer(ctx, v.overrides, state.accept_environment_changes);
    add_layer(ctx, v.local, state.accept_environment_changes);
    std::map<std::string, std::string> data;
    for (const auto& [k, value] : v.data) data[k] = sc::json_value_text(value);
    // Only overrides and local values, and only when environment changes are accepted, go in as
    // they stand; a data value is text like the rest and its references are expanded.
    add_layer(ctx, data, false);
    add_layer(ctx, v.environment, false);
    add_layer(ctx, v.collection, false);
    add_layer(ctx, v.globals, false);
    return ctx;
}

void apply_variable_change(sc::Variables& v, const sc::VariableChange& c) {
    sc::TextMap* map = nullptr;
    std::string_view scope;
    switch (c.scope) {
        case sc::VariableScope::local:
            map = &v.local;
            scope = "local";
            break;
        case sc::VariableScope::environment:
            map = &v.environment;
            scope = "environment";
            break;
        case sc::VariableScope::collection:
            map = &v.collection;
            scope = "collection";
            break;
        case sc::VariableScope::globals:
            map = &v.globals;
            scope = "globals";
            break;
    }
    const auto typed_key = fmt::format("{}:{}", scope, c.key);
    if (c.value) (*map)[c.key] = *c.value;
    else map->erase(c.key);
    if (c.value && c.json) v.typed[typed_key] = *c.json;
    else v.typed.erase(typed_key);
}

std::optional<std::string> apply_script_changes(session::Core& api, const workspace::Workspace& ws,
                                                const ScriptState& state) {
    if (state.changes.empty()) return std::nullopt;
    ChangeTarget target{send::workspace_key(ws), std::nullopt, state.secret_environment, state.secret_collection};
    if (state.environment) target.environment_id = state.environment->id;
    std::vector<StoredChange> changes;
    changes.reserve(state.changes.size());
    for (const auto& c : state.changes) changes.push_back({change_scope(c.scope), c.key, c.value});
    return store_script_changes(api.local_values(), &api.secrets(), target, changes);
}

}  // namespace tavrel::api::script
