#include "workspace/auth/request.hpp"

#include <algorithm>

namespace tavrel::workspace::auth {

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

void set_header(Headers& headers, std::string_view name, std::string_view value) {
    std::erase_if(headers, [&](const Header& h) { return iequals(h.name, name); });
    headers.push_back({std::string(name), std::string(value)});
}

void apply_change(SignInput& request, const AuthChange& change) {
    if (change.url) request.url = *change.url;
    for (const auto& h : change.set_headers) set_header(request.headers, h.name, h.value);
}

}  // namespace tavrel::workspace::auth
