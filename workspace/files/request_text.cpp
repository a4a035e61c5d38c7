#include "workspace/files/request_text.hpp"

#include "workspace/files/auth_secrets.hpp"

namespace tavrel::workspace::files {

std::string write_request_text(const Request& request, const ProtectSecret& protect) {
    Request stored = request;
    for_each_auth_secret(stored.auth, [&](std::string_view, std::string& value) {
        if (!value.empty()) value = protect(value);
    });
    std::string out;
    out.reserve(128);
    append_compact_json(out, stored.to_value());
    return out;
}

json::ReadResult<Request> read_request_text(std::string_view text, const RevealSecret& reveal) {
    auto request = rec::from_text<Request>(text);
    if (!request) return request;
    std::string failed;
    for_each_auth_secret(request->auth, [&](std::string_view key, std::string& value) {
        if (value.empty() || !failed.empty()) return;
        if (auto clear = reveal(value)) value = std::move(*clear);
        else failed = key;
    });
    if (!failed.empty()) return json::read_error("auth." + failed + ": the stored secret could not be decrypted");
    return request;
}

}  // namespace tavrel::workspace::files
