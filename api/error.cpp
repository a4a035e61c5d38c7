#include "api/error.hpp"

#include "core/record/record.hpp"
#include "core/url/url.hpp"
#include "engine/http/error.hpp"
#include "engine/oauth2/error.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::api {

const char* network_kind_name(NetworkKind k) {
    switch (k) {
        case NetworkKind::invalid_request: return "invalidRequest";
        case NetworkKind::dns: return "dns";
        case NetworkKind::connect: return "connect";
        case NetworkKind::tls: return "tls";
        case NetworkKind::proxy: return "proxy";
        case NetworkKind::timeout: return "timeout";
        case NetworkKind::protocol: return "protocol";
        case NetworkKind::io: return "io";
        case NetworkKind::cancelled: return "cancelled";
        case NetworkKind::too_many_redirects: return "tooManyRedirects";
        case NetworkKind::not_allowed: return "notAllowed";
    }
    return nullptr;
}

NetworkKind to_network_kind(engine::http::ErrorKind kind) {
    using K = engine::http::ErrorKind;
    switch (kind) {
        case K::invalid_request: return NetworkKind::invalid_request;
        case K::dns: return NetworkKind::dns;
        case K::connect: return NetworkKind::connect;
        case K::tls: return NetworkKind::tls;
        case K::proxy: return NetworkKind::proxy;
        case K::timeout: return NetworkKind::timeout;
        case K::protocol: return NetworkKind::protocol;
        case K::io: return NetworkKind::io;
        case K::cancelled: return NetworkKind::cancelled;
        case K::too_many_redirects: return NetworkKind::too_many_redirects;
        case K::not_allowed: return NetworkKind::not_allowed;
    }
    return NetworkKind::io;
}

ApiError ApiError::network(const engine::http::EngineError& e) {
    ApiError out = make(ErrorCode::network, url::mask_password(e.message));
    out.network_kind = to_network_kind(e.kind);
    return out;
}

namespace {

ErrorCode workspace_code(workspace::WorkspaceErrorKind kind) {
    using K = workspace::WorkspaceErrorKind;
    switch (kind) {
        case K::not_found: return ErrorCode::not_found;
        case K::already_exists: return ErrorCode::already_exists;
        case K::invalid_input: return ErrorCode::invalid_input;
        case K::not_a_workspace: return ErrorCode::not_a_workspace;
        case K::parse: return ErrorCode::parse;
        case K::io: return ErrorCode::io;
        case K::network: return ErrorCode::network;
        case K::auth: return ErrorCode::auth;
        case K::undefined_variable: return ErrorCode::undefined_variable;
    }
    // Any other kind value counts as an item that is not there.
    return ErrorCode::not_found;
}

}  // namespace

std::optional<ErrorCode> error_code_named(std::string_view name) { return rec::enum_from_name<ErrorCode>(name); }

std::string_view ApiError::code_name() const { return rec::enum_name(code); }

void to_json(Json& j, ErrorCode code) { j = std::string(rec::enum_name(code)); }

ApiError ApiError::from_workspace_error(const workspace::WorkspaceError& e) {
    ApiError out;
    out.code = workspace_code(e.kind);
    out.message = e.message;
    // A network failure's detail carries the HTTP client's kind under its fixed code.
    if (e.detail)
        if (auto kind = engine::http::error_kind_from_code(e.detail->code)) out.network_kind = to_network_kind(*kind);
    return out;
}

ApiError ApiError::from_oauth2_error(const engine::oauth2::Error& e) {
    using engine::oauth2::Errc;
    switch (e.code) {
        case Errc::auth: return make(ErrorCode::auth, e.message);
        case Errc::network: {
            ApiError out = make(ErrorCode::network, e.message);
            if (e.network) out.network_kind = to_network_kind(*e.network);
            return out;
        }
    }
    return make(ErrorCode::auth, e.message);
}

Json ApiError::to_json() const {
    Json j = Json::object();
    j["code"] = code_name();
    j["message"] = message;
    const char* kind = network_kind ? network_kind_name(*network_kind) : nullptr;
    j["networkKind"] = kind ? Json(kind) : Json(nullptr);
    return j;
}

}  // namespace tavrel::api
