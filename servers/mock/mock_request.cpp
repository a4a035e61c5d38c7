#include "servers/mock/mock_request.hpp"

#include "core/json/text_reader.hpp"
#include "core/text/case.hpp"
#include "core/text/percent.hpp"
#include "core/text/utf8.hpp"
#include "servers/core/limits.hpp"

namespace tavrel::servers::mock {

std::optional<Json> parse_body_json(std::string_view text) {
    json::TextReader reader(text, static_cast<int>(limits::json_body_depth));
    auto value = json::read_value(reader);
    if (!value || !reader.finish()) return std::nullopt;
    return std::move(*value);
}

const Json* MockRequest::json_body() const {
    if (!json_parsed_) {
        json_parsed_ = true;
        json_ = parse_body_json(body);
    }
    return json_ ? &*json_ : nullptr;
}

std::optional<std::string_view> MockRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (core::text::iequals(n, name)) return std::string_view(v);
    return std::nullopt;
}

std::string percent_decode_text(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = core::text::hex_digit_value(text[i + 1]);
            const int lo = core::text::hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return core::text::lossy_utf8(bytes);
}

TextPairs parse_query_pairs(std::string_view query) {
    TextPairs out;
    auto plus_decode = [](std::string_view s) {
        std::string t(s);
        for (auto& c : t)
            if (c == '+') c = ' ';
        return percent_decode_text(t);
    };
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto piece = query.substr(0, amp);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            if (eq == std::string_view::npos) out.emplace_back(plus_decode(piece), std::string());
            else out.emplace_back(plus_decode(piece.substr(0, eq)), plus_decode(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

}  // namespace tavrel::servers::mock
