// save_scenario: a scenario an agent writes, refused field by field where it names keys the
// record does not have, its scenario steps pointed at ids, its saved requests checked, and saved
// after the user agreed through the front end's own "scenario.save" or "scenario.create".
// Scripts and "= expression" values are code: a scenario holding them is always shown to the
// user with that code, whatever the session was allowed before.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "api/agents/agent_file_path.hpp"
#include "api/agents/tools/arg_records.hpp"
#include "api/agents/collection_change.hpp"
#include "api/agents/gate.hpp"
#include "api/agents/scenario_lookups.hpp"
#include "api/agents/show.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/scenario_results.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/params/scenario.hpp"
#include "api/scenario/commands.hpp"
#include "api/session/agents.hpp"
#include "api/session/context.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "workspace/store/request_tree.hpp"
#include "workspace/store/scenarios_store.hpp"

namespace tavrel::api::agents::tools {

namespace {

using Keys = std::vector<std::string_view>;

const Keys kScenarioKeys = {"name",     "seq",        "variables",         "steps", "always",
                            "dataFile", "iterations", "continueOnFailure", "docs"};
const Keys kValueKeys = {"key", "value", "enabled"};
const Keys kStepKeys = {"type", "name", "enabled", "continueOnFailure"};

struct StepKeys {
    std::string_view type;
    Keys keys;
};
const StepKeys kTypeKeys[] = {
    {"request", {"request", "inputs", "outputs", "checks", "retry"}},
    {"if", {"when", "steps", "elseIf", "else"}},
    {"forEach", {"list", "as", "steps"}},
    {"repeat", {"times", "until", "delayMs", "steps"}},
    {"parallel", {"steps"}},
    {"set", {"values"}},
    {"wait", {"ms"}},
    {"stop", {"what", "message"}},
    {"scenario", {"scenario", "inputs", "outputs"}},
    {"script", {"code"}},
    {"ask", {"variable", "message", "secret"}},
};

const Json* member(const Json& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(std::string(key));
    return it == v.end() ? nullptr : &*it;
}

void unknown_keys(const Json* v, const std::string& path, const Keys& allowed, std::vector<std::string>& out,
                  const Keys& more = {}) {
    if (!v || !v->is_object()) return;
    for (auto it = v->begin(); it != v->end(); ++it) {
        const auto& k = it.key();
        const bool known = std::find(allowed.begin(), allowed.end(), k) != allowed.end() ||
                           std::find(more.begin(), more.end(), k) != more.end();
        if (!known) out.push_back(fmt::format("{}.{}", path, k));
    }
}

void unknown_item_keys(const Json* v, const std::string& path, const Keys& allowed, std::vector<std::string>& out) {
    if (!v || !v->is_array()) return;
    for (std::size_t i = 0; i < v->size(); ++i) unknown_keys(&(*v)[i], fmt::format("{}[{}]", path, i), allowed, out);
}

void unknown_condition_fields(const Json* v, const std::string& path, std::vector<std::string>& out) {
    if (!v) return;
    unknown_keys(v, path, {"any", "rules"}, out);
    unknown_item_keys(member(*v, "rules"), path + ".rules", {"value", "op", "to"}, out);
}

void unknown_step_fields(const Json* v, const std::string& path, std::vector<std::string>& out) {
    if (!v || !v->is_array()) return;
    for (std::size_t i = 0; i < v->size(); ++i) {
        const auto& step = (*v)[i];
        const auto p = fmt::format("{}[{}]", path, i);
        const auto* type = member(step, "type");
        if (!type || !type->is_string()) continue;
        const auto t = type->get<std::string>();
        const auto* keys =
            std::find_if(std::begin(kTypeKeys), std::end(kTypeKeys), [&](const auto& k) { return k.type == t; });
        if (keys == std::end(kTypeKeys)) continue;
        unknown_keys(&step, p, kStepKeys, out, keys->keys);
        if (t == "if") {
            unknown_condition_fields(member(step, "when"), p + ".when", out);
            if (const auto* branches = member(step, "elseIf"); branches && branches->is_array())
                for (std::size_t b = 0; b < branches->size(); ++b) {
                    const auto e = fmt::format("{}.elseIf[{}]", p, b);
                    unknown_keys(&(*branches)[b], e, {"when", "steps"}, out);
                    unknown_condition_fields(member((*branches)[b], "when"), e + ".when", out);
                    unknown_step_fields(member((*branches)[b], "steps"), e + ".steps", out);
                }
            unknown_step_fields(member(step, "else"), p + ".else", out);
        } else if (t == "set") {
            unknown_item_keys(member(step, "values"), p + ".values", kValueKeys, out);
        } else if (t == "repeat") {
            unknown_condition_fields(member(step, "until"), p + ".until", out);
        } else if (t == "request") {
            unknown_item_keys(member(step, "inputs"), p + ".inputs", kValueKeys, out);
            unknown_item_keys(member(step, "outputs"), p + ".outputs",
                              {"variable", "from", "path", "secret", "optional", "collect"}, out);
            unknown_item_keys(member(step, "checks"), p + ".checks", {"from", "path", "op", "value", "enabled"}, out);
            unknown_keys(member(step, "retry"), p + ".retry", {"times", "delayMs"}, out);
        } else if (t == "scenario") {
            unknown_item_keys(member(step, "inputs"), p + ".inputs", kValueKeys, out);
            unknown_item_keys(member(step, "outputs"), p + ".outputs", kValueKeys, out);
        }
        unknown_step_fields(member(step, "steps"), p + ".steps", out);
    }
}

}  // namespace

// Every key the scenario record does not have, by its path ("scenario.always[1].url").
std::vector<std::string> unknown_scenario_fields(const Json& scenario) {
    std::vector<std::string> out;
    unknown_keys(&scenario, "scenario", kScenarioKeys, out);
    if (!scenario.is_object()) return out;
    unknown_item_keys(member(scenario, "variables"), "scenario.variables", kValueKeys, out);
    unknown_step_fields(member(scenario, "steps"), "scenario.steps", out);
    unknown_step_fields(member(scenario, "always"), "scenario.always", out);
    return out;
}

namespace {

using SaveArgs = args::SaveScenario;

std::string clean_folder(std::string_view folder) { return std::string(text::trim_slashes(text::trim(folder))); }

// What the steps of a scenario (its JSON form) name, in first-seen order, and the code it runs:
// script steps and values written as "= expression".
struct Referenced {
    std::vector<std::string> requests;
    std::vector<std::string> scenarios;
    std::vector<std::string> code;
};

void add_once(std::vector<std::string>& list, const std::string& v) {
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

void walk_references(const Json& v, Referenced& out) {
    if (v.is_object()) {
        const auto* type = member(v, "type");
        if (type && type->is_string()) {
            const auto t = type->get<std::string>();
            if (t == "request" && member(v, "request") && v["request"].is_string())
                add_once(out.requests, v["request"]);
            if (t == "scenario" && member(v, "scenario") && v["scenario"].is_string())
                add_once(out.scenarios, v["scenario"]);
            if (t == "script" && member(v, "code") && v["code"].is_string()) out.code.push_back(v["code"]);
        }
        for (const auto& [k, item] : v.items()) {
            if (k == "value" && item.is_string() && text::trim(item.get<std::string>()).starts_with("="))
                out.code.push_back(std::string(text::trim(item.get<std::string>())));
            walk_references(item, out);
        }
    } else if (v.is_array()) {
        for (const auto& item : v) walk_references(item, out);
    }
}

// A data file the run reads must lie inside the workspace folder: a relative path that does not
// climb out of it.
std::optional<std::string> data_file_problem(const std::optional<std::string>& file) {
    if (!file || text::is_blank(*file)) return std::nullopt;
    const std::filesystem::path p(std::string(text::trim(*file)));
    const auto normal = p.lexically_normal();
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory() || normal.empty() || *normal.begin() == "..")
        return fmt::format("scenario: dataFile '{}' must be a path inside the workspace folder", *file);
    if (auto hidden = hidden_name(text::trim(*file))) return "scenario: dataFile: " + hidden_read_message(*hidden);
    return std::nullopt;
}

bool request_saved(const workspace::Workspace& ws, const std::string& path) {
    auto file = workspace::resolve_request_file(ws, path);
    return file && workspace::read_request_file(*file).has_value();
}

// What save_scenario answers.
struct SavedScenario {
    std::string id;
    std::string name;

    static constexpr std::string_view record_name = "save_scenario result";
    static constexpr auto fields() {
        return std::tuple{rec::field("id", &SavedScenario::id), rec::field("name", &SavedScenario::name)};
    }
    bool operator==(const SavedScenario&) const = default;
};

}  // namespace

core::Task<ToolOutcome> save_scenario_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<SaveArgs>(call.arguments, "save_scenario");
    if (!args) co_return std::unexpected(std::move(args.error()));
    const auto folder = args->folder ? clean_folder(*args->folder) : std::string();
    auto& value = args->scenario;
    if (value.is_object()) value["name"] = std::string(text::trim(args->name));

    if (auto unknown = unknown_scenario_fields(value); !unknown.empty()) {
        std::string paths;
        for (const auto& p : unknown) paths += (paths.empty() ? "`" : ", `") + p + "`";
        co_return std::unexpected(ToolError::invalid(fmt::format(
            "scenario: unknown field{} {}. Nothing was saved; the tool's input schema lists every field of each step "
            "type.",
            unknown.size() > 1 ? "s" : "", paths)));
    }
    auto record = workspace::Scenario::from_value(value);
    if (!record) co_return std::unexpected(ToolError::invalid(fmt::format("scenario: {}", record.error().message)));
    if (auto problem = workspace::Scenario::check_templates(*record))
        co_return std::unexpected(ToolError::invalid(*problem));
    if (auto problem = data_file_problem(record->data_file)) co_return std::unexpected(ToolError::invalid(*problem));

    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto list = workspace::scenarios::list(*ws);
    if (!list) co_return tool_error_from_workspace_error(list.error());

    std::optional<std::string> replace;
    if (!folder.empty()) {
        auto folder_id = find_scenario_folder(*ws, folder);
        if (!folder_id) co_return std::unexpected(std::move(folder_id.error()));
        if (*folder_id) {
            const auto wanted = text::trim(args->name);
            for (const auto& e : *list) {
                const auto id = std::string_view(e.id);
                const auto cut = id.rfind('/');
                const auto parent = cut == std::string_view::npos ? std::string_view() : id.substr(0, cut);
                const auto slug = cut == std::string_view::npos ? id : id.substr(cut + 1);
                if (parent == **folder_id && (text::iequals(e.name, wanted) || text::iequals(slug, wanted))) {
                    replace = e.id;
                    break;
                }
            }
        }
    } else {
        auto entry = find_scenario_entry(*list, args->name);
        if (!entry) co_return std::unexpected(std::move(entry.error()));
        if (*entry) replace = (*entry)->id;
    }

    Referenced refs;
    walk_references(value, refs);
    std::map<std::string, std::string> ids;
    for (const auto& name : refs.scenarios) {
        auto entry = find_scenario_entry(*list, name);
        if (!entry) co_return std::unexpected(std::move(entry.error()));
        if (!*entry)
            co_return std::unexpected(
                ToolError::invalid(fmt::format("Scenario '{}' not found (list_scenarios): save it first", name)));
        ids[name] = (*entry)->id;
    }
    const auto by_id = scenario::rename_from_map(std::move(ids));
    scenario::rewrite_step_references(record->steps, scenario::keep_reference, by_id);
    scenario::rewrite_step_references(record->always, scenario::keep_reference, by_id);
    std::vector<std::string> missing;
    for (const auto& path : refs.requests)
        if (!request_saved(*ws, path)) missing.push_back(path);
    if (!missing.empty()) {
        std::string joined;
        for (const auto& m : missing) joined += (joined.empty() ? "" : ", ") + m;
        co_return std::unexpected(ToolError::invalid(fmt::format(
            "Not in the collection: {}. Steps send saved requests (paths as list_requests shows them): save them first "
            "with save_requests.",
            joined)));
    }

    const auto question = replace          ? fmt::format("Update scenario \u201c{}\u201d?", args->name)
                          : folder.empty() ? fmt::format("Create scenario \u201c{}\u201d?", args->name)
                                           : fmt::format("Create scenario \u201c{}\u201d in {}?", args->name, folder);
    std::vector<std::string> items{plural(workspace::Scenario::count_steps(*record), "step"),
                                   plural(refs.requests.size(), "request")};
    for (const auto& code : refs.code) items.push_back(code);
    auto agreed = co_await confirm_change(api, call, question, std::move(items), !refs.code.empty());
    if (!agreed) co_return std::unexpected(std::move(agreed.error()));

    if (auto refused = unwritable_scenario(*record)) co_return std::unexpected(ToolError::failed(std::move(*refused)));
    const session::AgentContext ctx = session::AgentContext::for_call(call.session, call.cancel, call.blocked);
    ApiResult saved;
    if (replace) {
        const params::ScenarioSaveParams params{*replace, std::move(*record)};
        saved = co_await rpc(api, "scenario.save", rec::to_value(params), ctx);
    } else {
        auto folder_id = workspace::scenarios::ensure_folder_path(*ws, folder);
        if (!folder_id) co_return tool_error_from_workspace_error(folder_id.error());
        const params::ScenarioCreateParams params{std::move(*record), *folder_id};
        saved = co_await rpc(api, "scenario.create", rec::to_value(params), ctx);
    }
    if (!saved) co_return std::unexpected(ToolError::from_api_error(std::move(saved.error())));
    auto saved_id = id_from_rpc_result(*saved);
    if (!saved_id) co_return std::unexpected(std::move(saved_id.error()));
    const auto id = std::move(*saved_id);
    show_in_app(*api, session::OpenTarget{session::TargetScenario{id}}, false);
    const SavedScenario out{id, args->name};
    co_return ToolOutput{fmt::format("Saved {}", args->name), rec::to_value(out),
                         session::OpenTarget{session::TargetScenario{id}}};
}

}  // namespace tavrel::api::agents::tools
