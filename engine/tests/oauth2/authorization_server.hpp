#pragma once
// A small OAuth 2.0 authorization server for the token and sign-in tests, served by the recording
// HTTP peer on 127.0.0.1: "/token" grants client credentials, password, authorization code
// (checking the PKCE verifier against the challenge it was given) and refresh tokens,
// authenticating the client by Basic header or by body; "/authorize" redirects the browser back
// with a code, an implicit token or an error. Canned answers pushed with `push_reply` take the
// place of the next token answers. Every token request is recorded as it arrived.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/url/form_params.hpp"
#include "core/url/percent.hpp"
#include "core/url/url.hpp"
#include "testsupport/recording_http.hpp"

namespace tavrel::engine::oauth2::testing {

// base64url without padding, written here so the server does not share the client's code.
inline std::string b64url(const unsigned char* bytes, int n) {
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, n);
    out.resize(static_cast<std::size_t>(len));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

inline std::string s256(const std::string& verifier) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
    return b64url(d, SHA256_DIGEST_LENGTH);
}

inline std::string form_value_decode(const std::string& encoded) {
    auto p = url::FormParams::parse("v=" + encoded);
    return std::string(p.get("v").value_or(""));
}

class OAuthServer {
public:
    struct Seen {
        std::string authorization, content_type, accept, body;
        url::FormParams form;
    };
    struct Canned {
        unsigned status = 200;
        std::string content_type = "application/json";
        std::string body;
    };
    struct Behaviour {
        std::string client_id = "app one", client_secret = "s3cr@t";
        std::string username = "alice", password = "wonder land";
        std::optional<long long> expires_in = 3600;
        bool refresh_tokens = true;  // grants come with a refresh token
        bool rotate = true;          // a refresh answers with a new refresh token
        std::string deny;            // the authorization endpoint answers with this error
        bool drop_code = false;      // ... or comes back without a code
    };

    OAuthServer() : peer_([this](const testsupport::HttpRequest& r) { return handle(r); }) {}

    std::string url(std::string_view path) const { return peer_.url(path); }
    void set(Behaviour b) {
        std::lock_guard lock(mu_);
        behaviour_ = std::move(b);
    }
    void push_reply(Canned c) {
        std::lock_guard lock(mu_);
        canned_.push_back(std::move(c));
    }
    // Forgets every refresh token it issued, as a server that revoked them.
    void revoke_refresh_tokens() {
        std::lock_guard lock(mu_);
        refresh_.clear();
    }
    std::vector<Seen> token_requests() {
        std::lock_guard lock(mu_);
        return seen_;
    }
    std::vector<url::FormParams> authorize_requests() {
        std::lock_guard lock(mu_);
        return authorize_;
    }

private:
    using Response = testsupport::HttpReply;

    static Response reply(unsigned status, const std::string& content_type, const std::string& body,
                          const std::string& extra = {}) {
        const auto type = content_type.empty() ? std::string() : "Content-Type: " + content_type + "\r\n";
        return Response{testsupport::http_response(static_cast<int>(status), body, type + extra)};
    }
    static Response oauth_error(unsigned status, std::string_view error, std::string_view description = {}) {
        nlohmann::json j{{"error", error}};
        if (!description.empty()) j["error_description"] = description;
        return reply(status, "application/json", j.dump());
    }

    Response handle(const testsupport::HttpRequest& req) {
        std::lock_guard lock(mu_);
        auto target = url::parse("http://x" + req.target);
        if (!target) return reply(400, "text/plain", "bad target");
        if (target->path == "/authorize" && req.method == "GET") return authorize(target->search_params());
        if (target->path == "/token" && req.method == "POST") return token(req);
        return reply(404, "text/plain", "no such page");
    }

    Response authorize(const url::FormParams& q) {
        authorize_.push_back(q);
        const auto& b = behaviour_;
        const std::string type(q.get("response_type").value_or(""));
        const std::string redirect(q.get("redirect_uri").value_or(""));
        const std::string state = url::form_urlencode(q.get("state").value_or(""));
        if (std::string(q.get("client_id").value_or("")) != b.client_id || redirect.empty())
            return reply(400, "text/plain", "unknown client");
        const char* join = redirect.find('?') == std::string::npos ? "?" : "&";
        std::string location;
        if (!b.deny.empty()) {
            location = fmt::format("{}{}error={}&state={}", redirect, join, b.deny, state);
        } else if (type == "code") {
            const auto code = fmt::format("code-{}", ++issued_);
            Grant g{redirect, std::nullopt};
            if (auto c = q.get("code_challenge")) {
                if (q.get("code_challenge_method") != "S256") return reply(400, "text/plain", "S256 only");
                g.challenge = std::string(*c);
            }
            codes_[code] = g;
            location = b.drop_code ? fmt::format("{}{}state={}", redirect, join, state)
                                   : fmt::format("{}{}code={}&state={}", redirect, join, code, state);
        } else if (type == "token") {
            location = fmt::format("{}#access_token=implicit-{}&token_type=Bearer&expires_in=3600&state={}", redirect,
                                   ++issued_, state);
        } else {
            return reply(400, "text/plain", "unsupported response_type");
        }
        return reply(302, "", "", "Location: " + location + "\r\n");
    }

    Response token(const testsupport::HttpRequest& req) {
        const auto field = [&](std::string_view name) {
            const auto* v = req.header(name);
            return v ? *v : std::string();
        };
        Seen seen{field("Authorization"), field("Content-Type"), field("Accept"), req.body,
                  url::FormParams::parse(req.body)};
        seen_.push_back(seen);
        if (!canned_.empty()) {
            auto c = canned_.front();
            canned_.pop_front();
            return reply(c.status, c.content_type, c.body);
        }
        const auto& b = behaviour_;
        const auto& form = seen.form;
        std::string id, secret;
        if (seen.authorization.starts_with("Basic ")) {
            if (form.has("client_id")) return oauth_error(400, "invalid_request", "Two client authentications");
            std::string raw(64 + seen.authorization.size(), '\0');
            const auto b64 = seen.authorization.substr(6);
            const int n =
                EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
            raw.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
            while (!raw.empty() && raw.back() == '\0') raw.pop_back();
            const auto colon = raw.find(':');
            if (colon == std::string::npos) return oauth_error(400, "invalid_request", "Bad Basic header");
            id = form_value_decode(raw.substr(0, colon));
            secret = form_value_decode(raw.substr(colon + 1));
        } else {
            id = form.get("client_id").value_or("");
            secret = form.get("client_secret").value_or("");
        }
        if (id != b.client_id || secret != b.client_secret)
            return oauth_error(401, "invalid_client", "Client authentication failed");

        const std::string grant(form.get("grant_type").value_or(""));
        bool with_refresh = b.refresh_tokens;
        if (grant == "client_credentials") {
        } else if (grant == "password") {
            if (form.get("username") != b.username || form.get("password") != b.password)
                return oauth_error(400, "invalid_grant", "Bad user credentials");
        } else if (grant == "authorization_code") {
            auto it = codes_.find(std::string(form.get("code").value_or("")));
            if (it == codes_.end()) return oauth_error(400, "invalid_grant", "Unknown code");
            const Grant g = it->second;
            codes_.erase(it);
            if (form.get("redirect_uri") != g.redirect)
                return oauth_error(400, "invalid_grant", "redirect_uri differs");
            const auto verifier = form.get("code_verifier");
            if (g.challenge.has_value() != verifier.has_value() ||
                (verifier && s256(std::string(*verifier)) != *g.challenge))
                return oauth_error(400, "invalid_grant", "PKCE verification failed");
        } else if (grant == "refresh_token") {
            auto it = refresh_.find(std::string(form.get("refresh_token").value_or("")));
            if (it == refresh_.end()) return oauth_error(400, "invalid_grant", "Unknown refresh token");
            with_refresh = b.rotate;
            if (b.rotate) refresh_.erase(it);
        } else {
            return oauth_error(400, "unsupported_grant_type");
        }
        const auto n = ++issued_;
        nlohmann::ordered_json j{{"access_token", fmt::format("{}-{}", grant, n)}, {"token_type", "Bearer"}};
        if (b.expires_in) j["expires_in"] = *b.expires_in;
        if (with_refresh) {
            const auto r = fmt::format("refresh-{}", n);
            refresh_.insert(r);
            j["refresh_token"] = r;
        }
        if (auto s = form.get("scope")) j["scope"] = *s;
        return reply(200, "application/json", j.dump());
    }

    struct Grant {
        std::string redirect;
        std::optional<std::string> challenge;
    };

    std::mutex mu_;
    Behaviour behaviour_;
    std::deque<Canned> canned_;
    std::vector<Seen> seen_;
    std::vector<url::FormParams> authorize_;
    std::map<std::string, Grant> codes_;
    std::set<std::string> refresh_;
    int issued_ = 0;
    testsupport::RecordingHttp peer_;  // last: it stops before the state its handler reads goes
};

}  // namespace tavrel::engine::oauth2::testing
