#include "workspace/auth/token_store.hpp"

#include <map>

#include "core/log/log.hpp"
#include "workspace/auth/crypto.hpp"
#include "workspace/auth/encoding.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::workspace::auth {

namespace {

constexpr std::string_view kLogTarget = "workspace::oauth_tokens";

std::string_view grant_key_name(OAuth2GrantType g) {
    switch (g) {
        case OAuth2GrantType::client_credentials: return "ClientCredentials";
        case OAuth2GrantType::password: return "Password";
        case OAuth2GrantType::authorization_code: return "AuthorizationCode";
        case OAuth2GrantType::implicit: return "Implicit";
    }
    return "ClientCredentials";
}

}  // namespace

std::string oauth2_token_key(std::string_view scope, const OAuth2Config& c) {
    std::string joined(scope);
    for (std::string_view part :
         {grant_key_name(c.grant_type), std::string_view(c.token_url), std::string_view(c.auth_url),
          std::string_view(c.client_id), std::string_view(c.client_secret), std::string_view(c.scope),
          std::string_view(c.audience), std::string_view(c.username), std::string_view(c.password)}) {
        joined += '\x01';
        joined += part;
    }
    return base64url_encode(digest(Hash::sha256, joined).substr(0, 16));
}

std::unique_ptr<OAuthTokens> OAuthTokens::in_memory() { return std::unique_ptr<OAuthTokens>(new OAuthTokens()); }

std::unique_ptr<OAuthTokens> OAuthTokens::load(std::filesystem::path file, KeySource keys) {
    std::unique_ptr<OAuthTokens> s(new OAuthTokens());
    s->path_ = std::move(file);
    if (auto k = keys()) {
        s->key_ = *k;
    } else {
        s->key_error_ = std::move(k.error());
        log::error(kLogTarget, "no key for stored tokens: " + s->key_error_);
    }

    // A file that is missing, out of reach or damaged gives an empty store, silently; it stays
    // as it is until the next change replaces it. Every token in it can be fetched again.
    auto text = read_text_file(*s->path_);
    if (!text) return s;
    auto parsed = rec::from_text<rec::StringMap<TokenSet>>(*text);
    if (!parsed) return s;
    std::size_t dropped = 0;
    auto reveal = [&](std::string& v) {
        if (!is_encrypted_value(v)) return true;  // written encrypted at the next write
        std::optional<std::string> plain;
        if (s->key_) plain = decrypt_value(*s->key_, v);
        if (!plain) return false;
        v = std::move(*plain);
        return true;
    };
    for (auto& [key, token] : parsed->entries) {
        if (!reveal(token.access_token) || (token.refresh_token && !reveal(*token.refresh_token))) {
            ++dropped;
            continue;
        }
        s->tokens_.insert_or_assign(key, std::move(token));
    }
    if (dropped > 0)
        log::warn(kLogTarget, std::to_string(dropped) +
                                  " stored token(s) could not be decrypted with this machine's key "
                                  "and will be fetched again");
    return s;
}

std::vector<TokenSet> OAuthTokens::all() const {
    std::lock_guard lock(mu_);
    std::vector<TokenSet> out;
    for (const auto& [key, token] : tokens_) out.push_back(token);
    return out;
}

std::optional<TokenSet> OAuthTokens::get(const std::string& key) const {
    std::lock_guard lock(mu_);
    if (auto it = tokens_.find(key); it != tokens_.end()) return it->second;
    return std::nullopt;
}

void OAuthTokens::put(const std::string& key, TokenSet token) {
    std::lock_guard lock(mu_);
    tokens_.insert_or_assign(key, std::move(token));
    save_locked();
}

void OAuthTokens::remove(const std::string& key) {
    std::lock_guard lock(mu_);
    tokens_.erase(key);
    save_locked();
}

void OAuthTokens::save_locked() const {
    if (!path_) return;
    if (!key_) {
        // Never a token in the clear: the file stays as it is and the tokens last for this run.
        if (!told_no_key_)
            log::error(kLogTarget,
                       "OAuth tokens are kept until the program ends and not saved, as without their key "
                       "they would be stored unencrypted: " +
                           key_error_);
        told_no_key_ = true;
        return;
    }
    std::map<std::string, const TokenSet*> sorted;  // a stable file for the same content
    for (const auto& [k, v] : tokens_) sorted.emplace(k, &v);
    Json doc = Json::object();
    for (const auto& [k, v] : sorted) {
        TokenSet stored = *v;
        stored.access_token = encrypt_value(*key_, stored.access_token);
        if (stored.refresh_token) stored.refresh_token = encrypt_value(*key_, *stored.refresh_token);
        doc[k] = rec::to_value(stored);
    }
    // A failed write is dropped: the tokens stay usable in memory for this run.
    (void)write_file_atomic(*path_, doc.dump(2), true);
}

}  // namespace tavrel::workspace::auth
