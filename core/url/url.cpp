#include "core/url/url.hpp"

#include <array>
#include <utility>

#include "core/url/form_params.hpp"
#include "core/url/percent.hpp"
#include "core/url/userinfo.hpp"

namespace tavrel::core::url {
namespace {

struct SchemePort {
    std::string_view scheme;
    std::optional<std::uint16_t> port;
};
constexpr std::array<SchemePort, 6> kSpecial{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

void append_port(std::string& out, const std::optional<std::uint16_t>& port) {
    if (!port) return;
    out += ':';
    out += std::to_string(*port);
}

void serialize_into(const Url& u, std::string& out, bool with_fragment) {
    out.reserve(u.scheme.size() + u.host.size() + u.path.size() + 16 + (u.query ? u.query->size() : 0));
    out += u.scheme;
    out += ':';
    if (u.has_host()) {
        out += "//";
        if (u.has_credentials()) {
            out += u.username;
            if (!u.password.empty()) {
                out += ':';
                out += u.password;
            }
            out += '@';
        }
        out += u.host;
        append_port(out, u.port);
    } else if (!u.opaque_path && u.path.size() > 1 && u.path[0] == '/' && u.path[1] == '/') {
        // Without a host, a path whose first segment is empty would read back as an authority.
        out += "/.";
    }
    out += u.path;
    if (u.query) {
        out += '?';
        out += *u.query;
    }
    if (with_fragment && u.fragment) {
        out += '#';
        out += *u.fragment;
    }
}

}  // namespace

std::string_view reason(Errc code) {
    switch (code) {
        case Errc::missing_scheme: return "not an absolute URL and no base to resolve it against";
        case Errc::host_missing: return "missing host";
        case Errc::invalid_port: return "invalid port";
        case Errc::invalid_domain: return "invalid domain name";
        case Errc::forbidden_host_code_point: return "forbidden character in host";
        case Errc::invalid_ipv4: return "invalid IPv4 address";
        case Errc::invalid_ipv6: return "invalid IPv6 address";
        case Errc::too_long: return "URL too long";
    }
    return "invalid URL";
}

bool is_special_scheme(std::string_view scheme) {
    for (const auto& s : kSpecial)
        if (s.scheme == scheme) return true;
    return false;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const auto& s : kSpecial)
        if (s.scheme == scheme) return s.port;
    return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
    std::string out;
    serialize_into(*this, out, true);
    return out;
}

std::string Url::href_without_fragment() const {
    std::string out;
    serialize_into(*this, out, false);
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        auto inner = parse(path);
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (scheme == "file" || !is_special()) return "null";
    std::string out = scheme;
    out += "://";
    out += host;
    append_port(out, port);
    return out;
}

std::string Url::protocol() const { return scheme + ':'; }

std::string Url::host_and_port() const {
    std::string out = host;
    if (has_host()) append_port(out, port);
    return out;
}

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::search() const { return query && !query->empty() ? '?' + *query : std::string(); }

std::string Url::hash() const { return fragment && !fragment->empty() ? '#' + *fragment : std::string(); }

std::string Url::path_and_query() const {
    std::string out = path.empty() ? std::string("/") : path;
    if (query) {
        out += '?';
        out += *query;
    }
    return out;
}

void Url::set_search(std::string_view text) {
    if (text.empty()) {
        query.reset();
        return;
    }
    if (text.front() == '?') text.remove_prefix(1);
    query.emplace();
    // The parser's query state: tabs and newlines are dropped, the rest encoded.
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r')
            percent_encode_into(*query, std::string_view(&c, 1), is_special() ? sets::special_query : sets::query);
}

void Url::set_hash(std::string_view text) {
    if (text.empty()) {
        fragment.reset();
        return;
    }
    if (text.front() == '#') text.remove_prefix(1);
    fragment.emplace();
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r')
            percent_encode_into(*fragment, std::string_view(&c, 1), sets::fragment);
}

FormParams Url::search_params() const { return query ? FormParams::parse(*query) : FormParams{}; }

void Url::set_search_params(const FormParams& params) {
    std::string text = params.serialize();
    if (text.empty()) query.reset();
    else query = std::move(text);
}

void Url::append_query_param(std::string_view name, std::string_view value, ParamEncoding encoding) {
    if (!query) query.emplace();
    std::string& q = *query;
    if (!q.empty() && q.back() != '&') q += '&';
    if (encoding == ParamEncoding::form) {
        form_urlencode_into(q, name);
        q += '=';
        form_urlencode_into(q, value);
    } else {
        percent_encode_into(q, name, sets::component);
        q += '=';
        percent_encode_into(q, value, sets::component);
    }
}

std::optional<PasswordSpan> find_password(std::string_view input) {
    std::size_t i = 0;
    while (i < input.size() && static_cast<unsigned char>(input[i]) <= 0x20) ++i;
    // An optional scheme, then any run of slashes or backslashes: there the authority starts.
    // Tabs and newlines count for nothing, as in the parser.
    std::size_t j = i;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto ignored = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
    if (j < input.size() && alpha(input[j])) {
        std::size_t k = j + 1;
        while (k < input.size() && (alpha(input[k]) || (input[k] >= '0' && input[k] <= '9') || input[k] == '+' ||
                                    input[k] == '-' || input[k] == '.' || ignored(input[k])))
            ++k;
        if (k < input.size() && input[k] == ':') j = k + 1;
    }
    while (j < input.size() && (input[j] == '/' || input[j] == '\\' || ignored(input[j]))) ++j;
    std::size_t end = input.find_first_of("/\\?#", j);
    if (end == std::string_view::npos) end = input.size();
    std::size_t at = input.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < j) return std::nullopt;
    std::size_t colon = input.substr(0, at).find(':', j);
    if (colon == std::string_view::npos || colon + 1 == at) return std::nullopt;
    return PasswordSpan{colon + 1, at};
}

std::string mask_password(std::string_view input) {
    const auto span = find_password(input);
    if (!span) return std::string(input);
    std::string out(input.substr(0, span->begin));
    out += "****";
    out += input.substr(span->end);
    return out;
}

}  // namespace tavrel::core::url
