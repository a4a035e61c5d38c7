#include "workspace/auth/hawk.hpp"

#include <fmt/format.h>

#include "core/text/base64.hpp"
#include "core/text/quote.hpp"
#include "core/text/trim.hpp"
#include "workspace/auth/crypto.hpp"
#include "workspace/auth/encoding.hpp"

namespace tavrel::workspace::auth {

namespace {

Hash hash_of(HawkAlgorithm a) { return a == HawkAlgorithm::sha1 ? Hash::sha1 : Hash::sha256; }

std::uint16_t default_hawk_port(std::string_view scheme) {
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return 80;
}

bool has_line_break(std::string_view v) { return v.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::string hawk_payload_hash(HawkAlgorithm algorithm, std::string_view content_type, std::string_view body) {
    auto media = ascii_lower(text::trim(content_type.substr(0, content_type.find(';'))));
    std::string input = "hawk.1.payload\n" + media + "\n";
    input += body;
    input += '\n';
    return text::base64_encode(digest(hash_of(algorithm), input));
}

SchemeResult<std::string> hawk_header(const HawkParams& p, std::string_view method, std::string_view url) {
    if (p.id.empty() || p.key.empty()) return scheme_error("Hawk needs a key id and a key.");
    if (p.nonce.empty()) return scheme_error("Hawk needs a nonce.");
    // A header line ends at a line break, and the normalized string is line based: a raw break
    // in an attribute would cut the header or forge a line, so such settings are refused.
    for (auto [label, value] : {std::pair<std::string_view, std::string_view>{"key id", p.id},
                                {"nonce", p.nonce},
                                {"ext", p.ext},
                                {"app", p.app},
                                {"dlg", p.dlg}}) {
        if (has_line_break(value)) return scheme_error(fmt::format("The Hawk {} can't contain a line break.", label));
    }
    auto u = parse_request_url(url);
    if (!u) return scheme_error(u.error());

    std::string resource = u->path;
    if (u->query) resource += "?" + *u->query;
    const std::string host = ascii_lower(u->host);
    const std::uint16_t port = u->port ? *u->port : default_hawk_port(u->scheme);
    const std::string m = ascii_upper(text::trim(method));
    std::optional<std::string> hash;
    if (p.payload) hash = hawk_payload_hash(p.algorithm, p.payload->content_type, p.payload->body);

    std::string ext_line;
    for (char c : p.ext) {
        if (c == '\\') ext_line += "\\\\";
        else ext_line += c;
    }
    std::string normalized = fmt::format("hawk.1.header\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n", p.ts, p.nonce, m, resource,
                                         host, port, hash.value_or(""), ext_line);
    if (!p.app.empty()) normalized += p.app + "\n" + p.dlg + "\n";
    const std::string mac = text::base64_encode(hmac(hash_of(p.algorithm), p.key, normalized));

    std::string out = fmt::format("Hawk id=\"{}\", ts=\"{}\", nonce=\"{}\"", text::escape_quoted(p.id), p.ts,
                                  text::escape_quoted(p.nonce));
    if (hash) out += fmt::format(", hash=\"{}\"", *hash);
    if (!p.ext.empty()) out += fmt::format(", ext=\"{}\"", text::escape_quoted(p.ext));
    out += fmt::format(", mac=\"{}\"", mac);
    if (!p.app.empty()) {
        out += fmt::format(", app=\"{}\"", text::escape_quoted(p.app));
        if (!p.dlg.empty()) out += fmt::format(", dlg=\"{}\"", text::escape_quoted(p.dlg));
    }
    return out;
}

}  // namespace tavrel::workspace::auth
