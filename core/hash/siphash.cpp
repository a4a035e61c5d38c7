#include "core/hash/siphash.hpp"

namespace tavrel::core {

namespace {

std::uint64_t le64(const std::uint8_t* b) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

}  // namespace

SipHash13::SipHash13(const Key& key) {
    const std::uint64_t k0 = le64(key.data()), k1 = le64(key.data() + 8);
    v0_ = k0 ^ 0x736f6d6570736575ull;
    v1_ = k1 ^ 0x646f72616e646f6dull;
    v2_ = k0 ^ 0x6c7967656e657261ull;
    v3_ = k1 ^ 0x7465646279746573ull;
}

void SipHash13::write(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t c : bytes) {
        tail_ |= std::uint64_t{c} << (8 * tail_bytes_);
        ++length_;
        if (++tail_bytes_ == 8) {
            compress(tail_);
            tail_ = 0;
            tail_bytes_ = 0;
        }
    }
}

void SipHash13::write(std::string_view bytes) {
    write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::uint64_t SipHash13::finish() const {
    auto h = *this;
    h.compress(h.tail_ | (std::uint64_t{h.length_ & 0xff} << 56));
    h.v2_ ^= 0xff;
    for (int i = 0; i < 3; ++i) h.round();
    return h.v0_ ^ h.v1_ ^ h.v2_ ^ h.v3_;
}

void SipHash13::round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
}

void SipHash13::compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
}

std::uint64_t siphash13(const SipHash13::Key& key, std::span<const std::uint8_t> bytes) {
    SipHash13 h(key);
    h.write(bytes);
    return h.finish();
}

}  // namespace tavrel::core
