// The basic URL parser: one pass over the input through the states of the URL Standard's state
// machine, writing each component into the result as it goes. The state-override entry points of
// the setters are not needed here: the setters this layer offers (query, fragment) encode their
// text directly.
#include <cstddef>
#include <optional>

#include "core/text/case.hpp"
#include "core/url/limits.hpp"
#include "core/url/percent.hpp"
#include "core/url/url.hpp"

namespace tavrel::core::url {
namespace {

enum class State : std::uint8_t {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
// Whether `rest` starts with a drive letter that is followed by nothing or a delimiter.
bool starts_with_windows_drive_letter(std::string_view rest) {
    if (rest.size() < 2 || !is_windows_drive_letter(rest.substr(0, 2))) return false;
    if (rest.size() == 2) return true;
    char c = rest[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) { return s == "." || text::iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || text::iequals(s, ".%2e") || text::iequals(s, "%2e.") || text::iequals(s, "%2e%2e");
}

// The serialized path holds "/segment" per segment; these read and edit it as that list.
std::string_view first_segment(const std::string& path) {
    if (path.empty()) return {};
    auto end = path.find('/', 1);
    return std::string_view(path).substr(1, (end == std::string::npos ? path.size() : end) - 1);
}
bool has_one_segment(const std::string& path) { return !path.empty() && path.find('/', 1) == std::string::npos; }
void shorten_path(Url& url) {
    if (url.path.empty()) return;
    if (url.scheme == "file" && has_one_segment(url.path) &&
        is_normalized_windows_drive_letter(first_segment(url.path)))
        return;
    url.path.erase(url.path.rfind('/'));
}

// Drops leading and trailing C0 controls and spaces, then every tab and newline; copies only
// when something inside has to go.
std::string_view preprocess(std::string_view in, std::string& storage) {
    while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
    while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
    if (in.find_first_of("\t\n\r") == std::string_view::npos) return in;
    std::string out;
    out.reserve(in.size());
    for (char c : in)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    storage = std::move(out);
    return storage;
}

class Parser {
public:
    Parser(std::string_view in, const Url* base) : in_(in), n_(static_cast<std::ptrdiff_t>(in.size())), base_(base) {}

    std::expected<Url, Errc> run();

private:
    int at(std::ptrdiff_t i) const {
        return i >= 0 && i < n_ ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]) : kEof;
    }
    std::string_view rest() const { return in_.substr(static_cast<std::size_t>(p_)); }
    bool special() const { return special_; }
    void set_scheme(std::string scheme) {
        url_.scheme = std::move(scheme);
        special_ = is_special_scheme(url_.scheme);
    }
    void copy_authority_from_base() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host_kind = base_->host_kind;
        url_.host = base_->host;
        url_.port = base_->port;
    }
    // The host's error, or none when the host was set.
    std::optional<Errc> set_host(std::string_view text) {
        auto host = parse_host(text, special_);
        if (!host) return host.error();
        url_.host_kind = host->kind;
        url_.host = std::move(host->text);
        return std::nullopt;
    }

    std::string_view in_;
    std::ptrdiff_t n_;
    const Url* base_;
    Url url_;
    bool special_ = false;
    std::ptrdiff_t p_ = 0;
};

std::expected<Url, Errc> Parser::run() {
    State state = State::scheme_start;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const auto fail = [](Errc e) { return std::unexpected(e); };

    for (;; ++p_) {
        const int c = at(p_);
        switch (state) {
            case State::scheme_start:
                if (is_alpha(c)) {
                    buffer += lower(c);
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --p_;
                }
                break;

            case State::scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += lower(c);
                } else if (c == ':') {
                    set_scheme(std::move(buffer));
                    buffer.clear();
                    if (url_.scheme == "file") {
                        state = State::file;
                    } else if (special_ && base_ != nullptr && base_->scheme == url_.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (special_) {
                        state = State::special_authority_slashes;
                    } else if (at(p_ + 1) == '/') {
                        state = State::path_or_authority;
                        ++p_;
                    } else {
                        url_.opaque_path = true;
                        state = State::opaque_path;
                    }
                } else {
                    // Not a scheme after all: read the whole input again as a relative reference.
                    buffer.clear();
                    state = State::no_scheme;
                    p_ = -1;
                }
                break;

            case State::no_scheme:
                if (base_ == nullptr || (base_->opaque_path && c != '#')) return fail(Errc::missing_scheme);
                if (base_->opaque_path && c == '#') {
                    set_scheme(base_->scheme);
                    url_.path = base_->path;
                    url_.opaque_path = true;
                    url_.query = base_->query;
                    url_.fragment.emplace();
                    state = State::fragment;
                } else if (base_->scheme != "file") {
                    state = State::relative;
                    --p_;
                } else {
                    state = State::file;
                    --p_;
                }
                break;

            case State::special_relative_or_authority:
                if (c == '/' && at(p_ + 1) == '/') {
                    state = State::special_authority_ignore_slashes;
                    ++p_;
                } else {
                    state = State::relative;
                    --p_;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --p_;
                }
                break;

            case State::relative:
                set_scheme(base_->scheme);
                if (c == '/' || (special_ && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    copy_authority_from_base();
                    url_.path = base_->path;
                    url_.query = base_->query;
                    if (c == '?') {
                        url_.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url_.fragment.emplace();
                        state = State::fragment;
                    } else if (c != kEof) {
                        url_.query.reset();
                        shorten_path(url_);
                        state = State::path;
                        --p_;
                    }
                }
                break;

            case State::relative_slash:
                if (special_ && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    copy_authority_from_base();
                    state = State::path;
                    --p_;
                }
                break;

            case State::special_authority_slashes:
                if (c == '/' && at(p_ + 1) == '/') {
                    state = State::special_authority_ignore_slashes;
                    ++p_;
                } else {
                    state = State::special_authority_ignore_slashes;
                    --p_;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --p_;
                }
                break;

            case State::authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (std::size_t i = 0; i < buffer.size(); ++i) {
                        if (buffer[i] == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode_into(password_token_seen ? url_.password : url_.username,
                                            std::string_view(buffer).substr(i, 1), sets::userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return fail(Errc::host_missing);
                    p_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return fail(Errc::host_missing);
                    if (auto e = set_host(buffer)) return fail(*e);
                    buffer.clear();
                    state = State::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
                    --p_;
                    if (special_ && buffer.empty()) return fail(Errc::host_missing);
                    if (auto e = set_host(buffer)) return fail(*e);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;

            case State::port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            if (port > 65535) return fail(Errc::invalid_port);
                        }
                        auto dflt = default_port(url_.scheme);
                        if (dflt && *dflt == port) url_.port.reset();
                        else url_.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::path_start;
                    --p_;
                } else {
                    return fail(Errc::invalid_port);
                }
                break;

            case State::file:
                set_scheme("file");
                url_.host_kind = HostKind::empty;
                url_.host.clear();
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base_ != nullptr && base_->scheme == "file") {
                    url_.host_kind = base_->host_kind;
                    url_.host = base_->host;
                    url_.path = base_->path;
                    url_.query = base_->query;
                    if (c == '?') {
                        url_.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url_.fragment.emplace();
                        state = State::fragment;
                    } else if (c != kEof) {
                        url_.query.reset();
                        if (!starts_with_windows_drive_letter(rest())) shorten_path(url_);
                        else url_.path.clear();
                        state = State::path;
                        --p_;
                    }
                } else {
                    state = State::path;
                    --p_;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base_ != nullptr && base_->scheme == "file") {
                        url_.host_kind = base_->host_kind;
                        url_.host = base_->host;
                        if (!starts_with_windows_drive_letter(rest()) &&
                            is_normalized_windows_drive_letter(first_segment(base_->path))) {
                            url_.path += '/';
                            url_.path += first_segment(base_->path);
                        }
                    }
                    state = State::path;
                    --p_;
                }
                break;

            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p_;
                    if (is_windows_drive_letter(buffer)) {
                        // The drive letter stays in the buffer and becomes the first segment.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url_.host_kind = HostKind::empty;
                        url_.host.clear();
                        state = State::path_start;
                    } else {
                        if (auto e = set_host(buffer)) return fail(*e);
                        if (url_.host == "localhost") {
                            url_.host_kind = HostKind::empty;
                            url_.host.clear();
                        }
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::path_start:
                if (special_) {
                    state = State::path;
                    if (c != '/' && c != '\\') --p_;
                } else if (c == '?') {
                    url_.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url_.fragment.emplace();
                    state = State::fragment;
                } else if (c != kEof) {
                    state = State::path;
                    if (c != '/') --p_;
                }
                break;

            case State::path:
                if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special_ && c == '\\');
                    if (is_double_dot(buffer)) {
                        shorten_path(url_);
                        if (!slash) url_.path += '/';
                    } else if (is_single_dot(buffer)) {
                        if (!slash) url_.path += '/';
                    } else {
                        if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        url_.path += '/';
                        url_.path += buffer;
                    }
                    buffer.clear();
                    if (c == '?') {
                        url_.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url_.fragment.emplace();
                        state = State::fragment;
                    }
                } else {
                    percent_encode_into(buffer, in_.substr(static_cast<std::size_t>(p_), 1), sets::path);
                }
                break;

            case State::opaque_path:
                if (c == '?') {
                    url_.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url_.fragment.emplace();
                    state = State::fragment;
                } else if (c != kEof) {
                    percent_encode_into(url_.path, in_.substr(static_cast<std::size_t>(p_), 1), sets::c0_control);
                }
                break;

            case State::query:
                if (c == '#') {
                    url_.fragment.emplace();
                    state = State::fragment;
                } else if (c != kEof) {
                    // Runs of bytes are encoded at once: up to the next "#" or the end.
                    auto end = in_.find('#', static_cast<std::size_t>(p_));
                    if (end == std::string_view::npos) end = in_.size();
                    percent_encode_into(*url_.query,
                                        in_.substr(static_cast<std::size_t>(p_), end - static_cast<std::size_t>(p_)),
                                        special_ ? sets::special_query : sets::query);
                    p_ = static_cast<std::ptrdiff_t>(end) - 1;
                }
                break;

            case State::fragment:
                if (c != kEof) {
                    percent_encode_into(*url_.fragment, in_.substr(static_cast<std::size_t>(p_)), sets::fragment);
                    p_ = n_ - 1;
                }
                break;
        }
        if (p_ >= n_) break;
    }
    return std::move(url_);
}

}  // namespace

Result<Url> parse(std::string_view input, const Url* base) {
    auto error = [&](Errc code) {
        std::string shown = mask_password(input);
        if (shown.size() > limits::max_detail_input_bytes) {
            shown.resize(limits::max_detail_input_bytes);
            while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
            if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
            shown += "\xE2\x80\xA6";  // …
        }
        std::string detail(reason(code));
        detail += " in \"";
        detail += shown;
        detail += '"';
        return std::unexpected(UrlError{code, std::move(detail)});
    };
    if (input.size() > limits::max_input_bytes) return error(Errc::too_long);
    std::string repaired, stripped;
    std::string_view text = replace_invalid_utf8(input, repaired) ? std::string_view(repaired) : input;
    text = preprocess(text, stripped);
    auto url = Parser(text, base).run();
    if (!url) return error(url.error());
    return std::move(*url);
}

Result<Url> parse(std::string_view input, std::string_view base) {
    auto b = parse(base);
    if (!b) return std::unexpected(std::move(b.error()));
    return parse(input, &*b);
}

}  // namespace tavrel::core::url
