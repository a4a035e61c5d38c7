#include "api/agents/approval.hpp"

#include <atomic>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "api/agents/gather.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/session/core.hpp"
#include "api/events/event.hpp"
#include "api/session/agents.hpp"
#include "api/session/questions.hpp"
#include "api/session/redaction.hpp"

namespace tavrel::api::agents {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::chrono::seconds kProgressEvery{5};
constexpr std::string_view kWaiting = "Waiting for the user's answer in Tavrel";
constexpr std::string_view kDeclined = "The user declined this in Tavrel.";
constexpr std::string_view kNoAnswer =
    "No answer from the user in Tavrel in time; nothing was done. Ask the user before trying again.";
constexpr std::string_view kCancelled = "Cancelled.";
constexpr std::string_view kDisconnectedBefore = "The agent was disconnected.";
constexpr std::string_view kDisconnected = "The user disconnected this agent in Tavrel.";

void emit(session::Core& api, session::AgentEventBody body) {
    api.events().emit(events::ApiEvent{events::AgentEvent{std::move(body)}});
}

// Reports the seconds waited every 5 seconds until `done` is set.
core::Task<void> report_progress(std::shared_ptr<const ProgressReporter> progress,
                                 std::shared_ptr<std::atomic<bool>> done,
                                 std::shared_ptr<const core::runtime::Clock> clock,
                                 core::runtime::Clock::time_point start) {
    for (auto next = start + kProgressEvery;; next += kProgressEvery) {
        co_await clock->wait_until(next);
        if (done->load()) co_return;
        const std::chrono::duration<double> waited = clock->now() - start;
        if (progress && *progress) (*progress)(waited.count(), std::nullopt, std::string(kWaiting));
    }
}

// Every refusal is Denied, or Failed once the call itself is cancelled; the message stays.
std::unexpected<ToolError> refuse(const ToolCall& call, std::string_view message) {
    if (call.cancel.cancelled()) return std::unexpected(ToolError::failed(std::string(message)));
    return std::unexpected(ToolError::denied(std::string(message)));
}

struct ReleaseOnExit {
    session::AskLock& lock;
    ~ReleaseOnExit() { lock.release(); }
};

}  // namespace

core::Task<std::expected<bool, ToolError>> ask_user_approval(std::shared_ptr<session::Core> api,
                                                             ApprovalRequest request, const ToolCall& call) {
    const auto clock = api->clock();
    const auto start = clock->now();
    auto done = std::make_shared<std::atomic<bool>>(false);
    struct Done {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Done() { flag->store(true); }
    } mark_done{done};
    auto executor = co_await asio::this_coro::executor;
    auto reporter = report_progress(call.progress, done, clock, start);
    asio::co_spawn(executor, std::move(reporter), asio::detached);

    if (api->headless()) {
        auto title = request.title;
        while (!title.empty() && title.back() == '?') title.pop_back();
        co_return refuse(call, title +
                                   " needs the user's approval in the Tavrel app, which is not open. Ask the "
                                   "user to open Tavrel and try again.");
    }
    auto session = call.session;
    if (!session) co_return refuse(call, kDisconnectedBefore);

    const bool got = co_await session->ask_lock.acquire(call.cancel, session->cancel);
    if (!got) co_return refuse(call, call.cancel.cancelled() ? kCancelled : kDisconnectedBefore);
    ReleaseOnExit release{session->ask_lock};

    auto entry = std::make_shared<session::PendingConfirm>();
    auto& q = entry->confirm;
    q.id = session::new_agent_id();
    q.session_id = session->id;
    q.client = session->client;
    q.kind = request.kind;
    q.title = std::move(request.title);
    q.message = std::move(request.message);
    q.items = std::move(request.items);
    q.confirm_label = std::move(request.confirm_label);
    q.session_option = request.session_option;
    q.danger = request.danger;
    q.expires_at = static_cast<double>(session::now_unix_millis() + approval_wait_ms);
    const auto deadline = clock->now() + std::chrono::milliseconds(approval_wait_ms);
    {
        auto& st = api->agent_state();
        std::lock_guard lock(st.pending_mu);
        st.pending.push_back(entry);
    }
    session::emit_agent_event(*api, session::ConfirmEvent{q});

    std::weak_ptr<session::PendingConfirm> weak = entry;
    auto wake = [weak] {
        if (auto e = weak.lock()) e->bell.ring();
    };
    auto call_ends = call.cancel.on_cancel(wake);
    auto session_ends = session->cancel.on_cancel(wake);

    std::optional<session::AgentAnswer> answer;
    for (;;) {
        {
            std::lock_guard lock(entry->mu);
            if (entry->answer || entry->closed) {
                answer = entry->answer;
                break;
            }
        }
        if (call.cancel.cancelled() || session->cancel.cancelled()) break;
        if (clock->now() >= deadline) break;
        auto rung = entry->bell.wait();
        auto expired = clock->wait_until(deadline);
        co_await (std::move(rung) || std::move(expired));
    }

    if (session::withdraw_question(*api, entry)) session::emit_agent_event(*api, session::ConfirmClosedEvent{q.id});

    if (answer && answer->allow) co_return answer->for_session;
    if (answer) co_return refuse(call, kDeclined);
    if (call.cancel.cancelled()) co_return refuse(call, kCancelled);
    co_return refuse(call, session->cancel.cancelled() ? kDisconnected : kNoAnswer);
}

std::vector<std::string> cap_items(std::vector<std::string> items) {
    constexpr std::size_t kMax = 30;
    if (items.size() <= kMax) return items;
    const auto more = items.size() - kMax;
    items.resize(kMax);
    items.push_back(fmt::format("\u2026 and {} more", more));
    return items;
}

std::expected<ApprovalRequest, ToolError> redact_question(session::Core& api, ApprovalRequest question) {
    auto secrets = gather_agent_redactions(api);
    if (!secrets) return std::unexpected(std::move(secrets.error()));
    const session::Redactor r(std::move(*secrets));
    question.title = r.redact_text(question.title);
    question.message = r.redact_text(question.message);
    for (auto& line : question.items) line = r.redact_text(line);
    return question;
}

namespace {

std::string str_arg(const Json& args, std::string_view key) {
    if (!args.is_object()) return {};
    auto it = args.find(std::string(key));
    if (it == args.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::size_t array_len(const Json& args, std::string_view key) {
    if (!args.is_object()) return 0;
    auto it = args.find(std::string(key));
    return it != args.end() && it->is_array() ? it->size() : 0;
}

std::string counted(std::size_t n, std::string_view word) { return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s"); }

std::string subject_of(std::string_view tool, const Json& args) {
    auto is = [&](std::initializer_list<std::string_view> names) {
        for (auto n : names)
            if (n == tool) return true;
        return false;
    };
    auto first_of = [&](std::initializer_list<std::string_view> keys) {
        for (auto k : keys)
            if (auto v = str_arg(args, k); !v.empty()) return v;
        return std::string();
    };
    if (is({"read_request", "move_item", "write_file"})) return str_arg(args, "path");
    if (is({"import", "open_workspace"})) return first_of({"path", "url", "file"});
    if (is({"read_server", "save_server", "create_mock", "start_server", "stop_server", "get_server_traffic",
            "save_environment", "run_scenario", "read_scenario", "save_scenario", "run_load_test", "read_load_test",
            "save_load_test"}))
        return str_arg(args, "name");
    if (tool == "set_active_environment") {
        if (args.is_object()) {
            auto it = args.find("name");
            if (it != args.end() && it->is_string()) return it->get<std::string>();
        }
        return "none";
    }
    if (is({"send_message", "read_messages", "wait_for_message", "close_connection"}))
        return str_arg(args, "connectionId");
    if (tool == "send_request" || tool == "open_connection") {
        if (auto p = str_arg(args, "path"); !p.empty()) return p;
        const Json* req = nullptr;
        if (args.is_object())
            if (auto it = args.find("request"); it != args.end() && it->is_object()) req = &*it;
        const Json empty = Json::object();
        const Json& r = req ? *req : empty;
        if (tool == "open_connection") return str_arg(r, "url");
        auto method = str_arg(r, "method");
        if (method.empty()) method = "GET";
        return method + " " + str_arg(r, "url");
    }
    if (tool == "export_request") {
        auto path = str_arg(args, "path");
        auto format = str_arg(args, "format");
        if (!path.empty() && !format.empty()) return path + " as " + format;
        return path.empty() ? format : path;
    }
    if (is({"run_collection", "save_folder_settings"})) {
        if (auto f = str_arg(args, "folder"); !f.empty()) return f;
        return "collection";
    }
    if (tool == "update_from_openapi") return str_arg(args, "folder");
    if (tool == "import_from_catalog") return str_arg(args, "id");
    if (tool == "move_scenario") return first_of({"scenario", "folder"});
    if (tool == "save_requests") return counted(array_len(args, "requests"), "request");
    if (tool == "delete_items") {
        std::size_t n = 0;
        for (auto k : {"paths", "environments", "loadTests", "scenarios", "scenarioFolders", "servers"})
            n += array_len(args, k);
        return counted(n, "item");
    }
    return {};
}

}  // namespace

std::string describe_tool_call(std::string_view tool, const Json& arguments) {
    std::string title(tools::tool_title(tool).value_or(tool));
    auto subject = subject_of(tool, arguments);
    if (subject.empty()) return title;
    return title + ": " + subject;
}

}  // namespace tavrel::api::agents
