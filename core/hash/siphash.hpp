#pragma once
// SipHash-1-3: one compression round a block, three at the end, over bytes written to it in any
// pieces, under a 16-byte key (all zeros unless given).
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavrel::core {

class SipHash13 {
public:
    using Key = std::array<std::uint8_t, 16>;

    SipHash13() : SipHash13(Key{}) {}
    explicit SipHash13(const Key& key);

    void write(std::span<const std::uint8_t> bytes);
    void write(std::string_view bytes);
    // The hash of everything written so far; more may be written after.
    std::uint64_t finish() const;

private:
    void round();
    void compress(std::uint64_t m);

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    int tail_bytes_ = 0;
    std::uint64_t length_ = 0;
};

// SipHash-1-3 of `bytes` under `key`.
std::uint64_t siphash13(const SipHash13::Key& key, std::span<const std::uint8_t> bytes);

}  // namespace tavrel::core
