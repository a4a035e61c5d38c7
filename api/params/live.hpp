#pragma once
// The parameter records of the live connection methods "ws.*" and "socket.*".
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/record/record.hpp"
#include "workspace/model/connection_options_messages.hpp"
#include "workspace/model/outgoing.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::params {

// "ws.connect" and "socket.connect".
struct ConnectParams {
    std::string conn_id;
    workspace::Request request;
    std::optional<std::string> path;

    static constexpr std::string_view record_name = "ConnectParams";
    static constexpr std::size_t positional_min_elements = 3;
    static constexpr auto fields() {
        using C = ConnectParams;
        return std::tuple{rec::required("connId", &C::conn_id), rec::required("request", &C::request),
                          rec::field("path", &C::path)};
    }
};

struct WsSendParams {
    std::string conn_id;
    workspace::WsOutgoing message;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("connId", &WsSendParams::conn_id),
                          rec::required("message", &WsSendParams::message)};
    }
};

struct WsCloseParams {
    std::string conn_id;
    std::optional<std::uint16_t> code;
    std::optional<std::string> reason;

    static constexpr std::string_view record_name = "P";
    static constexpr std::size_t positional_min_elements = 3;
    static constexpr auto fields() {
        using W = WsCloseParams;
        return std::tuple{rec::required("connId", &W::conn_id), rec::field("code", &W::code),
                          rec::field("reason", &W::reason)};
    }
};

// "ws.repeat" and "socket.repeat".
struct RepeatParams {
    std::string conn_id;
    workspace::SavedMessage message;
    std::uint64_t every_ms = 0;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        using R = RepeatParams;
        return std::tuple{rec::required("connId", &R::conn_id), rec::required("message", &R::message),
                          rec::required("everyMs", &R::every_ms)};
    }
};

// "ws.stopRepeat".
struct WsConnParam {
    std::string conn_id;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("connId", &WsConnParam::conn_id)}; }
};

struct SocketSendParams {
    std::string conn_id;
    workspace::SocketOutgoing message;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("connId", &SocketSendParams::conn_id),
                          rec::required("message", &SocketSendParams::message)};
    }
};

// "socket.close" and "socket.stopRepeat".
struct ConnParam {
    std::string conn_id;

    static constexpr std::string_view record_name = "ConnParam";
    static constexpr auto fields() { return std::tuple{rec::required("connId", &ConnParam::conn_id)}; }
};

}  // namespace tavrel::api::params
