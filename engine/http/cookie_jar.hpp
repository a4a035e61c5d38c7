#pragma once
// The cookies that servers set, kept per workspace and sent back on later requests as a browser
// would (RFC 6265 storage and matching rules). The jar never sees a URL type: callers pass the
// parsed pieces it needs (`CookieUrl`), so any URL parser can feed it.
//
// Decisions beyond the RFC's minimum, all as browsers do:
//   - a Domain attribute that is a public suffix (libpsl, private suffixes included) is refused,
//     unless it equals the request host, which then gets a host-only cookie;
//   - a Set-Cookie holding a control character (other than tab), an empty name or a name and
//     value above limits::max_cookie_name_value_bytes is refused, so no cookie can inject into a
//     Cookie header; attribute values above limits::max_cookie_attribute_bytes are ignored;
//   - the jar holds at most limits::max_cookies_per_domain cookies per domain and
//     limits::max_cookies_total in all; past either, expired cookies go first, then the least
//     recently used.
// Time comes from the jar's clock, so expiry is testable without waiting.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"

namespace tavrel::engine::http {

// The pieces of a request URL the jar uses. `host` as the URL parser serialises it (IPv6 in
// brackets); `path` is the URL's path without query or fragment. Views only: nothing is kept.
struct CookieUrl {
    std::string_view scheme;  // "https" and "wss" are secure
    std::string_view host;
    std::string_view path;
};

// A point in time as whole seconds and nanoseconds since the Unix epoch, wide enough for every
// cookie date and any Max-Age.
struct CookieTime {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;
    auto operator<=>(const CookieTime&) const = default;
    static CookieTime from(std::chrono::system_clock::time_point t);
};

// RFC 3339 in UTC, "YYYY-MM-DDTHH:MM:SS[.fraction]Z", the fraction only when it is not zero and
// without trailing zeros; none when the year lies outside 0 to 9999.
std::optional<std::string> rfc3339_text(CookieTime t);

enum class SameSite : std::uint8_t { strict, lax, none };

// One Set-Cookie value, parsed, before the storage rules decide its domain and path.
struct SetCookie {
    std::string name;
    std::string value;
    std::optional<CookieTime> expires;  // Max-Age (which wins) or Expires; none: a session cookie
    std::optional<std::string> domain;  // lower-cased, without its leading "."
    std::optional<std::string> path;    // only a value that starts with "/"
    bool secure = false;
    bool http_only = false;
    std::optional<SameSite> same_site;
    // As the response wrote them, for showing: the Domain attribute (when not empty) and the
    // Max-Age in seconds (zero for zero or less, at most the largest count).
    std::optional<std::string> domain_text;
    std::optional<std::int64_t> max_age;
    bool operator==(const SetCookie&) const = default;
};

// Parses one Set-Cookie value; none when it is to be ignored (no "=", empty name, a control
// character, too long). `now` turns Max-Age into an instant.
std::optional<SetCookie> parse_set_cookie(std::string_view header, CookieTime now);

// Parses a cookie date (the lenient RFC 6265 algorithm: "Wed, 21 Oct 2015 07:28:00 GMT" and its
// older forms); none when it names no valid date at or after 1601.
std::optional<CookieTime> parse_cookie_date(std::string_view text);

// One cookie as the system shows it.
struct CookieInfo {
    std::string name;
    std::string value;
    std::string domain;  // the request host for a host-only cookie, else the Domain attribute
    std::string path;
    std::optional<std::string> expires;  // RFC 3339 UTC; none for a session cookie
    bool secure = false;
    bool http_only = false;
    std::optional<std::string> same_site;  // "Strict", "Lax" or "None"

    static constexpr std::string_view record_name = "CookieInfo";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("name", &CookieInfo::name),
                          rec::field("value", &CookieInfo::value),
                          rec::field("domain", &CookieInfo::domain),
                          rec::field("path", &CookieInfo::path),
                          rec::field("expires", &CookieInfo::expires, Omit::when_default),
                          rec::field("secure", &CookieInfo::secure),
                          rec::field("httpOnly", &CookieInfo::http_only),
                          rec::field("sameSite", &CookieInfo::same_site, Omit::when_default)};
    }
    bool operator==(const CookieInfo&) const = default;
};

// A stored cookie as the jar's file keeps it: what is shown, and whether it is host-only (sent to
// `info.domain` exactly) or a Domain cookie (sent to that domain and its subdomains).
struct SavedCookie {
    CookieInfo info;
    bool host_only = true;
};

// True when `domain` is a public suffix ("com", "co.uk", "github.io"); lower-case input.
bool is_public_suffix(std::string_view domain);

// One jar per open workspace, shared by all its sends. Every operation takes the jar's lock for
// its whole duration and none fails; parsing happens before the lock is taken.
class CookieJar {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit CookieJar(Clock clock = [] { return std::chrono::system_clock::now(); });

    // The Cookie header value for a request to `url`: matching cookies as "name=value" joined by
    // "; ", longer paths first, then older first; none when nothing matches.
    std::optional<std::string> cookie_header(const CookieUrl& url);

    // Stores what a response to `url` set. Values that do not parse and cookies the rules refuse
    // are skipped; an already expired cookie deletes the stored one of the same key.
    void store_response_cookies(const CookieUrl& url, const std::vector<std::string>& set_cookie_values);

    // Every unexpired cookie, sorted by domain then name (byte order), otherwise in store order.
    std::vector<CookieInfo> list();

    // Every unexpired cookie in the jar's order (oldest first), for its file.
    std::vector<SavedCookie> saved_cookies();

    // Puts back a cookie read from the jar's file: `c.domain` (required) is the host of a host-only
    // cookie or the Domain of a Domain cookie; a missing path is "/". A Domain that is a public
    // suffix comes back host-only, as the jar would have stored it; an expired cookie is dropped.
    void restore(SetCookie c, bool host_only);

    // Removes the cookie stored under exactly this domain, path and name.
    bool remove(std::string_view domain, std::string_view path, std::string_view name);

    void clear();

    // A number that stays the same while `saved_cookies` would give the same cookies: it changes
    // with every cookie stored, restored, removed or cleared and with every cookie that expired
    // since it was last asked (expired ones are dropped first). No two jars of one program share a
    // number, so a caller may keep it beside what it wrote of a jar.
    std::uint64_t version();

private:
    struct Stored {
        std::string name, value, domain, path;
        std::optional<CookieTime> expires;
        bool host_only = true;
        bool secure = false;
        bool http_only = false;
        std::optional<SameSite> same_site;
        std::uint64_t created = 0;    // store order; kept when a cookie is replaced
        std::uint64_t last_used = 0;  // for eviction
    };

    void insert(SetCookie c, const CookieUrl& url, CookieTime now);
    // Stores `c`, whose domain and path are decided, in place of the cookie of the same key.
    void place(SetCookie c, bool host_only, CookieTime now);
    void drop_expired(CookieTime now);
    void evict(std::string_view domain);

    Clock clock_;
    std::mutex mu_;
    std::vector<Stored> cookies_;  // in creation order
    std::uint64_t tick_ = 0;
    std::uint64_t version_;  // see `version`; a new one for each change
};

}  // namespace tavrel::engine::http

TAVREL_RECORD_EXTERN(tavrel::engine::http::CookieInfo)
