// The rpc methods of sending and streaming requests and of what they leave behind: "http.*",
// "sse.*", "cookies.*", "history.*", "console.*", "response.text", "response.save" and "file.save".
#include <array>
#include <map>
#include <set>
#include <tuple>

#include "api/methods/route_tables.hpp"
#include "api/params/environment.hpp"
#include "api/params/history.hpp"
#include "api/params/send.hpp"
#include "api/params/tools.hpp"
#include "api/results/history.hpp"
#include "api/results/result.hpp"
#include "api/send/client_options.hpp"
#include "api/send/messages.hpp"
#include "api/send/oauth2_status.hpp"
#include "api/send/prepare.hpp"
#include "engine/oauth2/sign_in.hpp"
#include "engine/oauth2/token_request.hpp"
#include "api/send/response_body.hpp"
#include "api/send/resolve.hpp"
#include "api/request_run/http_send.hpp"
#include "api/send/sse.hpp"
#include "api/send/state.hpp"
#include "core/runtime/offload.hpp"
#include "core/text/base64.hpp"
#include "workspace/files/request_text.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/history.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/scoped_values.hpp"

namespace tavrel::api {
namespace {

using send::SendState;

// ---- sending and streams

core::Task<ApiResult> http_send(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::SendParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    co_return co_await request_run::http_send(std::move(api), std::move(*p));
}

ApiResult http_cancel(Api& api, Json params) {
    auto p = read_params<params::CancelSendParams>(std::move(params));
    if (!p) return std::unexpected(p.error());
    api.send_state().sends->cancel(p->request_id);
    return nullptr;
}

core::Task<ApiResult> sse_connect(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::StreamParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    co_return co_await send::sse_connect(std::move(api), std::move(*p));
}

ApiResult sse_close(Api& api, Json params) {
    auto p = read_params<params::CloseStreamParams>(std::move(params));
    if (!p) return std::unexpected(p.error());
    api.send_state().sse->cancel(p->conn_id);
    return nullptr;
}

// ---- cookies

ApiResult cookies_list(Api& api, Json) {
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    Json out = Json::array();
    for (const auto& c : api.send_state().cookie_jars.jar(send::workspace_key(*ws))->list())
        out.push_back(rec::to_value(send::result_cookie(c)));
    return out;
}

ApiResult cookies_delete(Api& api, Json params) {
    auto p = read_params<params::DeleteCookieParams>(std::move(params));
    if (!p) return std::unexpected(p.error());
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    const auto key = send::workspace_key(*ws);
    auto jar = api.send_state().cookie_jars.jar(key);
    jar->remove(p->domain, p->path, p->name);
    api.send_state().cookie_jars.save(key, *jar, true);
    return nullptr;
}

ApiResult cookies_clear(Api& api, Json) {
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    const auto key = send::workspace_key(*ws);
    auto jar = api.send_state().cookie_jars.jar(key);
    jar->clear();
    api.send_state().cookie_jars.save(key, *jar, true);
    return nullptr;
}

// ---- history

ApiResult history_rows(Api& api, const params::HistoryListParams* p, const workspace::Workspace* ws) {
    const auto& key = api.send_state().secrets_key;
    const workspace::files::RevealSecret reveal = [&key](std::string_view stored) -> std::optional<std::string> {
        if (!key) return std::nullopt;
        return workspace::decrypt_value(*key, stored);
    };
    auto page = api.history()->search(workspace::display_path(ws->root), p->search, p->page_size(), p->skip(), reveal);
    if (!page) return std::unexpected(ApiError::from_workspace_error(page.error()));
    results::HistoryListResult out;
    for (auto& r : *page)
        out.push_back({r.id, std::move(r.request_path), std::move(r.method), std::move(r.url), r.status,
                       std::move(r.error), r.duration_ms, r.size, r.created_at, std::move(r.request)});
    return results::to_result(out);
}

// The history methods run their database work in history order on the blocking pool. Without a
// database they answer as if it were empty.
core::Task<ApiResult> history_list(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::HistoryListParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    if (!api->history()) co_return Json::array();
    co_return co_await api->send_state().in_history_order(
        [a = api.get(), pp = &*p, w = &*ws] { return history_rows(*a, pp, w); });
}

core::Task<ApiResult> history_delete(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::HistoryDeleteParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    if (!api->history()) co_return nullptr;
    auto deleting =
        api->send_state().in_history_order([a = api.get(), id = p->id] { return a->history()->delete_entry(id); });
    auto d = co_await std::move(deleting);
    if (!d) co_return std::unexpected(ApiError::from_workspace_error(d.error()));
    co_return nullptr;
}

core::Task<ApiResult> history_clear(std::shared_ptr<Api> api, std::string, Json) {
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    if (!api->history()) co_return nullptr;
    // The job captures pointers into this frame only: g++ 12 mishandles coroutine arguments that
    // own captured strings.
    const auto root = workspace::display_path(ws->root);
    auto c = co_await api->send_state().in_history_order(
        [a = api.get(), r = &root] { return a->history()->clear_workspace(*r); });
    if (!c) co_return std::unexpected(ApiError::from_workspace_error(c.error()));
    co_return nullptr;
}

// ---- console

ApiResult console_list(Api& api, Json) { return api.send_state().console->list(); }

ApiResult console_details(Api& api, Json params) {
    auto p = read_params<params::ConsoleDetailsParams>(std::move(params));
    if (!p) return std::unexpected(p.error());
    return results::to_result(api.send_state().console->details(p->id));
}

ApiResult console_clear(Api& api, Json) {
    api.send_state().console->clear();
    return nullptr;
}

// ---- kept responses and files

ApiResult response_text(Api& api, Json params) {
    auto p = read_params<params::ResponseTextParams>(std::move(params));
    if (!p) return std::unexpected(p.error());
    return send::response_text(api.send_state().kept, p->response_id, p->pretty);
}

// Writes on the blocking pool; the text of a failure, or none.
core::Task<std::optional<std::string>> write_file(SendState* st, std::string path, send::SharedBody bytes) {
    const std::string* target = &path;
    const std::string* data = bytes.get();
    auto writing = core::offload(st->blocking(), [target, data]() -> std::optional<std::string> {
        auto w = workspace::write_file_atomic(*target, *data, false);
        if (!w) return w.error().message;
        return std::nullopt;
    });
    co_return co_await std::move(writing);
}

core::Task<ApiResult> response_save(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::SaveResponseParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto body = api->send_state().kept.get(p->response_id);
    if (!body) co_return std::unexpected(send::response_gone());
    auto failed = co_await write_file(&api->send_state(), p->path, body);
    if (failed) co_return std::unexpected(send::save_error(p->path, *failed));
    co_return nullptr;
}

core::Task<ApiResult> file_save(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::FileSaveParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    if (p->text.has_value() == p->base64.has_value())
        co_return std::unexpected(ApiError::invalid_input("Give text or base64"));
    std::string bytes;
    if (p->base64) {
        auto decoded = text::base64_decode_described(*p->base64);
        if (!decoded) co_return std::unexpected(send::base64_error(decoded.error()));
        bytes = std::move(*decoded);
    } else {
        bytes = std::move(*p->text);
    }
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    auto failed = co_await write_file(&api->send_state(), p->path, shared);
    if (failed) co_return std::unexpected(send::save_error(p->path, *failed));
    co_return nullptr;
}

// ---- OAuth 2.0 tokens

ApiResult oauth2_status(Api& api, Json params) {
    auto p = read_params<params::AuthParams>(std::move(params));
    if (!p) return std::unexpected(p.error());
    return send::oauth2_status(api, p->auth, p->path);
}

ApiResult oauth2_clear(Api& api, Json params) {
    auto p = read_params<params::AuthParams>(std::move(params));
    if (!p) return std::unexpected(p.error());
    return send::oauth2_clear(api, p->auth, p->path);
}

// "oauth2.getToken": a token now. The interactive grants open the sign-in page in the user's
// browser and wait (at most 300 seconds) for it to come back to the loopback listener.
core::Task<ApiResult> oauth2_get_token(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::AuthParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto config = send::resolve_oauth2_config(*api, p->auth, p->path);
    if (!config) co_return std::unexpected(config.error());
    auto options = send::effective_client_options(api->settings_snapshot(), workspace::RequestSettings{});
    if (!options) co_return std::unexpected(std::move(options.error()));
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    auto& st = api->send_state();
    if (!st.oauth_tokens)
        co_return std::unexpected(ApiError::make(ErrorCode::auth, "The OAuth 2.0 token store is not available"));
    engine::oauth2::TokenClient client;
    client.tls_cache = &st.tls();
    client.blocking = &st.blocking();
    client.options = std::move(*options);
    // The token exchanges are listed in the request console, as those of a send are.
    client.options.exchange_observer = send::console_observer(
        send::Console{st.console, {}, send::ConsoleSource::user, std::nullopt}, std::string(send::token_origin));
    const auto scope = send::workspace_key(*ws);
    engine::oauth2::Result<workspace::auth::TokenSet> token;
    const auto grant = config->grant_type;
    if (grant == workspace::OAuth2GrantType::authorization_code || grant == workspace::OAuth2GrantType::implicit) {
        std::weak_ptr<Api> weak = api;
        engine::oauth2::LinkOpener opener = [weak](const std::string& url) -> std::optional<std::string> {
            auto a = weak.lock();
            if (!a) return std::string("The application is closing");
            return a->events().open_url(url);
        };
        token = co_await engine::oauth2::oauth2_sign_in(engine::oauth2::SignInLimits{}, std::move(client), *config,
                                                        *st.oauth_tokens, scope, std::move(opener));
    } else {
        token = co_await engine::oauth2::oauth2_get_token(scope, std::move(client), *st.oauth_tokens, *config);
    }
    if (!token) co_return std::unexpected(ApiError::from_oauth2_error(token.error()));
    co_return send::oauth2_status_json(*token);
}

constexpr std::array kRoutes = {
    Route{"http.send", &http_send},
    Route{"http.cancel", &sync_method<http_cancel>},
    Route{"sse.connect", &sse_connect},
    Route{"sse.close", &sync_method<sse_close>},
    Route{"cookies.list", &sync_method<cookies_list>},
    Route{"cookies.delete", &sync_method<cookies_delete>},
    Route{"cookies.clear", &sync_method<cookies_clear>},
    Route{"history.list", &history_list},
    Route{"history.delete", &history_delete},
    Route{"history.clear", &history_clear},
    Route{"console.list", &sync_method<console_list>},
    Route{"console.details", &sync_method<console_details>},
    Route{"console.clear", &sync_method<console_clear>},
    Route{"response.text", &sync_method<response_text>},
    Route{"response.save", &response_save},
    Route{"file.save", &file_save},
    Route{"oauth2.status", &sync_method<oauth2_status>},
    Route{"oauth2.getToken", &oauth2_get_token},
    Route{"oauth2.clear", &sync_method<oauth2_clear>},
};

}  // namespace

std::span<const Route> send_routes() { return kRoutes; }

}  // namespace tavrel::api
