#include "servers/http/message.hpp"

#include <algorithm>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"

namespace tavrel::servers::http {

std::string_view version_text(HttpVersion v) {
    switch (v) {
        case HttpVersion::http09: return "HTTP/0.9";
        case HttpVersion::http10: return "HTTP/1.0";
        case HttpVersion::http11: return "HTTP/1.1";
        case HttpVersion::http2: return "HTTP/2";
        case HttpVersion::http3: return "HTTP/3";
    }
    return "HTTP/1.1";
}

std::optional<std::string_view> ServerRequest::header(std::string_view name) const {
    return find_header(headers, name);
}

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers)
        if (h.name == name) return std::string_view(h.value);
    return std::nullopt;
}

bool has_header(const Headers& headers, std::string_view name) { return find_header(headers, name).has_value(); }

void remove_header(Headers& headers, std::string_view name) {
    std::erase_if(headers, [&](const core::http::Header& h) { return h.name == name; });
}

void set_header(Headers& headers, std::string_view name, std::string value) {
    auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.name == name; });
    if (it == headers.end()) {
        headers.push_back({std::string(name), std::move(value)});
        return;
    }
    it->value = std::move(value);
    std::erase_if(headers, [&, first = &*it](const core::http::Header& h) { return &h != first && h.name == name; });
}

std::vector<std::string> connection_tokens(const Headers& headers) {
    std::vector<std::string> out;
    for (const auto& h : headers) {
        if (h.name != "connection") continue;
        const bool visible = std::all_of(h.value.begin(), h.value.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u == '\t' || (u >= 0x20 && u <= 0x7e);
        });
        if (!visible) continue;
        std::string_view rest = h.value;
        while (true) {
            const auto comma = rest.find(',');
            const auto piece = core::text::trim(rest.substr(0, comma));
            if (!piece.empty()) out.push_back(core::text::ascii_lower(piece));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

}  // namespace tavrel::servers::http
