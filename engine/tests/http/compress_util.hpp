#pragma once
// Test helpers: make compressed bodies with the real encoders.
#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <string_view>

namespace tavrel::engine::http::testing {

// windowBits 15+16 gzip, 15 zlib, -15 raw deflate; `level` 1 (fastest) to 9.
inline std::string deflate_with(std::string_view in, int window_bits, int level = 6) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, in.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}
inline std::string gzip(std::string_view in) { return deflate_with(in, 15 + 16); }

inline std::string brotli(std::string_view in) {
    std::size_t n = BrotliEncoderMaxCompressedSize(in.size()) + 64;
    std::string out(n, '\0');
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(), reinterpret_cast<const uint8_t*>(in.data()), &n,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

inline std::string zstd(std::string_view in) {
    std::string out(ZSTD_compressBound(in.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
    return out;
}

}  // namespace tavrel::engine::http::testing
