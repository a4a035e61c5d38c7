#include "workspace/auth/apply.hpp"

#include "core/text/trim.hpp"
#include "workspace/auth/edgegrid.hpp"
#include "workspace/auth/encoding.hpp"
#include "workspace/auth/hawk.hpp"
#include "workspace/auth/jwt.hpp"
#include "workspace/auth/oauth1.hpp"
#include "workspace/auth/sigv4.hpp"
#include "workspace/auth/simple.hpp"

namespace tavrel::workspace::auth {

namespace {

WorkspaceError auth_error(std::string message) {
    return WorkspaceError::make(WorkspaceErrorKind::auth, std::move(message));
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

struct Signer {
    const SignInput& request;
    const SigningSources& src;

    std::string hex(std::size_t n) const { return src.random_hex ? src.random_hex(n) : random_token(n); }
    std::string uuid() const { return src.uuid ? src.uuid() : random_uuid_text(); }

    WsResult<AuthChange> operator()(const AwsSigV4Config& c) const {
        SigV4Params p{c.location, 3600, src.now(), c.access_key, c.secret_key, c.region, c.service, std::nullopt};
        if (!c.session_token.empty()) p.session_token = c.session_token;
        auto r = sigv4_sign_request(p, request);
        if (!r) return ws_error(auth_error(r.error()));
        return std::move(*r);
    }
    WsResult<AuthChange> operator()(const OAuth1Config& c) const {
        const std::string nonce = hex(16);
        auto r = oauth1_sign(c, nonce, unix_seconds(src.now()), request.method, request.url,
                             find_content_type(request.headers), request.body);
        if (!r) return ws_error(auth_error(r.error()));
        AuthChange change{r->url, {}};
        if (r->authorization) change.set_headers.push_back({"Authorization", *r->authorization});
        return change;
    }
    WsResult<AuthChange> operator()(const JwtConfig& c) const {
        auto claims = jwt_claims_object(c.payload, "The JWT payload");
        if (!claims) return ws_error(auth_error(claims.error()));
        auto header = jwt_claims_object(c.header, "The JWT header");
        if (!header) return ws_error(auth_error(header.error()));
        auto token = jwt_sign(c.algorithm, c.secret, c.secret_base64, *header, *claims);
        if (!token) return ws_error(auth_error(token.error()));
        AuthChange change;
        if (c.location == AuthLocation::query)
            change.url = url_with_query_param(request.url, text::trim(c.query_param), *token);
        else change.set_headers.push_back({"Authorization", prefixed_token(c.prefix, *token)});
        return change;
    }
    WsResult<AuthChange> operator()(const HawkConfig& c) const {
        HawkParams p{c.id, c.key, c.algorithm, c.ext, c.app, c.dlg, hex(6), unix_seconds(src.now()), std::nullopt};
        if (c.include_payload_hash)
            p.payload = HawkPayload{std::string(find_content_type(request.headers).value_or("")), request.body};
        auto r = hawk_header(p, request.method, request.url);
        if (!r) return ws_error(auth_error(r.error()));
        return AuthChange{std::nullopt, {{"Authorization", *r}}};
    }
    WsResult<AuthChange> operator()(const EdgeGridConfig& c) const {
        EdgeGridParams p{c.client_token,
                         c.client_secret,
                         c.access_token,
                         split_trimmed(c.headers_to_sign, ','),
                         edgegrid_timestamp(src.now()),
                         uuid(),
                         c.max_body};
        auto r = edgegrid_sign(p, request);
        if (!r) return ws_error(auth_error(r.error()));
        return AuthChange{std::nullopt, {{"Authorization", *r}}};
    }
    WsResult<AuthChange> operator()(const AsapConfig& c) const {
        auto extra = jwt_claims_object(c.claims, "The extra claims");
        if (!extra) return ws_error(auth_error(extra.error()));
        AsapInput in{c.key_id,
                     c.private_key,
                     c.issuer,
                     c.subject,
                     c.audience,
                     uuid(),
                     static_cast<std::int64_t>(unix_seconds(src.now())),
                     c.expires_in,
                     std::nullopt,
                     c.algorithm};
        if (!extra->empty()) in.extra_claims = std::move(*extra);
        auto token = asap_token(in);
        if (!token) return ws_error(auth_error(token.error()));
        return AuthChange{std::nullopt, {{"Authorization", "Bearer " + *token}}};
    }
};

}  // namespace

std::optional<SigningAuth> signing_auth_of(const Auth& rendered) {
    return std::visit(
        [](const auto& a) -> std::optional<SigningAuth> {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_constructible_v<SigningAuth, T>) return SigningAuth{a};
            else return std::nullopt;
        },
        static_cast<const AuthVariant&>(rendered));
}

WsResult<AuthChange> signing_change(const SigningAuth& auth, const SignInput& request, const SigningSources& sources) {
    return std::visit(Signer{request, sources}, auth);
}

WsResult<void> apply_auth(SignInput& request, const SigningAuth& auth, const SigningSources& sources) {
    auto change = signing_change(auth, request, sources);
    if (!change) return ws_error(std::move(change.error()));
    apply_change(request, *change);
    return {};
}

void push_authorization_header(Headers& headers, std::string_view header_prefix, std::string_view token) {
    headers.push_back({"Authorization", prefixed_token(header_prefix, token)});
}

}  // namespace tavrel::workspace::auth
