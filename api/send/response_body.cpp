#include "api/send/response_body.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

#include "api/results/text_tools.hpp"
#include "core/record/record.hpp"
#include "core/text/base64.hpp"
#include "core/text/utf8.hpp"
#include "core/text/trim.hpp"
#include "engine/http/request.hpp"
#include "engine/http/utf8.hpp"

namespace tavrel::api::send {

namespace {

namespace http = engine::http;
namespace utf8 = engine::http::utf8;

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

// The shown text: the bytes as UTF-8 with each invalid sequence replaced. ASCII is skipped eight
// bytes at a time and only other characters are read one by one, so a large body that is valid
// UTF-8, as most are, costs a scan and one copy.
std::string shown_text(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::uint64_t word = 0;
        if (bytes.size() - i >= sizeof word) {
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += sizeof word;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto n = core::text::utf8_sequence_length(bytes, i);
        if (n == 0) {
            // Everything before is valid and ends a character: the rest is replaced as usual.
            std::string out(bytes.substr(0, i));
            out += utf8::lossy(bytes.substr(i));
            return out;
        }
        i += n;
    }
    return std::string(bytes);
}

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

namespace {

// Random bytes for ids, drawn from the system generator 4 KB at a time: a call per id costs more
// than the id itself. Each thread keeps its own pool.
bool random_id_bytes(std::array<unsigned char, 16>& out) {
    constexpr std::size_t pool_size = 4096;
    thread_local std::array<unsigned char, pool_size> pool;
    thread_local std::size_t used = pool_size;
    if (used == pool_size) {
        if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) return false;
        used = 0;
    }
    std::copy_n(pool.begin() + static_cast<std::ptrdiff_t>(used), out.size(), out.begin());
    std::fill_n(pool.begin() + static_cast<std::ptrdiff_t>(used), out.size(), 0);  // handed out once
    used += out.size();
    return true;
}

}  // namespace

std::string random_uuid() {
    std::array<unsigned char, 16> b{};
    if (!random_id_bytes(b)) {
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
            case ':': out += ": "; break;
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
            default: out += c;
        }
    }
    return out;
}

namespace {

// The body written with its long texts moved into the value, not copied: the record is written
// with empty ones in their place.
Json body_json(results::ResponseBody body) {
    auto take = [](std::optional<std::string>& s) {
        auto held = std::move(s);
        s = held ? std::optional<std::string>(std::in_place) : std::nullopt;
        return held;
    };
    auto moved_text = take(body.text);
    auto moved_pretty = take(body.pretty);
    auto moved_base64 = take(body.base64);
    Json out = rec::to_value(body);
    if (moved_text) out["text"] = std::move(*moved_text);
    if (moved_pretty) out["pretty"] = std::move(*moved_pretty);
    if (moved_base64) out["base64"] = std::move(*moved_base64);
    return out;
}

}  // namespace

Json send_result_json(results::SendResult result) {
    auto body = std::exchange(result.body, results::ResponseBody{});
    Json out = rec::to_value(result);
    out["body"] = body_json(std::move(body));
    return out;
}

Json BodyView::to_json() && { return body_json(std::move(*this).to_record()); }

Json BodyView::to_json() const& { return rec::to_value(BodyView(*this).to_record()); }

results::CookieInfo result_cookie(const http::CookieInfo& c) {
    return {c.name, c.value, c.domain, c.path, c.expires, c.secure, c.http_only, c.same_site};
}

results::TlsFacts result_tls_facts(const engine::http::TlsFacts& tls) {
    results::TlsFacts t{tls.version, tls.cipher, tls.alpn, std::nullopt};
    if (const auto& c = tls.certificate)
        t.certificate = results::PeerCertificate{c->subject,           c->issuer, c->not_before, c->not_after,
                                                 c->subject_alt_names, c->serial};
    return t;
}

results::ResponseHead result_head(const http::ResponseHead& h, const std::vector<Redaction>* redactions) {
    auto fields = [](const http::Headers& rows) {
        std::vector<results::HeaderField> out;
        out.reserve(rows.size());
        for (const auto& [n, v] : rows) out.push_back({n, v});
        return out;
    };
    results::ResponseHead r;
    r.status = h.status;
    r.status_text = h.status_text;
    r.http_version = h.http_version;
    r.headers = fields(h.headers);
    r.url = h.url;
    if (!h.connection.remote_ip.empty()) r.remote_addr = h.connection.remote_ip;
    if (h.tls) r.tls = result_tls_facts(*h.tls);
    for (const auto& hop : h.redirects) r.redirects.push_back({hop.status, hop.method, hop.url, hop.location});
    r.request = results::SentRequest{h.connection.method,
                                     h.url,
                                     h.connection.protocol,
                                     fields(h.connection.request_headers),
                                     h.connection.request_body_size,
                                     h.connection.proxy};
    if (redactions && !redactions->empty()) {
        r.request.url = redact(r.request.url, *redactions);
        for (auto& f : r.request.headers) f.value = redact(f.value, *redactions);
    }
    r.headers_size = h.headers_size;
    for (const auto& c : h.cookies) r.cookies.push_back(result_cookie(c));
    return r;
}

BodyView body_view(const std::string& body, const http::Headers& headers) {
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
        static constexpr std::string_view kTextual[] = {
            "json", "xml", "javascript", "html", "yaml", "csv", "x-www-form-urlencoded", "graphql", "svg"};
        bool textual = false;
        for (auto t : kTextual) textual = textual || contains(ct, t);
        v.kind = textual || !sniff_binary(body) ? "text" : "binary";
    }
    const std::string_view bytes(body);
    if (v.kind == "text") {
        v.text = shown_text(bytes.substr(0, std::min(bytes.size(), max_view_text)));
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

namespace {

// The result without its body; `view` is made from the body, which moves into `kept`.
results::SendResult result_without_body(KeptResponses& kept, http::HttpResponse& response,
                                        const std::vector<std::string>& unresolved,
                                        const std::vector<Redaction>* redactions, BodyView& view) {
    const auto id = random_uuid();
    auto body = std::make_shared<const std::string>(std::move(response.body));
    kept.keep(id, body);
    view = body_view(*body, response.head.headers);
    view.download_truncated = response.truncated;
    view.decode_warning = response.decode_warning;

    results::SendResult result;
    result.response_id = id;
    result.meta = result_head(response.head, redactions);
    result.timing = response.timing;
    result.body_wire_size = response.wire_size;
    result.unresolved = unresolved;
    return result;
}

}  // namespace

results::ResponseBody BodyView::to_record() && {
    results::ResponseBody b;
    b.kind = kind == "image"    ? results::BodyKind::image
             : kind == "binary" ? results::BodyKind::binary
                                : results::BodyKind::text;
    b.content_type = std::move(content_type);
    b.size = size;
    b.text = std::move(text);
    b.pretty = std::move(pretty);
    b.base64 = std::move(base64);
    b.display_truncated = display_truncated;
    b.download_truncated = download_truncated;
    b.decode_warning = std::move(decode_warning);
    return b;
}

Json build_send_result(KeptResponses& kept, http::HttpResponse response, const std::vector<std::string>& unresolved,
                       BodyView* view_out, const std::vector<Redaction>* redactions) {
    BodyView view;
    auto result = result_without_body(kept, response, unresolved, redactions, view);
    if (view_out) {
        result.body = BodyView(view).to_record();
        *view_out = std::move(view);
    } else {
        result.body = std::move(view).to_record();
    }
    return send_result_json(std::move(result));
}

results::SendResult send_result_record(KeptResponses& kept, http::HttpResponse response,
                                       const std::vector<std::string>& unresolved,
                                       const std::function<void(const BodyView&)>& look,
                                       const std::vector<Redaction>* redactions) {
    BodyView view;
    auto result = result_without_body(kept, response, unresolved, redactions, view);
    if (look) look(view);
    result.body = std::move(view).to_record();
    return result;
}

Json build_send_result(KeptResponses& kept, http::HttpResponse response, const std::vector<std::string>& unresolved,
                       const std::function<void(const BodyView&)>& look, const std::vector<Redaction>* redactions) {
    return send_result_json(send_result_record(kept, std::move(response), unresolved, look, redactions));
}

std::expected<Json, ApiError> response_text(const KeptResponses& kept, std::string_view id, bool pretty) {
    auto body = kept.get(id);
    if (!body) return std::unexpected(response_gone());
    if (body->size() > max_response_text)
        return std::unexpected(ApiError::make(
            ErrorCode::too_large, "The body is larger than 1 MB: examples keep smaller responses (use Save to file)"));
    if (!utf8::is_valid(*body))
        return std::unexpected(
            ApiError::make(ErrorCode::binary, "Binary responses can't be kept as examples (use Save to file)"));
    std::string text = *body;
    if (pretty && starts_like_json(text))
        if (auto p = reindent_json(text); p && p->size() <= max_response_text) text = std::move(*p);
    return rec::to_value(results::ResponseTextResult{std::move(text)});
}

}  // namespace tavrel::api::send
