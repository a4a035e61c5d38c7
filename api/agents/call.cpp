#include "api/agents/call.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "api/agents/approval.hpp"
#include "api/agents/gather.hpp"
#include "api/agents/policy.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/api.hpp"
#include "api/events/event.hpp"
#include "api/params/environment.hpp"
#include "api/session/agents.hpp"
#include "api/session/redaction.hpp"
#include "core/log/log.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::api::agents {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kMaxLoggedName = 64;
constexpr std::size_t kMaxLoggedArguments = 4096;
constexpr auto kEnableRefusalFor = std::chrono::seconds(60);
constexpr std::string_view kAgentsOff =
    "The user did not allow AI agents in Tavrel (Settings \u2192 AI agents turns it on).";
constexpr std::string_view kCancelled = "Cancelled.";

// The first `n` characters of a text (whole UTF-8 sequences; a stray byte counts as one).
std::string take_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) {
        const auto len = text::utf8_sequence_length(s, i);
        i += len == 0 ? 1 : len;
    }
    return std::string(s.substr(0, i));
}

std::string cut_bytes(std::string s, std::size_t n) {
    if (s.size() <= n) return s;
    s.resize(text::utf8_boundary_at_most(s, n));
    return s + "\u2026";
}

session::ActivityStatus status_of(const ToolError& e) {
    return e.kind == ToolErrorKind::Denied ? session::ActivityStatus::denied : session::ActivityStatus::failed;
}

// Turns agents on in the settings, as the user just allowed, then saves them; the refusal when
// "settings.json" cannot take it. The switch stays on in memory either way: only the file lacks it
// after a failed save.
core::Task<std::optional<ToolError>> enable_agents(std::shared_ptr<Api> api) {
    auto settings = api->settings_snapshot();
    settings.agents.enabled = true;
    api->set_settings(settings);
    auto params = rec::to_value(params::SettingsSaveParams{std::move(settings)});
    auto saved = co_await dispatch(api, "settings.save", std::move(params));
    if (!saved) {
        core::log::warn("agents", "could not turn agents on: " + saved.error().message);
        co_return ToolError::denied(std::move(saved.error().message));
    }
    api->events().emit(events::ApiEvent{events::SettingsChanged{api->settings_snapshot()}});
    co_return std::nullopt;
}

// The refusal, or none when the call may go on. Asks the user while agents are off.
core::Task<std::optional<ToolError>> check_enabled(std::shared_ptr<Api> api, const ToolCall& call) {
    if (agent_policy(api->settings_snapshot()).enabled) co_return std::nullopt;
    auto& session = *call.session;
    {
        std::lock_guard lock(session.declined_mu);
        if (session.enable_declined_at &&
            std::chrono::steady_clock::now() - *session.enable_declined_at < kEnableRefusalFor)
            co_return ToolError::denied(std::string(kAgentsOff));
    }
    ApprovalRequest q;
    q.kind = session::ConfirmKind::enable;
    q.title = "Allow AI agents?";
    q.message = fmt::format(
        "{} wants to control Tavrel: read and edit your collection, send requests and run tests. Deletes, load "
        "tests and servers always ask first; Settings \u2192 AI agents sets what else does.",
        session.client);
    q.confirm_label = "Allow AI agents";
    // The call has no tool running yet: its agent hears nothing while the user decides.
    ToolCall quiet{Json::object(), call.session, nullptr, call.cancel, call.blocked};
    auto answer = co_await ask_user_approval(api, std::move(q), quiet);
    if (answer) {
        auto refused = co_await enable_agents(api);
        co_return refused;
    }
    if (answer.error().message == "The user declined this in Tavrel.") {
        std::lock_guard lock(session.declined_mu);
        session.enable_declined_at = std::chrono::steady_clock::now();
        co_return ToolError::denied(std::string(kAgentsOff));
    }
    co_return answer.error();
}

// Everything the agent gets of one outcome, hidden with `r`.
ToolCallResult redacted_result(const ToolOutcome& outcome, const session::Redactor& r, std::string* detail) {
    ToolCallResult out;
    if (outcome) {
        Json value = r.redact_json(outcome->result);
        out.text = value.dump(2, ' ', false, Json::error_handler_t::replace);
        if (value.is_object()) out.structured = std::move(value);
        if (detail) *detail = r.redact_text(outcome->summary);
    } else {
        out.text = r.redact_text(outcome.error().message);
        out.is_error = true;
        if (detail) *detail = out.text;
    }
    return out;
}

ToolCallResult withheld() { return {std::string(session::unreadable_message), std::nullopt, true}; }

}  // namespace

ToolCallResult tool_call_result(const ToolOutcome& outcome) {
    return redacted_result(outcome, session::Redactor{}, nullptr);
}

core::Task<std::optional<ToolCallResult>> call_tool(std::shared_ptr<Api> api,
                                                    std::shared_ptr<session::AgentSession> session, std::string tool,
                                                    Json arguments, std::shared_ptr<const ProgressReporter> progress,
                                                    core::runtime::CancelToken cancel) {
    auto before = gather_agent_redactions(*api);
    session::Redactor early(before ? *before : session::RedactionList{});
    const bool known = tools::is_tool(tool);

    // The title and the logged arguments never carry a secret: without a readable list the
    // title is the tool's alone and the arguments are not logged.
    std::string title;
    if (!known) title = before ? early.redact_text(take_chars(tool, kMaxLoggedName)) : std::string(session::bullets);
    else if (before) title = early.redact_text(describe_tool_call(tool, arguments));
    else title = std::string(tools::tool_title(tool).value_or(tool));
    const auto logged_name = known ? tool : title;
    core::log::info("agents", fmt::format("{} calls {} {}", session->client, logged_name,
                                          before ? cut_bytes(early.redact_text(arguments.dump(
                                                                 -1, ' ', false, Json::error_handler_t::replace)),
                                                             kMaxLoggedArguments)
                                                 : std::string("(arguments withheld)")));

    // A name that names no tool is the agent's mistake, answered without an activity entry.
    if (!known) {
        auto message = fmt::format("Unknown tool '{}'", tool);
        auto shown = before ? early.redact_text(message) : std::string(session::unreadable_message);
        co_return ToolCallResult{shown, std::nullopt, true};
    }
    const auto activity = api->start_agent_activity(*session, logged_name, title);
    // A call whose secrets cannot be known is refused before anything runs: what the tool sent or
    // wrote could carry one unasked, and nothing it answered could be shown.
    if (!before) {
        api->finish_agent_activity(activity, session::ActivityStatus::failed, before.error().message, std::nullopt);
        co_return ToolCallResult{std::move(before.error().message), std::nullopt, true};
    }

    ToolCall call{std::move(arguments), session, std::move(progress), std::move(cancel)};
    if (auto refused = co_await check_enabled(api, call)) {
        if (call.cancel.cancelled()) {
            api->finish_agent_activity(activity, session::ActivityStatus::failed, std::string(kCancelled),
                                       std::nullopt);
            co_return std::nullopt;
        }
        ToolOutcome outcome = std::unexpected(std::move(*refused));
        auto list = gather_agent_redactions(*api);
        if (!list) {
            api->finish_agent_activity(activity, session::ActivityStatus::failed,
                                       std::string(session::unreadable_message), std::nullopt);
            co_return withheld();
        }
        std::string detail;
        auto result = redacted_result(outcome, session::Redactor(std::move(*list)), &detail);
        api->finish_agent_activity(activity, status_of(outcome.error()), detail, std::nullopt);
        co_return result;
    }

    auto body = tools::dispatch_tool(api, tool, call);
    auto stop = call.cancel.wait();
    auto raced = co_await (std::move(body) || std::move(stop));
    if (raced.index() == 1 || call.cancel.cancelled()) {
        api->finish_agent_activity(activity, session::ActivityStatus::failed, std::string(kCancelled), std::nullopt);
        co_return std::nullopt;
    }
    auto outcome = std::get<0>(std::move(raced));

    // Secrets the tool made or met while it ran count as well as those known before.
    auto after = gather_agent_redactions(*api);
    if (!after) {
        api->finish_agent_activity(activity, session::ActivityStatus::failed, std::string(session::unreadable_message),
                                   std::nullopt);
        co_return withheld();
    }
    session::merge_missing_redactions(*after, *before);
    session::Redactor r(std::move(*after));
    std::string detail;
    auto result = redacted_result(outcome, r, &detail);
    // The exact text sent is searched once more.
    if (r.occurs_in(result.text) || (result.structured && r.occurs_in(result.structured->dump()))) {
        api->finish_agent_activity(activity, session::ActivityStatus::failed, std::string(session::unreadable_message),
                                   std::nullopt);
        co_return withheld();
    }
    if (outcome) api->finish_agent_activity(activity, session::ActivityStatus::done, detail, outcome->target);
    else api->finish_agent_activity(activity, status_of(outcome.error()), detail, std::nullopt);
    co_return result;
}

}  // namespace tavrel::api::agents
