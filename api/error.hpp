#pragma once
// The error of every rpc call: a short camelCase code, a sentence for the user, and for failures
// of the network layer the kind of that failure. Its JSON form is {"code","message","networkKind"}.
#include <cstdint>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "core/json/json.hpp"

namespace tavrel::workspace {
struct WorkspaceError;
}
namespace tavrel::engine::http {
enum class ErrorKind : std::uint8_t;
}
namespace tavrel::engine::oauth2 {
struct Error;
}

namespace tavrel::api {

enum class NetworkKind : std::uint8_t {
    invalid_request,
    dns,
    connect,
    tls,
    proxy,
    timeout,
    protocol,
    io,
    cancelled,
    too_many_redirects,
    not_allowed
};
const char* network_kind_name(NetworkKind k);
// The api's kind of an HTTP client failure, matched kind by kind (never by position).
NetworkKind to_network_kind(engine::http::ErrorKind kind);

struct ApiError {
    std::string code;
    std::string message;
    std::optional<NetworkKind> network_kind;

    static ApiError make(std::string code, std::string message) { return {std::move(code), std::move(message), {}}; }
    static ApiError not_found(std::string m) { return make("notFound", std::move(m)); }
    static ApiError invalid_input(std::string m) { return make("invalidInput", std::move(m)); }
    static ApiError no_workspace() { return make("noWorkspace", "No workspace is open"); }
    static ApiError unknown_method(std::string_view method) {
        return not_found("Unknown method '" + std::string(method) + "'");
    }
    static ApiError background_failed(std::string_view why) {
        return make("internal", "Background task failed: " + std::string(why));
    }
    static ApiError from_workspace_error(const workspace::WorkspaceError& e);
    // An OAuth 2.0 failure: code "auth", or "network" with the HTTP client's kind.
    static ApiError from_oauth2_error(const engine::oauth2::Error& e);

    Json to_json() const;
};

using ApiResult = std::expected<Json, ApiError>;

}  // namespace tavrel::api
