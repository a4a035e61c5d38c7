// Basic, Bearer and Digest routes. The path says what the server expects; the client proves it
// in its "Authorization" header, or gets the route's challenge.
#include <fmt/format.h>

#include <map>

#include "core/json/json.hpp"
#include "core/text/case.hpp"
#include "testkit/crypto.hpp"
#include "testkit/routes/routes.hpp"

namespace tavrel::testkit {

namespace {

constexpr std::string_view realm = "tavrel@test";

bool white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && white(s.front())) s.remove_prefix(1);
    while (!s.empty() && white(s.back())) s.remove_suffix(1);
    return s;
}

ServerResponse challenge(std::string value) {
    auto r = empty_response(401);
    add_checked_header(r, "www-authenticate", std::move(value));
    return r;
}

std::string json_ok(std::initializer_list<std::pair<const char*, std::string>> fields) {
    Json out;
    out["authenticated"] = true;
    for (const auto& [k, v] : fields) out[k] = v;
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::map<std::string, std::string> parse_digest_params(std::string_view text) {
    std::map<std::string, std::string> out;
    while (!text.empty()) {
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) break;
        auto name = trim(text.substr(0, eq));
        while (name.starts_with(',')) name.remove_prefix(1);
        const auto key = core::text::ascii_lower(trim(name));
        text.remove_prefix(eq + 1);
        while (!text.empty() && white(text.front())) text.remove_prefix(1);
        std::string value;
        if (text.starts_with('"')) {
            text.remove_prefix(1);
            std::size_t i = 0;
            for (; i < text.size(); ++i) {
                if (text[i] == '\\') {
                    if (i + 1 < text.size()) value += text[++i];
                    continue;
                }
                if (text[i] == '"') break;
                value += text[i];
            }
            text.remove_prefix(std::min(i + 1, text.size()));
        } else {
            const auto comma = text.find(',');
            value = std::string(trim(text.substr(0, comma)));
            text.remove_prefix(comma == std::string_view::npos ? text.size() : comma);
        }
        out[key] = std::move(value);
        while (!text.empty() && (white(text.front()) || text.front() == ',')) text.remove_prefix(1);
    }
    return out;
}

struct DigestExpect {
    std::string_view method, target, body, qop, user, passwd, algorithm;
};

bool verify_digest(const std::map<std::string, std::string>& params, const DigestExpect& e) {
    const auto get = [&](const char* k) {
        auto it = params.find(k);
        return it == params.end() ? std::string() : it->second;
    };
    const auto kind =
        core::text::ascii_upper(e.algorithm).starts_with("SHA-256") ? DigestKind::sha256 : DigestKind::md5;
    const bool sess = core::text::ascii_lower(e.algorithm).ends_with("-sess");
    const auto H = [kind](std::string_view x) { return digest_hex(kind, x); };
    std::string user;
    if (auto star = params.find("username*"); star != params.end()) {
        const auto& v = star->second;
        const auto q = v.find("''");
        if (q == std::string::npos || !core::text::iequals(v.substr(0, q), "utf-8")) return false;
        std::string rest;
        for (char c : v.substr(q + 2)) rest += c == '+' ? std::string("%2B") : std::string(1, c);
        user = form_decode(rest);
    } else {
        user = get("username");
    }
    const auto nonce = get("nonce"), cnonce = get("cnonce"), nc = get("nc"), qop = get("qop");
    const auto algorithm = params.contains("algorithm") ? get("algorithm") : std::string("MD5");
    if (user != e.user || get("realm") != realm || get("uri") != e.target ||
        !core::text::iequals(algorithm, e.algorithm) || nc.size() != 8 || cnonce.empty() || qop.empty())
        return false;
    bool qop_ok = false;
    for (std::string_view offered = e.qop;;) {
        const auto comma = offered.find(',');
        if (trim(offered.substr(0, comma)) == qop) qop_ok = true;
        if (comma == std::string_view::npos) break;
        offered.remove_prefix(comma + 1);
    }
    if (!qop_ok) return false;
    auto ha1 = H(fmt::format("{}:{}:{}", e.user, realm, e.passwd));
    if (sess) ha1 = H(fmt::format("{}:{}:{}", ha1, nonce, cnonce));
    const auto ha2 = qop == "auth-int" ? H(fmt::format("{}:{}:{}", e.method, e.target, H(e.body)))
                                       : H(fmt::format("{}:{}", e.method, e.target));
    const auto expected = H(fmt::format("{}:{}:{}:{}:{}:{}", ha1, nonce, nc, cnonce, qop, ha2));
    return same_bytes(get("response"), expected);
}

core::Task<ServerResponse> basic_auth(PracticeCall& call) {
    const auto user = call.param("user");
    const auto pass = call.param("pass");
    if (auto c = basic_credentials(call.request.headers);
        c && same_bytes(c->user, user) && same_bytes(c->password, pass))
        co_return json_text_response(200, json_ok({{"user", std::string(user)}}));
    co_return challenge("Basic realm=\"test\"");
}

core::Task<ServerResponse> bearer_auth(PracticeCall& call) {
    if (auto token = bearer_token(call.request.headers))
        co_return json_text_response(200, json_ok({{"token", *token}}));
    co_return challenge("Bearer");
}

core::Task<ServerResponse> digest_auth(PracticeCall& call) {
    auto algorithm = std::string(call.param("algorithm"));
    if (algorithm.empty()) algorithm = "MD5";
    bool known = false;
    for (const char* a : {"MD5", "MD5-sess", "SHA-256", "SHA-256-sess"})
        known = known || core::text::iequals(algorithm, a);
    if (!known) co_return text_response(400, "algorithm must be MD5, MD5-sess, SHA-256 or SHA-256-sess");
    auto body = co_await call.read_body();
    if (!body) co_return std::move(body.error());
    const auto qop = call.param("qop");
    if (auto creds = authorization_credentials(call.request.headers, "Digest")) {
        const auto params = parse_digest_params(*creds);
        auto nonce = params.find("nonce");
        // The path and query, also of a target sent in absolute form.
        std::string target(servers::http::path_and_query(call.request.target));
        if (target.empty()) target = "/";
        const DigestExpect expect{call.request.method,  target,   *body, qop, call.param("user"),
                                  call.param("passwd"), algorithm};
        if (nonce != params.end() && call.state->knows_nonce(nonce->second) && verify_digest(params, expect))
            co_return json_text_response(200, json_ok({{"user", std::string(call.param("user"))}}));
    }
    auto nonce = hex_lower(call.state->make_token().substr(0, 16));
    call.state->add_nonce(nonce);
    const auto opaque = hex_lower(call.state->make_token().substr(0, 16));
    co_return challenge(
        fmt::format(R"(Digest realm="{}", nonce="{}", qop="{}", opaque="{}", algorithm={}, stale=FALSE)", realm, nonce,
                    qop, opaque, algorithm));
}

}  // namespace tavrel::testkit
