#pragma once
// The OAuth 2.0 tokens the workbench has obtained, kept across sends and restarts in
// "oauth-tokens.json" in the data folder. Tokens are filed under a key derived from the workspace
// and from the settings that produced them, so changing a setting that matters fetches a new one.
//
// The file is one JSON object of key -> token record, written whole (atomically, owner-only)
// after every change. The access and refresh tokens are stored encrypted with the secret-values
// key; an entry that this machine's key cannot decrypt is dropped (a token can be fetched again).
// A file that cannot be read, or breaks a rule anywhere, gives an empty store and is replaced by
// the next change; a failed write is dropped. Without a key no token is written at all (the file
// stays as it is; tokens last for the run).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "core/record/record.hpp"
#include "workspace/model/auth.hpp"
#include "workspace/store/secret_key.hpp"

namespace tavrel::workspace::auth {

struct TokenSet {
    std::string access_token;
    std::string token_type;                  // "Bearer" when the server named none
    std::optional<std::int64_t> expires_at;  // ms since the Unix epoch; none without a lifetime
    std::optional<std::string> refresh_token;
    std::optional<std::string> scope;
    std::int64_t obtained_at = 0;  // ms since the Unix epoch

    static constexpr std::string_view record_name = "TokenSet";
    static constexpr auto fields() {
        return std::tuple{rec::required("accessToken", &TokenSet::access_token),
                          rec::required("tokenType", &TokenSet::token_type),
                          rec::field("expiresAt", &TokenSet::expires_at),
                          rec::field("refreshToken", &TokenSet::refresh_token),
                          rec::field("scope", &TokenSet::scope),
                          rec::required("obtainedAt", &TokenSet::obtained_at)};
    }
    bool operator==(const TokenSet&) const = default;
};

// 22 characters of URL-safe base64: the first 16 bytes of the SHA-256 of the scope text, the
// grant type and the eight settings that decide which token a request gets, joined by U+0001.
// The redirect URI, header prefix, client authentication and PKCE take no part.
std::string oauth2_token_key(std::string_view scope, const OAuth2Config& config);

class OAuthTokens {
public:
    // Never fails: a missing file gives an empty store.
    static std::unique_ptr<OAuthTokens> load(std::filesystem::path file, KeySource keys);
    // A store without a file, for one command-line run.
    static std::unique_ptr<OAuthTokens> in_memory();

    std::optional<TokenSet> get(const std::string& key) const;
    // Every stored token (a copy), for hiding their values.
    std::vector<TokenSet> all() const;
    // Both rewrite the file; a failed write is dropped silently and the change stays in memory.
    // Without a key nothing is written (said once in the log), so no token is stored in the clear.
    void put(const std::string& key, TokenSet token);
    void remove(const std::string& key);

private:
    OAuthTokens() = default;
    void save_locked() const;

    std::optional<std::filesystem::path> path_;
    std::optional<SecretKey> key_;
    std::string key_error_;             // why there is no key
    mutable bool told_no_key_ = false;  // under mu_
    mutable std::mutex mu_;
    std::unordered_map<std::string, TokenSet> tokens_;
};

}  // namespace tavrel::workspace::auth
