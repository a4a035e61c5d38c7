#include "app/assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace tavrel::app::assets {

const AssetRecord* AssetTable::find(std::string_view key) const {
    const auto records = data_.records;
    const auto it = std::lower_bound(records.begin(), records.end(), key,
                                     [](const AssetRecord& r, std::string_view k) { return r.key < k; });
    if (it == records.end() || it->key != key) return nullptr;
    return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    const AssetRecord* r = find(key);
    if (!r) return std::nullopt;
    std::string out(r->plain_size, '\0');
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(r->compressed_size, data_.blob + r->offset, &size,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    // The table is written by the build from the same bytes, so a failure here is a broken build.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != r->plain_size) return std::nullopt;
    return out;
}

std::vector<HashSource> AssetTable::page_hashes(std::string_view key) const {
    std::vector<HashSource> out;
    out.reserve(data_.script_hashes.size());
    for (const auto h : data_.script_hashes) out.push_back({HashKind::script, h});
    for (const auto& page : data_.pages)
        if (page.page == key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
    return out;
}

std::optional<Served> AssetTable::serve(std::string_view request_path, std::string_view base_policy) const {
    std::string_view path = request_path;
    if (path.ends_with('/')) path.remove_suffix(1);
    if (path.starts_with('/')) path.remove_prefix(1);
    const std::string key = path.empty() ? std::string("/index.html") : "/" + std::string(path);
    const std::array<std::string, 4> tries{key, key + ".html", key + "/index.html", "/index.html"};
    for (const auto& k : tries) {
        const AssetRecord* r = find(k);
        if (!r) continue;
        auto body = get(r->key);
        if (!body) return std::nullopt;
        Served out{std::string(r->key), std::move(*body), std::string(media_type_for(r->key)), std::nullopt};
        if (out.key.ends_with(".html")) out.policy = policy_with_hashes(base_policy, page_hashes(out.key));
        return out;
    }
    return std::nullopt;
}

std::string_view media_type_for(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"}};
    for (const auto& [ext, type] : kTypes)
        if (key.ends_with(ext)) return type;
    return "application/octet-stream";
}

std::string policy_with_hashes(std::string_view policy, const std::vector<HashSource>& hashes) {
    std::string scripts, styles;
    for (const auto& h : hashes) {
        if (h.source.empty()) continue;
        (h.kind == HashKind::script ? scripts : styles) += " " + std::string(h.source);
    }
    std::string out;
    bool saw_script = false, saw_style = false;
    std::size_t at = 0;
    while (at <= policy.size()) {
        std::size_t end = policy.find(';', at);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view directive = policy.substr(at, end - at);
        const auto first = directive.find_first_not_of(' ');
        const std::string_view trimmed = first == std::string_view::npos ? "" : directive.substr(first);
        std::string piece(directive);
        if (trimmed.starts_with("script-src ") || trimmed == "script-src") {
            piece += scripts;
            saw_script = true;
        } else if (trimmed.starts_with("style-src ") || trimmed == "style-src") {
            piece += styles;
            saw_style = true;
        }
        if (!out.empty() || at > 0) out += ";";
        out += piece;
        if (end == policy.size()) break;
        at = end + 1;
    }
    if (!saw_script && !scripts.empty()) out += "; script-src" + scripts;
    if (!saw_style && !styles.empty()) out += "; style-src" + styles;
    return out;
}

}  // namespace tavrel::app::assets
