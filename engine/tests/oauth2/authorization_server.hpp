#pragma once
// A small OAuth 2.0 authorization server for the token and sign-in tests, served by the recording
// HTTP peer on 127.0.0.1: "/token" grants client credentials, password, authorization code
// (checking the PKCE verifier against the challenge it was given) and refresh tokens,
// authenticating the client by Basic header or by body; "/authorize" redirects the browser back
// with a code, an implicit token or an error. Canned answers pushed with `push_reply` take the
// place of the next token answers. Every token request is recorded as it arrived. The peer reads
// the requests, their queries and form bodies and writes the answers; nothing here parses or
// writes HTTP, nor shares the client's URL and form code.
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

#include "testsupport/form.hpp"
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

class OAuthServer {
public:
    struct Seen {
        std::string authorization, content_type, accept, body;
        testsupport::FormFields form;  // the body's fields; empty when the body was no form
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

    OAuthServer() : peer_(routes()) {}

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
    std::vector<testsupport::FormFields> authorize_requests() {
        std::lock_guard lock(mu_);
        return authorize_;
    }

private:
    using Response = testsupport::HttpReply;

    static Response reply(unsigned status, const std::string& content_type, const std::string& body,
                          testsupport::HttpHeaders headers = {}) {
        if (!content_type.empty()) headers.insert(headers.begin(), {"Content-Type", content_type});
        return Response{testsupport::http_answer(static_cast<int>(status), headers, body)};
    }
    static Response oauth_error(unsigned status, std::string_view error, std::string_view description = {}) {
        nlohmann::json j{{"error", error}};
        if (!description.empty()) j["error_description"] = description;
        return reply(status, "application/json", j.dump());
    }

    testsupport::HttpRoutes routes() {
        testsupport::HttpRoutes r;
        r.on("GET", "/authorize",
             [this](const testsupport::HttpRequest& req) {
                 std::lock_guard lock(mu_);
                 const auto query = req.query();
                 if (!query) return reply(400, "text/plain", "bad target");
                 return authorize(*query);
             })
            .on("POST", "/token",
                [this](const testsupport::HttpRequest& req) {
                    std::lock_guard lock(mu_);
                    return token(req);
                })
            .otherwise([](const testsupport::HttpRequest&) { return reply(404, "text/plain", "no such page"); });
        return r;
    }

    Response authorize(const testsupport::FormFields& q) {
        authorize_.push_back(q);
        const auto& b = behaviour_;
        const std::string type = q.get("response_type").value_or("");
        const std::string redirect = q.get("redirect_uri").value_or("");
        const std::string state = testsupport::form_encode(q.get("state").value_or(""));
        if (q.get("client_id").value_or("") != b.client_id || redirect.empty())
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
                g.challenge = *c;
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
        return reply(302, "", "", {{"Location", location}});
    }

    Response token(const testsupport::HttpRequest& req) {
        const auto field = [&](std::string_view name) {
            const auto* v = req.header(name);
            return v ? *v : std::string();
        };
        const auto parsed = req.form();
        Seen seen{field("Authorization"), field("Content-Type"), field("Accept"), req.body,
                  parsed.value_or(testsupport::FormFields{})};
        seen_.push_back(seen);
        if (!canned_.empty()) {
            auto c = canned_.front();
            canned_.pop_front();
            return reply(c.status, c.content_type, c.body);
        }
        if (!parsed) return oauth_error(400, "invalid_request", "Malformed form body");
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
            // The client encodes both as form values before joining them.
            auto decoded_id = testsupport::form_decode(raw.substr(0, colon));
            auto decoded_secret = testsupport::form_decode(raw.substr(colon + 1));
            if (!decoded_id || !decoded_secret) return oauth_error(400, "invalid_request", "Bad Basic header");
            id = std::move(*decoded_id);
            secret = std::move(*decoded_secret);
        } else {
            id = form.get("client_id").value_or("");
            secret = form.get("client_secret").value_or("");
        }
        if (id != b.client_id || secret != b.client_secret)
            return oauth_error(401, "invalid_client", "Client authentication failed");

        const std::string grant = form.get("grant_type").value_or("");
        bool with_refresh = b.refresh_tokens;
        if (grant == "client_credentials") {
        } else if (grant == "password") {
            if (form.get("username") != b.username || form.get("password") != b.password)
                return oauth_error(400, "invalid_grant", "Bad user credentials");
        } else if (grant == "authorization_code") {
            auto it = codes_.find(form.get("code").value_or(""));
            if (it == codes_.end()) return oauth_error(400, "invalid_grant", "Unknown code");
            const Grant g = it->second;
            codes_.erase(it);
            if (form.get("redirect_uri") != g.redirect)
                return oauth_error(400, "invalid_grant", "redirect_uri differs");
            const auto verifier = form.get("code_verifier");
            if (g.challenge.has_value() != verifier.has_value() || (verifier && s256(*verifier) != *g.challenge))
                return oauth_error(400, "invalid_grant", "PKCE verification failed");
        } else if (grant == "refresh_token") {
            auto it = refresh_.find(form.get("refresh_token").value_or(""));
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
    std::vector<testsupport::FormFields> authorize_;
    std::map<std::string, Grant> codes_;
    std::set<std::string> refresh_;
    int issued_ = 0;
    testsupport::RecordingHttp peer_;  // last: it stops before the state its handler reads goes
};

}  // namespace tavrel::engine::oauth2::testing
