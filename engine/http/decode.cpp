#include "engine/http/decode.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>

#include "core/expected.hpp"

#include "core/text/trim.hpp"

namespace tavrel::engine::http {

namespace {

// Without a better guess, output room grows by at least this much at a time.
constexpr std::size_t step_bytes = 64 * 1024;
// What one decoder call may be handed: zlib counts room in 32 bits.
constexpr std::size_t max_room = std::size_t{1} << 30;
// A body of unknown decoded size is first given room for this many times its coded size.
constexpr std::uint64_t guessed_ratio = 4;
constexpr std::uint64_t max_deflate_ratio = 1032;

// The decoded bytes, written by the decoder straight into the string's storage: room is reserved
// for the size the coding announces (or a guess), so a large body is neither zero-filled first nor
// copied at every doubling. Reserved room costs address space only; pages are committed as the
// decoder writes them. The output never passes the cap.
struct Sink {
    std::string out;
    std::uint64_t cap;  // limit + 1, or unbounded

    bool full() const { return out.size() >= cap; }

    // Room for `expected` bytes (and a little more, so that the call that finds the end of the
    // data has room to be handed), never past the cap nor a gigabyte.
    void expect(std::uint64_t expected) {
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({expected + 16, cap, max_room})));
    }

    // Hands `write(char* at, std::size_t room)` the free room (at least a step, or as much again
    // as the output holds when it is full), never past the cap; keeps the bytes it says it wrote.
    template <typename Write>
    void fill(Write&& write) {
        const auto before = out.size();
        std::size_t room = out.capacity() - before;
        if (room == 0) room = std::max(step_bytes, before);
        room = static_cast<std::size_t>(std::min<std::uint64_t>({room, max_room, cap - before}));
        out.resize_and_overwrite(before + room,
                                 [&](char* data, std::size_t) { return before + write(data + before, room); });
    }

    // A guess far above what came out is given back.
    std::string take() {
        if (out.capacity() > 4 * out.size() + (std::size_t{1} << 20)) out.shrink_to_fit();
        return std::move(out);
    }
};

// The size of the data as a gzip member's trailer gives it (modulo 2^32; the last member's only).
std::uint64_t gzip_stated_size(std::string_view in) {
    if (in.size() < 18) return 0;
    const auto* t = reinterpret_cast<const unsigned char*>(in.data() + in.size() - 4);
    return std::uint64_t{t[0]} | std::uint64_t{t[1]} << 8 | std::uint64_t{t[2]} << 16 | std::uint64_t{t[3]} << 24;
}

using StepResult = std::expected<std::string, std::string>;

// windowBits 15+16 gzip, 15 zlib, -15 raw deflate. Gzip members after the first are decoded too.
StepResult inflate_all(std::string_view in, int window_bits, std::uint64_t cap) {
    Sink sink{{}, cap};
    // A member's trailer states its size; deflate data cannot grow more than 1032 times, so a
    // larger statement is a lie and only the guess is reserved.
    const auto stated = window_bits > 15 ? gzip_stated_size(in) : 0;
    const bool plausible = stated > in.size() && stated <= in.size() * max_deflate_ratio;
    sink.expect(plausible ? stated : in.size() * guessed_ratio);
    z_stream zs{};
    if (inflateInit2(&zs, window_bits) != Z_OK) return std::unexpected("could not start the decoder");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    // zlib counts input in 32 bits: a larger body is handed over in parts.
    std::size_t left = in.size();
    auto feed = [&] {
        if (zs.avail_in > 0 || left == 0) return;
        zs.avail_in = static_cast<uInt>(std::min<std::size_t>(left, max_room));
        left -= zs.avail_in;
    };
    int rc = Z_OK;
    for (;;) {
        if (sink.full()) break;
        feed();
        sink.fill([&](char* at, std::size_t room) {
            zs.next_out = reinterpret_cast<Bytef*>(at);
            zs.avail_out = static_cast<uInt>(room);
            rc = inflate(&zs, Z_NO_FLUSH);
            return room - zs.avail_out;
        });
        if (rc == Z_STREAM_END) {
            // Another gzip member may follow.
            feed();
            if (window_bits > 15 && zs.avail_in > 0) {
                inflateReset(&zs);
                continue;
            }
            break;
        }
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0) {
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
    return sink.take();
}

StepResult brotli_all(std::string_view in, std::uint64_t cap) {
    Sink sink{{}, cap};
    sink.expect(in.size() * guessed_ratio);
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::unexpected("could not start the decoder");
    std::size_t avail_in = in.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    for (;;) {
        if (sink.full()) break;
        BrotliDecoderResult r = BROTLI_DECODER_RESULT_ERROR;
        sink.fill([&](char* at, std::size_t room) {
            std::size_t avail_out = room;
            auto* next_out = reinterpret_cast<std::uint8_t*>(at);
            r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
            return room - avail_out;
        });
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
    return sink.take();
}

StepResult zstd_all(std::string_view in, std::uint64_t cap) {
    Sink sink{{}, cap};
    // The first frame's header may give its decoded size.
    const auto stated = ZSTD_getFrameContentSize(in.data(), in.size());
    const bool known = stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != ZSTD_CONTENTSIZE_ERROR;
    sink.expect(known ? std::max<std::uint64_t>(stated, in.size()) : in.size() * guessed_ratio);
    ZSTD_DStream* ds = ZSTD_createDStream();
    if (!ds) return std::unexpected("could not start the decoder");
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    std::size_t last = 1;
    while (!sink.full()) {
        std::size_t room = 0, wrote = 0;
        sink.fill([&](char* at, std::size_t r) {
            room = r;
            ZSTD_outBuffer ob{at, r, 0};
            last = ZSTD_decompressStream(ds, &ob, &ib);
            wrote = ZSTD_isError(last) ? 0 : ob.pos;
            return wrote;
        });
        if (ZSTD_isError(last)) {
            std::string msg = ZSTD_getErrorName(last);
            ZSTD_freeDStream(ds);
            return std::unexpected(msg);
        }
        if (ib.pos == ib.size && wrote < room) break;  // all input used and output drained
    }
    ZSTD_freeDStream(ds);
    if (!sink.full() && last != 0) return std::unexpected("unexpected end of compressed data");
    return sink.take();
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
