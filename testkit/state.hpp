#pragma once
// What one practice server remembers between requests: issued OAuth tokens, open authorization
// codes, Digest nonces and NTLM challenges, each behind its own lock and each capped (the oldest
// go first for tokens and codes; the nonce and challenge collections are emptied when full), and
// the one sequence that numbers codes, tokens, nonces and challenges. Also the practice client
// and user the OAuth routes accept.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

namespace tavrel::testkit {

// The practice client and resource owner. Not secrets: the course hands them to the learner. They
// are never logged.
struct PracticeSettings {
    std::string client_id = "demo-tenant";
    std::string client_secret = "lamp-hollow";
    std::string user = "otter";
    std::string password = "quillstone";
    // The bearer token "/graphql-auth" takes besides issued access tokens.
    std::string graphql_token = "quill-lantern";
};

struct AuthCode {
    std::optional<std::string> code_challenge;
    std::string redirect_uri;
};

class PracticeState {
public:
    explicit PracticeState(PracticeSettings settings = {}) : settings_(std::move(settings)) {}

    const PracticeSettings& settings() const { return settings_; }
    std::uint64_t next_sequence() { return sequence_.fetch_add(1); }
    // SHA-256 of "n:t" (n the next sequence value, t the wall clock in Unix nanoseconds).
    std::string make_token();

    // "prefix-n", appended to the issued tokens.
    std::string mint_token(std::string_view prefix);
    bool token_issued(std::string_view token) const;

    void store_code(std::string code, AuthCode entry);
    std::optional<AuthCode> take_code(const std::string& code);

    void add_nonce(std::string nonce);
    bool knows_nonce(const std::string& nonce) const;

    void set_challenge(std::uint64_t conn, std::string challenge);
    std::optional<std::string> take_challenge(std::uint64_t conn);

private:
    PracticeSettings settings_;
    std::atomic<std::uint64_t> sequence_{0};
    mutable std::mutex tokens_mutex_;
    std::deque<std::string> token_order_;
    std::unordered_multiset<std::string> tokens_;
    std::mutex codes_mutex_;
    std::deque<std::string> code_order_;
    std::map<std::string, AuthCode, std::less<>> codes_;
    mutable std::mutex nonces_mutex_;
    std::unordered_set<std::string> nonces_;
    std::mutex challenges_mutex_;
    std::map<std::uint64_t, std::string> challenges_;
};

}  // namespace tavrel::testkit
