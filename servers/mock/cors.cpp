#include "servers/mock/cors.hpp"

#include <algorithm>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"

namespace tavrel::servers::mock {

namespace {

// Adds a value beside the values the header already has (an answer keeps the values of one name
// together), or at the end when it has none.
void add_beside(http::Headers& headers, std::string_view name, std::string value) {
    auto at = headers.end();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (it->name == name) at = it + 1;
    headers.insert(at, {std::string(name), std::move(value)});
}

}  // namespace

bool is_loopback_origin(std::string_view origin) {
    std::string_view rest;
    if (origin.starts_with("http://")) rest = origin.substr(7);
    else if (origin.starts_with("https://")) rest = origin.substr(8);
    else return false;
    std::string_view host;
    if (rest.starts_with("[::1]")) {
        host = "[::1]";
    } else {
        host = rest.substr(0, rest.find(':'));
    }
    if (!(host == "localhost" || host == "127.0.0.1" || host == "[::1]")) return false;
    auto after = rest.substr(host.size());
    if (after.empty()) return true;
    if (after.front() != ':' || after.size() == 1 || after.size() > 6) return false;
    return std::all_of(after.begin() + 1, after.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void apply_cors_headers(http::Headers& headers, std::optional<std::string_view> origin) {
    if (!http::has_header(headers, "access-control-allow-origin")) {
        if (origin && is_loopback_origin(*origin)) {
            headers.push_back({"access-control-allow-origin", std::string(*origin)});
            headers.push_back({"access-control-allow-credentials", "true"});
            add_beside(headers, "vary", "Origin");
        } else {
            headers.push_back({"access-control-allow-origin", "*"});
        }
    }
    if (http::has_header(headers, "access-control-expose-headers")) return;
    std::vector<std::string> names;
    for (const auto& h : headers) {
        if (h.name.starts_with("access-control-")) continue;
        if (std::find(names.begin(), names.end(), h.name) == names.end()) names.push_back(h.name);
    }
    if (names.empty()) return;
    std::string list;
    for (const auto& n : names) {
        if (!list.empty()) list += ", ";
        list += n;
    }
    headers.push_back({"access-control-expose-headers", std::move(list)});
}

http::Headers cors_preflight_response(const http::Headers& request_headers) {
    http::Headers out;
    const auto origin = http::find_header(request_headers, "origin");
    apply_cors_headers(out, origin);
    http::remove_header(out, "access-control-expose-headers");
    std::string methods = "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS";
    if (auto asked = http::find_header(request_headers, "access-control-request-method")) {
        const auto m = core::text::trim(*asked);
        if (http::is_visible_ascii(*asked)) {
            bool listed = false;
            std::string_view rest = "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS";
            while (!rest.empty()) {
                const auto sep = rest.find(", ");
                if (core::text::iequals(rest.substr(0, sep), m)) listed = true;
                if (sep == std::string_view::npos) break;
                rest.remove_prefix(sep + 2);
            }
            if (!listed) {
                methods += ", ";
                methods += m;
            }
        }
    }
    out.push_back({"access-control-allow-methods", methods});
    if (auto h = http::find_header(request_headers, "access-control-request-headers"))
        out.push_back({"access-control-allow-headers", std::string(*h)});
    const auto pna = http::find_header(request_headers, "access-control-request-private-network");
    if (pna && *pna == "true") out.push_back({"access-control-allow-private-network", "true"});
    out.push_back({"access-control-max-age", "600"});
    add_beside(out, "vary", "Access-Control-Request-Method, Access-Control-Request-Headers");
    return out;
}

}  // namespace tavrel::servers::mock
