#include "workspace/auth/digest.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text/percent.hpp"
#include "core/text/quote.hpp"
#include "core/text/trim.hpp"
#include "workspace/auth/crypto.hpp"
#include "workspace/auth/encoding.hpp"

namespace tavrel::workspace::auth {

namespace {

using A = DigestAlgorithm;

// 0: MD5, 1: SHA-256, 2: SHA-512-256; a challenge of a higher strength is preferred.
int strength(DigestAlgorithm a) {
    switch (a) {
        case A::md5:
        case A::md5_sess: return 0;
        case A::sha256:
        case A::sha256_sess: return 1;
        case A::sha512_256:
        case A::sha512_256_sess: return 2;
    }
    return 0;
}
bool is_sess(DigestAlgorithm a) { return a == A::md5_sess || a == A::sha256_sess || a == A::sha512_256_sess; }

}  // namespace

std::string_view digest_algorithm_name(DigestAlgorithm a) {
    switch (a) {
        case A::md5: return "MD5";
        case A::md5_sess: return "MD5-sess";
        case A::sha256: return "SHA-256";
        case A::sha256_sess: return "SHA-256-sess";
        case A::sha512_256: return "SHA-512-256";
        case A::sha512_256_sess: return "SHA-512-256-sess";
    }
    return "MD5";
}

std::optional<DigestAlgorithm> digest_algorithm_from_name(std::string_view value) {
    const auto wanted = text::trim(value);
    for (auto each : {A::md5, A::md5_sess, A::sha256, A::sha256_sess, A::sha512_256, A::sha512_256_sess})
        if (iequals(wanted, digest_algorithm_name(each))) return each;
    return std::nullopt;
}

std::vector<DigestQop> digest_qop_tokens(std::string_view value) {
    std::vector<DigestQop> out;
    std::size_t start = 0;
    while (start <= value.size()) {
        auto end = value.find(',', start);
        if (end == std::string_view::npos) end = value.size();
        const auto piece = ascii_lower(text::trim(value.substr(start, end - start)));
        if (piece == "auth") out.push_back(DigestQop::auth);
        else if (piece == "auth-int") out.push_back(DigestQop::auth_int);
        start = end + 1;
    }
    return out;
}

std::string ext_value_encode(std::string_view value) { return text::percent_encode(value, text::not_unreserved); }

std::string digest_hash_hex(DigestAlgorithm a, std::string_view bytes) {
    const Hash h = strength(a) == 0 ? Hash::md5 : strength(a) == 1 ? Hash::sha256 : Hash::sha512_256;
    return hex_lower(digest(h, bytes));
}

SchemeResult<DigestChallenge> parse_digest_challenge(const AuthChallenge& c) {
    DigestChallenge d;
    auto nonce = c.param("nonce");
    if (!nonce || nonce->empty()) return scheme_error("The server's Digest challenge has no nonce.");
    d.nonce = std::string(*nonce);
    if (auto alg = c.param("algorithm")) {
        const auto named = digest_algorithm_from_name(*alg);
        if (!named)
            return scheme_error(
                fmt::format("The server asked for the Digest algorithm {}, which Tavrel doesn't support "
                            "(it supports MD5, SHA-256 and SHA-512-256, with or without -sess).",
                            *alg));
        d.algorithm = *named;
        d.algorithm_named = true;
    }
    if (auto qop = c.param("qop")) {
        d.qop_options = digest_qop_tokens(*qop);
        if (d.qop_options.empty())
            return scheme_error(
                fmt::format("The server asked for Digest with qop \"{}\"; Tavrel supports auth and auth-int.", *qop));
    }
    if (auto realm = c.param("realm")) d.realm = std::string(*realm);
    if (auto opaque = c.param("opaque")) d.opaque = std::string(*opaque);
    if (auto uh = c.param("userhash")) d.userhash = iequals(*uh, "true");
    return d;
}

SchemeResult<DigestChallenge> digest_select_challenge(const std::vector<AuthChallenge>& challenges) {
    std::optional<DigestChallenge> best;
    std::optional<std::string> first_error;
    for (const auto& c : challenges) {
        if (!iequals(c.scheme, "Digest")) continue;
        auto d = parse_digest_challenge(c);
        if (!d) {
            if (!first_error) first_error = d.error();
            continue;
        }
        if (!best || strength(d->algorithm) >= strength(best->algorithm)) best = std::move(*d);
    }
    if (best) return std::move(*best);
    return scheme_error(first_error.value_or("The server's Digest challenge has no nonce."));
}

std::string digest_authorization(const DigestChallenge& c, std::string_view username, std::string_view password,
                                 std::string_view method, std::string_view uri, std::string_view body,
                                 std::string_view cnonce, std::uint32_t nc) {
    std::optional<DigestQop> qop;
    for (auto q : c.qop_options)
        if (q == DigestQop::auth) qop = q;
    if (!qop && !c.qop_options.empty()) qop = c.qop_options.front();
    auto H = [&](std::string_view x) { return digest_hash_hex(c.algorithm, x); };

    std::string ha1 = H(fmt::format("{}:{}:{}", username, c.realm, password));
    if (is_sess(c.algorithm)) ha1 = H(fmt::format("{}:{}:{}", ha1, c.nonce, cnonce));
    std::string ha2 = qop == DigestQop::auth_int ? H(fmt::format("{}:{}:{}", method, uri, H(body)))
                                                 : H(fmt::format("{}:{}", method, uri));
    const std::string nc8 = fmt::format("{:08x}", nc);
    const std::string_view qop_name = qop == DigestQop::auth_int ? "auth-int" : "auth";
    const std::string response = qop ? H(fmt::format("{}:{}:{}:{}:{}:{}", ha1, c.nonce, nc8, cnonce, qop_name, ha2))
                                     : H(fmt::format("{}:{}:{}", ha1, c.nonce, ha2));

    std::vector<std::string> fields;
    auto quoted = [&](std::string_view name, std::string_view value) {
        fields.push_back(fmt::format("{}=\"{}\"", name, text::escape_quoted(value)));
    };
    if (c.userhash) {
        fields.push_back(fmt::format("username=\"{}\"", H(fmt::format("{}:{}", username, c.realm))));
    } else if (std::all_of(username.begin(), username.end(),
                           [](char ch) { return static_cast<unsigned char>(ch) < 128; })) {
        quoted("username", username);
    } else {
        fields.push_back("username*=UTF-8''" + ext_value_encode(username));
    }
    quoted("realm", c.realm);
    quoted("nonce", c.nonce);
    quoted("uri", uri);
    if (c.algorithm_named) fields.push_back(fmt::format("algorithm={}", digest_algorithm_name(c.algorithm)));
    if (qop) {
        fields.push_back(fmt::format("qop={}", qop_name));
        fields.push_back("nc=" + nc8);
        quoted("cnonce", cnonce);
    }
    fields.push_back(fmt::format("response=\"{}\"", response));
    if (c.opaque) quoted("opaque", *c.opaque);
    if (c.userhash) fields.push_back("userhash=true");
    return "Digest " + fmt::format("{}", fmt::join(fields, ", "));
}

ChallengeAnswer DigestResponder::respond(const ChallengeRound& round) {
    if (round.status != 401) return NoAnswer{};
    auto challenges = parse_auth_challenges(round.www_authenticate);
    bool any = false;
    for (const auto& c : challenges) any = any || iequals(c.scheme, "Digest");
    if (!any) return NoAnswer{};
    auto chosen = digest_select_challenge(challenges);
    if (!chosen) return std::unexpected(chosen.error());
    const std::uint32_t nc = nc_.fetch_add(1) + 1;
    return digest_authorization(*chosen, username_, password_, round.method, round.uri, round.body, random_token(8),
                                nc);
}

}  // namespace tavrel::workspace::auth
