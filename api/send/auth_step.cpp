#include "api/send/auth_step.hpp"

#include "core/record/record.hpp"
#include "core/text/trim.hpp"
#include "workspace/auth/apply.hpp"
#include "workspace/auth/challenge.hpp"
#include "workspace/auth/simple.hpp"

namespace tavrel::api::send {

namespace {

namespace render = workspace::render;
namespace wauth = workspace::auth;

// Every text of the auth settings through the request's renderer (enum names and the variant
// tag hold no braces, so they pass unchanged).
void render_strings(Json& v, const render::TextRenderer& r) {
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s.find("{{") != std::string::npos) v = r(s);
    } else if (v.is_structured()) {
        for (auto& child : v) render_strings(child, r);
    }
}

workspace::Auth rendered_auth(const workspace::Auth& auth, const render::TextRenderer& r) {
    Json j = rec::to_value(auth);
    render_strings(j, r);
    auto back = rec::from_value<workspace::Auth>(std::move(j));
    return back ? std::move(*back) : auth;
}

wauth::SignInput sign_input(const render::RenderedRequest& r) { return {r.method, r.url, r.headers, r.body}; }

void take_back(render::RenderedRequest& r, wauth::SignInput in) {
    r.url = std::move(in.url);
    r.headers = std::move(in.headers);
}

workspace::WsResult<render::SigningStep> auth_stage(render::RenderedRequest& request, const render::TextRenderer& r) {
    if (wauth::overridden_by_authorization_header(request.auth, request.headers)) request.auth = workspace::NoAuth{};
    request.auth = rendered_auth(request.auth, r);
    const auto& auth = request.auth;
    if (const auto* o = std::get_if<workspace::OAuth2Config>(&auth)) {
        // Trimmed as "oauth2.getToken" trims them, so the send finds the token a sign-in stored.
        auto trimmed = *o;
        for (auto* text : {&trimmed.token_url, &trimmed.auth_url, &trimmed.redirect_uri, &trimmed.client_id})
            *text = std::string(text::trim(*text));
        request.oauth2 = std::move(trimmed);
        return render::SigningStep{};
    }
    if (const auto* d = std::get_if<workspace::DigestAuth>(&auth)) {
        request.challenge = render::DigestCredentials{d->username, d->password};
        return render::SigningStep{};
    }
    if (const auto* n = std::get_if<workspace::NtlmAuth>(&auth)) {
        request.challenge = render::NtlmCredentials{n->username, n->password, n->domain, n->workstation};
        return render::SigningStep{};
    }
    auto in = sign_input(request);
    wauth::apply_change(in, wauth::direct_auth_change(auth, in));
    take_back(request, std::move(in));
    auto signing = wauth::signing_auth_of(auth);
    if (!signing) return render::SigningStep{};
    return render::SigningStep([s = std::move(*signing)](render::RenderedRequest& req) -> workspace::WsResult<void> {
        auto input = sign_input(req);
        if (auto a = wauth::apply_auth(input, s); !a) return std::unexpected(a.error());
        take_back(req, std::move(input));
        return {};
    });
}

}  // namespace

render::AuthStep sending_auth_step() { return &auth_stage; }

std::shared_ptr<engine::http::ChallengeResponder> challenge_responder(const render::ChallengeCredentials& credentials) {
    wauth::ChallengeCredentials c;
    if (const auto* d = std::get_if<render::DigestCredentials>(&credentials))
        c = wauth::DigestCredentials{d->username, d->password};
    else {
        const auto& n = std::get<render::NtlmCredentials>(credentials);
        c = wauth::NtlmCredentials{n.username, n.password, n.domain, n.workstation};
    }
    return wauth::make_challenge_responder(c);
}

engine::http::EngineRequest engine_request(const render::RenderedRequest& rendered) {
    engine::http::EngineRequest out;
    out.method = rendered.method;
    out.url = rendered.url;
    out.headers = rendered.headers;
    if (!rendered.body.empty()) out.body = std::make_shared<const std::string>(rendered.body);
    if (const auto* k = std::get_if<workspace::ApiKeyAuth>(&rendered.auth);
        k && k->location == workspace::AuthLocation::header && !text::is_blank(k->key))
        out.auth_header_names.emplace_back(text::trim(k->key));
    return out;
}

}  // namespace tavrel::api::send
