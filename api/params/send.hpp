#pragma once
// Parameters of sending a request ("http.send", "http.cancel"), of Server-Sent Events streams
// ("sse.connect", "sse.close"), of the OAuth 2.0 token methods ("oauth2.getToken",
// "oauth2.status", "oauth2.clear") and of saving a file ("file.save"). Read with `read_params<T>`.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"
#include "workspace/model/auth.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::session {
struct AgentContext;
}

namespace tavrel::api::params {

// "oauth2.getToken", "oauth2.status", "oauth2.clear". With `path`, the folders on the way to that
// request supply what the configuration inherits.
struct AuthParams {
    workspace::Auth auth;
    std::optional<std::string> path;

    static constexpr std::string_view record_name = "AuthParams";
    static constexpr std::size_t positional_min_elements = 2;
    static constexpr auto fields() {
        return std::tuple{rec::required("auth", &AuthParams::auth), rec::field("path", &AuthParams::path)};
    }
};

// "http.send". `standalone` runs the send apart from the workspace: its scripts get no variable
// view of the workspace and the workspace's cookie jar is not written back.
struct SendParams {
    std::string request_id;
    workspace::Request request;
    std::optional<std::string> path;
    bool standalone = false;
    // Set only by the agent gate, never read from JSON: the send works for an AI agent.
    std::shared_ptr<const session::AgentContext> agent;

    static constexpr std::string_view record_name = "SendParams";
    static constexpr std::size_t positional_min_elements = 3;  // only `standalone` may be left off
    static constexpr auto fields() {
        using S = SendParams;
        return std::tuple{rec::required("requestId", &S::request_id), rec::required("request", &S::request),
                          rec::field("path", &S::path), rec::field("standalone", &S::standalone)};
    }
};

// "sse.connect".
struct StreamParams {
    std::string conn_id;
    workspace::Request request;
    std::optional<std::string> path;

    static constexpr std::string_view record_name = "StreamParams";
    static constexpr std::size_t positional_min_elements = 3;
    static constexpr auto fields() {
        using S = StreamParams;
        return std::tuple{rec::required("connId", &S::conn_id), rec::required("request", &S::request),
                          rec::field("path", &S::path)};
    }
};

// "http.cancel": the id given to the send.
struct CancelSendParams {
    std::string request_id;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("requestId", &CancelSendParams::request_id)}; }
};

// "sse.close": the id given to "sse.connect".
struct CloseStreamParams {
    std::string conn_id;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("connId", &CloseStreamParams::conn_id)}; }
};

// "file.save": a path and exactly one of the two contents (the method checks that).
struct FileSaveParams {
    std::string path;
    std::optional<std::string> text;
    std::optional<std::string> base64;

    // "text" and "base64" may also be left off the end of the positional form.
    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("path", &FileSaveParams::path), rec::field("text", &FileSaveParams::text),
                          rec::field("base64", &FileSaveParams::base64)};
    }
};

}  // namespace tavrel::api::params

TAVREL_RECORD_EXTERN(tavrel::api::params::AuthParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::SendParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::StreamParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::CancelSendParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::CloseStreamParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::FileSaveParams)
