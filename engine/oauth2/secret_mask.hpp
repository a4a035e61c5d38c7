#pragma once
// Keeping secrets out of messages: an endpoint may echo what it was sent (a client secret, a
// password, a refresh token, a code) in an error answer that a message quotes.
#include <string>
#include <vector>

namespace tavrel::engine::oauth2 {

inline constexpr std::string_view kSecretMask = "\u2022\u2022\u2022\u2022\u2022\u2022";

// `text` with every occurrence of each non-empty secret, as written or form-encoded, replaced by
// six bullets. Longer secrets are masked first, so one that contains another is masked whole.
std::string mask_secrets(std::string text, std::vector<std::string> secrets);

}  // namespace tavrel::engine::oauth2
