#include "workspace/auth/oauth1.hpp"

#include <algorithm>

#include "core/text/base64.hpp"
#include "core/text/quote.hpp"
#include "core/text/trim.hpp"
#include "core/url/form_params.hpp"
#include "workspace/auth/crypto.hpp"
#include "workspace/auth/encoding.hpp"
#include "workspace/auth/keys.hpp"

namespace tavrel::workspace::auth {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Method {
    std::string_view name;
    Hash body_hash;
};

Method method_info(OAuth1SignatureMethod m) {
    switch (m) {
        case OAuth1SignatureMethod::hmac_sha1: return {"HMAC-SHA1", Hash::sha1};
        case OAuth1SignatureMethod::hmac_sha256: return {"HMAC-SHA256", Hash::sha256};
        case OAuth1SignatureMethod::hmac_sha512: return {"HMAC-SHA512", Hash::sha512};
        case OAuth1SignatureMethod::rsa_sha1: return {"RSA-SHA1", Hash::sha1};
        case OAuth1SignatureMethod::rsa_sha256: return {"RSA-SHA256", Hash::sha256};
        case OAuth1SignatureMethod::rsa_sha512: return {"RSA-SHA512", Hash::sha512};
        case OAuth1SignatureMethod::plaintext: return {"PLAINTEXT", Hash::sha1};
    }
    return {"HMAC-SHA1", Hash::sha1};
}

bool form_encoded(std::optional<std::string_view> content_type) {
    if (!content_type) return false;
    auto media = text::trim(content_type->substr(0, content_type->find(';')));
    return iequals(media, "application/x-www-form-urlencoded");
}

struct Prepared {
    url::Url url;
    Pairs protocol;  // unencoded values
    std::string base_string;
    std::string signing_key;
};

SchemeResult<Prepared> prepare(const OAuth1Config& s, std::string_view nonce, std::uint64_t timestamp,
                               std::string_view method, std::string_view url_text,
                               std::optional<std::string_view> content_type, std::string_view body) {
    if (s.consumer_key.empty()) return scheme_error("OAuth 1.0 needs a consumer key.");
    if (nonce.empty()) return scheme_error("OAuth 1.0 needs a nonce.");
    auto u = parse_request_url(url_text);
    if (!u) return scheme_error(u.error());
    const bool form = form_encoded(content_type);
    const Method m = method_info(s.signature_method);

    Prepared out{std::move(*u), {}, {}, {}};
    auto& proto = out.protocol;
    proto.emplace_back("oauth_consumer_key", s.consumer_key);
    if (!s.token.empty()) proto.emplace_back("oauth_token", s.token);
    proto.emplace_back("oauth_signature_method", std::string(m.name));
    proto.emplace_back("oauth_timestamp", std::to_string(timestamp));
    proto.emplace_back("oauth_nonce", std::string(nonce));
    if (s.include_version) proto.emplace_back("oauth_version", "1.0");
    if (!s.callback.empty()) proto.emplace_back("oauth_callback", s.callback);
    if (!s.verifier.empty()) proto.emplace_back("oauth_verifier", s.verifier);
    if (s.include_body_hash && !form)
        proto.emplace_back("oauth_body_hash", text::base64_encode(digest(m.body_hash, body)));

    Pairs params;
    if (out.url.query) params = oauth1_encoded_pairs(*out.url.query);
    for (const auto& [n, v] : proto) params.emplace_back(n, percent_encode_rfc3986(v));
    if (form)
        for (auto& p : oauth1_encoded_pairs(body)) params.push_back(std::move(p));
    std::sort(params.begin(), params.end());
    std::string normalized;
    for (const auto& [n, v] : params) {
        if (!normalized.empty()) normalized += '&';
        normalized += n + "=" + v;
    }

    std::string base_uri = out.url.scheme + "://" + ascii_lower(out.url.host);
    if (out.url.port) base_uri += ":" + std::to_string(*out.url.port);
    base_uri += (out.url.path.empty() && out.url.is_special()) ? "/" : out.url.path;

    out.base_string = percent_encode_keeping(ascii_upper(text::trim(method)), std::nullopt) + "&" +
                      percent_encode_keeping(base_uri, std::nullopt) + "&" +
                      percent_encode_keeping(normalized, std::nullopt);
    out.signing_key = percent_encode_rfc3986(s.consumer_secret) + "&" + percent_encode_rfc3986(s.token_secret);
    return out;
}

}  // namespace

Pairs oauth1_encoded_pairs(std::string_view text) {
    Pairs out;
    for (const auto& p : url::FormParams::parse(text))
        out.emplace_back(percent_encode_rfc3986(p.name), percent_encode_rfc3986(p.value));
    return out;
}

SchemeResult<std::string> oauth1_base_string(const OAuth1Config& settings, std::string_view nonce,
                                             std::uint64_t timestamp, std::string_view method, std::string_view url,
                                             std::optional<std::string_view> content_type, std::string_view body) {
    auto p = prepare(settings, nonce, timestamp, method, url, content_type, body);
    if (!p) return scheme_error(p.error());
    return std::move(p->base_string);
}

SchemeResult<OAuth1Result> oauth1_sign(const OAuth1Config& s, std::string_view nonce, std::uint64_t timestamp,
                                       std::string_view method, std::string_view url_text,
                                       std::optional<std::string_view> content_type, std::string_view body) {
    auto prepared = prepare(s, nonce, timestamp, method, url_text, content_type, body);
    if (!prepared) return scheme_error(prepared.error());
    auto& p = *prepared;

    std::string signature;
    const auto name = method_info(s.signature_method).name;
    auto rsa = [&](RsaScheme scheme) -> SchemeResult<std::string> {
        if (text::is_blank(s.private_key)) return scheme_error(std::string(name) + " needs the private key (PEM).");
        auto sig = parse_private_key(s.private_key, scheme, p.base_string);
        if (!sig) return scheme_error(sig.error());
        return text::base64_encode(*sig);
    };
    switch (s.signature_method) {
        case OAuth1SignatureMethod::hmac_sha1:
            signature = text::base64_encode(hmac(Hash::sha1, p.signing_key, p.base_string));
            break;
        case OAuth1SignatureMethod::hmac_sha256:
            signature = text::base64_encode(hmac(Hash::sha256, p.signing_key, p.base_string));
            break;
        case OAuth1SignatureMethod::hmac_sha512:
            signature = text::base64_encode(hmac(Hash::sha512, p.signing_key, p.base_string));
            break;
        case OAuth1SignatureMethod::plaintext: signature = p.signing_key; break;
        case OAuth1SignatureMethod::rsa_sha1:
        case OAuth1SignatureMethod::rsa_sha256:
        case OAuth1SignatureMethod::rsa_sha512: {
            auto scheme = s.signature_method == OAuth1SignatureMethod::rsa_sha1     ? RsaScheme::pkcs1_sha1
                          : s.signature_method == OAuth1SignatureMethod::rsa_sha256 ? RsaScheme::pkcs1_sha256
                                                                                    : RsaScheme::pkcs1_sha512;
            auto sig = rsa(scheme);
            if (!sig) return scheme_error(sig.error());
            signature = std::move(*sig);
            break;
        }
    }
    p.protocol.emplace_back("oauth_signature", signature);
    std::sort(p.protocol.begin(), p.protocol.end());

    OAuth1Result out;
    if (s.location == AuthLocation::header) {
        out.url = std::string(text::trim(url_text));
        std::string value = "OAuth ";
        bool first = true;
        auto item = [&](const std::string& text) {
            if (!first) value += ", ";
            first = false;
            value += text;
        };
        if (!s.realm.empty()) item("realm=\"" + text::escape_quoted(s.realm) + "\"");
        for (const auto& [n, v] : p.protocol) item(n + "=\"" + percent_encode_rfc3986(v) + "\"");
        out.authorization = std::move(value);
        return out;
    }
    std::string query;
    auto add = [&query](std::string_view piece) {
        if (!query.empty()) query += '&';
        query += piece;
    };
    if (p.url.query) {
        std::string_view q = *p.url.query;
        std::size_t start = 0;
        while (start <= q.size()) {
            auto end = q.find('&', start);
            if (end == std::string_view::npos) end = q.size();
            if (end > start) add(q.substr(start, end - start));
            start = end + 1;
        }
    }
    for (const auto& [n, v] : p.protocol) add(n + "=" + percent_encode_rfc3986(v));
    p.url.query = query;
    out.url = p.url.href();
    return out;
}

}  // namespace tavrel::workspace::auth
