#include "api/methods/live_domains.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "api/live/periodic.hpp"
#include "api/live/registry.hpp"
#include "api/live/socket_driver.hpp"
#include "api/live/steps.hpp"
#include "api/live/ws_driver.hpp"
#include "api/params/live.hpp"
#include "api/params/read_params.hpp"

namespace tavrel::api::live {

namespace asio = boost::asio;

namespace domains_impl {

ApiError interval_too_short() {
    return ApiError::invalid_input(fmt::format("Send at most every {} ms", min_repeat_interval.count()));
}

template <class T>
ApiResult to_result(const T& value) {
    try {
        return rec::to_value(value);
    } catch (const std::exception& e) {
        return std::unexpected(ApiError::make(ErrorCode::internal, e.what()));
    }
}

core::Task<ApiResult> ws_connect_method(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<params::ConnectParams>(std::move(params));
    if (!p) co_return std::unexpected(std::move(p.error()));
    auto task = connect_ws(api, std::move(p->conn_id), std::move(p->request), std::move(p->path));
    auto r = co_await std::move(task);
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return to_result(*r);
}

core::Task<ApiResult> socket_connect_method(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<params::ConnectParams>(std::move(params));
    if (!p) co_return std::unexpected(std::move(p.error()));
    auto log = socket_connect_log(p->request);
    auto task = connect_socket(api, std::move(p->conn_id), std::move(p->request), std::move(p->path), std::move(log));
    auto r = co_await std::move(task);
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return to_result(*r);
}

ApiResult done(std::expected<void, ApiError> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return Json(nullptr);
}

}  // namespace domains_impl
using namespace domains_impl;

core::Task<ApiResult> dispatch_ws(std::shared_ptr<Api> api, std::string method, Json params) {
    auto& reg = api->live();
    if (method == "ws.connect") {
        auto task = ws_connect_method(api, std::move(params));
        co_return co_await std::move(task);
    }
    if (method == "ws.send") {
        auto p = read_params<params::WsSendParams>(std::move(params));
        if (!p) co_return std::unexpected(std::move(p.error()));
        co_return done(reg.send_ws(p->conn_id, std::nullopt, std::move(p->message)));
    }
    if (method == "ws.close") {
        auto p = read_params<params::WsCloseParams>(std::move(params));
        if (!p) co_return std::unexpected(std::move(p.error()));
        if (p->code && *p->code != 1000 && (*p->code < 3000 || *p->code > 4999))
            co_return std::unexpected(ApiError::invalid_input("Close with 1000, or a code from 3000 to 4999"));
        if (p->reason && p->reason->size() > 123)
            co_return std::unexpected(ApiError::invalid_input("The close reason can be at most 123 bytes"));
        reg.close_ws(p->conn_id, p->code, std::move(p->reason));
        co_return Json(nullptr);
    }
    if (method == "ws.repeat") {
        auto p = read_params<params::WsRepeatParams>(std::move(params));
        if (!p) co_return std::unexpected(std::move(p.error()));
        if (p->every_ms < static_cast<std::uint64_t>(min_repeat_interval.count()))
            co_return std::unexpected(interval_too_short());
        if (auto check = saved_message_ws_outgoing(p->message, *verbatim_renderer()); !check)
            co_return std::unexpected(ApiError::invalid_input(check.error()));
        auto slot = reg.start_repeat(reg.ws_connections, p->conn_id);
        if (!slot) co_return std::unexpected(ApiError::not_found(std::string(ws_not_connected)));
        auto ex = co_await asio::this_coro::executor;
        start_periodic_ws_send(ex, api, p->conn_id, slot->generation, std::move(p->message),
                               std::chrono::milliseconds(p->every_ms), slot->token);
        co_return Json(nullptr);
    }
    if (method == "ws.stopRepeat") {
        auto p = read_params<params::WsConnParam>(std::move(params));
        if (!p) co_return std::unexpected(std::move(p.error()));
        reg.stop_repeat(reg.ws_connections, p->conn_id);
        co_return Json(nullptr);
    }
    co_return std::unexpected(ApiError::unknown_method(method));
}

core::Task<ApiResult> dispatch_socket(std::shared_ptr<Api> api, std::string method, Json params) {
    auto& reg = api->live();
    if (method == "socket.connect") {
        auto task = socket_connect_method(api, std::move(params));
        co_return co_await std::move(task);
    }
    if (method == "socket.send") {
        auto p = read_params<params::SocketSendParams>(std::move(params));
        if (!p) co_return std::unexpected(std::move(p.error()));
        co_return done(reg.send(p->conn_id, std::nullopt, std::move(p->message)));
    }
    if (method == "socket.close") {
        auto p = read_params<params::ConnParam>(std::move(params));
        if (!p) co_return std::unexpected(std::move(p.error()));
        reg.close_socket(p->conn_id);
        co_return Json(nullptr);
    }
    if (method == "socket.repeat") {
        auto p = read_params<params::SocketRepeatParams>(std::move(params));
        if (!p) co_return std::unexpected(std::move(p.error()));
        if (p->every_ms < static_cast<std::uint64_t>(min_repeat_interval.count()))
            co_return std::unexpected(interval_too_short());
        // The check needs the connection's kind, so it runs under the map's lock; a failed check
        // leaves a running sender alone.
        std::optional<ApiError> refused;
        auto slot = reg.with_entry(reg.socket_connections, p->conn_id,
                                   [&](LiveConnection* c) -> std::optional<LiveRegistry::RepeatSlot> {
                                       if (!c || !c->open()) {
                                           refused = ApiError::not_found(std::string(socket_not_connected));
                                           return std::nullopt;
                                       }
                                       auto check = saved_message_outgoing(c->kind, p->message, *verbatim_renderer());
                                       if (!check) {
                                           refused = ApiError::invalid_input(check.error());
                                           return std::nullopt;
                                       }
                                       std::optional<CancelToken> before = std::move(c->repeat);
                                       auto token = c->steps.child();
                                       c->repeat = token;
                                       if (before) before->cancel();
                                       return LiveRegistry::RepeatSlot{token, c->generation, c->kind};
                                   });
        if (refused) co_return std::unexpected(std::move(*refused));
        auto ex = co_await asio::this_coro::executor;
        start_periodic_socket_send(ex, api, p->conn_id, slot->kind, slot->generation, std::move(p->message),
                                   std::chrono::milliseconds(p->every_ms), slot->token);
        co_return Json(nullptr);
    }
    if (method == "socket.stopRepeat") {
        auto p = read_params<params::ConnParam>(std::move(params));
        if (!p) co_return std::unexpected(std::move(p.error()));
        reg.stop_repeat(reg.socket_connections, p->conn_id);
        co_return Json(nullptr);
    }
    co_return std::unexpected(ApiError::unknown_method(method));
}

}  // namespace tavrel::api::live
