#pragma once
// The front end held inside the program: a read-only table of Brotli-compressed files looked up by
// exact key, plus the serving rules of the in-program URL scheme (path fallbacks, media types and
// the content security policy of HTML answers). Immutable: any thread may serve from it at once;
// each lookup decompresses into its own buffer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets/asset_data.hpp"

namespace tavrel::app::assets {

// One answer of the scheme handler.
struct Served {
    std::string key;  // the table key that answered
    std::string body;
    std::string media_type;
    std::optional<std::string> policy;  // the Content-Security-Policy header (HTML answers only)
};

class AssetTable {
public:
    explicit AssetTable(AssetData data) : data_(data) {}
    static AssetTable embedded() { return AssetTable(asset_data()); }

    // The decompressed file under this exact key ("/index.html"); none when there is no such key.
    std::optional<std::string> get(std::string_view key) const;
    std::span<const AssetRecord> entries() const { return data_.records; }
    // The global script hashes followed by the page's own inline hashes.
    std::vector<HashSource> page_hashes(std::string_view key) const;

    // Answers one request path of the scheme ("/", "/assets/x.css/", "/some/route"): the path
    // itself, then with ".html", then with "/index.html", then the entry page. `base_policy` is
    // the configured policy that HTML answers extend with their hashes.
    std::optional<Served> serve(std::string_view request_path, std::string_view base_policy) const;

private:
    const AssetRecord* find(std::string_view key) const;
    AssetData data_;
};

// "text/html; charset=utf-8" for ".html" and so on; "application/octet-stream" when unknown.
std::string_view media_type_for(std::string_view key);

// `policy` with each hash appended to its "script-src" or "style-src" directive (a directive that
// is missing is added at the end).
std::string policy_with_hashes(std::string_view policy, const std::vector<HashSource>& hashes);

}  // namespace tavrel::app::assets
