#include "workspace/auth/request.hpp"

#include <algorithm>

namespace tavrel::workspace::auth {

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper(c);
    return out;
}

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers)
        if (ascii_iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

void set_header(Headers& headers, std::string_view name, std::string_view value) {
    std::erase_if(headers, [&](const Header& h) { return ascii_iequals(h.name, name); });
    headers.push_back({std::string(name), std::string(value)});
}

void apply_change(SignInput& request, const AuthChange& change) {
    if (change.url) request.url = *change.url;
    for (const auto& h : change.set_headers) set_header(request.headers, h.name, h.value);
}

}  // namespace tavrel::workspace::auth
