#include "api/send/response_body.hpp"

#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <chrono>

#include "core/record/record.hpp"
#include "core/text/base64.hpp"
#include "core/text/trim.hpp"
#include "engine/http/request.hpp"
#include "engine/http/utf8.hpp"

namespace tavrel::api::send {

namespace {

namespace http = engine::http;
namespace utf8 = engine::http::utf8;

template <class T>
Json opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

Json header_rows(const http::HeaderRows& rows) {
    Json out = Json::array();
    for (const auto& [n, v] : rows) out.push_back(Json{{"name", n}, {"value", v}});
    return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Binary when the window holds a zero byte or bytes that are not UTF-8, except for a character
// that the end of the window cut.
bool sniff_binary(std::string_view body) {
    const auto window = body.substr(0, std::min(body.size(), sniff_window));
    if (window.find('\0') != std::string_view::npos) return true;
    const auto valid = utf8::valid_prefix(window);
    if (valid == window.size()) return false;
    const auto rest = window.substr(valid);
    return rest.size() > 3 || !utf8::is_cut_sequence(rest);
}

bool starts_like_json(std::string_view text) {
    const auto t = text::trim_start(text);
    return !t.empty() && (t.front() == '{' || t.front() == '[');
}

void newline(std::string& out, int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void KeptResponses::keep(std::string id, SharedBody body) {
    std::lock_guard lock(mu_);
    total_ += body->size();
    entries_.emplace_back(std::move(id), std::move(body));
    while (entries_.size() > max_kept_responses || (entries_.size() >= 2 && total_ > max_kept_bytes)) {
        total_ -= entries_.front().second->size();
        entries_.pop_front();
    }
}

SharedBody KeptResponses::get(std::string_view id) const {
    std::lock_guard lock(mu_);
    for (const auto& [k, body] : entries_)
        if (k == id) return body;
    return nullptr;
}

std::string random_uuid() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        // The system generator failing is not a case the program can go on without; the id only
        // needs to be unique within this run, so fall back to a counter mixed with the time.
        static std::atomic<std::uint64_t> n{0};
        const auto v = ++n ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0F];
    }
    return out;
}

std::optional<std::string> reindent_json(std::string_view text) {
    if (!Json::accept(text)) return std::nullopt;
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (json_space(c)) continue;
        switch (c) {
        case '"': {
            const auto start = i++;
            while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
            out.append(text.substr(start, std::min(i, text.size() - 1) - start + 1));
            break;
        }
        case ',':
            out += ',';
            newline(out, depth);
            break;
        case ':':
            out += ": ";
            break;
        case '{':
        case '[': {
            out += c;
            auto j = i + 1;
            while (j < text.size() && json_space(text[j])) ++j;
            const char closer = c == '{' ? '}' : ']';
            if (j < text.size() && text[j] == closer) {
                out += closer;
                i = j;
            } else {
                ++depth;
                newline(out, depth);
                i = j - 1;
            }
            break;
        }
        case '}':
        case ']':
            depth = std::max(depth - 1, 0);
            newline(out, depth);
            out += c;
            break;
        default:
            out += c;
        }
    }
    return out;
}

Json BodyView::to_json() const {
    Json j = Json::object();
    j["kind"] = kind;
    j["contentType"] = opt(content_type);
    j["size"] = size;
    j["text"] = opt(text);
    j["pretty"] = opt(pretty);
    j["base64"] = opt(base64);
    j["displayTruncated"] = display_truncated;
    j["downloadTruncated"] = download_truncated;
    j["decodeWarning"] = opt(decode_warning);
    return j;
}

BodyView body_view(const std::string& body, const http::HeaderRows& headers) {
    BodyView v;
    v.size = body.size();
    for (const auto& [name, value] : headers) {
        if (!http::iequals(name, "content-type")) continue;
        v.content_type = value;
        break;
    }
    const auto ct = http::ascii_lower(v.content_type.value_or(""));
    if (ct.starts_with("image/") && !contains(ct, "svg")) v.kind = "image";
    else if (ct.starts_with("text/")) v.kind = "text";
    else {
        static constexpr std::string_view kTextual[] = {"json", "xml",  "javascript",           "html",    "yaml",
                                                        "csv",  "x-www-form-urlencoded", "graphql", "svg"};
        bool textual = false;
        for (auto t : kTextual) textual = textual || contains(ct, t);
        v.kind = textual || !sniff_binary(body) ? "text" : "binary";
    }
    const std::string_view bytes(body);
    if (v.kind == "text") {
        v.text = utf8::lossy(bytes.substr(0, std::min(bytes.size(), max_view_text)));
        v.display_truncated = bytes.size() > max_view_text;
        if (bytes.size() <= max_pretty_source && (contains(ct, "json") || starts_like_json(*v.text)))
            v.pretty = reindent_json(*v.text);
    } else if (v.kind == "image") {
        if (bytes.size() <= max_view_image) v.base64 = text::base64_encode(bytes);
        v.display_truncated = bytes.size() > max_view_image;
    } else {
        v.base64 = text::base64_encode(bytes.substr(0, std::min(bytes.size(), max_view_binary)));
        v.display_truncated = bytes.size() > max_view_binary;
    }
    return v;
}

Json build_send_result(KeptResponses& kept, http::HttpResponse response, const std::vector<std::string>& unresolved,
                       BodyView* view_out) {
    const auto id = random_uuid();
    auto body = std::make_shared<const std::string>(std::move(response.body));
    kept.keep(id, body);
    auto view = body_view(*body, response.head.headers);
    view.download_truncated = response.truncated;
    view.decode_warning = response.decode_warning;

    const auto& h = response.head;
    Json meta = Json::object();
    meta["status"] = h.status;
    meta["statusText"] = h.status_text;
    meta["httpVersion"] = h.http_version;
    meta["url"] = h.url;
    meta["remoteAddr"] = h.connection.remote_ip;
    meta["headersSize"] = h.headers_size;
    meta["headers"] = header_rows(h.headers);
    meta["cookies"] = Json::array();
    for (const auto& c : h.cookies) meta["cookies"].push_back(rec::to_value(c));
    meta["tls"] = h.tls ? rec::to_value(*h.tls) : Json(nullptr);
    meta["redirects"] = Json::array();
    for (const auto& r : h.redirects) meta["redirects"].push_back(rec::to_value(r));
    meta["request"] = Json{{"method", h.connection.method},
                           {"url", h.url},
                           {"bodySize", h.connection.request_body_size},
                           {"headers", header_rows(h.connection.request_headers)},
                           {"proxy", opt(h.connection.proxy)},
                           {"protocol", h.connection.protocol},
                           {"note", opt(h.connection.note)}};

    Json out = Json::object();
    out["responseId"] = id;
    out["meta"] = std::move(meta);
    out["timing"] = rec::to_value(response.timing);
    out["body"] = view.to_json();
    out["bodyWireSize"] = response.wire_size;
    out["unresolved"] = unresolved;
    if (view_out) *view_out = std::move(view);
    return out;
}

std::expected<Json, ApiError> response_text(const KeptResponses& kept, std::string_view id, bool pretty) {
    auto body = kept.get(id);
    if (!body) return std::unexpected(response_gone());
    if (body->size() > max_response_text)
        return std::unexpected(ApiError::make(
            "tooLarge", "The body is larger than 1 MB: examples keep smaller responses (use Save to file)"));
    if (!utf8::is_valid(*body))
        return std::unexpected(
            ApiError::make("binary", "Binary responses can't be kept as examples (use Save to file)"));
    std::string text = *body;
    if (pretty && starts_like_json(text))
        if (auto p = reindent_json(text); p && p->size() <= max_response_text) text = std::move(*p);
    return Json{{"text", std::move(text)}};
}

}  // namespace tavrel::api::send
