// SipHash-1-3 against reference values (zero key and a counting key, a tail alone, whole blocks,
// a block and a tail), and the same hash whatever pieces the bytes are written in.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/hash/siphash.hpp"

namespace {

using tavrel::core::SipHash13;
using tavrel::core::siphash13;
using Bytes = std::vector<std::uint8_t>;

SipHash13::Key counting_key() {
    SipHash13::Key k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
    return k;
}

TEST(SipHash13, GivesTheReferenceValues) {
    const SipHash13::Key zero{};
    const auto counting = counting_key();
    const auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    struct Case {
        const char* what;
        SipHash13::Key key;
        Bytes message;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"zero key, a tail only", zero, bytes("abc"), 0xc03bc3a0042630f2ull},
        {"zero key, two whole blocks", zero, Bytes(counting.begin(), counting.end()), 0x8972188433a5c5b7ull},
        {"a key, a block and a tail", counting, Bytes(counting.begin(), counting.begin() + 15), 0xd320d86d2a519956ull},
    };
    for (const auto& c : cases) EXPECT_EQ(siphash13(c.key, c.message), c.hash) << c.what;
}

TEST(SipHash13, PiecesHashAsTheWhole) {
    const auto key = counting_key();
    Bytes all(23);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(0xa0 + i);
    const auto whole = siphash13(key, all);
    for (std::size_t cut = 0; cut <= all.size(); ++cut) {
        SipHash13 h(key);
        h.write(std::span(all).first(cut));
        h.write(std::span(all).subspan(cut));
        EXPECT_EQ(h.finish(), whole) << cut;
    }
    SipHash13 text;
    text.write(std::string_view("abc"));
    EXPECT_EQ(text.finish(), 0xc03bc3a0042630f2ull);
}

}  // namespace
