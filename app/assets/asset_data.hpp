#pragma once
// The raw form of the embedded front end, as the build step writes it (assets_index.cpp): the
// records sorted by key in byte order, offsets into one blob of Brotli streams, and the policy
// hash lists. Read it through AssetTable, not directly.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavrel::app::assets {

enum class HashKind : std::uint8_t { script, style };

// One "'sha256-…'" source for the policy, and the directive it belongs to.
struct HashSource {
    HashKind kind;
    std::string_view source;
};

struct AssetRecord {
    std::string_view key;  // "/index.html", "/assets/index-abc.js"
    std::size_t offset;    // into the blob
    std::size_t compressed_size;
    std::size_t plain_size;
};

struct PageHashes {
    std::string_view page;               // "/index.html"
    std::span<const HashSource> hashes;  // its inline scripts and styles
};

struct AssetData {
    const unsigned char* blob;
    std::span<const AssetRecord> records;
    std::span<const std::string_view> script_hashes;  // every ".js" file, sorted, no duplicates
    std::span<const PageHashes> pages;
};

// The data built into this program.
AssetData asset_data();

}  // namespace tavrel::app::assets
