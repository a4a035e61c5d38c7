// Internet: user names and e-mail addresses at documentation domains, domain names, URLs, IPv4
// and IPv6 addresses, MAC addresses, ports, status codes and version numbers.
#include <algorithm>

#include "workspace/dynamic/generators.hpp"
#include "workspace/dynamic/lists.hpp"

namespace tavrel::workspace::dynamic::gen {
namespace {

// The second-level domains reserved for documentation: generated mail never reaches an inbox.
constexpr std::string_view documentation_domains[] = {"example.com", "example.net", "example.org"};

struct Fold {
    char32_t cp;
    std::string_view ascii;
};

// Latin letters with their plain ASCII spelling, upper-case forms spelt in upper case; sorted.
constexpr Fold folds[] = {
    {0xC0, "A"},   {0xC1, "A"},  {0xC2, "A"},    {0xC3, "A"},  {0xC4, "A"},  {0xC5, "A"},  {0xC6, "AE"}, {0xC7, "C"},
    {0xC8, "E"},   {0xC9, "E"},  {0xCA, "E"},    {0xCB, "E"},  {0xCC, "I"},  {0xCD, "I"},  {0xCE, "I"},  {0xCF, "I"},
    {0xD1, "N"},   {0xD2, "O"},  {0xD3, "O"},    {0xD4, "O"},  {0xD5, "O"},  {0xD6, "O"},  {0xD8, "O"},  {0xD9, "U"},
    {0xDA, "U"},   {0xDB, "U"},  {0xDC, "U"},    {0xDD, "Y"},  {0xDF, "ss"}, {0xE0, "a"},  {0xE1, "a"},  {0xE2, "a"},
    {0xE3, "a"},   {0xE4, "a"},  {0xE5, "a"},    {0xE6, "ae"}, {0xE7, "c"},  {0xE8, "e"},  {0xE9, "e"},  {0xEA, "e"},
    {0xEB, "e"},   {0xEC, "i"},  {0xED, "i"},    {0xEE, "i"},  {0xEF, "i"},  {0xF1, "n"},  {0xF2, "o"},  {0xF3, "o"},
    {0xF4, "o"},   {0xF5, "o"},  {0xF6, "o"},    {0xF8, "o"},  {0xF9, "u"},  {0xFA, "u"},  {0xFB, "u"},  {0xFC, "u"},
    {0xFD, "y"},   {0xFF, "y"},  {0x100, "A"},   {0x101, "a"}, {0x106, "C"}, {0x107, "c"}, {0x10C, "C"}, {0x10D, "c"},
    {0x112, "E"},  {0x113, "e"}, {0x11E, "G"},   {0x11F, "g"}, {0x12A, "I"}, {0x12B, "i"}, {0x131, "i"}, {0x141, "L"},
    {0x142, "l"},  {0x143, "N"}, {0x144, "n"},   {0x14C, "O"}, {0x14D, "o"}, {0x150, "O"}, {0x151, "o"}, {0x152, "OE"},
    {0x153, "oe"}, {0x15A, "S"}, {0x15B, "s"},   {0x15E, "S"}, {0x15F, "s"}, {0x160, "S"}, {0x161, "s"}, {0x16A, "U"},
    {0x16B, "u"},  {0x170, "U"}, {0x171, "u"},   {0x178, "Y"}, {0x179, "Z"}, {0x17A, "z"}, {0x17B, "Z"}, {0x17C, "z"},
    {0x17D, "Z"},  {0x17E, "z"}, {0x1E9E, "SS"},
};

// The text in ASCII letters and digits: the Latin letters above are spelt out, everything else
// (spaces, apostrophes, hyphens, other scripts) is dropped. "O'Brien" gives OBrien.
std::string ascii_fold(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) out += static_cast<char>(b);
            ++i;
            continue;
        }
        const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        char32_t cp = b & (0x7F >> n);
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        const auto it = std::lower_bound(std::begin(folds), std::end(folds), cp,
                                         [](const Fold& f, char32_t v) { return f.cp < v; });
        if (it != std::end(folds) && it->cp == cp) out += it->ascii;
    }
    return out;
}

struct NameParts {
    std::string first, last;
    std::uint64_t n;
};

NameParts name_parts(Rng& rng) {
    auto first = ascii_fold(pick_one(rng, lists::first_name));
    auto last = ascii_fold(pick_one(rng, lists::last_name));
    return {std::move(first), std::move(last), random_in_range(rng, 1, 99)};
}

std::string make_user_name(Rng& rng) {
    auto [first, last, n] = name_parts(rng);
    switch (rng.top_bits(2)) {
        case 0: return first + "." + last;
        case 1: return first + "." + last + std::to_string(n);
        case 2: return first + "_" + last;
        default: return first + std::to_string(n);
    }
}

std::string make_domain_word(Rng& rng) {
    auto word = ascii_lower(ascii_fold(pick_one(rng, lists::last_name)));
    return word.empty() ? std::string("example") : word;
}

std::string make_domain_name(Rng& rng) {
    auto out = make_domain_word(rng);
    out += '.';
    out += pick_one(rng, lists::domain_suffix);
    return out;
}

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

Value user_name(const Call& c) { return make_user_name(c.rng); }

Value example_email(const Call& c) {
    auto out = make_user_name(c.rng);
    out += '@';
    out += pick_one(c.rng, documentation_domains);
    return out;
}

Value email(const Call& c) {
    auto [first, last, n] = name_parts(c.rng);
    std::string local;
    switch (c.rng.below(3)) {
        case 0: local = first + "." + last; break;
        case 1: local = first + "." + last + std::to_string(n); break;
        default: local = first + std::to_string(n);
    }
    auto out = ascii_lower(local);
    out += '@';
    out += pick_one(c.rng, documentation_domains);
    return out;
}

Value domain_word(const Call& c) { return make_domain_word(c.rng); }
Value domain_name(const Call& c) { return make_domain_name(c.rng); }
Value url(const Call& c) { return "https://" + make_domain_name(c.rng); }

Value ip(const Call& c) {
    std::uint32_t first = 0;
    do first = static_cast<std::uint32_t>(random_in_range(c.rng, 1, 223));
    while (first == 10 || first == 127);
    return std::to_string(first) + "." + std::to_string(c.rng.below(256)) + "." + std::to_string(c.rng.below(256)) +
           "." + std::to_string(random_in_range(c.rng, 1, 254));
}

Value ipv6(const Call& c) {
    std::string out;
    out.reserve(39);
    for (int g = 0; g < 8; ++g) {
        if (g > 0) out += ':';
        const auto v = c.rng.below(65'536);
        for (int shift = 12; shift >= 0; shift -= 4) out += hex_digits[(v >> shift) & 0xF];
    }
    return out;
}

Value private_ip(const Call& c) {
    const auto x = std::to_string(c.rng.below(256));
    const auto y = std::to_string(random_in_range(c.rng, 1, 254));
    switch (c.rng.below(3)) {
        case 0: return "10." + std::to_string(c.rng.below(256)) + "." + x + "." + y;
        case 1: return "172." + std::to_string(random_in_range(c.rng, 16, 31)) + "." + x + "." + y;
        default: return "192.168." + x + "." + y;
    }
}

Value mac_address(const Call& c) {
    std::uint8_t b[6];
    c.rng.fill(b);
    b[0] &= 0xFE;  // an individual address, not a group one
    std::string out;
    out.reserve(17);
    for (int i = 0; i < 6; ++i) {
        if (i > 0) out += ':';
        out += hex_digits[b[i] >> 4];
        out += hex_digits[b[i] & 0xF];
    }
    return out;
}

Value port(const Call& c) { return std::to_string(random_in_range(c.rng, 1024, 65'535)); }

Value http_status(const Call& c) {
    return std::to_string(lists::http_statuses[c.rng.below(static_cast<std::uint32_t>(lists::http_statuses.size()))]);
}

Value semver(const Call& c) {
    return std::to_string(c.rng.below(10)) + "." + std::to_string(c.rng.below(21)) + "." +
           std::to_string(c.rng.below(31));
}

}  // namespace tavrel::workspace::dynamic::gen
