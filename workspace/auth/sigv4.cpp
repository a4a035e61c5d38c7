#include "workspace/auth/sigv4.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "core/text/trim.hpp"
#include "core/url/percent.hpp"
#include "workspace/auth/crypto.hpp"
#include "workspace/auth/encoding.hpp"

namespace tavrel::workspace::auth {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

constexpr std::array<std::string_view, 12> kUnsignedHeaders = {
    "te",         "expect",     "trailer",       "upgrade",         "x-amz-date",        "connection",
    "keep-alive", "user-agent", "authorization", "x-amzn-trace-id", "transfer-encoding", "proxy-authorization"};

// Runs of spaces and tabs become one space; leading and trailing ones vanish.
std::string collapse_blanks(std::string_view v) {
    std::string out;
    bool pending = false;
    for (char c : v) {
        if (c == ' ' || c == '\t') {
            pending = !out.empty();
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += c;
    }
    return out;
}

std::vector<std::string_view> split_all(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto end = s.find(sep, start);
        if (end == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
}

std::string_view piece_name(std::string_view piece) { return piece.substr(0, piece.find('=')); }

std::string canonical_uri(std::string_view path, bool is_s3) {
    if (path.empty()) path = "/";
    auto segments = split_all(path, '/');
    if (is_s3) {
        std::string out;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (i != 0) out += '/';
            out += percent_encode_rfc3986(percent_decode_bytes(segments[i]));
        }
        return out;
    }
    std::vector<std::string_view> kept;
    for (auto seg : segments) {
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(seg);
    }
    std::string out = "/";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i != 0) out += '/';
        out += kept[i];
    }
    const auto last = segments.back();
    if (!kept.empty() && (path.ends_with('/') || last == "." || last == "..")) out += '/';
    return percent_encode_keeping(out, '/');
}

}  // namespace

bool is_presign_parameter(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kNames = {
        "X-Amz-Algorithm",     "X-Amz-Credential",     "X-Amz-Date",     "X-Amz-Expires",
        "X-Amz-SignedHeaders", "X-Amz-Security-Token", "X-Amz-Signature"};
    std::string decoded = percent_decode_bytes(name);
    std::string fixed;
    if (url::replace_invalid_utf8(decoded, fixed)) decoded = std::move(fixed);
    return std::find(kNames.begin(), kNames.end(), decoded) != kNames.end();
}

std::optional<std::string> amz_date(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto secs = floor<seconds>(t);
    auto day = floor<days>(secs);
    year_month_day ymd{day};
    int y = static_cast<int>(ymd.year());
    if (!ymd.ok() || y < 0 || y > 9999) return std::nullopt;
    hh_mm_ss hms{secs - day};
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", y, static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                       hms.seconds().count());
}

SchemeResult<SigV4Signature> sigv4_signature(const SigV4Params& p, std::string_view method, std::string_view host_value,
                                             std::string_view path, const std::optional<std::string>& query,
                                             const Headers& headers, std::string_view body) {
    const auto access_key = text::trim(p.access_key);
    const auto secret_key = text::trim(p.secret_key);
    const auto region = text::trim(p.region);
    const auto service = text::trim(p.service);
    if (access_key.empty()) return scheme_error("AWS Signature needs an access key.");
    if (secret_key.empty()) return scheme_error("AWS Signature needs a secret key.");
    if (region.empty()) return scheme_error("AWS Signature needs a region (such as us-east-1).");
    if (service.empty()) return scheme_error("AWS Signature needs a service name (such as s3 or execute-api).");
    const bool presign = p.location == AuthLocation::query;
    if (presign && (p.expires_secs < 1 || p.expires_secs > 604800))
        return scheme_error("A presigned URL must expire after 1 second to 7 days (604800 seconds).");
    auto date = amz_date(p.signing_time);
    if (!date) return scheme_error("The signing time can't be written as an AWS date.");
    const std::string date_stamp = date->substr(0, 8);
    const std::string scope = fmt::format("{}/{}/{}/aws4_request", date_stamp, region, service);
    const bool is_s3 = iequals(service, "s3");
    std::optional<std::string> token;
    if (p.session_token && !text::trim(*p.session_token).empty()) token = std::string(text::trim(*p.session_token));

    std::map<std::string, std::vector<std::string>> canon;
    std::optional<std::string> payload_override;
    for (const auto& h : headers) {
        auto trimmed = text::trim(h.name);
        if (trimmed.empty()) continue;
        std::string name = ascii_lower(trimmed);
        if (std::find(kUnsignedHeaders.begin(), kUnsignedHeaders.end(), name) != kUnsignedHeaders.end()) continue;
        if (name == "x-amz-security-token" && token) continue;
        if (name == "x-amz-content-sha256") payload_override = std::string(text::trim(h.value));
        canon[name].push_back(collapse_blanks(h.value));
    }
    if (!canon.contains("host")) canon["host"] = {std::string(host_value)};

    std::string payload_hash;
    if (payload_override) payload_hash = *payload_override;
    else if (presign && is_s3) payload_hash = "UNSIGNED-PAYLOAD";
    else payload_hash = hex_lower(digest(Hash::sha256, body));

    SigV4Signature out;
    if (!presign) {
        canon["x-amz-date"] = {*date};
        out.headers.push_back({"X-Amz-Date", *date});
        if (token) {
            canon["x-amz-security-token"] = {*token};
            out.headers.push_back({"X-Amz-Security-Token", *token});
        }
        if (is_s3 && !canon.contains("x-amz-content-sha256")) {
            canon["x-amz-content-sha256"] = {payload_hash};
            out.headers.push_back({"X-Amz-Content-Sha256", payload_hash});
        }
    }
    std::string signed_headers, header_block;
    for (const auto& [name, values] : canon) {
        if (!signed_headers.empty()) signed_headers += ';';
        signed_headers += name;
        header_block += name;
        header_block += ':';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i != 0) header_block += ',';
            header_block += values[i];
        }
        header_block += '\n';
    }
    if (presign) {
        out.query.push_back({"X-Amz-Algorithm", std::string(kAlgorithm)});
        out.query.push_back({"X-Amz-Credential", fmt::format("{}/{}", access_key, scope)});
        out.query.push_back({"X-Amz-Date", *date});
        out.query.push_back({"X-Amz-Expires", std::to_string(p.expires_secs)});
        out.query.push_back({"X-Amz-SignedHeaders", signed_headers});
        if (token) out.query.push_back({"X-Amz-Security-Token", *token});
        for (auto& q : out.query) q.value = percent_encode_rfc3986(q.value);
    }

    std::vector<std::pair<std::string, std::string>> pairs;
    if (query) {
        for (auto piece : split_all(*query, '&')) {
            if (piece.empty()) continue;
            auto eq = piece.find('=');
            std::string_view name = piece.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
            if (presign && is_presign_parameter(name)) continue;
            pairs.emplace_back(percent_encode_rfc3986(percent_decode_bytes(name)),
                               percent_encode_rfc3986(percent_decode_bytes(value)));
        }
    }
    for (const auto& q : out.query) pairs.emplace_back(q.name, q.value);
    std::sort(pairs.begin(), pairs.end());
    std::string canonical_query;
    for (const auto& [n, v] : pairs) {
        if (!canonical_query.empty()) canonical_query += '&';
        canonical_query += n + "=" + v;
    }

    const std::string canonical_request =
        fmt::format("{}\n{}\n{}\n{}\n{}\n{}", text::trim(method), canonical_uri(path, is_s3), canonical_query,
                    header_block, signed_headers, payload_hash);
    const std::string string_to_sign =
        fmt::format("{}\n{}\n{}\n{}", kAlgorithm, *date, scope, hex_lower(digest(Hash::sha256, canonical_request)));
    std::string key = hmac(Hash::sha256, "AWS4" + std::string(secret_key), date_stamp);
    key = hmac(Hash::sha256, key, region);
    key = hmac(Hash::sha256, key, service);
    key = hmac(Hash::sha256, key, "aws4_request");
    const std::string signature = hex_lower(hmac(Hash::sha256, key, string_to_sign));

    if (presign) {
        out.query.push_back({"X-Amz-Signature", signature});
    } else {
        out.headers.push_back({"Authorization", fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}",
                                                            kAlgorithm, access_key, scope, signed_headers, signature)});
    }
    return out;
}

SchemeResult<AuthChange> sigv4_sign_request(const SigV4Params& p, const SignInput& request) {
    auto parsed = parse_request_url(request.url);
    if (!parsed) return scheme_error(parsed.error());
    auto sig = sigv4_signature(p, request.method, host_header_value(*parsed), parsed->path, parsed->query,
                               request.headers, request.body);
    if (!sig) return scheme_error(sig.error());
    AuthChange change;
    change.set_headers = std::move(sig->headers);
    if (sig->query.empty()) {
        change.url = std::string(text::trim(request.url));
        return change;
    }
    std::string query;
    auto add = [&query](std::string_view piece) {
        if (!query.empty()) query += '&';
        query += piece;
    };
    if (parsed->query)
        for (auto piece : split_all(*parsed->query, '&'))
            if (!piece.empty() && !is_presign_parameter(piece_name(piece))) add(piece);
    for (const auto& q : sig->query) add(q.name + "=" + q.value);
    parsed->query = query;
    parsed->fragment.reset();
    change.url = parsed->href();
    return change;
}

}  // namespace tavrel::workspace::auth
