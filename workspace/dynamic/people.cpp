// People and places: names, job titles, ages and birthdates, phone numbers, countries, states,
// streets and coordinates.
#include <chrono>
#include <cmath>

#include "workspace/dynamic/generators.hpp"
#include "workspace/dynamic/lists.hpp"

namespace tavrel::workspace::dynamic::gen {
namespace {

namespace chr = std::chrono;

// Mobile number plans: country, dialling code, national number patterns.
struct PhonePlan {
    std::string_view country, dialling;
    std::string_view patterns[2];
};

constexpr PhonePlan phone_plans[] = {
    {"US", "1", {"N##N######"}},
    {"CA", "1", {"N##N######"}},
    {"GB", "44", {"7M########"}},
    {"DE", "49", {"151########", "17#########"}},
    {"FR", "33", {"6########", "7########"}},
    {"ES", "34", {"6########"}},
    {"IT", "39", {"3#########"}},
    {"NL", "31", {"6M#######"}},
    {"IN", "91", {"9#########", "7#########"}},
    {"BR", "55", {"MM9########"}},
    {"MX", "52", {"55########"}},
    {"JP", "81", {"90########", "80########"}},
    {"KR", "82", {"10########"}},
    {"CN", "86", {"13#########"}},
    {"AU", "61", {"4########"}},
    {"SG", "65", {"9#######"}},
    {"ZA", "27", {"8M#######"}},
    {"NG", "234", {"80########"}},
    {"KE", "254", {"7########"}},
};

std::string join3(std::string_view a, std::string_view b, std::string_view c) {
    std::string out;
    out.reserve(a.size() + b.size() + c.size() + 2);
    out.append(a).append(" ").append(b).append(" ").append(c);
    return out;
}

// Moving back whole years keeps month and day; February 29 becomes February 28 in a common year.
chr::year_month_day date_minus_years(chr::year_month_day d, int years) {
    const auto y = d.year() - chr::years(years);
    if (d.month() == chr::February && d.day() == chr::day(29) && !y.is_leap()) return y / chr::February / 28;
    return y / d.month() / d.day();
}

Value random_coordinate(const Call& c, double bound) {
    const auto min = float_arg(c, 0, -bound);
    const auto max = float_arg(c, 1, bound);
    if (!min || !max || !(-bound <= *min && *min <= *max && *max <= bound)) return std::nullopt;
    const double v = *min == *max ? *min : *min + (*max - *min) * c.rng.unit();
    // Half away from zero, as the four-decimal value is documented.
    return fixed_decimals(std::round(v * 10'000) / 10'000, 4);
}

const lists::Country& any_country(Rng& rng) {
    return lists::countries[rng.below(static_cast<std::uint32_t>(lists::countries.size()))];
}
const lists::State& any_state(Rng& rng) {
    return lists::states[rng.below(static_cast<std::uint32_t>(lists::states.size()))];
}

}  // namespace

Value full_name(const Call& c) {
    std::string out(pick_one(c.rng, lists::first_name));
    out += ' ';
    out += pick_one(c.rng, lists::last_name);
    return out;
}

Value job_title(const Call& c) {
    const auto descriptor = pick_one(c.rng, lists::job_descriptor);
    const auto area = pick_one(c.rng, lists::job_area);
    return join3(descriptor, area, pick_one(c.rng, lists::job_type));
}

Value age(const Call& c) {
    const auto min = int_arg(c, 0, 18, 0, 150);
    const auto max = int_arg(c, 1, 80, 0, 150);
    if (!min || !max || *max < *min) return std::nullopt;
    return std::to_string(c.rng.in_range_signed(*min, *max));
}

Value birthdate(const Call& c) {
    const auto min_age = int_arg(c, 0, 18, 0, 150);
    const auto max_age = int_arg(c, 1, 80, 0, 150);
    if (!min_age || !max_age || *max_age < *min_age) return std::nullopt;
    const chr::year_month_day today(chr::floor<chr::days>(c.now));
    const chr::sys_days latest(date_minus_years(today, static_cast<int>(*min_age)));
    const chr::sys_days earliest =
        chr::sys_days(date_minus_years(today, static_cast<int>(*max_age) + 1)) + chr::days(1);
    const auto day = c.rng.in_range_signed(earliest.time_since_epoch().count(), latest.time_since_epoch().count());
    const chr::year_month_day d{chr::sys_days(chr::days(day))};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return std::string(buf);
}

Value phone_number(const Call& c) { return fill_pattern(c.rng, "N##-N##-####"); }
Value phone_number_ext(const Call& c) { return fill_pattern(c.rng, "MM-N##-N##-####"); }

Value e164_phone(const Call& c) {
    const PhonePlan* plan = nullptr;
    if (const auto code = arg(c, 0); code.empty()) {
        plan = &phone_plans[c.rng.below(std::size(phone_plans))];
    } else {
        for (const auto& p : phone_plans)
            if (iequals(code, p.country)) plan = &p;
        if (!plan) return std::nullopt;
    }
    const auto count = plan->patterns[1].empty() ? 1u : 2u;
    std::string out = "+";
    out += plan->dialling;
    append_pattern(c.rng, plan->patterns[c.rng.below(count)], out);
    return out;
}

Value country(const Call& c) { return std::string(any_country(c.rng).name); }
Value country_code(const Call& c) { return std::string(any_country(c.rng).alpha2); }
Value country_code_alpha3(const Call& c) { return std::string(any_country(c.rng).alpha3); }
Value state(const Call& c) { return std::string(any_state(c.rng).name); }
Value state_abbr(const Call& c) { return std::string(any_state(c.rng).code); }
Value postal_code(const Call& c) { return fill_pattern(c.rng, "#####"); }

Value street_name(const Call& c) {
    std::string out(pick_one(c.rng, lists::street_word));
    out += ' ';
    out += pick_one(c.rng, lists::street_type);
    return out;
}

Value street_address(const Call& c) {
    auto out = std::to_string(random_in_range(c.rng, 1, 9999));
    out += ' ';
    out += *street_name(c);
    return out;
}

Value latitude(const Call& c) { return random_coordinate(c, 90); }
Value longitude(const Call& c) { return random_coordinate(c, 180); }

Value coordinates(const Call& c) {
    const double lat = -90 + 180 * c.rng.unit();
    const double lon = -180 + 360 * c.rng.unit();
    return fixed_decimals(lat, 4) + "," + fixed_decimals(lon, 4);
}

}  // namespace tavrel::workspace::dynamic::gen
