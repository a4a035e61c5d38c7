#include "formats/curl/import.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/url/form_params.hpp"
#include "core/url/percent.hpp"
#include "formats/curl/shell_words.hpp"

namespace tavrel::formats::curl {

namespace {

using workspace::BodyType;
using workspace::KeyValue;
using workspace::MultipartField;

enum class Act : std::uint8_t {
    url,
    method,
    header,
    data,
    data_raw,
    data_binary,
    data_urlencode,
    json,
    form,
    form_string,
    get,
    head,
    user,
    basic,
    digest,
    ntlm,
    anyauth,
    bearer,
    aws_sigv4,
    user_agent,
    referer,
    cookie,
    location,
    max_redirs,
    insecure,
    compressed,
    http1,
    http2,
    http3,
    max_time,
    upload,
    range,
    quiet,       // output and progress options: nothing to carry over
    file_io,     // reads or writes a file of its own: ignored with a warning
    unsupported  // understood but not carried over: ignored with a warning
};

struct Option {
    char short_name;  // 0: long only
    std::string_view long_name;
    bool value;
    Act act;
};

constexpr std::array options{
    Option{0, "url", true, Act::url},
    Option{'X', "request", true, Act::method},
    Option{'H', "header", true, Act::header},
    Option{'d', "data", true, Act::data},
    Option{0, "data-ascii", true, Act::data},
    Option{0, "data-raw", true, Act::data_raw},
    Option{0, "data-binary", true, Act::data_binary},
    Option{0, "data-urlencode", true, Act::data_urlencode},
    Option{0, "json", true, Act::json},
    Option{'F', "form", true, Act::form},
    Option{0, "form-string", true, Act::form_string},
    Option{'G', "get", false, Act::get},
    Option{'I', "head", false, Act::head},
    Option{'u', "user", true, Act::user},
    Option{0, "basic", false, Act::basic},
    Option{0, "digest", false, Act::digest},
    Option{0, "ntlm", false, Act::ntlm},
    Option{0, "anyauth", false, Act::anyauth},
    Option{0, "oauth2-bearer", true, Act::bearer},
    Option{0, "aws-sigv4", true, Act::aws_sigv4},
    Option{'A', "user-agent", true, Act::user_agent},
    Option{'e', "referer", true, Act::referer},
    Option{'b', "cookie", true, Act::cookie},
    Option{'L', "location", false, Act::location},
    Option{0, "max-redirs", true, Act::max_redirs},
    Option{'k', "insecure", false, Act::insecure},
    Option{0, "compressed", false, Act::compressed},
    Option{'0', "http1.0", false, Act::http1},
    Option{0, "http1.1", false, Act::http1},
    Option{0, "http2", false, Act::http2},
    Option{0, "http2-prior-knowledge", false, Act::http2},
    Option{0, "http3", false, Act::http3},
    Option{0, "http3-only", false, Act::http3},
    Option{'m', "max-time", true, Act::max_time},
    Option{'T', "upload-file", true, Act::upload},
    Option{'r', "range", true, Act::range},
    Option{'s', "silent", false, Act::quiet},
    Option{'S', "show-error", false, Act::quiet},
    Option{'v', "verbose", false, Act::quiet},
    Option{'i', "include", false, Act::quiet},
    Option{'f', "fail", false, Act::quiet},
    Option{0, "fail-with-body", false, Act::quiet},
    Option{'#', "progress-bar", false, Act::quiet},
    Option{0, "no-progress-meter", false, Act::quiet},
    Option{'N', "no-buffer", false, Act::quiet},
    Option{'w', "write-out", true, Act::quiet},
    Option{0, "retry", true, Act::quiet},
    Option{0, "retry-delay", true, Act::quiet},
    Option{0, "retry-max-time", true, Act::quiet},
    Option{0, "path-as-is", false, Act::quiet},
    Option{'g', "globoff", false, Act::quiet},
    Option{'o', "output", true, Act::file_io},
    Option{'O', "remote-name", false, Act::file_io},
    Option{0, "output-dir", true, Act::file_io},
    Option{'D', "dump-header", true, Act::file_io},
    Option{'K', "config", true, Act::file_io},
    Option{'c', "cookie-jar", true, Act::file_io},
    Option{0, "trace", true, Act::file_io},
    Option{0, "trace-ascii", true, Act::file_io},
    Option{0, "stderr", true, Act::file_io},
    Option{0, "create-dirs", false, Act::file_io},
    Option{0, "netrc-file", true, Act::file_io},
    Option{'n', "netrc", false, Act::file_io},
    Option{0, "cacert", true, Act::file_io},
    Option{0, "capath", true, Act::file_io},
    Option{'E', "cert", true, Act::file_io},
    Option{0, "key", true, Act::file_io},
    Option{'x', "proxy", true, Act::unsupported},
    Option{'U', "proxy-user", true, Act::unsupported},
    Option{0, "noproxy", true, Act::unsupported},
    Option{0, "connect-timeout", true, Act::unsupported},
    Option{0, "resolve", true, Act::unsupported},
    Option{0, "connect-to", true, Act::unsupported},
    Option{0, "limit-rate", true, Act::unsupported},
    Option{'z', "time-cond", true, Act::unsupported},
    Option{0, "cert-type", true, Act::unsupported},
    Option{0, "key-type", true, Act::unsupported},
    Option{0, "pass", true, Act::unsupported},
    Option{0, "unix-socket", true, Act::unsupported},
    Option{0, "interface", true, Act::unsupported},
    Option{'4', "ipv4", false, Act::unsupported},
    Option{'6', "ipv6", false, Act::unsupported},
    Option{'1', "tlsv1", false, Act::unsupported},
    Option{0, "tlsv1.2", false, Act::unsupported},
    Option{0, "tlsv1.3", false, Act::unsupported},
};

const Option* find_short(char c) {
    for (const auto& o : options)
        if (o.short_name == c) return &o;
    return nullptr;
}

const Option* find_long(std::string_view name) {
    for (const auto& o : options)
        if (o.long_name == name) return &o;
    return nullptr;
}

std::string option_label(const Option& o, bool long_form) {
    return long_form || o.short_name == 0 ? "--" + std::string(o.long_name) : std::string("-") + o.short_name;
}

// Where a piece of data came from: text given inline, or a file named by its path.
struct DataPart {
    std::string text;
    std::optional<std::string> file;
};

struct State {
    std::vector<std::string> urls;
    std::optional<std::string> method;
    bool get = false;
    bool head = false;
    std::vector<KeyValue> headers;
    std::vector<DataPart> data;
    bool json = false;
    std::vector<MultipartField> form;
    std::optional<std::string> upload;
    std::optional<std::string> user;
    Act user_kind = Act::basic;
    std::optional<std::string> bearer;
    std::optional<std::string> sigv4;
    std::vector<std::string> warnings;
    workspace::RequestSettings settings;
    bool follow = false;
};

bool has_header(const std::vector<KeyValue>& headers, std::string_view name) {
    for (const auto& h : headers)
        if (text::iequals(h.key, name)) return true;
    return false;
}

std::string header_value(const std::vector<KeyValue>& headers, std::string_view name) {
    for (const auto& h : headers)
        if (text::iequals(h.key, name)) return h.value;
    return {};
}

void add_header(State& st, std::string_view line) {
    if (line.starts_with('@')) {
        st.warnings.push_back(fmt::format("Headers read from the file {} were not imported", line.substr(1)));
        return;
    }
    auto colon = line.find(':');
    auto semi = line.find(';');
    if (colon == std::string_view::npos) {
        // "Name;" sends the header with an empty value.
        if (semi != std::string_view::npos && text::trim(line.substr(semi + 1)).empty()) {
            st.headers.push_back(KeyValue{std::string(text::trim(line.substr(0, semi))), "", true, ""});
            return;
        }
        st.warnings.push_back(fmt::format("The header \"{}\" has no colon and was not imported", line));
        return;
    }
    std::string name(text::trim(line.substr(0, colon)));
    std::string value(text::trim(line.substr(colon + 1)));
    if (value.empty()) {
        // "Name:" removes a header curl would send itself.
        st.warnings.push_back(
            fmt::format("\"{}:\" asks curl not to send its own {} header; it was not imported", name, name));
        return;
    }
    st.headers.push_back(KeyValue{std::move(name), std::move(value), true, ""});
}

// "@path" (or "@-", standard input) names a file; anything else is the data itself.
DataPart data_part(State& st, std::string_view value, bool at_file, std::string_view label) {
    if (at_file && value.starts_with('@')) {
        auto path = value.substr(1);
        if (path == "-") {
            st.warnings.push_back(
                fmt::format("{} reads standard input, which an import cannot: the body is empty", label));
            return {};
        }
        return {{}, std::string(path)};
    }
    return {std::string(value), std::nullopt};
}

DataPart urlencoded_part(State& st, std::string_view value) {
    // content, =content, name=content, @file, name@file.
    auto eq = value.find('=');
    auto at = value.find('@');
    if (at != std::string_view::npos && (eq == std::string_view::npos || at < eq)) {
        st.warnings.push_back(
            fmt::format("--data-urlencode {}: the file was not read; its path stands in the body", value));
        std::string name(value.substr(0, at));
        return {name.empty() ? std::string(value.substr(at + 1)) : name + "=" + std::string(value.substr(at + 1)),
                std::nullopt};
    }
    if (eq == std::string_view::npos) return {url::form_urlencode(value), std::nullopt};
    std::string name(value.substr(0, eq));
    std::string encoded = url::form_urlencode(value.substr(eq + 1));
    return {name.empty() ? encoded : name + "=" + encoded, std::nullopt};
}

void add_form(State& st, std::string_view value, bool literal) {
    auto eq = value.find('=');
    if (eq == std::string_view::npos) {
        st.warnings.push_back(fmt::format("The form field \"{}\" has no \"=\" and was not imported", value));
        return;
    }
    MultipartField f;
    f.key = std::string(value.substr(0, eq));
    std::string_view rest = value.substr(eq + 1);
    if (!literal && (rest.starts_with('@') || rest.starts_with('<'))) {
        const bool upload = rest.starts_with('@');
        rest.remove_prefix(1);
        // Attributes after the path: ;type=..., ;filename=...
        std::string_view path = rest;
        if (auto semi = rest.find(';'); semi != std::string_view::npos) {
            path = rest.substr(0, semi);
            std::string_view attrs = rest.substr(semi + 1);
            while (!attrs.empty()) {
                auto next = attrs.find(';');
                std::string_view attr = attrs.substr(0, next);
                if (attr.starts_with("type=")) f.content_type = std::string(attr.substr(5));
                else if (!attr.empty())
                    st.warnings.push_back(fmt::format("The form field \"{}\": \";{}\" was not imported", f.key, attr));
                attrs = next == std::string_view::npos ? std::string_view{} : attrs.substr(next + 1);
            }
        }
        f.value = std::string(path);
        f.file = true;
        if (!upload)
            st.warnings.push_back(fmt::format(
                "The form field \"{}\" took its value from the file {}: it is sent as a file upload", f.key, path));
    } else {
        if (!literal) {
            if (auto semi = rest.find(";type="); semi != std::string_view::npos) {
                f.content_type = std::string(rest.substr(semi + 6));
                rest = rest.substr(0, semi);
            }
        }
        f.value = std::string(rest);
    }
    st.form.push_back(std::move(f));
}

std::optional<std::uint64_t> seconds_to_ms(std::string_view s) {
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < 0 || v > 1e12) return std::nullopt;
    return static_cast<std::uint64_t>(std::llround(v * 1000));
}

void apply(State& st, const Option& o, std::string_view label, std::string value) {
    switch (o.act) {
        case Act::url: st.urls.push_back(std::move(value)); break;
        case Act::method: st.method = std::move(value); break;
        case Act::header: add_header(st, value); break;
        case Act::data: st.data.push_back(data_part(st, value, true, label)); break;
        case Act::data_raw: st.data.push_back({std::move(value), std::nullopt}); break;
        case Act::data_binary: st.data.push_back(data_part(st, value, true, label)); break;
        case Act::data_urlencode: st.data.push_back(urlencoded_part(st, value)); break;
        case Act::json:
            st.json = true;
            st.data.push_back(data_part(st, value, true, label));
            break;
        case Act::form: add_form(st, value, false); break;
        case Act::form_string: add_form(st, value, true); break;
        case Act::get: st.get = true; break;
        case Act::head: st.head = true; break;
        case Act::user: st.user = std::move(value); break;
        case Act::basic:
        case Act::digest:
        case Act::ntlm: st.user_kind = o.act; break;
        case Act::anyauth:
            st.warnings.push_back("--anyauth: Basic auth is used; pick another kind if the server asks for one");
            break;
        case Act::bearer: st.bearer = std::move(value); break;
        case Act::aws_sigv4: st.sigv4 = std::move(value); break;
        case Act::user_agent: st.headers.push_back(KeyValue{"User-Agent", std::move(value), true, ""}); break;
        case Act::referer: {
            std::string_view v = value;
            if (v.ends_with(";auto")) v.remove_suffix(5);
            if (!v.empty()) st.headers.push_back(KeyValue{"Referer", std::string(v), true, ""});
            break;
        }
        case Act::cookie:
            if (value.find('=') == std::string::npos)
                st.warnings.push_back(fmt::format("{} {}: cookies read from a file were not imported", label, value));
            else st.headers.push_back(KeyValue{"Cookie", std::move(value), true, ""});
            break;
        case Act::location: st.follow = true; break;
        case Act::max_redirs: {
            std::uint32_t n = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec == std::errc() && p == value.data() + value.size()) st.settings.max_redirects = n;
            else st.warnings.push_back(fmt::format("{} {}: not a number of redirects; ignored", label, value));
            break;
        }
        case Act::insecure: st.settings.verify_tls = false; break;
        case Act::compressed: st.settings.decompress = true; break;
        case Act::http1: st.settings.http_version = workspace::HttpVersionPref::http1; break;
        case Act::http2: st.settings.http_version = workspace::HttpVersionPref::http2; break;
        case Act::http3: st.settings.http_version = workspace::HttpVersionPref::http3; break;
        case Act::max_time:
            if (auto ms = seconds_to_ms(value)) st.settings.timeout_ms = *ms;
            else st.warnings.push_back(fmt::format("{} {}: not a number of seconds; ignored", label, value));
            break;
        case Act::upload:
            if (value == "-" || value == ".") {
                st.warnings.push_back(
                    fmt::format("{} {} reads standard input, which an import cannot: the body is empty", label, value));
                st.upload = std::string();
            } else {
                st.upload = std::move(value);
            }
            break;
        case Act::range: st.headers.push_back(KeyValue{"Range", "bytes=" + value, true, ""}); break;
        case Act::quiet: break;
        case Act::file_io:
            st.warnings.push_back(fmt::format("Option {} was ignored: an import reads and writes no files", label));
            break;
        case Act::unsupported: st.warnings.push_back(fmt::format("Option {} was ignored", label)); break;
    }
}

std::string request_name(std::string_view method, std::string_view url_text) {
    std::string_view u = url_text;
    if (auto q = u.find_first_of("?#"); q != std::string_view::npos) u = u.substr(0, q);
    if (auto scheme = u.find("://"); scheme != std::string_view::npos) u = u.substr(scheme + 3);
    auto slash = u.find('/');
    std::string_view path = slash == std::string_view::npos ? std::string_view("/") : u.substr(slash);
    std::string name = fmt::format("{} {}", method, path);
    constexpr std::size_t max_name = 120;
    if (name.size() > max_name) {
        // Cut before a character, never inside one: a path may hold raw UTF-8.
        std::size_t cut = max_name;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name;
}

// The body as form rows when writing those rows back gives exactly the bytes curl sends.
std::optional<std::vector<KeyValue>> as_form_rows(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    url::FormParams params = url::FormParams::parse(bytes);
    if (params.serialize() != bytes) return std::nullopt;
    std::vector<KeyValue> rows;
    for (const auto& p : params.entries()) rows.push_back(KeyValue{p.name, p.value, true, ""});
    return rows;
}

std::string join_data(const std::vector<DataPart>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '&';
        out += parts[i].text;
    }
    return out;
}

void build_body(State& st, workspace::Request& r) {
    auto& body = r.body;
    if (!st.form.empty()) {
        if (!st.data.empty())
            st.warnings.push_back("Both data (-d) and form fields (-F) were given: the form fields are sent");
        body.type = BodyType::multipart;
        body.multipart = std::move(st.form);
        std::erase_if(r.headers, [&](const KeyValue& h) {
            // curl adds the boundary itself; a hand-written multipart Content-Type would lose it.
            return text::iequals(h.key, "Content-Type") &&
                   text::ascii_lower(text::trim(h.value)).starts_with("multipart/form-data") &&
                   h.value.find("boundary=") == std::string::npos;
        });
        return;
    }
    if (st.upload) {
        body.type = BodyType::binary;
        body.file = *st.upload;
        return;
    }
    if (st.data.empty()) return;

    std::optional<std::string> file;
    for (const auto& p : st.data)
        if (p.file) {
            if (file) st.warnings.push_back(fmt::format("Only the first data file is sent; {} was left out", *p.file));
            else file = p.file;
        }
    if (file) {
        if (st.data.size() > 1)
            st.warnings.push_back("Data given inline next to a data file was left out: the file is sent");
        body.type = BodyType::binary;
        body.file = *file;
        if (!has_header(r.headers, "Content-Type"))
            r.headers.push_back(
                KeyValue{"Content-Type", st.json ? "application/json" : "application/x-www-form-urlencoded", true, ""});
        return;
    }

    std::string bytes = join_data(st.data);
    std::string type = text::ascii_lower(text::trim(header_value(r.headers, "Content-Type")));
    if (type.empty() && st.json) type = "application/json";
    if (type.empty()) {
        if (auto rows = as_form_rows(bytes)) {
            body.type = BodyType::form_urlencoded;
            body.form = std::move(*rows);
        } else {
            body.type = BodyType::text;
            body.text = std::move(bytes);
            body.content_type = "application/x-www-form-urlencoded";
        }
        return;
    }
    if (type.find("json") != std::string::npos) body.type = BodyType::json;
    else if (type.find("xml") != std::string::npos) body.type = BodyType::xml;
    else body.type = BodyType::text;
    body.text = std::move(bytes);
}

void build_auth(State& st, workspace::Request& r) {
    if (st.sigv4) {
        // "aws:amz:region:service"
        workspace::AwsSigV4Config c;
        std::vector<std::string> parts;
        std::string_view rest = *st.sigv4;
        while (true) {
            auto colon = rest.find(':');
            parts.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        if (parts.size() >= 3) c.region = parts[2];
        if (parts.size() >= 4) c.service = parts[3];
        if (st.user) {
            auto colon = st.user->find(':');
            c.access_key = st.user->substr(0, colon);
            if (colon != std::string::npos) c.secret_key = st.user->substr(colon + 1);
        }
        r.auth = c;
        return;
    }
    if (st.user) {
        auto colon = st.user->find(':');
        std::string user = st.user->substr(0, colon);
        std::string password = colon == std::string::npos ? std::string() : st.user->substr(colon + 1);
        if (colon == std::string::npos)
            st.warnings.push_back("-u gave no password (curl would ask for one): the password is empty");
        if (st.user_kind == Act::digest) r.auth = workspace::DigestAuth{std::move(user), std::move(password)};
        else if (st.user_kind == Act::ntlm) {
            workspace::NtlmAuth n;
            if (auto bs = user.find('\\'); bs != std::string::npos) {
                n.domain = user.substr(0, bs);
                user = user.substr(bs + 1);
            }
            n.username = std::move(user);
            n.password = std::move(password);
            r.auth = n;
        } else {
            r.auth = workspace::BasicAuth{std::move(user), std::move(password)};
        }
        return;
    }
    if (st.bearer) {
        workspace::BearerAuth b;
        b.token = *st.bearer;
        r.auth = b;
        return;
    }
    r.auth = workspace::NoAuth{};
}

}  // namespace

std::expected<CurlImport, std::string> curl_option_table(std::string_view text) {
    if (text::is_blank(text)) return std::unexpected(std::string(empty_command));
    auto split = split_shell_words(text);
    if (!split) return std::unexpected(split.error());
    auto& words = split->words;
    std::size_t first = 0;
    if (!words.empty() && words[0] == "$") first = 1;  // a pasted prompt
    if (first >= words.size()) return std::unexpected(std::string(empty_command));
    const std::string& program = words[first];
    if (program != "curl" && program != "curl.exe")
        return std::unexpected(fmt::format("Not a cURL command: it should start with `curl`, not `{}`", program));

    State st;
    if (split->expansions)
        st.warnings.push_back("Shell expansions ($VAR, $(...), `...`) were kept as text: the import runs no shell");
    if (!split->cut.empty())
        st.warnings.push_back(
            fmt::format("Everything from `{}` on was ignored: it is not part of the curl command", split->cut));

    bool options_done = false;
    for (std::size_t i = first + 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (options_done || w.size() < 2 || w[0] != '-') {
            st.urls.push_back(w);
            continue;
        }
        if (w == "--") {
            options_done = true;
            continue;
        }
        if (w.starts_with("--")) {
            std::string_view name = std::string_view(w).substr(2);
            const Option* o = find_long(name);
            if (!o && name.starts_with("no-")) {
                // "--no-X" switches a boolean option off: nothing to carry over.
                if (const Option* off = find_long(name.substr(3)); off && !off->value) {
                    if (off->act == Act::location) st.follow = false;
                    else if (off->act == Act::insecure) st.settings.verify_tls = true;
                    continue;
                }
            }
            if (!o) {
                st.warnings.push_back(fmt::format("Unknown option {} was ignored", w));
                continue;
            }
            std::string value;
            if (o->value) {
                if (i + 1 >= words.size())
                    return std::unexpected(fmt::format("Option --{} is missing its value", name));
                value = words[++i];
            }
            apply(st, *o, w, std::move(value));
            continue;
        }
        // A cluster of short options; one that takes a value takes the rest of the word or the next.
        for (std::size_t k = 1; k < w.size(); ++k) {
            const Option* o = find_short(w[k]);
            const std::string label = std::string("-") + w[k];
            if (!o) {
                st.warnings.push_back(fmt::format("Unknown option {} was ignored", label));
                continue;
            }
            if (!o->value) {
                apply(st, *o, label, {});
                continue;
            }
            std::string value;
            if (k + 1 < w.size()) value = w.substr(k + 1);
            else if (i + 1 < words.size()) value = words[++i];
            else return std::unexpected(fmt::format("Option {} is missing its value", label));
            apply(st, *o, label, std::move(value));
            break;
        }
    }

    if (st.urls.empty()) return std::unexpected(std::string("The cURL command has no URL"));
    if (st.urls.size() > 1)
        st.warnings.push_back(
            fmt::format("Only the first URL was imported; {} more were left out", st.urls.size() - 1));

    CurlImport out;
    auto& r = out.request;
    std::string u(text::trim(st.urls.front()));
    if (u.find("://") == std::string::npos) u = "http://" + u;  // curl's default scheme
    if (st.upload && !st.upload->empty() && u.ends_with('/')) {
        // curl -T to a URL that ends in "/" puts the file's name there.
        const auto slash = st.upload->find_last_of('/');
        u += slash == std::string::npos ? *st.upload : st.upload->substr(slash + 1);
    }
    r.headers = std::move(st.headers);

    if (st.get && !st.data.empty()) {
        // -G: the data goes to the query string.
        std::string query = join_data(st.data);
        for (const auto& p : st.data)
            if (p.file)
                st.warnings.push_back(fmt::format("-G with data from the file {}: the file was not read", *p.file));
        if (!query.empty()) u += (u.find('?') == std::string::npos ? "?" : "&") + query;
        st.data.clear();
    }
    r.url = std::move(u);

    std::string method;
    if (st.method) method = *st.method;
    else if (st.head) method = "HEAD";
    else if (st.upload) method = "PUT";
    else if (!st.data.empty() || !st.form.empty()) method = "POST";
    else method = "GET";
    r.method = method;

    if (st.json) {
        if (!has_header(r.headers, "Content-Type"))
            r.headers.push_back(KeyValue{"Content-Type", "application/json", true, ""});
        if (!has_header(r.headers, "Accept")) r.headers.push_back(KeyValue{"Accept", "application/json", true, ""});
    }
    build_body(st, r);
    build_auth(st, r);
    st.settings.follow_redirects = st.follow;  // curl follows redirects only when told to
    r.settings = st.settings;
    r.name = request_name(r.method, r.url);
    out.warnings = std::move(st.warnings);
    return out;
}

}  // namespace tavrel::formats::curl
