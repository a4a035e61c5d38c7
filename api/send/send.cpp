#include "api/send/send.hpp"

#include "engine/oauth2/token_request.hpp"
#include "workspace/auth/simple.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/send/auth_step.hpp"
#include "api/send/resolve.hpp"
#include "api/send/state.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "engine/http/send.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::send {

namespace {

namespace http = engine::http;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

struct Exchange {
    std::string url;  // as sent
    http::HttpResponse response;
    std::vector<std::string> unresolved;
};
using WorkResult = std::expected<Exchange, ApiError>;

// What one send needs, owned by the frame of `http_send`; the work reads it through a pointer
// and leaves the rendered URL in it for the history, whichever way the race ends.
struct SendJob {
    std::shared_ptr<Api> api;
    workspace::Workspace ws;
    workspace::Settings settings;
    params::SendParams params;
    ConsoleContext console;
    std::shared_ptr<http::CookieJar> jar;
    Clock::time_point start;
    CancelToken token;
    std::string url;  // the rendered URL once known
};

double ms_since(Clock::time_point start) { return http::timing_ms(Clock::now() - start); }

bool has_script(const workspace::Scripts& s) {
    return !text::is_blank(s.pre_request) || !text::is_blank(s.post_response);
}

ApiError cancelled() {
    ApiError e = ApiError::make("network", http::cancelled_error().message);
    e.network_kind = NetworkKind::cancelled;
    return e;
}

core::Task<WorkResult> send_work(SendJob* job) {
    auto& j = *job;
    const auto& request = j.params.request;
    const bool standalone = j.params.standalone;
    if (!standalone)
        if (auto refused = script_refusal(j.ws, request, j.params.path)) co_return std::unexpected(std::move(*refused));
    auto rendered = standalone ? render_standalone_request(j.ws, request)
                               : resolve_request(*j.api, j.ws, request, j.params.path, true);
    if (!rendered) co_return std::unexpected(std::move(rendered.error()));
    j.url = rendered->url;
    auto options = http::effective_client_options(j.settings, request.settings);
    if (!options) co_return std::unexpected(ApiError::from_workspace_error(options.error()));
    // OAuth 2.0: a stored token while usable, else a refreshed or newly granted one (the
    // interactive grants ask the user to sign in first); an explicit Authorization header wins.
    if (rendered->oauth2 && !workspace::render::has_header(rendered->headers, "Authorization")) {
        auto& st = j.api->send_state();
        if (!st.oauth_tokens) co_return std::unexpected(ApiError::make("auth", "The OAuth 2.0 token store is not available"));
        engine::oauth2::TokenClient client;
        client.tls_cache = &st.tls;
        client.blocking = &st.blocking;
        client.options = *options;
        client.cookie_jar = j.jar.get();
        auto token = co_await engine::oauth2::oauth2_get_token(workspace_key(j.ws), std::move(client), *st.oauth_tokens,
                                                               *rendered->oauth2);
        if (!token) co_return std::unexpected(ApiError::from_workspace_error(token.error()));
        rendered->headers.push_back(
            {"Authorization", workspace::auth::prefixed_token(rendered->oauth2->header_prefix, token->access_token)});
    }
    if (rendered->challenge) options->challenge_responder = challenge_responder(*rendered->challenge);

    auto request_out = engine_request(*rendered);
    const auto shown = request_out;  // kept for the console; the body bytes are shared
    auto& st = j.api->send_state();
    auto outcome = co_await http::http_send(std::move(request_out), st.tls, st.blocking, std::move(*options), j.jar.get());
    // A cancelled send was abandoned: its console line is the "Cancelled" one, not the aborted
    // exchange the client reports while it unwinds.
    if (j.token.cancelled()) co_return std::unexpected(cancelled());
    auto entry = exchange_record(shown, outcome, Clock::now() - j.start);
    j.console.exchange(std::move(entry.item), std::move(entry.details));
    if (!outcome) co_return std::unexpected(network_error(outcome.error()));
    std::vector<std::string> unresolved;
    if (!standalone) unresolved = rendered->unresolved;
    co_return Exchange{shown.url, std::move(*outcome), std::move(unresolved)};
}

// The URL as the history keeps it: no password, no secret value.
std::string history_url(const SendJob& j, std::string_view url) {
    auto masked = url::mask_password(url);
    return j.console.redactions ? redact(masked, *j.console.redactions) : masked;
}

// The work raced against the token. It runs on a strand of its own: the race cancels the losing
// side from the winner's completion, which must not run beside the loser on another thread.
core::Task<WorkResult> race(SendJob* job) {
    auto raced = co_await (send_work(job) || job->token.wait());
    if (raced.index() == 1) co_return std::unexpected(cancelled());
    co_return std::get<0>(std::move(raced));
}

// One history row, with the body cache entry of its response, written in history order.
void write_history(Api* api, const HistoryInput& in, std::optional<HistoryBody>& body) {
    auto& st = api->send_state();
    const auto row = record_history(api->history(), st.secrets_key, in);
    if (row && body) {
        body->row_id = *row;
        st.history_bodies.push(std::move(*body));
    }
}

// The row is queued and the send goes on; only when too many rows wait does the send wait for
// its own. Every history method runs in the same order, so it sees the row either way.
core::Task<void> queue_history(Api* api, HistoryInput in, std::optional<HistoryBody> body) {
    auto& st = api->send_state();
    if (!api->history()) co_return;
    if (st.history_pending.load() >= SendState::max_history_pending) {
        co_await st.in_history_order([api, i = &in, b = &body] { write_history(api, *i, *b); });
        co_return;
    }
    ++st.history_pending;
    auto job = std::make_shared<std::pair<HistoryInput, std::optional<HistoryBody>>>(std::move(in), std::move(body));
    boost::asio::post(st.history_strand, [api, job] {
        write_history(api, job->first, job->second);
        --api->send_state().history_pending;
    });
}

ConsoleContext console_context(Api& api, const workspace::Workspace& ws) {
    return ConsoleContext{api.send_state().console, secret_redactions(api, ws), ConsoleSource::user, std::nullopt};
}

}  // namespace

ApiError network_error(const http::EngineError& e) {
    ApiError out = ApiError::make("network", url::mask_password(e.message));
    out.network_kind = static_cast<NetworkKind>(e.kind);
    return out;
}

std::optional<ApiError> script_refusal(const workspace::Workspace& ws, const workspace::Request& request,
                                       const std::optional<std::string>& path) {
    std::string where;
    if (has_script(request.scripts)) where = "this request";
    else if (has_script(ws.meta.scripts)) where = "the workspace settings";
    else if (path) {
        for (const auto& f : workspace::folder_chain(ws, *path))
            if (has_script(f.scripts)) where = "the folder '" + f.name + "'";
    }
    if (where.empty()) return std::nullopt;
    return ApiError::make("script", "Scripts cannot run in this build, and " + where +
                                        " has a pre-request or post-response script; the request was not sent");
}

core::Task<ApiResult> http_send(std::shared_ptr<Api> api, params::SendParams params) {
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    SendJob job{api, std::move(*ws), api->settings_snapshot(), std::move(params), {}, nullptr, Clock::now(), {}, {}};
    auto& st = api->send_state();
    const auto& request_id = job.params.request_id;

    const auto& token = job.token;
    const auto number = st.next_number();
    st.sends->add(request_id, number, token);
    job.console = console_context(*api, job.ws).with_label(job.params.request.name);
    const bool standalone = job.params.standalone;
    if (job.settings.cookie_jar && !standalone) job.jar = st.cookie_jars.jar(workspace_key(job.ws));

    auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
    WorkResult outcome = co_await boost::asio::co_spawn(strand, race(&job), boost::asio::use_awaitable);
    st.sends->remove_own(request_id, number);

    const auto& request = job.params.request;
    if (!outcome) {
        const auto& e = outcome.error();
        const bool was_cancelled = e.network_kind == NetworkKind::cancelled;
        if (was_cancelled)
            job.console.log("warn", "Cancelled: " + request.method + " " +
                                        render_text(*api, text::trim(request.url)));
        if (!standalone && !was_cancelled && e.code != "script" && e.code != "untrustedProgram") {
            // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries
            // twice.
            HistoryInput row{workspace::display_path(job.ws.root), request, job.params.path,
                             history_url(job, job.url.empty() ? request.url : job.url), std::nullopt, e.message,
                             ms_since(job.start), std::nullopt, job.settings.history_limit};
            std::optional<HistoryBody> no_body;
            co_await queue_history(api.get(), std::move(row), std::move(no_body));
        }
        co_return std::unexpected(e);
    }

    auto& ex = *outcome;
    if (standalone) co_return build_send_result(st.kept, std::move(ex.response), ex.unresolved);
    // The jar changes only through cookies that a response sets, the final one or a redirect's.
    if (job.jar && (!ex.response.head.cookies.empty() || !ex.response.head.redirects.empty())) {
        const auto key = workspace_key(job.ws);
        if (auto text = st.cookie_jars.text_to_save(key, *job.jar, false))
            co_await st.in_history_order([jars = &st.cookie_jars, k = &key, t = &*text] { jars->write(*k, *t); });
    }
    HistoryInput row{workspace::display_path(job.ws.root), request, job.params.path, history_url(job, ex.url),
                     ex.response.head.status, std::nullopt, ex.response.timing.total_ms,
                     static_cast<std::int64_t>(ex.response.body.size()), job.settings.history_limit};
    const auto status = ex.response.head.status;
    auto status_text = ex.response.head.status_text;
    auto headers = ex.response.head.headers;
    BodyView view;
    auto result = build_send_result(st.kept, std::move(ex.response), ex.unresolved, &view);
    std::optional<HistoryBody> body = history_body(status, std::move(status_text), std::move(headers), view);
    co_await queue_history(api.get(), std::move(row), std::move(body));
    co_return result;
}

}  // namespace tavrel::api::send
