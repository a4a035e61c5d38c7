#pragma once
// The parameter records of the live connection methods "ws.*" and "socket.*", and of streaming a
// file over one ("fileStream.start"; "fileStream.stop" takes the connection's id alone).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// "ws.repeat".
struct WsRepeatParams {
    std::string conn_id;
    workspace::SavedMessage message;
    std::uint64_t every_ms = 0;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        using R = WsRepeatParams;
        return std::tuple{rec::required("connId", &R::conn_id), rec::required("message", &R::message),
                          rec::required("everyMs", &R::every_ms)};
    }
};

// "socket.repeat": the same keys.
struct SocketRepeatParams {
    std::string conn_id;
    workspace::SavedMessage message;
    std::uint64_t every_ms = 0;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        using R = SocketRepeatParams;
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

// "fileStream.start": the file `path` sent over the connection `conn_id`, `chunk_size` bytes
// every `interval_ms`, from `offset` for `length` bytes (none: to the end), again from `offset`
// when `repeat`; each chunk sent as `message` describes.
struct FileStreamStartParams {
    std::string conn_id;
    std::string path;
    std::uint64_t chunk_size = 0;
    std::uint64_t interval_ms = 0;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> length;
    bool repeat = false;
    workspace::ChunkMessage message{workspace::ChunkBinary{}};

    static constexpr std::string_view record_name = "StartParams";
    static constexpr std::size_t positional_min_elements = 4;
    static constexpr auto fields() {
        using S = FileStreamStartParams;
        return std::tuple{rec::required("connId", &S::conn_id),       rec::required("path", &S::path),
                          rec::required("chunkSize", &S::chunk_size), rec::required("intervalMs", &S::interval_ms),
                          rec::field("offset", &S::offset),           rec::field("length", &S::length),
                          rec::field("repeat", &S::repeat),           rec::field("message", &S::message)};
    }
};

}  // namespace tavrel::api::params
