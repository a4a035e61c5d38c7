#pragma once
// The random source of dynamic values: one ChaCha20 stream per thread, keyed from the operating
// system (getrandom) and rekeyed from it again after every 1 MiB of output. Each refill also
// replaces the key with fresh stream output before any of that refill is handed out, so a
// thread's earlier draws cannot be rebuilt from its state later. Every draw below is exactly
// uniform over its range (rejection, never a plain modulo).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace tavrel::workspace::dynamic {

class Rng {
public:
    Rng();  // keyed from the operating system
    Rng(const Rng&) = delete;
    Rng& operator=(const Rng&) = delete;
    ~Rng();  // wipes key and buffered output

    std::uint32_t next_u32();
    // Two 32-bit words, the first as the low half.
    std::uint64_t next_u64();
    void fill(std::span<std::uint8_t> out);

    // Uniform in [0, n); n > 0.
    std::uint32_t below(std::uint32_t n);
    std::uint64_t below64(std::uint64_t n);
    // Uniform in [lo, hi], both included; lo <= hi.
    std::int64_t in_range_signed(std::int64_t lo, std::int64_t hi);
    // Uniform in [0, 1) with 53 bits of precision.
    double unit();
    // The top k bits (1..32) of one 32-bit draw: a fixed choice among 2^k outcomes.
    std::uint32_t top_bits(unsigned k) { return next_u32() >> (32 - k); }

    // Fisher–Yates: every order equally likely.
    template <class T, std::size_t Extent>
    void shuffle(std::span<T, Extent> items) {
        for (std::size_t i = items.size(); i > 1; --i) {
            const auto j = static_cast<std::size_t>(below64(i));
            using std::swap;
            swap(items[i - 1], items[j]);
        }
    }

private:
    void refill();
    void rekey();

    static constexpr std::size_t block_words = 16;
    static constexpr std::size_t blocks_per_refill = 4;
    static constexpr std::size_t key_words = 8;
    // Output words between two rekeyings from the operating system (1 MiB).
    static constexpr std::size_t rekey_after_words = (1u << 20) / 4;

    std::array<std::uint32_t, key_words> key_{};
    std::uint64_t counter_ = 0;
    std::array<std::uint32_t, block_words * blocks_per_refill> buf_{};
    std::size_t pos_ = 0;  // next unread word of buf_
    std::size_t since_rekey_ = 0;
};

// Uniform in [lo, hi], both included; lo <= hi. The full 64-bit range is a plain draw.
std::uint64_t random_in_range(Rng& rng, std::uint64_t lo, std::uint64_t hi);

// The calling thread's generator, created on the thread's first draw.
Rng& thread_rng();

}  // namespace tavrel::workspace::dynamic
