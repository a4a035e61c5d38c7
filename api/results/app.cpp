#include "api/results/app.hpp"

namespace tavrel::api::results {
namespace {

// Where each character starts. A byte that does not begin a valid UTF-8 sequence is a character
// of its own, so nothing is ever cut inside a sequence and nothing is lost.
std::vector<std::size_t> char_starts(std::string_view s) {
    std::vector<std::size_t> starts;
    std::size_t i = 0;
    while (i < s.size()) {
        starts.push_back(i);
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
        if (len > 1) {
            if (i + len > s.size()) len = 1;
            for (std::size_t k = 1; k < len; ++k)
                if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) len = 1;
        }
        i += len;
    }
    return starts;
}

}  // namespace

std::string token_preview(std::string_view access_token) {
    const auto starts = char_starts(access_token);
    if (starts.size() < 13) return "••••••";
    std::string out(access_token.substr(0, starts[6]));
    out += "…";
    out += access_token.substr(starts[starts.size() - 4]);
    return out;
}

}  // namespace tavrel::api::results

TAVREL_RECORD_INSTANTIATE(tavrel::api::results::DynamicValueInfo)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::AppInfo)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::TokenStatus)
