#include "workspace/auth/challenge.hpp"

#include "core/url/percent.hpp"
#include "workspace/auth/digest.hpp"
#include "workspace/auth/ntlm.hpp"
#include "workspace/auth/request.hpp"

namespace tavrel::workspace::auth {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ','; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_token_char(char c) {
    return is_alnum(c) || std::string_view("`!#$%&'*+-.^_|~").find(c) != std::string_view::npos;
}
bool is_token68_char(char c) { return is_alnum(c) || std::string_view("-._~+/").find(c) != std::string_view::npos; }

std::string as_text(std::string_view bytes) {
    std::string fixed;
    if (url::replace_invalid_utf8(bytes, fixed)) return fixed;
    return std::string(bytes);
}

class ChallengeReader {
public:
    explicit ChallengeReader(std::string_view v) : v_(v) {}

    void read_all(std::vector<AuthChallenge>& out) {
        while (true) {
            skip(is_separator);
            if (i_ >= v_.size()) return;
            auto scheme = token();
            if (scheme.empty()) {
                ++i_;
                continue;
            }
            AuthChallenge ch;
            ch.scheme = as_text(scheme);
            const std::size_t before_blanks = i_;
            skip(is_blank);
            if (i_ == before_blanks || i_ >= v_.size() || v_[i_] == ',') {
                out.push_back(std::move(ch));
                continue;
            }
            const std::size_t run_start = i_;
            while (i_ < v_.size() && is_token68_char(v_[i_])) ++i_;
            if (i_ != run_start) {
                while (i_ < v_.size() && v_[i_] == '=') ++i_;
                const std::size_t run_end = i_;
                skip(is_blank);
                if (i_ >= v_.size() || v_[i_] == ',') {
                    ch.token68 = as_text(v_.substr(run_start, run_end - run_start));
                    i_ = run_end;
                    out.push_back(std::move(ch));
                    continue;
                }
                i_ = run_start;
            }
            read_params(ch);
            out.push_back(std::move(ch));
        }
    }

private:
    template <class Pred>
    void skip(Pred pred) {
        while (i_ < v_.size() && pred(v_[i_])) ++i_;
    }

    std::string_view token() {
        const std::size_t start = i_;
        while (i_ < v_.size() && is_token_char(v_[i_])) ++i_;
        return v_.substr(start, i_ - start);
    }

    void read_params(AuthChallenge& ch) {
        while (true) {
            skip(is_separator);
            const std::size_t name_start = i_;
            auto name = token();
            if (name.empty()) return;
            skip(is_blank);
            if (i_ >= v_.size() || v_[i_] != '=') {
                i_ = name_start;  // the next challenge's scheme
                return;
            }
            ++i_;
            skip(is_blank);
            std::string value;
            if (i_ < v_.size() && v_[i_] == '"') {
                ++i_;
                while (i_ < v_.size() && v_[i_] != '"') {
                    if (v_[i_] == '\\' && i_ + 1 < v_.size()) ++i_;
                    value += v_[i_++];
                }
                if (i_ < v_.size()) ++i_;  // the closing quote
            } else {
                while (i_ < v_.size() && !is_separator(v_[i_])) value += v_[i_++];
            }
            ch.params.emplace_back(as_text(ascii_lower(name)), as_text(value));
        }
    }

    std::string_view v_;
    std::size_t i_ = 0;
};

}  // namespace

std::optional<std::string_view> AuthChallenge::param(std::string_view name) const {
    for (const auto& [n, v] : params)
        if (n == name) return std::string_view(v);
    return std::nullopt;
}

std::vector<AuthChallenge> parse_auth_challenges(const std::vector<std::string>& values) {
    std::vector<AuthChallenge> out;
    for (const auto& v : values) ChallengeReader(v).read_all(out);
    return out;
}

std::shared_ptr<ChallengeResponder> make_challenge_responder(const ChallengeCredentials& credentials) {
    if (const auto* d = std::get_if<DigestCredentials>(&credentials))
        return std::make_shared<DigestResponder>(d->username, d->password);
    const auto& n = std::get<NtlmCredentials>(credentials);
    return std::make_shared<NtlmResponder>(n.username, n.password, n.domain, n.workstation);
}

}  // namespace tavrel::workspace::auth
