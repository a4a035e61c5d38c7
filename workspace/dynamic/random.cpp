#include "workspace/dynamic/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavrel::workspace::dynamic {
namespace {

constexpr std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

constexpr void quarter(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
    a += b;
    d ^= a;
    d = rotl(d, 16);
    c += d;
    b ^= c;
    b = rotl(b, 12);
    a += b;
    d ^= a;
    d = rotl(d, 8);
    c += d;
    b ^= c;
    b = rotl(b, 7);
}

// One ChaCha20 block (RFC 8439 layout, a 64-bit block counter and a zero nonce).
void chacha20_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint32_t* out) {
    std::uint32_t in[16] = {0x61707865,
                            0x3320646e,
                            0x79622d32,
                            0x6b206574,
                            key[0],
                            key[1],
                            key[2],
                            key[3],
                            key[4],
                            key[5],
                            key[6],
                            key[7],
                            static_cast<std::uint32_t>(counter),
                            static_cast<std::uint32_t>(counter >> 32),
                            0,
                            0};
    std::uint32_t x[16];
    std::memcpy(x, in, sizeof x);
    for (int i = 0; i < 10; ++i) {
        quarter(x[0], x[4], x[8], x[12]);
        quarter(x[1], x[5], x[9], x[13]);
        quarter(x[2], x[6], x[10], x[14]);
        quarter(x[3], x[7], x[11], x[15]);
        quarter(x[0], x[5], x[10], x[15]);
        quarter(x[1], x[6], x[11], x[12]);
        quarter(x[2], x[7], x[8], x[13]);
        quarter(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i) out[i] = x[i] + in[i];
}

// Fills `out` from the kernel's generator. getrandom only fails here if the kernel lacks it or
// the call is interrupted; interruption is retried, and a kernel without it cannot run this
// program safely at all.
void os_random(void* out, std::size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        const auto got = ::getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
}

void wipe(void* p, std::size_t n) {
    auto* v = static_cast<volatile unsigned char*>(p);
    while (n-- > 0) *v++ = 0;
}

}  // namespace

Rng::Rng() {
    rekey();
    refill();
}

Rng::~Rng() {
    wipe(key_.data(), sizeof key_);
    wipe(buf_.data(), sizeof buf_);
}

void Rng::rekey() {
    os_random(key_.data(), sizeof key_);
    counter_ = 0;
    since_rekey_ = 0;
}

void Rng::refill() {
    if (since_rekey_ >= rekey_after_words) rekey();
    for (std::size_t b = 0; b < blocks_per_refill; ++b) chacha20_block(key_, counter_++, buf_.data() + b * block_words);
    // Fast key erasure: the first words of this output become the next key and are never served.
    std::memcpy(key_.data(), buf_.data(), sizeof key_);
    wipe(buf_.data(), sizeof key_);
    counter_ = 0;
    pos_ = key_words;
    since_rekey_ += buf_.size() - key_words;
}

std::uint32_t Rng::next_u32() {
    if (pos_ == buf_.size()) refill();
    const auto v = buf_[pos_];
    buf_[pos_++] = 0;
    return v;
}

std::uint64_t Rng::next_u64() {
    const std::uint64_t lo = next_u32();
    const std::uint64_t hi = next_u32();
    return lo | (hi << 32);
}

void Rng::fill(std::span<std::uint8_t> out) {
    std::size_t i = 0;
    while (i + 4 <= out.size()) {
        const auto v = next_u32();
        std::memcpy(out.data() + i, &v, 4);
        i += 4;
    }
    if (i < out.size()) {
        auto v = next_u32();
        for (; i < out.size(); ++i, v >>= 8) out[i] = static_cast<std::uint8_t>(v);
    }
}

// Lemire's multiply-and-reject: the high half of draw × n, drawing again only in the rare case
// where the low half falls in the biased zone.
std::uint32_t Rng::below(std::uint32_t n) {
    std::uint64_t m = std::uint64_t{next_u32()} * n;
    auto low = static_cast<std::uint32_t>(m);
    if (low < n) {
        const std::uint32_t threshold = (0u - n) % n;
        while (low < threshold) {
            m = std::uint64_t{next_u32()} * n;
            low = static_cast<std::uint32_t>(m);
        }
    }
    return static_cast<std::uint32_t>(m >> 32);
}

std::uint64_t Rng::below64(std::uint64_t n) {
    if (n <= 0xFFFF'FFFFu) return below(static_cast<std::uint32_t>(n));
    unsigned __int128 m = static_cast<unsigned __int128>(next_u64()) * n;
    auto low = static_cast<std::uint64_t>(m);
    if (low < n) {
        const std::uint64_t threshold = (0 - n) % n;
        while (low < threshold) {
            m = static_cast<unsigned __int128>(next_u64()) * n;
            low = static_cast<std::uint64_t>(m);
        }
    }
    return static_cast<std::uint64_t>(m >> 64);
}

std::int64_t Rng::in_range_signed(std::int64_t lo, std::int64_t hi) {
    const auto ulo = static_cast<std::uint64_t>(lo);
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - ulo;
    return static_cast<std::int64_t>(ulo + random_in_range(*this, 0, span));
}

double Rng::unit() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

std::uint64_t random_in_range(Rng& rng, std::uint64_t lo, std::uint64_t hi) {
    const std::uint64_t span = hi - lo;
    if (span == ~std::uint64_t{0}) return rng.next_u64();
    return lo + rng.below64(span + 1);
}

Rng& thread_rng() {
    thread_local Rng rng;
    return rng;
}

}  // namespace tavrel::workspace::dynamic
