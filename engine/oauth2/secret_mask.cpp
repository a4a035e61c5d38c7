#include "engine/oauth2/secret_mask.hpp"

#include <algorithm>

#include "core/url/percent.hpp"

namespace tavrel::engine::oauth2 {

namespace {

void replace_all(std::string& text, std::string_view needle) {
    if (needle.empty()) return;
    std::string out;
    std::size_t from = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, from)) {
        out.append(text, from, at - from);
        out += kSecretMask;
        from = at + needle.size();
    }
    if (from == 0) return;
    out.append(text, from);
    text = std::move(out);
}

}  // namespace

std::string mask_secrets(std::string text, std::vector<std::string> secrets) {
    const auto count = secrets.size();
    for (std::size_t i = 0; i < count; ++i)
        if (auto encoded = url::form_urlencode(secrets[i]); encoded != secrets[i])
            secrets.push_back(std::move(encoded));
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& s : secrets) replace_all(text, s);
    return text;
}

}  // namespace tavrel::engine::oauth2
