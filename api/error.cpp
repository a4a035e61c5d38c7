#include "api/error.hpp"

#include "workspace/store/error.hpp"

namespace tavrel::api {

const char* network_kind_name(NetworkKind k) {
    static constexpr const char* names[] = {"invalidRequest", "dns",      "connect",   "tls",
                                            "proxy",          "timeout",  "protocol",  "io",
                                            "cancelled",      "tooManyRedirects", "notAllowed"};
    const auto i = static_cast<std::size_t>(k);
    return i < std::size(names) ? names[i] : nullptr;
}

ApiError ApiError::from_workspace_error(const workspace::WorkspaceError& e) {
    ApiError out;
    out.code = std::string(workspace::kind_code(e.kind));
    out.message = e.message;
    if (e.detail && e.detail->code <= static_cast<std::uint8_t>(NetworkKind::not_allowed))
        out.network_kind = static_cast<NetworkKind>(e.detail->code);
    return out;
}

Json ApiError::to_json() const {
    Json j = Json::object();
    j["code"] = code;
    j["message"] = message;
    const char* kind = network_kind ? network_kind_name(*network_kind) : nullptr;
    j["networkKind"] = kind ? Json(kind) : Json(nullptr);
    return j;
}

}  // namespace tavrel::api
