#include "engine/http/decode.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include "core/expected.hpp"

#include "core/text/trim.hpp"

namespace tavrel::engine::http {

namespace {

// Output grows in steps of this size; a step never pushes the output past limit + 1 bytes.
constexpr std::size_t step_bytes = 64 * 1024;

struct Sink {
    std::string out;
    std::uint64_t cap;  // limit + 1, or unbounded
    bool full() const { return out.size() >= cap; }
    // Room to write into: at most a step, never past the cap.
    std::size_t grow() {
        const auto room = std::min<std::uint64_t>(step_bytes, cap - out.size());
        out.resize(out.size() + room);
        return room;
    }
};

using StepResult = std::expected<std::string, std::string>;

// windowBits 15+16 gzip, 15 zlib, -15 raw deflate. Gzip members after the first are decoded too.
StepResult inflate_all(std::string_view in, int window_bits, std::uint64_t cap) {
    Sink sink{{}, cap};
    z_stream zs{};
    if (inflateInit2(&zs, window_bits) != Z_OK) return std::unexpected("could not start the decoder");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    for (;;) {
        if (sink.full()) break;
        const auto before = sink.out.size();
        const auto room = sink.grow();
        zs.next_out = reinterpret_cast<Bytef*>(sink.out.data() + before);
        zs.avail_out = static_cast<uInt>(room);
        rc = inflate(&zs, Z_NO_FLUSH);
        sink.out.resize(before + (room - zs.avail_out));
        if (rc == Z_STREAM_END) {
            // Another gzip member may follow.
            if (window_bits > 15 && zs.avail_in > 0) {
                inflateReset(&zs);
                continue;
            }
            break;
        }
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
            inflateEnd(&zs);
            return std::unexpected("unexpected end of compressed data");
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            std::string msg = zs.msg ? zs.msg : "corrupt compressed data";
            inflateEnd(&zs);
            return std::unexpected(msg);
        }
    }
    inflateEnd(&zs);
    return std::move(sink.out);
}

StepResult brotli_all(std::string_view in, std::uint64_t cap) {
    Sink sink{{}, cap};
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::unexpected("could not start the decoder");
    std::size_t avail_in = in.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    for (;;) {
        if (sink.full()) break;
        const auto before = sink.out.size();
        std::size_t avail_out = sink.grow();
        const auto room = avail_out;
        auto* next_out = reinterpret_cast<std::uint8_t*>(sink.out.data() + before);
        const auto r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        sink.out.resize(before + (room - avail_out));
        if (r == BROTLI_DECODER_RESULT_SUCCESS) break;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            BrotliDecoderDestroyInstance(st);
            return std::unexpected("unexpected end of compressed data");
        }
        if (r == BROTLI_DECODER_RESULT_ERROR) {
            std::string msg = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st));
            BrotliDecoderDestroyInstance(st);
            return std::unexpected(msg);
        }
    }
    BrotliDecoderDestroyInstance(st);
    return std::move(sink.out);
}

StepResult zstd_all(std::string_view in, std::uint64_t cap) {
    Sink sink{{}, cap};
    ZSTD_DStream* ds = ZSTD_createDStream();
    if (!ds) return std::unexpected("could not start the decoder");
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    std::size_t last = 1;
    while (!sink.full()) {
        const auto before = sink.out.size();
        const auto room = sink.grow();
        ZSTD_outBuffer ob{sink.out.data() + before, room, 0};
        last = ZSTD_decompressStream(ds, &ob, &ib);
        sink.out.resize(before + ob.pos);
        if (ZSTD_isError(last)) {
            std::string msg = ZSTD_getErrorName(last);
            ZSTD_freeDStream(ds);
            return std::unexpected(msg);
        }
        if (ib.pos == ib.size && ob.pos < room) break;  // all input used and output drained
    }
    ZSTD_freeDStream(ds);
    if (!sink.full() && last != 0) return std::unexpected("unexpected end of compressed data");
    return std::move(sink.out);
}

}  // namespace

std::vector<std::string> content_codings(std::string_view header) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= header.size()) {
        auto end = header.find(',', start);
        if (end == std::string_view::npos) end = header.size();
        std::string piece(text::trim(header.substr(start, end - start)));
        for (auto& c : piece)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!piece.empty() && piece != "identity") out.push_back(std::move(piece));
        start = end + 1;
    }
    return out;
}

DecodedBody decode_body(std::string raw, std::string_view content_encoding, std::optional<std::uint64_t> limit) {
    const auto codings = content_codings(content_encoding);
    if (codings.empty()) return {std::move(raw), std::nullopt, false};
    const std::uint64_t cap = limit ? *limit + 1 : UINT64_MAX;
    bool truncated = false;
    std::string current;
    const std::string* input = &raw;
    for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
        const auto& name = *it;
        StepResult r;
        try {
            if (name == "br") {
                r = brotli_all(*input, cap);
            } else if (name == "gzip" || name == "x-gzip") {
                r = inflate_all(*input, 15 + 16, cap);
            } else if (name == "deflate") {
                r = inflate_all(*input, 15, cap);
                if (!r) r = inflate_all(*input, -15, cap);
            } else if (name == "zstd") {
                r = zstd_all(*input, cap);
            } else {
                r = std::unexpected(fmt::format("unsupported encoding '{}'", name));
            }
        } catch (const std::bad_alloc&) {
            r = std::unexpected("out of memory");
        }
        if (!r)
            return {std::move(raw), fmt::format("Could not decode '{}' body: {}. Showing raw bytes.", name, r.error()),
                    false};
        if (limit && r->size() > *limit) {
            r->resize(*limit);
            truncated = true;
        }
        current = std::move(*r);
        input = &current;
    }
    return {std::move(current), std::nullopt, truncated};
}

}  // namespace tavrel::engine::http
