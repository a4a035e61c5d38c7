// The run tools: run_collection (the runner over a folder, after the user approved its hosts),
// save_load_test (a checked load test, after the user allowed the change), run_load_test (always
// asked, sent only to the hosts the user saw) and stop_load_test. The waits are those of the
// status tools (run_status.hpp).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/agent_file_path.hpp"
#include "api/agents/approval.hpp"
#include "api/agents/confirm.hpp"
#include "api/agents/gate.hpp"
#include "api/agents/gather.hpp"
#include "api/agents/hosts.hpp"
#include "api/agents/secret_carriage.hpp"
#include "api/agents/show.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/collection_change.hpp"
#include "api/agents/tools/run_results.hpp"
#include "api/agents/tools/run_status.hpp"
#include "api/agents/tools/schemas.hpp"
#include "api/agents/tools/send_support.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/tools/unknown_fields.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/params/load.hpp"
#include "api/params/runner.hpp"
#include "api/params/tools.hpp"
#include "api/runner/load_plan.hpp"
#include "api/session/agents.hpp"
#include "api/session/load_runs.hpp"
#include "core/json/write.hpp"
#include "core/text/trim.hpp"
#include "load/run/plan.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::agents::tools {

namespace {

using RunCollectionArgs = args::RunCollection;

using SaveLoadTestArgs = args::SaveLoadTest;

using RunLoadTestArgs = args::RunLoadTest;

// The folder as the runner takes it: only the slashes at its ends go; white space is part of a name.
std::string trim_slashes(std::string_view s) { return std::string(text::trim_slashes(s)); }

void add_unique(std::vector<std::string>& list, std::vector<std::string> more) {
    for (auto& h : more)
        if (std::find(list.begin(), list.end(), h) == list.end()) list.push_back(std::move(h));
}

// The agent's load test read as a `LoadTest`. A reading error is the whole answer (the unknown
// keys met before it are not named); otherwise every unknown key refuses it, each with the field
// of the schema it most likely meant.
std::expected<workspace::LoadTest, std::string> parse_load_test_definition(Json definition, const Json& schema) {
    rec::Warnings warnings;
    auto read = workspace::LoadTest::from_value_tracked(std::move(definition), rec::root_path, warnings);
    if (!read) return std::unexpected(fmt::format("test: {}", read.error().message));
    if (warnings.empty()) return std::move(*read);
    return std::unexpected(
        fmt::format("test: unknown field{} {}. Nothing was saved; the tool's input schema lists every field.",
                    warnings.total() == 1 ? "" : "s", unknown_field_items(warnings.entries(), schema)));
}

std::string model_name(workspace::LoadModel m) {
    return m == workspace::LoadModel::virtual_users ? "VirtualUsers" : "ArrivalRate";
}

std::uint64_t total_seconds(const workspace::LoadTest& t) {
    std::uint64_t sum = 0;
    for (const auto& s : t.stages) sum += s.duration_secs;
    return sum;
}

// A number as the agent wrote it: whole numbers without decimals.
std::string number_text(double v) {
    if (std::floor(v) == v && std::fabs(v) < 1e15) return fmt::format("{}", static_cast<std::int64_t>(v));
    return fmt::format("{}", v);
}

// A load test's data file, for an agent, lies inside the workspace folder (relative, no "..", no
// link on the way), whatever the user allows their own runs: its rows fill the requests the agent
// sends, so a file from elsewhere would reach the agent's hosts. The message names the field.
std::optional<std::string> data_file_problem(const workspace::Workspace& ws, const workspace::LoadTest& lt) {
    if (!lt.data_file || text::is_blank(*lt.data_file)) return std::nullopt;
    auto checked = check_workspace_relative_path(ws.root, text::trim(*lt.data_file), "dataFile");
    if (checked) return std::nullopt;
    return checked.error();
}

// The rows of the test's data file as the run fills them in; none without a file, or when it does
// not read (the start reports that).
DataRows data_file_rows(const std::expected<::tavrel::load::run::PlanInputs, ApiError>& in) {
    DataRows rows;
    if (!in) return rows;
    for (const auto& row : in->data_rows) {
        auto& cells = rows.emplace_back();
        for (const auto& [column, value] : row)
            cells.emplace_back(column, value.is_null()     ? std::string()
                                       : value.is_string() ? value.get<std::string>()
                                                           : json::write_compact(value));
    }
    return rows;
}

}  // namespace

core::Task<ToolOutcome> run_collection_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    // These have defaults of their own: null is a wrong type here, not "absent".
    for (const char* key : {"folder", "delayMs", "stopOnFailure"})
        if (call.arguments.is_object() && call.arguments.contains(key) && call.arguments[key].is_null())
            co_return std::unexpected(ToolError::invalid(fmt::format("Invalid arguments: `{}` cannot be null", key)));
    auto args = read_tool_args<RunCollectionArgs>(call.arguments, "run_collection");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    const auto folder = trim_slashes(args->folder);
    auto selection = find_run_folder(*ws, folder, args->requests);
    if (!selection) co_return std::unexpected(ToolError::invalid(std::move(selection.error())));
    // The data file's rows go out with the requests: a hidden one, as named or where its links lead,
    // is refused before anything is asked.
    if (args->data_file)
        if (auto hidden = hidden_file_name(ws->root, *args->data_file))
            co_return std::unexpected(ToolError::invalid("dataFile: " + hidden_read_message(*hidden)));

    std::vector<std::string> hosts;
    for (const auto& e : selection->entries)
        if (const auto* r = e.saved()) add_unique(hosts, request_target_hosts(*api, *ws, *r, e.path));
    const auto title =
        fmt::format("Run \u201c{}\u201d ({})", selection->name, plural(selection->entries.size(), "request"));
    auto asking = approve_request_hosts(api, std::move(hosts), title, call);
    auto approved = co_await std::move(asking);
    if (!approved) co_return std::unexpected(std::move(approved.error()));

    // The saved requests go where the workspace names; what the run carries may go nowhere else (a
    // data file's row or a redirect may name another host).
    {
        auto secrets = gather_agent_redactions(*api);
        if (!secrets) co_return std::unexpected(std::move(secrets.error()));
        SecretCarriage carriage;
        for (const auto& e : selection->entries)
            if (const auto* r = e.saved()) {
                auto names = request_carried_secrets(*api, *ws, *r, e.path, *secrets);
                if (names.empty()) continue;
                for (auto& n : names)
                    if (std::find(carriage.secrets.begin(), carriage.secrets.end(), n) == carriage.secrets.end())
                        carriage.secrets.push_back(std::move(n));
                for (auto& t : request_endpoints(*api, *ws, *r, e.path)) carriage.targets.push_back(std::move(t));
            }
        guard_secret_hosts(*approved, *api, *ws, carriage);
    }

    params::RunnerStartParams params;
    params.folder = folder;
    params.requests = args->requests;
    params.iterations = args->iterations;
    params.delay_ms = args->delay_ms;
    params.data_file = args->data_file;
    params.stop_on_failure = args->stop_on_failure;
    // The run's sends note the headers they put on the wire; its results hide them (get_run_status).
    approved->sent_headers = std::make_shared<session::SentHeaders>();
    auto starting = rpc(api, std::string("runner.start"), rec::to_value(params), *approved);
    auto started = co_await std::move(starting);
    if (!started) co_return std::unexpected(ToolError::from_api_error(std::move(started.error())));
    const auto run_id = started->value("runId", std::string());
    const auto run_name = started->value("name", selection->name);
    if (auto answer = rec::from_value<results::RunStarted>(Json(*started)))
        session::emit_agent_event(*api, session::AgentEventBody{session::RunEvent{folder, std::move(*answer)}});

    auto waiting = wait_for_run(args->wait_seconds, api, call, run_id);
    auto outcome = co_await std::move(waiting);
    if (!outcome) co_return outcome;
    outcome->target = session::OpenTarget{session::TargetRunner{folder, run_name}};
    co_return outcome;
}

core::Task<ToolOutcome> save_load_test_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<SaveLoadTestArgs>(call.arguments, "save_load_test");
    if (!args) co_return std::unexpected(std::move(args.error()));
    Json test = std::move(args->test);
    if (test.is_object()) test["name"] = std::string(text::trim(args->name));
    auto read = parse_load_test_definition(std::move(test), load_test_schema());
    if (!read) co_return std::unexpected(ToolError::invalid(std::move(read.error())));
    const auto& lt = *read;
    for (const auto& t : lt.thresholds)
        if (t.metric == workspace::ThresholdMetric::error_rate && !(t.value >= 0 && t.value <= 100))
            co_return std::unexpected(ToolError::invalid(
                fmt::format("errorRate thresholds are in percent, 0-100 (got {})", number_text(t.value))));
    if (lt.model == workspace::LoadModel::virtual_users && lt.think_time_max_ms &&
        *lt.think_time_max_ms < lt.think_time_ms)
        co_return std::unexpected(ToolError::invalid(
            fmt::format("thinkTimeMaxMs ({}) is below thinkTimeMs ({}): pauses are random between the two",
                        *lt.think_time_max_ms, lt.think_time_ms)));
    const auto seconds = total_seconds(lt);
    if (lt.warm_up_secs != 0 && lt.warm_up_secs >= seconds)
        co_return std::unexpected(ToolError::invalid(
            fmt::format("warmUpSecs ({}) must be shorter than the stages ({} s), or nothing would be counted",
                        lt.warm_up_secs, seconds)));

    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    // Where the data file may lie is the run's to judge (an agent's run reads none outside the
    // workspace folder); a hidden one, as named or where its links lead, is refused here already.
    if (lt.data_file && !text::is_blank(*lt.data_file))
        if (auto hidden = hidden_file_name(ws->root, text::trim(*lt.data_file)))
            co_return std::unexpected(ToolError::invalid(
                fmt::format("test: dataFile: {}. Nothing was saved.", hidden_read_message(*hidden))));
    std::optional<std::string> existing;
    if (auto found = find_load_test(*ws, args->name)) existing = found->id;
    const auto title = fmt::format("{} load test \u201c{}\u201d?", existing ? "Update" : "Create", args->name);
    std::vector<std::string> lines{fmt::format("{} targets", lt.targets.size()),
                                   fmt::format("{}, {} s", model_name(lt.model), seconds)};
    auto asking = confirm_collection_change(api, title, std::move(lines), call);
    auto allowed = co_await std::move(asking);
    if (!allowed) co_return std::unexpected(std::move(allowed.error()));

    const auto ctx = session::AgentContext::for_call(call.session, call.cancel, call.blocked);
    const auto params =
        existing ? rec::to_value(params::LoadSaveParams{*existing, lt}) : rec::to_value(params::LoadCreateParams{lt});
    auto saving = rpc(api, std::string(existing ? "load.save" : "load.create"), params, ctx);
    auto saved = co_await std::move(saving);
    if (!saved) co_return std::unexpected(ToolError::from_api_error(std::move(saved.error())));
    auto read_id = rec::from_value<std::string>(std::move(*saved));
    if (!read_id) co_return std::unexpected(ToolError::failed(read_id.error().message));
    const auto id = std::move(*read_id);
    show_in_app(*api, session::OpenTarget{session::TargetLoadTest{id}}, false);
    co_return ToolOutput{fmt::format("Saved {}", args->name), rec::to_value(SavedLoadTest{id, args->name}),
                         session::OpenTarget{session::TargetLoadTest{id}}};
}

core::Task<ToolOutcome> run_load_test_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<RunLoadTestArgs>(call.arguments, "run_load_test");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto found = find_load_test(*ws, args->name);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const auto& lt = found->load_test;
    // Checked before anything reads the file (the hosts of its rows are read for the question).
    if (auto problem = data_file_problem(*ws, lt))
        co_return std::unexpected(ToolError::invalid(fmt::format("Load test \u201c{}\u201d: {}", lt.name, *problem)));

    std::uint32_t peak = 0;
    for (const auto& s : lt.stages) peak = std::max(peak, s.target);
    const auto action = fmt::format("Run load test \u201c{}\u201d", lt.name);
    auto reading = runner::load_plan_inputs(*api, *ws, lt, api->settings_snapshot());
    const auto inputs = co_await std::move(reading);
    const auto rows = data_file_rows(inputs);
    std::vector<std::string> targets, hosts;
    SecretCarriage carriage;
    for (const auto& t : lt.targets) {
        if (!t.enabled) continue;
        if (auto hidden = hidden_name(t.request))
            co_return std::unexpected(
                ToolError::invalid(fmt::format("Load test \u201c{}\u201d: {}", lt.name, hidden_read_message(*hidden))));
        targets.push_back(t.request);
        auto file = workspace::resolve_request_file(*ws, t.request);
        if (!file) continue;
        auto request = workspace::read_request_file(*file);
        if (!request) continue;
        add_unique(hosts, request_target_hosts(*api, *ws, *request, t.request));
        // A secret a target carries, as it is and as each row fills it in, goes only where the
        // workspace names or the user allows, as when the agent sends the request.
        const std::optional<std::string> path = t.request;
        const std::optional<workspace::Request> unsaved;
        auto checking = approve_request_secrets(api, call, action, *request, path, unsaved, rows);
        auto carried = co_await std::move(checking);
        if (!carried) co_return std::unexpected(std::move(carried.error()));
        add_unique(carriage.secrets, carried->secrets);
        // The places of a target that carries none stay open to it: the question below shows them.
        auto places =
            carried->carries() ? std::move(carried->targets) : request_endpoints(*api, *ws, *request, t.request, rows);
        for (auto& e : places)
            if (std::find(carriage.targets.begin(), carriage.targets.end(), e) == carriage.targets.end())
                carriage.targets.push_back(std::move(e));
    }
    // A target whose URL a data row fills reaches the hosts of the rows: each is shown too.
    if (inputs) add_unique(hosts, ::tavrel::load::run::data_row_hosts(*inputs, lt));
    const bool danger = std::any_of(hosts.begin(), hosts.end(),
                                    [](const std::string& h) { return !::tavrel::load::run::is_local_host_name(h); });
    auto join = [](const std::vector<std::string>& v) {
        std::string out;
        for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
        return out;
    };
    ApprovalRequest q;
    q.kind = session::ConfirmKind::load_test;
    q.title = action + "?";
    q.message = fmt::format("{} wants to start a load test:", call.session ? call.session->client : "An agent");
    q.items = {fmt::format("Up to {} {} for {} s", peak,
                           lt.model == workspace::LoadModel::virtual_users ? "virtual users" : "requests/s",
                           total_seconds(lt)),
               "Targets: " + join(targets), "Hosts: " + join(hosts)};
    if (danger) q.items.push_back("Only load test systems you own or are allowed to test.");
    q.confirm_label = "Run load test";
    q.danger = danger;
    auto shown = redacted_question(*api, std::move(q));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    auto asking = ask_user_approval(api, std::move(*shown), call);
    auto answer = co_await std::move(asking);
    if (!answer) co_return std::unexpected(std::move(answer.error()));

    // Exactly the hosts the user saw, local ones included; every connection of the run asks. The
    // answer confirms the load ("load.start" takes that only from the context).
    auto context = session::AgentContext::for_call(call.session, call.cancel, call.blocked);
    context.host_hook = host_list_approval(hosts, call.blocked);
    guard_secret_hosts(context, *api, *ws, carriage);
    context.load_confirmed = true;
    // "confirmed" is left false: the gate takes the user's answer from the context alone.
    const params::LoadStartParams params{found->id, lt};
    auto starting = rpc(api, std::string("load.start"), rec::to_value(params), std::move(context));
    auto started = co_await std::move(starting);
    if (!started) co_return std::unexpected(ToolError::from_api_error(std::move(started.error())));
    const auto run_id = started->value("runId", std::string());
    show_in_app(*api, session::OpenTarget{session::TargetLoadTest{found->id}}, false);

    // The run was seen starting: a run that ends before the first look is waited for until its
    // result is stored.
    auto waiting = wait_for_load_run(api, call, found->id, run_id, args->wait_seconds, true);
    auto outcome = co_await std::move(waiting);
    if (!outcome) co_return outcome;
    outcome->target = session::OpenTarget{session::TargetLoadTest{found->id}};
    co_return outcome;
}

core::Task<ToolOutcome> stop_load_test_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    if (auto args = read_no_tool_args(call.arguments, "stop_load_test"); !args)
        co_return std::unexpected(std::move(args.error()));
    auto status = api->load_runs().status_snapshot();
    if (!status) co_return std::unexpected(ToolError::invalid("No load test is running"));
    const auto ctx = session::AgentContext::for_call(call.session, call.cancel, call.blocked);
    auto stopping = rpc(api, std::string("load.stop"), rec::to_value(params::RunParam{status->run_id}), ctx);
    auto stopped = co_await std::move(stopping);
    if (!stopped) co_return std::unexpected(ToolError::from_api_error(std::move(stopped.error())));
    co_return ToolOutput{"Stopping", rec::to_value(StoppedRun{status->run_id}), std::nullopt};
}

}  // namespace tavrel::api::agents::tools
