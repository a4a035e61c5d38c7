#pragma once
// The error of every rpc call: a code, a sentence for the user, and for failures
// of the network layer the kind of that failure. Its JSON form is {"code","message","networkKind"}.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/json/json.hpp"

namespace tavrel::workspace {
struct WorkspaceError;
}
namespace tavrel::engine::http {
enum class ErrorKind : std::uint8_t;
struct EngineError;
}  // namespace tavrel::engine::http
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

// What went wrong, in one word the front end and agents read: the JSON form of a code is its name
// ("notFound"), written and read through `rec::enum_name`.
enum class ErrorCode : std::uint8_t {
    already_exists,
    auth,
    binary,
    catalog_link,
    catalog_unavailable,
    confirm_target,
    filter,
    graphql,
    internal,
    invalid,
    invalid_input,
    io,
    mcp,
    needs_base_url,
    network,
    no_workspace,
    not_a_workspace,
    not_bootcamp,
    not_found,
    parse,
    regex,
    script,
    server,
    skipped,
    timeout,
    too_large,
    undefined_variable,
    untrusted_program,
};
constexpr auto enum_names(ErrorCode) {
    using namespace std::string_view_literals;
    return std::array{"alreadyExists"sv,
                      "auth"sv,
                      "binary"sv,
                      "catalogLink"sv,
                      "catalogUnavailable"sv,
                      "confirmTarget"sv,
                      "filter"sv,
                      "graphql"sv,
                      "internal"sv,
                      "invalid"sv,
                      "invalidInput"sv,
                      "io"sv,
                      "mcp"sv,
                      "needsBaseUrl"sv,
                      "network"sv,
                      "noWorkspace"sv,
                      "notAWorkspace"sv,
                      "notBootcamp"sv,
                      "notFound"sv,
                      "parse"sv,
                      "regex"sv,
                      "script"sv,
                      "server"sv,
                      "skipped"sv,
                      "timeout"sv,
                      "tooLarge"sv,
                      "undefinedVariable"sv,
                      "untrustedProgram"sv};
}
// The code of a name, for codes that a lower area gives as text (a load run's store).
std::optional<ErrorCode> error_code_named(std::string_view name);
// Wherever a code is put into a JSON value, it is its name.
void to_json(Json& j, ErrorCode code);

struct ApiError {
    ErrorCode code = ErrorCode::internal;
    std::string message;
    std::optional<NetworkKind> network_kind;

    static ApiError make(ErrorCode code, std::string message) { return {code, std::move(message), {}}; }
    static ApiError not_found(std::string m) { return make(ErrorCode::not_found, std::move(m)); }
    static ApiError invalid_input(std::string m) { return make(ErrorCode::invalid_input, std::move(m)); }
    static ApiError no_workspace() { return make(ErrorCode::no_workspace, "No workspace is open"); }
    static ApiError unknown_method(std::string_view method) {
        return not_found("Unknown method '" + std::string(method) + "'");
    }
    static ApiError background_failed(std::string_view why) {
        return make(ErrorCode::internal, "Background task failed: " + std::string(why));
    }
    static ApiError from_workspace_error(const workspace::WorkspaceError& e);
    // A failure of the network layer: code "network" with the engine's message and its kind (a
    // cancellation keeps "cancelled"). A password written in a URL of the message is masked.
    static ApiError network(const engine::http::EngineError& e);
    // An OAuth 2.0 failure: code "auth", or "network" with the HTTP client's kind.
    static ApiError from_oauth2_error(const engine::oauth2::Error& e);

    // The code's name ("notFound").
    std::string_view code_name() const;
    Json to_json() const;
};

using ApiResult = std::expected<Json, ApiError>;

}  // namespace tavrel::api
