#include "api/request_run/http_send.hpp"

#include "api/session/context.hpp"
#include "api/session/own_strand.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/request_run/request_run.hpp"
#include "api/send/app_road.hpp"
#include "api/send/history_record.hpp"
#include "api/send/mcp_calls.hpp"
#include "api/send/mcp_programs.hpp"
#include "api/send/resolve.hpp"
#include "api/send/state.hpp"
#include "core/runtime/strand.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::api::request_run {

namespace {

namespace http = engine::http;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// What one send needs, owned by the frame of `http_send_record` (the parameters by its caller);
// the work reads it through a pointer and leaves its exchange (the rendered URL included) in it
// for the history, whether it ends or is cancelled.
struct SendJob {
    std::shared_ptr<session::Core> api;
    send::SendRoad road;
    workspace::ResolveContext vars;
    params::SendParams& params;
    Clock::time_point start;
    send::CancelToken token;
    std::string url;                             // the rendered URL once known
    std::optional<script::ScriptState> scripts;  // the variable view of the scripts; none: standalone
    results::ScriptResults script_results;
    bool ran_scripts = false;
    send::SentExchange sent;  // what the work ended with
};

double ms_since(Clock::time_point start) { return http::timing_ms(Clock::now() - start); }

core::Task<void> send_work(SendJob* job) {
    auto& j = *job;
    if (j.scripts) {
        const RequestRun run{&j.road, &j.params.request, j.params.path, std::nullopt, &*j.scripts, 0, 1, j.token};
        auto ran = co_await run_request_with_scripts(run);
        j.url = ran.sent.url;
        j.script_results = std::move(ran.results);
        j.ran_scripts = ran.ran_scripts;
        j.sent = std::move(ran.sent);
        co_return;
    }
    const send::SendCall call{
        &j.params.request,   j.params.path, j.params.standalone ? workspace::ResolveContext{} : j.vars,
        j.params.standalone, j.token,       {}};
    j.sent = co_await send::send_request(&j.road, call);
    j.url = j.sent.url;
}

// The URL as the history keeps it: no password, no value of a secret variable (the row's writer
// masks the send's own list on top).
std::string history_url(std::string_view url, const std::vector<workspace::Redaction>& secrets) {
    return workspace::redact(url::mask_password(url), secrets);
}

// The work, stopped through its cancellation slot when the token is cancelled. It runs on a strand
// of its own, the one `stop` is emitted on: a slot is used from the thread of the work it stops.
// A cancelled send ends as cancelled, however far it got.
core::Task<void> stoppable_work(SendJob* job, std::shared_ptr<asio::cancellation_signal> stop) {
    const auto strand = co_await asio::this_coro::executor;
    auto stopping = job->token.on_cancel(
        [strand, stop] { asio::post(strand, [stop] { stop->emit(asio::cancellation_type::terminal); }); });
    if (!job->token.cancelled()) {
        try {
            co_await send_work(job);
        } catch (const boost::system::system_error& e) {
            // An operation awaited after the stop throws; the work ends there.
            if (e.code() != asio::error::operation_aborted) throw;
        }
    }
    if (job->token.cancelled()) {
        auto& out = job->sent;
        out.url = job->url;
        out.redactions = job->road.redactions;
        out.outcome = std::unexpected(send::cancelled_error());
    }
}

}  // namespace

core::Task<SendRecordResult> http_send_record(std::shared_ptr<session::Core> api, params::SendParams& params) {
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    auto& st = api->send_state();
    SendJob job{api, {}, {}, params, Clock::now(), {}, {}, {}, {}, false};
    const auto& request_id = job.params.request_id;
    const bool standalone = job.params.standalone;

    const auto& token = job.token;
    const auto number = st.next_number();
    st.sends->add(request_id, number, token);

    // The layers and redactions of this send, read once.
    auto scope = send::send_scope(*api, *ws);
    const auto url_secrets = send::history_url_redactions(scope);
    auto& road = job.road;
    road = send::app_send_road(*api, std::move(*ws), scope, job.params.request.name);
    if (road.settings.cookie_jar && !standalone) road.jar = st.cookie_jars.jar(send::workspace_key(road.ws));
    if (job.params.agent) {
        send::give_to_agent(road, job.params.agent);
        // An agent starts only the program the user was shown in this call's question.
        if (road.agent->approved_program)
            road.program_gate = send::program_gate(send::ApprovedPolicy{road.agent->approved_program});
    }
    if (auto held = api->mcp_connection(request_id))
        road.mcp_connection = std::make_shared<const send::HeldMcpConnection>(std::move(*held));
    if (!standalone) job.scripts = script::script_state(scope, send::active_environment_id(*api, road.ws));
    job.vars = std::move(scope.context);

    // The caller's strand (a sibling one when the caller runs on none), not a strand wrapped around
    // the caller's: every completion of the work would otherwise queue on both.
    auto strand = session::own_strand(co_await asio::this_coro::executor);
    auto stop = std::make_shared<asio::cancellation_signal>();
    co_await asio::co_spawn(strand, stoppable_work(&job, stop),
                            asio::bind_cancellation_slot(stop->slot(), asio::use_awaitable));
    auto& ex = job.sent;
    st.sends->remove_own(request_id, number);
    // What the scripts set is kept once the send is over, however it ended.
    if (job.scripts) {
        if (auto warning = script::apply_script_changes(*api, road.ws, *job.scripts)) {
            road.console->push("warn", *warning);
            job.script_results.console.push_back({results::LogLevel::warn, *warning});
        }
    }

    const auto& request = job.params.request;
    if (!ex.outcome) {
        const auto& e = ex.outcome.error();
        const bool was_cancelled = e.network_kind == NetworkKind::cancelled;
        if (was_cancelled) {
            workspace::Unresolved left;
            road.console->push("warn", "Cancelled: " + request.method + " " +
                                           workspace::render_template(job.vars, text::trim(request.url), left));
        }
        if (!standalone && !was_cancelled && e.code != ErrorCode::script && e.code != ErrorCode::untrusted_program) {
            // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries
            // twice.
            send::HistoryQueue::Row row{{workspace::display_path(road.ws.root), request, job.params.path,
                                         history_url(job.url.empty() ? request.url : job.url, url_secrets),
                                         std::nullopt, e.message, ms_since(job.start), std::nullopt,
                                         road.settings.history_limit, ex.redactions ? ex.redactions : road.redactions},
                                        std::nullopt};
            co_await st.queue_history(api->history(), std::move(row));
        }
        co_return std::unexpected(e);
    }

    auto& response = *ex.outcome;
    if (standalone) co_return send::send_result_record(st.kept, std::move(response), {}, {}, ex.redactions.get());
    // Responses and scripts (pm.cookies.jar()) both change the jar: it is saved after every send
    // that used it.
    if (road.jar) {
        const auto key = send::workspace_key(road.ws);
        co_await st.save_cookie_jar(key, *road.jar);
    }
    // The request is not needed past its history row: moved there.
    send::HistoryQueue::Row row{{workspace::display_path(road.ws.root), std::move(job.params.request), job.params.path,
                                 history_url(ex.url, url_secrets), response.head.status, std::nullopt,
                                 response.timing.total_ms, static_cast<std::int64_t>(response.body.size()),
                                 road.settings.history_limit, ex.redactions ? ex.redactions : road.redactions},
                                std::nullopt};
    const auto status = response.head.status;
    auto status_text = response.head.status_text;
    auto headers = response.head.headers;
    // The history keeps the first part of the shown text, taken before the texts move into the
    // result.
    auto result = send::send_result_record(
        st.kept, std::move(response), ex.unresolved,
        [&](const send::BodyView& view) {
            row.body = send::history_body(status, std::move(status_text), std::move(headers), view);
        },
        ex.redactions.get());
    if (job.ran_scripts) result.scripts = std::move(job.script_results);
    co_await st.queue_history(api->history(), std::move(row));
    co_return result;
}

core::Task<ApiResult> http_send(std::shared_ptr<session::Core> api, params::SendParams params) {
    auto sent = co_await http_send_record(std::move(api), params);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return send::send_result_json(std::move(*sent));
}

}  // namespace tavrel::api::request_run
