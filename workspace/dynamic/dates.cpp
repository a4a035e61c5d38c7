// Dates and times in UTC: the current time in several notations moved by an offset, and random
// moments in a window around it. Moments are whole seconds plus nanoseconds so that the whole
// range of years -9999 to 9999 is reachable (64-bit nanoseconds span only about 584 years).
#include <chrono>

#include "workspace/dynamic/generators.hpp"
#include "workspace/dynamic/lists.hpp"

namespace tavrel::workspace::dynamic::gen {
namespace {

namespace chr = std::chrono;

struct Moment {
    std::int64_t sec = 0;   // since 1970-01-01T00:00:00Z, rounded toward negative infinity
    std::int64_t nsec = 0;  // 0 to 999,999,999
};

constexpr std::int64_t min_sec = chr::sys_seconds(chr::sys_days(chr::year(-9999) / 1 / 1)).time_since_epoch().count();
constexpr std::int64_t max_sec =
    chr::sys_seconds(chr::sys_days(chr::year(10000) / 1 / 1)).time_since_epoch().count() - 1;

Moment moment_of(Instant now) {
    const auto s = chr::floor<chr::seconds>(now);
    return {s.time_since_epoch().count(), (now - s).count()};
}

bool in_range(std::int64_t sec) { return sec >= min_sec && sec <= max_sec; }

// `now` moved by whole seconds; none outside the representable years.
std::optional<Moment> shifted(Instant now, std::int64_t offset) {
    auto m = moment_of(now);
    if (__builtin_add_overflow(m.sec, offset, &m.sec) || !in_range(m.sec)) return std::nullopt;
    return m;
}

std::optional<Moment> offset_moment(const Call& c) {
    const auto offset = parse_offset(c, 0, 0);
    if (!offset) return std::nullopt;
    return shifted(c.now, *offset);
}

struct Civil {
    chr::year_month_day date;
    unsigned weekday;  // 0 Monday ... 6 Sunday
    int hour, minute, second;
};

Civil civil(const Moment& m) {
    const auto days = chr::floor<chr::days>(chr::sys_seconds(chr::seconds(m.sec)));
    const auto rest = m.sec - chr::sys_seconds(days).time_since_epoch().count();
    return {chr::year_month_day(days), (chr::weekday(days).c_encoding() + 6) % 7, static_cast<int>(rest / 3600),
            static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
}

void append_padded(std::string& out, long v, int width) {
    if (v < 0) {
        out += '-';
        v = -v;
    }
    auto digits = std::to_string(v);
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

void append_date(std::string& out, const chr::year_month_day& d) {
    append_padded(out, static_cast<int>(d.year()), 4);
    out += '-';
    append_padded(out, static_cast<unsigned>(d.month()), 2);
    out += '-';
    append_padded(out, static_cast<unsigned>(d.day()), 2);
}

void append_time(std::string& out, const Civil& c) {
    append_padded(out, c.hour, 2);
    out += ':';
    append_padded(out, c.minute, 2);
    out += ':';
    append_padded(out, c.second, 2);
}

std::string_view abbrev(std::string_view name) { return name.substr(0, 3); }
std::string_view weekday_abbrev(const Civil& c) { return abbrev(lists::weekday[c.weekday]); }
std::string_view month_abbrev(const Civil& c) {
    return abbrev(lists::month[static_cast<unsigned>(c.date.month()) - 1]);
}

std::string format_iso_millis(const Moment& m) {
    const auto c = civil(m);
    std::string out;
    append_date(out, c.date);
    out += 'T';
    append_time(out, c);
    out += '.';
    append_padded(out, static_cast<long>(m.nsec / 1'000'000), 3);
    out += 'Z';
    return out;
}

std::string format_date(const Moment& m) {
    std::string out;
    append_date(out, civil(m).date);
    return out;
}

std::string format_js_date(const Moment& m) {
    const auto c = civil(m);
    std::string out;
    out += weekday_abbrev(c);
    out += ' ';
    out += month_abbrev(c);
    out += ' ';
    append_padded(out, static_cast<unsigned>(c.date.day()), 2);
    out += ' ';
    append_padded(out, static_cast<int>(c.date.year()), 4);
    out += ' ';
    append_time(out, c);
    out += " GMT+0000";
    return out;
}

// Whole milliseconds since the epoch, truncated toward zero.
std::int64_t millis(const Moment& m) {
    const __int128 ns = static_cast<__int128>(m.sec) * 1'000'000'000 + m.nsec;
    return static_cast<std::int64_t>(ns / 1'000'000);
}

std::optional<Moment> random_datetime_between(const Call& c, std::int64_t from, std::int64_t to) {
    const auto a = shifted(c.now, from), b = shifted(c.now, to);
    if (!a || !b) return std::nullopt;
    const auto lo = millis(*a), hi = millis(*b);
    if (hi < lo) return std::nullopt;
    const auto r = c.rng.in_range_signed(lo, hi);
    Moment m{r / 1000, r % 1000};
    if (m.nsec < 0) {
        m.nsec += 1000;
        m.sec -= 1;
    }
    m.nsec *= 1'000'000;
    if (!in_range(m.sec)) return std::nullopt;
    return m;
}

std::optional<Moment> random_between_args(const Call& c) {
    const auto from = parse_offset(c, 0, -365 * 86'400);
    const auto to = parse_offset(c, 1, 365 * 86'400);
    if (!from || !to) return std::nullopt;
    return random_datetime_between(c, *from, *to);
}

std::optional<std::int64_t> days_arg(const Call& c, std::int64_t fallback) {
    return int_arg(c, 0, fallback, 1, 36'525);
}

Value date_after(const Call& c, std::int64_t seconds) {
    const auto m = shifted(c.now, seconds);
    if (!m) return std::nullopt;
    return format_date(*m);
}

}  // namespace

Value timestamp(const Call& c) {
    const auto m = offset_moment(c);
    if (!m) return std::nullopt;
    // Whole seconds toward zero: before 1970 a fraction makes the floor one second further back.
    return std::to_string(m->sec < 0 && m->nsec > 0 ? m->sec + 1 : m->sec);
}

Value timestamp_ms(const Call& c) {
    const auto m = offset_moment(c);
    if (!m) return std::nullopt;
    return std::to_string(millis(*m));
}

Value iso_timestamp(const Call& c) {
    const auto m = offset_moment(c);
    if (!m) return std::nullopt;
    return format_iso_millis(*m);
}

Value iso_date(const Call& c) {
    const auto m = offset_moment(c);
    if (!m) return std::nullopt;
    return format_date(*m);
}

Value today(const Call& c) { return date_after(c, 0); }
Value tomorrow(const Call& c) { return date_after(c, 86'400); }
Value yesterday(const Call& c) { return date_after(c, -86'400); }

Value http_date(const Call& c) {
    const auto m = offset_moment(c);
    if (!m) return std::nullopt;
    const auto t = civil(*m);
    std::string out;
    out += weekday_abbrev(t);
    out += ", ";
    append_padded(out, static_cast<unsigned>(t.date.day()), 2);
    out += ' ';
    out += month_abbrev(t);
    out += ' ';
    append_padded(out, static_cast<int>(t.date.year()), 4);
    out += ' ';
    append_time(out, t);
    out += " GMT";
    return out;
}

Value random_datetime(const Call& c) {
    const auto m = random_between_args(c);
    if (!m) return std::nullopt;
    return format_iso_millis(*m);
}

Value random_date(const Call& c) {
    const auto m = random_between_args(c);
    if (!m) return std::nullopt;
    return format_date(*m);
}

Value random_time(const Call& c) {
    const auto s = static_cast<int>(c.rng.below(86'400));
    std::string out;
    append_time(out, Civil{{}, 0, s / 3600, s / 60 % 60, s % 60});
    return out;
}

Value random_date_past(const Call& c) {
    const auto days = days_arg(c, 365);
    if (!days) return std::nullopt;
    const auto m = random_datetime_between(c, -*days * 86'400, 0);
    if (!m) return std::nullopt;
    return format_js_date(*m);
}

Value random_date_future(const Call& c) {
    const auto days = days_arg(c, 365);
    if (!days) return std::nullopt;
    const auto m = random_datetime_between(c, 0, *days * 86'400);
    if (!m) return std::nullopt;
    return format_js_date(*m);
}

Value random_date_recent(const Call& c) {
    const auto days = days_arg(c, 1);
    if (!days) return std::nullopt;
    const auto m = random_datetime_between(c, -*days * 86'400, 0);
    if (!m) return std::nullopt;
    return format_js_date(*m);
}

}  // namespace tavrel::workspace::dynamic::gen
