#include "workspace/auth/edgegrid.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/base64.hpp"
#include "core/text/trim.hpp"
#include "workspace/auth/crypto.hpp"
#include "workspace/auth/encoding.hpp"
#include "workspace/auth/sigv4.hpp"

namespace tavrel::workspace::auth {

namespace {

// Trimmed, with every run of Unicode white space inside written as one space.
std::string normalize_space(std::string_view v) {
    v = text::trim(v);
    std::string out;
    std::size_t i = 0;
    while (i < v.size()) {
        if (auto n = text::space_at(v, i); n != 0) {
            while (i < v.size() && (n = text::space_at(v, i)) != 0) i += n;
            out += ' ';
            continue;
        }
        out += v[i++];
    }
    return out;
}

}  // namespace

std::string edgegrid_timestamp(std::chrono::system_clock::time_point t) {
    auto d = amz_date(t);  // "YYYYMMDDTHHMMSSZ"
    if (!d) return {};
    return fmt::format("{}T{}:{}:{}+0000", d->substr(0, 8), d->substr(9, 2), d->substr(11, 2), d->substr(13, 2));
}

SchemeResult<std::string> edgegrid_sign(const EdgeGridParams& p, const SignInput& request) {
    const auto client_token = text::trim(p.client_token);
    const auto client_secret = text::trim(p.client_secret);
    const auto access_token = text::trim(p.access_token);
    if (client_token.empty()) return scheme_error("Akamai EdgeGrid needs a client token.");
    if (client_secret.empty()) return scheme_error("Akamai EdgeGrid needs a client secret.");
    if (access_token.empty()) return scheme_error("Akamai EdgeGrid needs an access token.");
    if (text::trim(p.timestamp).empty()) return scheme_error("Akamai EdgeGrid needs a timestamp.");
    if (text::trim(p.nonce).empty()) return scheme_error("Akamai EdgeGrid needs a nonce.");
    auto u = parse_request_url(request.url);
    if (!u) return scheme_error(u.error());

    const std::string method = ascii_upper(text::trim(request.method));
    const std::string prefix = fmt::format("EG1-HMAC-SHA256 client_token={};access_token={};timestamp={};nonce={};",
                                           client_token, access_token, p.timestamp, p.nonce);
    std::string path_and_query = u->path;
    if (u->query) path_and_query += "?" + *u->query;

    std::string canonical_headers;
    for (const auto& wanted : p.headers_to_sign) {
        auto name = text::trim(wanted);
        auto it = std::find_if(request.headers.begin(), request.headers.end(),
                               [&](const Header& h) { return iequals(text::trim(h.name), name); });
        if (it == request.headers.end()) continue;
        if (!canonical_headers.empty()) canonical_headers += '\t';
        canonical_headers += ascii_lower(name) + ":" + normalize_space(it->value);
    }

    std::string content_hash;
    if (method == "POST" && !request.body.empty()) {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(request.body.size(), p.max_body));
        content_hash = text::base64_encode(digest(Hash::sha256, std::string_view(request.body).substr(0, n)));
    }

    const std::string data = fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}", method, u->scheme, host_header_value(*u),
                                         path_and_query, canonical_headers, content_hash, prefix);
    const std::string signing_key = text::base64_encode(hmac(Hash::sha256, client_secret, p.timestamp));
    const std::string signature = text::base64_encode(hmac(Hash::sha256, signing_key, data));
    return prefix + "signature=" + signature;
}

}  // namespace tavrel::workspace::auth
