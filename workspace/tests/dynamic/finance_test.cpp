#include <openssl/sha.h>

#include <set>

#include "workspace/tests/dynamic/test_support.hpp"

namespace tavrel::workspace::dynamic {
namespace {

using testing::matches;
using testing::must;

int iban_remainder(const std::string& iban) {
    const auto moved = iban.substr(4) + iban.substr(0, 4);
    int r = 0;
    for (const char c : moved) r = c >= 'A' ? (r * 100 + (c - 'A' + 10)) % 97 : (r * 10 + (c - '0')) % 97;
    return r;
}

long long num(const std::string& s, std::size_t from, std::size_t n) { return std::stoll(s.substr(from, n)); }

// The national check of the BBAN (digits counted from 0 here).
bool national_check(const std::string& country, const std::string& b) {
    if (country == "BE") {
        const auto r = num(b, 0, 10) % 97;
        return num(b, 10, 2) == (r == 0 ? 97 : r);
    }
    if (country == "FR") return (89 * num(b, 0, 5) + 15 * num(b, 5, 5) + 3 * num(b, 10, 11) + num(b, 21, 2)) % 97 == 0;
    if (country == "ES") {
        auto check = [&](std::size_t from, std::initializer_list<int> w) {
            int sum = 0, i = 0;
            for (const int weight : w) sum += (b[from + static_cast<std::size_t>(i++)] - '0') * weight;
            const int d = 11 - sum % 11;
            return d == 10 ? 1 : d == 11 ? 0 : d;
        };
        return b[8] - '0' == check(0, {4, 8, 5, 10, 9, 7, 3, 6}) &&
               b[9] - '0' == check(10, {1, 2, 4, 8, 5, 10, 9, 7, 3, 6});
    }
    if (country == "NL") {
        int sum = 0;
        for (int i = 0; i < 10; ++i) sum += (b[4 + static_cast<std::size_t>(i)] - '0') * (10 - i);
        return sum % 11 == 0;
    }
    return true;
}

bool luhn(const std::string& n) {
    int sum = 0;
    bool twice = false;
    for (auto it = n.rbegin(); it != n.rend(); ++it, twice = !twice) {
        int d = *it - '0';
        if (twice && (d *= 2) > 9) d -= 9;
        sum += d;
    }
    return sum % 10 == 0;
}

TEST(DynamicFinance, IbansPassEveryCheck) {
    struct Case {
        const char* country;
        std::size_t length;
    };
    const Case cases[] = {{"AT", 20}, {"BE", 16}, {"CH", 21}, {"DE", 22}, {"DK", 18}, {"ES", 24},
                          {"FR", 27}, {"GB", 22}, {"IE", 22}, {"NL", 18}, {"SE", 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.country);
        for (int i = 0; i < 100; ++i) {
            const auto iban = must(std::string("$randomBankAccountIban(") + c.country + ")");
            ASSERT_EQ(iban.size(), c.length) << iban;
            EXPECT_EQ(iban.substr(0, 2), c.country);
            EXPECT_EQ(iban_remainder(iban), 1) << iban;
            EXPECT_TRUE(national_check(c.country, iban.substr(4))) << iban;
        }
    }
    EXPECT_TRUE(matches(must("$randomBankAccountIban(nl)"), "NL[0-9]{2}[A-Z]{4}[0-9]{10}"));
    for (const char* bad : {"$randomBankAccountIban(US)", "$randomBankAccountIban(DEU)"}) EXPECT_FALSE(evaluate(bad));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(iban_remainder(must("$randomBankAccountIban")), 1);
}

TEST(DynamicFinance, CardNumbersPassLuhn) {
    struct Case {
        const char* call;
        const char* pattern;
    };
    const Case cases[] = {{"$randomCreditCardNumber(AMEX)", "37(82|14)[0-9]{11}"},
                          {"$randomCreditCardNumber(diners)", "3(056|852)[0-9]{10}"},
                          {"$randomCreditCardNumber(visa)", "4(111|242|000)[0-9]{12}"},
                          {"$randomCreditCardNumber", "[2-6][0-9]{13,15}"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        for (int i = 0; i < 100; ++i) {
            const auto n = must(c.call);
            EXPECT_TRUE(matches(n, c.pattern)) << n;
            EXPECT_TRUE(luhn(n)) << n;
        }
    }
    EXPECT_FALSE(evaluate("$randomCreditCardNumber(maestro)"));
}

TEST(DynamicFinance, ShortFormats) {
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(matches(must("$randomBankAccount"), "[0-9]{8}"));
        EXPECT_TRUE(matches(must("$randomCreditCardCvv"), "[0-9]{3}"));
        EXPECT_TRUE(matches(must("$randomCreditCardExpiry"), "(0[1-9]|1[0-2])/[0-9]{2}"));
        EXPECT_TRUE(matches(must("$randomBankAccountBic"), "[A-Z]{4}[A-Z]{2}[A-NP-Z2-9]{2}"));
        EXPECT_TRUE(matches(must("$randomBankAccountName"), "[A-Za-z ]+ Account"));
    }
}

// Decodes Base58 into bytes, leading "1"s as zero bytes.
std::vector<std::uint8_t> base58_decode(const std::string& s) {
    const std::string alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::vector<std::uint8_t> bytes;  // little-endian
    for (const char c : s) {
        int carry = static_cast<int>(alphabet.find(c));
        for (auto& b : bytes) {
            carry += b * 58;
            b = static_cast<std::uint8_t>(carry & 0xFF);
            carry >>= 8;
        }
        while (carry > 0) {
            bytes.push_back(static_cast<std::uint8_t>(carry & 0xFF));
            carry >>= 8;
        }
    }
    for (std::size_t i = 0; i < s.size() && s[i] == '1'; ++i) bytes.push_back(0);
    return {bytes.rbegin(), bytes.rend()};
}

TEST(DynamicFinance, BitcoinAddressesCarryTheirChecksum) {
    std::set<char> first;
    for (int i = 0; i < 100; ++i) {
        const auto a = must("$randomBitcoin");
        first.insert(a[0]);
        const auto raw = base58_decode(a);
        ASSERT_EQ(raw.size(), 25u) << a;
        std::uint8_t once[32], twice[32];
        SHA256(raw.data(), 21, once);
        SHA256(once, 32, twice);
        EXPECT_TRUE(std::equal(raw.begin() + 21, raw.end(), twice)) << a;
    }
    EXPECT_EQ(first, (std::set<char>{'1', '3'}));
}

}  // namespace
}  // namespace tavrel::workspace::dynamic
