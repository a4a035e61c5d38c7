#include "engine/http/cookie_jar.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>

#include <fmt/format.h>
#include <libpsl.h>

#include "core/text/case.hpp"
#include "core/text/civil_date.hpp"
#include "engine/http/limits.hpp"

namespace tavrel::engine::http {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// The Max-Age beyond which every expiry lies past year 9999 anyway; keeps the sum from overflowing.
constexpr std::int64_t kMaxAgeCap = std::int64_t{1} << 40;

using text::iequals;

std::string_view trim_wsp(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool has_control(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

using text::civil_from_days;
using text::days_from_civil;

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// Cookie-date delimiters: %x09 / %x20-2F / %x3B-40 / %x5B-60 / %x7B-7E.
bool is_date_delimiter(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// 1 to max_digits digits, then nothing or a non-digit and anything.
std::optional<unsigned> leading_number(std::string_view tok, std::size_t min_digits, std::size_t max_digits) {
    std::size_t n = 0;
    while (n < tok.size() && is_digit(tok[n])) ++n;
    if (n < min_digits || n > max_digits) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(tok[i] - '0');
    return v;
}

// hms-time: time-field ":" time-field ":" time-field, each 1 or 2 digits, then a non-digit tail.
bool parse_time(std::string_view tok, unsigned& h, unsigned& m, unsigned& s) {
    unsigned out[3]{};
    std::size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        std::size_t n = 0;
        unsigned v = 0;
        while (i < tok.size() && is_digit(tok[i]) && n < 3) v = v * 10 + static_cast<unsigned>(tok[i++] - '0'), ++n;
        if (n < 1 || n > 2) return false;
        out[part] = v;
        if (part < 2) {
            if (i >= tok.size() || tok[i] != ':') return false;
            ++i;
        }
    }
    if (i < tok.size() && is_digit(tok[i])) return false;
    h = out[0], m = out[1], s = out[2];
    return true;
}

std::optional<unsigned> parse_month(std::string_view tok) {
    static constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    if (tok.size() < 3) return std::nullopt;
    for (unsigned i = 0; i < kMonths.size(); ++i)
        if (iequals(tok.substr(0, 3), kMonths[i])) return i + 1;
    return std::nullopt;
}

// Domain-match (RFC 6265 5.1.3): identical, or a suffix after a "." of a host name (not an IP).
bool is_ip_literal(std::string_view host) {
    if (host.starts_with('[') || host.find(':') != std::string_view::npos) return true;
    const auto dot = host.rfind('.');
    const auto last = host.substr(dot == std::string_view::npos ? 0 : dot + 1);
    return !last.empty() && std::all_of(last.begin(), last.end(), is_digit);
}

bool domain_match(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return !domain.empty() && host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.' && !is_ip_literal(host);
}

// Default-path (RFC 6265 5.1.4): the directory of the request path.
std::string default_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return "/";
    const auto slash = path.rfind('/');
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

bool path_match(std::string_view request_path, std::string_view cookie_path) {
    if (request_path == cookie_path) return true;
    if (!request_path.starts_with(cookie_path)) return false;
    return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

bool is_secure_scheme(std::string_view scheme) { return iequals(scheme, "https") || iequals(scheme, "wss"); }

std::string_view same_site_name(SameSite s) {
    switch (s) {
        case SameSite::strict: return "Strict";
        case SameSite::lax: return "Lax";
        case SameSite::none: return "None";
    }
    return "None";
}

const psl_ctx_t* suffix_list() {
    // The newest of the library's built-in list and the system's list; kept for the process.
    static const psl_ctx_t* ctx = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return ctx;
}

}  // namespace

CookieTime CookieTime::from(std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    std::int64_t s = ns / 1'000'000'000;
    std::int64_t rest = ns % 1'000'000'000;
    if (rest < 0) rest += 1'000'000'000, --s;
    return {s, static_cast<std::uint32_t>(rest)};
}

std::optional<std::string> rfc3339_text(CookieTime t) {
    constexpr std::int64_t kYear0 = -62167219200;      // 0000-01-01T00:00:00Z
    constexpr std::int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00Z
    if (t.seconds < kYear0 || t.seconds >= kYear10000) return std::nullopt;
    std::int64_t days = t.seconds / kSecondsPerDay;
    std::int64_t secs = t.seconds % kSecondsPerDay;
    if (secs < 0) secs += kSecondsPerDay, --days;
    const text::CivilDate c = civil_from_days(days);
    std::string out =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.y, c.m, c.d, secs / 3600, secs / 60 % 60, secs % 60);
    if (t.nanos != 0) {
        std::string frac = fmt::format("{:09}", t.nanos % 1'000'000'000);
        while (frac.back() == '0') frac.pop_back();
        out += '.';
        out += frac;
    }
    out += 'Z';
    return out;
}

std::optional<CookieTime> parse_cookie_date(std::string_view text) {
    std::optional<unsigned> day, month, year;
    bool have_time = false;
    unsigned hh = 0, mm = 0, ss = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_date_delimiter(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_date_delimiter(text[i])) ++i;
        const std::string_view tok = text.substr(start, i - start);
        if (tok.empty()) continue;
        if (!have_time && parse_time(tok, hh, mm, ss)) {
            have_time = true;
        } else if (!day && (day = leading_number(tok, 1, 2))) {
        } else if (!month && (month = parse_month(tok))) {
        } else if (!year) {
            year = leading_number(tok, 2, 4);
        }
    }
    if (!have_time || !day || !month || !year) return std::nullopt;
    std::int64_t y = *year;
    if (y >= 70 && y <= 99) y += 1900;
    if (y <= 69) y += 2000;
    if (y < 1601 || hh > 23 || mm > 59 || ss > 59) return std::nullopt;
    if (*day < 1 || *day > days_in_month(y, *month)) return std::nullopt;
    const std::int64_t days = days_from_civil(y, *month, *day);
    return CookieTime{days * kSecondsPerDay + hh * 3600 + mm * 60 + ss, 0};
}

std::optional<SetCookie> parse_set_cookie(std::string_view header, CookieTime now) {
    if (has_control(header)) return std::nullopt;
    const auto semi = header.find(';');
    const std::string_view pair = header.substr(0, semi);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    SetCookie c;
    const std::string_view name = trim_wsp(pair.substr(0, eq));
    const std::string_view value = trim_wsp(pair.substr(eq + 1));
    if (name.empty() || name.size() + value.size() > limits::max_cookie_name_value_bytes) return std::nullopt;
    c.name = name;
    c.value = value;

    std::optional<CookieTime> max_age_expiry, date_expiry;
    std::string_view rest = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    while (!rest.empty()) {
        const auto next = rest.find(';');
        const std::string_view av = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
        const auto aeq = av.find('=');
        const std::string_view key = trim_wsp(av.substr(0, aeq));
        const std::string_view val = aeq == std::string_view::npos ? std::string_view{} : trim_wsp(av.substr(aeq + 1));
        if (val.size() > limits::max_cookie_attribute_bytes) continue;
        if (iequals(key, "expires")) {
            if (auto t = parse_cookie_date(val)) date_expiry = t;
        } else if (iequals(key, "max-age")) {
            if (val.empty() || !(is_digit(val.front()) || val.front() == '-')) continue;
            const std::string_view digits = val.front() == '-' ? val.substr(1) : val;
            if (!std::all_of(digits.begin(), digits.end(), is_digit)) continue;
            if (val.front() == '-' || std::all_of(digits.begin(), digits.end(), [](char d) { return d == '0'; })) {
                max_age_expiry = CookieTime{std::numeric_limits<std::int64_t>::min(), 0};  // earliest time
                c.max_age = 0;
                continue;
            }
            std::int64_t seconds = 0;
            for (char d : digits) {
                if (seconds > (std::numeric_limits<std::int64_t>::max() - (d - '0')) / 10) {
                    seconds = std::numeric_limits<std::int64_t>::max();
                    break;
                }
                seconds = seconds * 10 + (d - '0');
            }
            c.max_age = seconds;
            max_age_expiry = CookieTime{now.seconds + std::min(seconds, kMaxAgeCap), now.nanos};
        } else if (iequals(key, "domain")) {
            if (!val.empty()) c.domain_text = std::string(val);
            std::string_view d = val;
            if (d.starts_with('.')) d.remove_prefix(1);
            if (!d.empty()) c.domain = text::ascii_lower(d);
        } else if (iequals(key, "path")) {
            if (val.starts_with('/')) c.path = std::string(val);
            else c.path.reset();
        } else if (iequals(key, "secure")) {
            c.secure = true;
        } else if (iequals(key, "httponly")) {
            c.http_only = true;
        } else if (iequals(key, "samesite")) {
            if (iequals(val, "strict")) c.same_site = SameSite::strict;
            else if (iequals(val, "lax")) c.same_site = SameSite::lax;
            else if (iequals(val, "none")) c.same_site = SameSite::none;
        }
    }
    c.expires = max_age_expiry ? max_age_expiry : date_expiry;
    return c;
}

bool is_public_suffix(std::string_view domain) {
    const psl_ctx_t* psl = suffix_list();
    if (!psl || domain.empty()) return false;
    const std::string d(domain);
    return psl_is_public_suffix2(psl, d.c_str(), PSL_TYPE_ANY) != 0;
}

namespace {

// Versions are drawn from one counter for all jars.
std::uint64_t next_version() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

}  // namespace

CookieJar::CookieJar(Clock clock) : clock_(std::move(clock)), version_(next_version()) {}

std::optional<std::string> CookieJar::cookie_header(const CookieUrl& url) {
    const std::string host = text::ascii_lower(url.host);
    const std::string_view path = url.path.empty() ? std::string_view("/") : url.path;
    const bool secure = is_secure_scheme(url.scheme);
    if (host.empty()) return std::nullopt;
    std::lock_guard lock(mu_);
    drop_expired(CookieTime::from(clock_()));
    std::vector<Stored*> hits;
    for (auto& c : cookies_) {
        const bool domain_ok = c.host_only ? host == c.domain : domain_match(host, c.domain);
        if (domain_ok && path_match(path, c.path) && (!c.secure || secure)) hits.push_back(&c);
    }
    if (hits.empty()) return std::nullopt;
    std::stable_sort(hits.begin(), hits.end(), [](const Stored* a, const Stored* b) {
        return a->path.size() != b->path.size() ? a->path.size() > b->path.size() : a->created < b->created;
    });
    std::string out;
    for (auto* c : hits) {
        if (!out.empty()) out += "; ";
        out += c->name;
        out += '=';
        out += c->value;
        c->last_used = ++tick_;
    }
    return out;
}

void CookieJar::store_response_cookies(const CookieUrl& url, const std::vector<std::string>& set_cookie_values) {
    const CookieTime now = CookieTime::from(clock_());
    std::vector<SetCookie> parsed;
    for (const auto& v : set_cookie_values)
        if (auto c = parse_set_cookie(v, now)) parsed.push_back(std::move(*c));
    if (parsed.empty() || url.host.empty()) return;  // a cookie needs a host to belong to
    std::lock_guard lock(mu_);
    for (auto& c : parsed) insert(std::move(c), url, now);
}

void CookieJar::insert(SetCookie c, const CookieUrl& url, CookieTime now) {
    std::string host = text::ascii_lower(url.host);
    bool host_only = true;
    if (c.domain) {
        if (is_public_suffix(*c.domain)) {
            if (*c.domain != host) return;  // would reach every site under the suffix
        } else if (!domain_match(host, *c.domain)) {
            return;
        } else {
            host_only = false;
        }
    } else {
        c.domain = std::move(host);
    }
    if (!c.path) c.path = default_path(url.path);
    place(std::move(c), host_only, now);
}

void CookieJar::restore(SetCookie c, bool host_only) {
    if (!c.domain || c.domain->empty()) return;
    *c.domain = text::ascii_lower(*c.domain);
    if (!host_only && is_public_suffix(*c.domain)) host_only = true;
    if (!c.path) c.path = "/";
    const CookieTime now = CookieTime::from(clock_());
    std::lock_guard lock(mu_);
    place(std::move(c), host_only, now);
}

void CookieJar::place(SetCookie c, bool host_only, CookieTime now) {
    version_ = next_version();
    Stored s;
    s.domain = std::move(*c.domain);
    s.path = std::move(*c.path);
    s.host_only = host_only;
    s.name = std::move(c.name);
    s.value = std::move(c.value);
    s.expires = c.expires;
    s.secure = c.secure;
    s.http_only = c.http_only;
    s.same_site = c.same_site;

    auto old = std::find_if(cookies_.begin(), cookies_.end(), [&](const Stored& o) {
        return o.domain == s.domain && o.path == s.path && o.name == s.name;
    });
    if (s.expires && *s.expires <= now) {
        if (old != cookies_.end()) cookies_.erase(old);
        return;
    }
    s.last_used = ++tick_;
    if (old != cookies_.end()) {
        s.created = old->created;
        *old = std::move(s);
        return;
    }
    s.created = tick_;
    const std::string domain = s.domain;
    cookies_.push_back(std::move(s));
    const auto in_domain =
        std::count_if(cookies_.begin(), cookies_.end(), [&](const Stored& o) { return o.domain == domain; });
    if (static_cast<std::size_t>(in_domain) > limits::max_cookies_per_domain ||
        cookies_.size() > limits::max_cookies_total) {
        drop_expired(now);
        evict(domain);
    }
}

void CookieJar::drop_expired(CookieTime now) {
    if (std::erase_if(cookies_, [&](const Stored& c) { return c.expires && *c.expires <= now; }) > 0)
        version_ = next_version();
}

void CookieJar::evict(std::string_view domain) {
    // Least recently used first: of the crowded domain, then of the whole jar.
    auto lru_of = [&](auto pred) {
        auto victim = cookies_.end();
        for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
            if (pred(*it) && (victim == cookies_.end() || it->last_used < victim->last_used)) victim = it;
        return victim;
    };
    auto count_domain = [&] {
        return static_cast<std::size_t>(
            std::count_if(cookies_.begin(), cookies_.end(), [&](const Stored& o) { return o.domain == domain; }));
    };
    while (count_domain() > limits::max_cookies_per_domain)
        cookies_.erase(lru_of([&](const Stored& o) { return o.domain == domain; }));
    while (cookies_.size() > limits::max_cookies_total) cookies_.erase(lru_of([](const Stored&) { return true; }));
}

std::vector<SavedCookie> CookieJar::saved_cookies() {
    std::lock_guard lock(mu_);
    drop_expired(CookieTime::from(clock_()));
    std::vector<SavedCookie> out;
    out.reserve(cookies_.size());
    for (const auto& c : cookies_) {
        CookieInfo info{c.name, c.value, c.domain, c.path, std::nullopt, c.secure, c.http_only, std::nullopt};
        if (c.expires) info.expires = rfc3339_text(*c.expires);
        if (c.same_site) info.same_site = std::string(same_site_name(*c.same_site));
        out.push_back({std::move(info), c.host_only});
    }
    return out;  // creation order: a replaced cookie keeps its slot
}

std::vector<CookieInfo> CookieJar::list() {
    auto saved = saved_cookies();
    std::vector<CookieInfo> out;
    out.reserve(saved.size());
    for (auto& c : saved) out.push_back(std::move(c.info));
    std::stable_sort(out.begin(), out.end(), [](const CookieInfo& a, const CookieInfo& b) {
        return std::tie(a.domain, a.name) < std::tie(b.domain, b.name);
    });
    return out;
}

bool CookieJar::remove(std::string_view domain, std::string_view path, std::string_view name) {
    std::lock_guard lock(mu_);
    if (std::erase_if(cookies_,
                      [&](const Stored& c) { return c.domain == domain && c.path == path && c.name == name; }) == 0)
        return false;
    version_ = next_version();
    return true;
}

void CookieJar::clear() {
    std::lock_guard lock(mu_);
    cookies_.clear();
    version_ = next_version();
}

std::uint64_t CookieJar::version() {
    std::lock_guard lock(mu_);
    drop_expired(CookieTime::from(clock_()));
    return version_;
}

}  // namespace tavrel::engine::http

TAVREL_RECORD_INSTANTIATE(tavrel::engine::http::CookieInfo)
