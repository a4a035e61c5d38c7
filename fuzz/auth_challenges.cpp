// Reads arbitrary bytes as WWW-Authenticate values (one per line) and as the NTLM challenge
// message, raw and base64-encoded. Whatever a Digest challenge parses into must also give an
// Authorization value, and an NTLM challenge that reads must also give an authenticate message.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/base64.hpp"
#include "workspace/auth/challenge.hpp"
#include "workspace/auth/digest.hpp"
#include "workspace/auth/ntlm.hpp"

using namespace tavrel;
using namespace tavrel::workspace::auth;

namespace {

void ntlm(std::string_view token) {
    auto c = ntlm_parse_challenge(token);
    if (!c) return;
    if (c->server_challenge.size() != 8) std::abort();
    (void)ntlm_authenticate_message(*c, "user", "pass", "DOMAIN", "WS", std::string(8, 'c'), 133000000000000000ULL);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> values;
    for (std::size_t from = 0; from <= text.size();) {
        const auto nl = text.find('\n', from);
        const auto end = nl == std::string_view::npos ? text.size() : nl;
        values.emplace_back(text.substr(from, end - from));
        from = end + 1;
    }
    const auto challenges = parse_auth_challenges(values);
    if (parse_auth_challenges(values) != challenges) std::abort();  // no hidden state
    if (auto d = digest_select_challenge(challenges)) {
        const auto header = digest_authorization(*d, "user", "pass", "GET", "/a?b", "body", "0a4f113b", 1);
        if (!header.starts_with("Digest ")) std::abort();
    }
    for (const auto& c : challenges)
        if (c.token68) ntlm(*c.token68);
    ntlm(text);
    ntlm(text::base64_encode(text));
    return 0;
}
