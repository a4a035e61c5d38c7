// Business and commerce: company names, jargon, product names, prices and the check digits of
// ISBN-10, ISBN-13, EAN-13 and UPC-A.
#include <cmath>
#include <limits>

#include "workspace/dynamic/generators.hpp"
#include "workspace/dynamic/lists.hpp"

namespace tavrel::workspace::dynamic::gen {
namespace {

std::string join3(Rng& rng, lists::List a, lists::List b, lists::List c) {
    std::string out(pick_one(rng, a));
    out += ' ';
    out += pick_one(rng, b);
    out += ' ';
    out += pick_one(rng, c);
    return out;
}

std::string random_digit_text(Rng& rng, std::string prefix, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) prefix += static_cast<char>('0' + rng.below(10));
    return prefix;
}

// The GS1 check digit: weights 3, 1, 3, ... from the rightmost digit leftwards.
std::string append_ean_check_digit(std::string digits) {
    int sum = 0;
    int weight = 3;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it, weight = 4 - weight) sum += (*it - '0') * weight;
    digits += static_cast<char>('0' + (10 - sum % 10) % 10);
    return digits;
}

// Whole cents of a bound. The product is snapped to a whole number first when it lies within the
// rounding of the multiplication (a few units in the last place), so that 0.07 counts as 7 cents
// rather than 7.000000000000001, while a bound a fraction of a cent off stays off.
double cents(double amount) {
    const double v = amount * 100;
    const double nearest = std::round(v);
    return std::fabs(v - nearest) <= 4 * std::numeric_limits<double>::epsilon() * std::fabs(v) ? nearest : v;
}

}  // namespace

Value company_name(const Call& c) {
    const auto first = pick_one(c.rng, lists::last_name);
    const auto second = pick_one(c.rng, lists::last_name);
    const auto third = pick_one(c.rng, lists::last_name);
    std::string out(first);
    switch (c.rng.below(3)) {
        case 0: out.append(" ").append(lists::company_suffix[c.rng.top_bits(4)]); break;
        case 1: out.append(" - ").append(second); break;
        default: out.append(", ").append(second).append(" and ").append(third);
    }
    return out;
}

Value bs(const Call& c) { return join3(c.rng, lists::bs_buzz, lists::bs_adjective, lists::bs_noun); }

Value catch_phrase(const Call& c) {
    return join3(c.rng, lists::catch_phrase_adjective, lists::catch_phrase_descriptor, lists::catch_phrase_noun);
}

Value product_name(const Call& c) {
    return join3(c.rng, lists::product_adjective, lists::product_material, lists::product);
}

Value price(const Call& c) {
    const auto min = float_arg(c, 0, 0);
    const auto max = float_arg(c, 1, 1000);
    if (!min || !max || *max > 1e15 || *min < 0) return std::nullopt;
    const double lo = std::ceil(cents(*min)), hi = std::floor(cents(*max));
    if (hi < lo) return std::nullopt;
    const auto v = random_in_range(c.rng, static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(hi));
    auto out = std::to_string(v / 100);
    out += '.';
    out += static_cast<char>('0' + v % 100 / 10);
    out += static_cast<char>('0' + v % 10);
    return out;
}

Value isbn10(const Call& c) {
    auto out = random_digit_text(c.rng, "", 9);
    int sum = 0;
    for (int i = 0; i < 9; ++i) sum += (10 - i) * (out[static_cast<std::size_t>(i)] - '0');
    const int r = sum % 11;
    out += r == 0 ? '0' : r == 1 ? 'X' : static_cast<char>('0' + 11 - r);
    return out;
}

Value isbn13(const Call& c) { return append_ean_check_digit(random_digit_text(c.rng, "978", 9)); }
Value ean13(const Call& c) { return append_ean_check_digit(random_digit_text(c.rng, "", 12)); }
Value upc(const Call& c) { return append_ean_check_digit(random_digit_text(c.rng, "", 11)); }

}  // namespace tavrel::workspace::dynamic::gen
