// Build-time helper: packs a folder of built front-end files into the program.
//
//   tavrel_pack_assets <front-end folder> <output folder>
//
// Writes three files into the output folder:
//   assets.bin       every file Brotli-compressed, one stream after the other;
//   assets_blob.S    an `.incbin` of assets.bin between two symbols, so the bytes land in .rodata
//                    without a giant C array passing through the compiler;
//   assets_index.cpp the table: each file's key ("/" + path relative to the folder, byte order),
//                    its offset, compressed and plain sizes; the sorted, de-duplicated list of
//                    "'sha256-…'" sources of every ".js" file; and for each ".html" file the
//                    sources of its inline scripts and styles.
// Hashes are taken over the plain bytes, which is what the web view checks against the policy.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Packed {
    std::string key;
    std::size_t offset = 0;
    std::size_t compressed = 0;
    std::size_t plain = 0;
};

struct PageHash {
    bool style = false;
    std::string source;
};

bool read_file(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<bool>(in) || in.eof();
}

std::string sha256_source(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

bool compress(std::string_view in, std::string& out) {
    out.resize(BrotliEncoderMaxCompressedSize(in.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const uint8_t*>(in.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return false;
    out.resize(size);
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The text of each inline <script> (one without a src attribute) and <style> element.
std::vector<PageHash> inline_hashes(std::string_view html) {
    std::vector<PageHash> out;
    const std::string low = lower(html);
    for (const auto& [tag, style] : {std::pair{std::string_view("script"), false}, {"style", true}}) {
        const std::string open = "<" + std::string(tag);
        const std::string close = "</" + std::string(tag);
        std::size_t at = 0;
        while ((at = low.find(open, at)) != std::string::npos) {
            const std::size_t after = at + open.size();
            if (after >= low.size()) break;
            const char next = low[after];
            if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) {
                at = after;
                continue;
            }
            const std::size_t tag_end = low.find('>', after);
            if (tag_end == std::string::npos) break;
            const std::string_view attrs(low.data() + after, tag_end - after);
            const std::size_t body_end = low.find(close, tag_end + 1);
            if (body_end == std::string::npos) break;
            const bool external = !style && (attrs.find(" src=") != std::string_view::npos ||
                                             attrs.find("\tsrc=") != std::string_view::npos ||
                                             attrs.find("\nsrc=") != std::string_view::npos);
            if (!external) out.push_back({style, sha256_source(html.substr(tag_end + 1, body_end - tag_end - 1))});
            at = body_end + close.size();
        }
    }
    return out;
}

// A C++ string literal that holds `s` byte for byte.
std::string literal(std::string_view s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (std::isalnum(c) ||
            std::string_view("/._-@+~ ,;:=()[]!#$%&*<>?^`{|}'").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

bool write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <front-end folder> <output folder>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path out_dir = argv[2];
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (!fs::is_regular_file(root / "index.html")) {
        std::fprintf(stderr, "pack_assets: %s has no index.html\n", root.c_str());
        return 1;
    }

    std::vector<std::pair<std::string, fs::path>> files;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        files.emplace_back("/" + fs::relative(it->path(), root).generic_string(), it->path());
    }
    if (ec) {
        std::fprintf(stderr, "pack_assets: cannot list %s: %s\n", root.c_str(), ec.message().c_str());
        return 1;
    }
    std::sort(files.begin(), files.end());

    std::ofstream blob(out_dir / "assets.bin", std::ios::binary | std::ios::trunc);
    std::vector<Packed> packed;
    std::set<std::string> script_hashes;
    std::vector<std::pair<std::string, std::vector<PageHash>>> pages;
    std::size_t offset = 0;
    for (const auto& [key, path] : files) {
        std::string plain, compressed;
        if (!read_file(path, plain) || !compress(plain, compressed)) {
            std::fprintf(stderr, "pack_assets: cannot pack %s\n", path.c_str());
            return 1;
        }
        if (key.ends_with(".js")) script_hashes.insert(sha256_source(plain));
        if (key.ends_with(".html")) pages.emplace_back(key, inline_hashes(plain));
        blob.write(compressed.data(), static_cast<std::streamsize>(compressed.size()));
        packed.push_back({key, offset, compressed.size(), plain.size()});
        offset += compressed.size();
    }
    blob.close();
    if (!blob) {
        std::fprintf(stderr, "pack_assets: cannot write assets.bin\n");
        return 1;
    }

    const std::string bin_path = fs::absolute(out_dir / "assets.bin").generic_string();
    std::string S;
    S += "    .section .rodata.tavrel_assets,\"a\"\n    .balign 16\n";
    S += "    .globl tavrel_assets_begin\n    .hidden tavrel_assets_begin\ntavrel_assets_begin:\n";
    S += "    .incbin \"" + bin_path + "\"\n";
    S += "    .globl tavrel_assets_end\n    .hidden tavrel_assets_end\ntavrel_assets_end:\n    .byte 0\n";
    S += "    .section .note.GNU-stack,\"\",@progbits\n";

    std::string cpp;
    cpp += "// Generated by tavrel_pack_assets; do not edit.\n#include \"app/assets/asset_data.hpp\"\n\n";
    cpp += "extern \"C\" const unsigned char tavrel_assets_begin[];\n\n";
    cpp += "namespace tavrel::app::assets {\nnamespace {\n";
    cpp += "constexpr AssetRecord kRecords[] = {\n";
    for (const auto& p : packed)
        cpp += "    {" + literal(p.key) + ", " + std::to_string(p.offset) + "u, " + std::to_string(p.compressed) +
               "u, " + std::to_string(p.plain) + "u},\n";
    if (packed.empty()) cpp += "    {\"\", 0, 0, 0},\n";
    cpp += "};\nconstexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& h : script_hashes) cpp += "    " + literal(h) + ",\n";
    if (script_hashes.empty()) cpp += "    \"\",\n";
    cpp += "};\n";
    std::size_t page_no = 0;
    for (const auto& [key, hashes] : pages) {
        cpp += "constexpr HashSource kPage" + std::to_string(page_no++) + "[] = {\n";
        for (const auto& h : hashes)
            cpp += std::string("    {") + (h.style ? "HashKind::style" : "HashKind::script") + ", " +
                   literal(h.source) + "},\n";
        if (hashes.empty()) cpp += "    {HashKind::script, \"\"},\n";
        cpp += "};\n";
    }
    cpp += "constexpr PageHashes kPages[] = {\n";
    page_no = 0;
    for (const auto& [key, hashes] : pages)
        cpp += "    {" + literal(key) + ", {kPage" + std::to_string(page_no++) + ", " + std::to_string(hashes.size()) +
               "u}},\n";
    if (pages.empty()) cpp += "    {\"\", {}},\n";
    cpp += "};\n}  // namespace\n\n";
    cpp += "AssetData asset_data() {\n    return {tavrel_assets_begin,\n";
    cpp += "            {kRecords, " + std::to_string(packed.size()) + "u},\n";
    cpp += "            {kScriptHashes, " + std::to_string(script_hashes.size()) + "u},\n";
    cpp += "            {kPages, " + std::to_string(pages.size()) + "u}};\n}\n\n";
    cpp += "}  // namespace tavrel::app::assets\n";

    if (!write_text(out_dir / "assets_blob.S", S) || !write_text(out_dir / "assets_index.cpp", cpp)) {
        std::fprintf(stderr, "pack_assets: cannot write the generated sources\n");
        return 1;
    }
    return 0;
}
