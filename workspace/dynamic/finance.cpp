// Finance: account numbers, IBANs and BICs that pass their checks, test card numbers with their
// Luhn digit, expiry dates, currencies and Base58Check Bitcoin addresses.
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>

#include "workspace/dynamic/generators.hpp"
#include "workspace/dynamic/lists.hpp"

namespace tavrel::workspace::dynamic::gen {
namespace {

// BBAN patterns: "n" a digit, "a" an upper-case letter.
struct IbanCountry {
    std::string_view code, bban;
};

constexpr IbanCountry iban_countries[] = {
    {"AT", "nnnnnnnnnnnnnnnn"},        {"BE", "nnnnnnnnnnnn"},         {"CH", "nnnnnnnnnnnnnnnnn"},
    {"DE", "nnnnnnnnnnnnnnnnnn"},      {"DK", "nnnnnnnnnnnnnn"},       {"ES", "nnnnnnnnnnnnnnnnnnnn"},
    {"FR", "nnnnnnnnnnnnnnnnnnnnnnn"}, {"GB", "aaaannnnnnnnnnnnnn"},   {"IE", "aaaannnnnnnnnnnnnn"},
    {"NL", "aaaannnnnnnnnn"},          {"SE", "nnnnnnnnnnnnnnnnnnnn"},
};

struct CardBrand {
    std::string_view name;
    std::size_t length;
    std::string_view prefixes[3];
};

// Well-known test prefixes only.
constexpr CardBrand card_brands[] = {
    {"visa", 16, {"4111", "4242", "4000"}}, {"mastercard", 16, {"5555", "5105", "2223"}},
    {"amex", 15, {"3782", "3714"}},         {"discover", 16, {"6011"}},
    {"jcb", 16, {"3530", "3566"}},          {"diners", 14, {"3056", "3852"}},
};

int digit(char c) { return c - '0'; }
char digit_char(std::int64_t d) { return static_cast<char>('0' + d); }

std::int64_t number(std::string_view digits) {
    std::int64_t v = 0;
    for (const char c : digits) v = v * 10 + digit(c);
    return v;
}

void put_two_digits(std::string& s, std::size_t at, std::int64_t v) {
    s[at] = digit_char(v / 10);
    s[at + 1] = digit_char(v % 10);
}

// Weighted sum of the digits of `s` from `from` (0-based) with the given weights.
template <std::size_t N>
std::int64_t weighted(std::string_view s, std::size_t from, const int (&weights)[N]) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < N; ++i) sum += digit(s[from + i]) * weights[i];
    return sum;
}

std::int64_t spanish_check(std::int64_t sum) {
    const auto d = 11 - sum % 11;
    return d == 10 ? 1 : d == 11 ? 0 : d;
}

// Fills a BBAN and applies the country's national check; none only for an NL draw whose check
// digit cannot exist (the caller draws again).
std::optional<std::string> draw_bban(Rng& rng, const IbanCountry& country) {
    std::string b;
    b.reserve(country.bban.size());
    for (const char p : country.bban)
        b += p == 'n' ? static_cast<char>('0' + rng.below(10)) : static_cast<char>('A' + rng.below(26));
    if (country.code == "BE") {
        const auto r = number(std::string_view(b).substr(0, 10)) % 97;
        put_two_digits(b, 10, r == 0 ? 97 : r);
    } else if (country.code == "FR") {
        const std::string_view s(b);
        const auto key =
            97 - (89 * number(s.substr(0, 5)) + 15 * number(s.substr(5, 5)) + 3 * number(s.substr(10, 11))) % 97;
        put_two_digits(b, 21, key);
    } else if (country.code == "ES") {
        static constexpr int bank_weights[] = {4, 8, 5, 10, 9, 7, 3, 6};
        static constexpr int account_weights[] = {1, 2, 4, 8, 5, 10, 9, 7, 3, 6};
        b[8] = digit_char(spanish_check(weighted(b, 0, bank_weights)));
        b[9] = digit_char(spanish_check(weighted(b, 10, account_weights)));
    } else if (country.code == "NL") {
        static constexpr int weights[] = {10, 9, 8, 7, 6, 5, 4, 3, 2};
        const auto x = weighted(b, 4, weights) % 11;
        if (x == 1) return std::nullopt;
        b[13] = digit_char(x == 0 ? 0 : 11 - x);
    }
    return b;
}

// ISO 7064 MOD 97-10 over the text with letters read as two digits (A = 10 ... Z = 35).
int mod97(std::string_view s) {
    int r = 0;
    for (const char c : s) {
        if (c >= '0' && c <= '9') {
            r = (r * 10 + digit(c)) % 97;
        } else {
            const int v = c - 'A' + 10;
            r = (r * 100 + v) % 97;
        }
    }
    return r;
}

constexpr std::string_view base58_alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

std::string base58(const std::uint8_t* bytes, std::size_t n) {
    std::string digits;  // base-58 digits, least significant first
    for (std::size_t i = 0; i < n; ++i) {
        int carry = bytes[i];
        for (auto& d : digits) {
            carry += static_cast<unsigned char>(d) * 256;
            d = static_cast<char>(carry % 58);
            carry /= 58;
        }
        while (carry > 0) {
            digits += static_cast<char>(carry % 58);
            carry /= 58;
        }
    }
    std::string out;
    for (std::size_t i = 0; i < n && bytes[i] == 0; ++i) out += '1';
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) out += base58_alphabet[static_cast<unsigned char>(*it)];
    return out;
}

}  // namespace

Value bank_account(const Call& c) { return fill_pattern(c.rng, "########"); }

Value bank_account_name(const Call& c) { return std::string(lists::bank_account_kind[c.rng.top_bits(3)]) + " Account"; }

Value iban(const Call& c) {
    const IbanCountry* country = nullptr;
    if (const auto code = arg(c, 0); code.empty()) {
        country = &iban_countries[c.rng.below(std::size(iban_countries))];
    } else {
        for (const auto& k : iban_countries)
            if (iequals(code, k.code)) country = &k;
        if (!country) return std::nullopt;
    }
    std::optional<std::string> bban;
    while (!(bban = draw_bban(c.rng, *country))) {
    }
    const auto check = 98 - mod97(*bban + std::string(country->code) + "00");
    std::string out(country->code);
    out += digit_char(check / 10);
    out += digit_char(check % 10);
    out += *bban;
    return out;
}

Value bic(const Call& c) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>('A' + c.rng.below(26));
    out += lists::countries[c.rng.below(static_cast<std::uint32_t>(lists::countries.size()))].alpha2;
    out += random_chars(c.rng, "ABCDEFGHIJKLMNPQRSTUVWXYZ23456789", 2);
    return out;
}

Value credit_card_mask(const Call& c) { return fill_pattern(c.rng, "####"); }
Value credit_card_cvv(const Call& c) { return fill_pattern(c.rng, "###"); }

Value credit_card_number(const Call& c) {
    const CardBrand* brand = nullptr;
    if (const auto name = arg(c, 0); name.empty()) {
        brand = &card_brands[c.rng.below(std::size(card_brands))];
    } else {
        for (const auto& b : card_brands)
            if (iequals(name, b.name)) brand = &b;
        if (!brand) return std::nullopt;
    }
    const auto prefixes = static_cast<std::uint32_t>(
        std::count_if(std::begin(brand->prefixes), std::end(brand->prefixes), [](auto p) { return !p.empty(); }));
    std::string out(brand->prefixes[c.rng.below(prefixes)]);
    while (out.size() + 1 < brand->length) out += static_cast<char>('0' + c.rng.below(10));
    int sum = 0;
    bool twice = true;  // the rightmost digit so far is doubled
    for (auto it = out.rbegin(); it != out.rend(); ++it, twice = !twice) {
        int d = digit(*it);
        if (twice && (d *= 2) > 9) d -= 9;
        sum += d;
    }
    out += digit_char((10 - sum % 10) % 10);
    return out;
}

Value credit_card_expiry(const Call& c) {
    const std::chrono::year_month_day today(std::chrono::floor<std::chrono::days>(c.now));
    const auto k = static_cast<std::int64_t>(static_cast<int>(today.year())) * 12 +
                   (static_cast<unsigned>(today.month()) - 1) + c.rng.in_range_signed(1, 60);
    const auto month = k % 12 + 1, year = (k / 12) % 100;
    std::string out;
    out += digit_char(month / 10);
    out += digit_char(month % 10);
    out += '/';
    out += digit_char(year / 10);
    out += digit_char(year % 10);
    return out;
}

Value currency_code(const Call& c) {
    return std::string(lists::currencies[c.rng.below(static_cast<std::uint32_t>(lists::currencies.size()))].code);
}
Value currency_name(const Call& c) {
    return std::string(lists::currencies[c.rng.below(static_cast<std::uint32_t>(lists::currencies.size()))].name);
}
Value currency_symbol(const Call& c) {
    return std::string(lists::currencies[c.rng.below(static_cast<std::uint32_t>(lists::currencies.size()))].symbol);
}

Value bitcoin(const Call& c) {
    std::uint8_t raw[25];
    raw[0] = c.rng.top_bits(1) ? 0x05 : 0x00;  // pay-to-script-hash or pay-to-public-key-hash
    c.rng.fill(std::span(raw + 1, 20));
    std::uint8_t once[SHA256_DIGEST_LENGTH], twice[SHA256_DIGEST_LENGTH];
    SHA256(raw, 21, once);
    SHA256(once, sizeof once, twice);
    std::copy(twice, twice + 4, raw + 21);
    return base58(raw, sizeof raw);
}

}  // namespace tavrel::workspace::dynamic::gen
