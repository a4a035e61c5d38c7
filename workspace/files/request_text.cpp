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
    // The stored text names what it found as a document would: a null is the unit value, and an
    // enumeration given as anything but a string or an object wants a variant identifier.
    rec::ReadCtx ctx;
    ctx.text_null_as_unit = true;
    ctx.text_enum = rec::ReadCtx::TextEnum::variant_identifier;
    auto request = rec::from_text<Request>(text, &ctx);
    if (!request) return request;
    // A credential stored with a key that is gone (another machine, a new key) comes back empty:
    // the row still lists and searches, and only that credential is to be entered again.
    for_each_auth_secret(request->auth, [&](std::string_view, std::string& value) {
        if (value.empty()) return;
        if (auto clear = reveal(value)) value = std::move(*clear);
        else value.clear();
    });
    return request;
}

}  // namespace tavrel::workspace::files
