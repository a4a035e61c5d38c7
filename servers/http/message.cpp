#include "servers/http/message.hpp"

#include <algorithm>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "servers/core/limits.hpp"

namespace tavrel::servers::http {

core::Task<BodyRead> RequestBodySource::read_some(std::chrono::steady_clock::duration wait) {
    if (whole_read_) co_return BodyRead{};
    whole_read_ = true;
    auto whole = read_all(limits::request_body_bytes, wait);
    co_return co_await std::move(whole);
}

std::optional<std::string_view> ServerRequest::header(std::string_view name) const {
    return find_header(headers, name);
}

std::optional<std::string_view> ServerRequest::host() const {
    if (authority) return std::string_view(*authority);
    return header("host");
}

std::string_view path_and_query(std::string_view target) {
    // A scheme is a letter, then letters, digits, "+", "-" or ".", then "://".
    const auto colon = target.find("://");
    const auto scheme = target.substr(0, colon);
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const bool absolute = colon != std::string_view::npos && !scheme.empty() && letter(scheme.front()) &&
                          std::all_of(scheme.begin(), scheme.end(), [&](char c) {
                              return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
                          });
    if (absolute) {
        target.remove_prefix(colon + 3);
        target.remove_prefix(std::min(target.find_first_of("/?#"), target.size()));
    }
    return target.substr(0, target.find('#'));
}

std::string ServerRequest::path() const {
    const auto t = path_and_query(target);
    std::string p(t.substr(0, t.find('?')));
    return p.empty() ? std::string("/") : p;
}

std::string ServerRequest::query() const {
    const auto t = path_and_query(target);
    const auto q = t.find('?');
    if (q == std::string_view::npos) return {};
    return std::string(t.substr(q + 1));
}

bool is_visible_ascii(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u <= 0x7e);
    });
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
        if (!is_visible_ascii(h.value)) continue;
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
