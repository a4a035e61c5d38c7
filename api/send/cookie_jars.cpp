#include "api/send/cookie_jars.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>

#include "core/json/text_reader.hpp"
#include "core/log/log.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::api::send {

namespace {

namespace http = engine::http;

// "2026-03-01T10:00:00Z" (fraction allowed) as a cookie date "01 Mar 2026 10:00:00 GMT".
std::optional<std::string> cookie_date(std::string_view rfc3339) {
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (rfc3339.size() < 20 || rfc3339[4] != '-' || rfc3339[7] != '-' || rfc3339[10] != 'T') return std::nullopt;
    const int month = (rfc3339[5] - '0') * 10 + (rfc3339[6] - '0');
    if (month < 1 || month > 12) return std::nullopt;
    return fmt::format("{} {} {} {} GMT", rfc3339.substr(8, 2), months[month - 1], rfc3339.substr(0, 4),
                       rfc3339.substr(11, 8));
}

std::string expiry_text(std::string_view rfc3339) {
    // Whole seconds: "YYYY-MM-DDTHH:MM:SSZ".
    return std::string(rfc3339.substr(0, 19)) + "Z";
}

std::optional<CookieJars::FileStamp> stamp_of(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return CookieJars::FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

}  // namespace

// A Domain cookie is written as {"Suffix": domain} and a host-only one as {"HostOnly": host}, so
// each comes back with the reach it had.
std::string cookie_file_text(http::CookieJar& jar) {
    Json out = Json::array();
    for (const auto& [c, host_only] : jar.saved_cookies()) {
        if (!c.expires) continue;  // session cookies stay in memory
        const auto date = cookie_date(*c.expires);
        if (!date) continue;
        std::string raw = fmt::format("{}={}; Path={}; Expires={}", c.name, c.value, c.path, *date);
        if (!host_only) raw += "; Domain=" + c.domain;
        if (c.secure) raw += "; Secure";
        if (c.http_only) raw += "; HttpOnly";
        if (c.same_site) raw += "; SameSite=" + *c.same_site;
        Json entry = Json::object();
        entry["raw_cookie"] = raw;
        entry["path"] = Json::array({c.path, true});
        entry["domain"] = Json{{host_only ? "HostOnly" : "Suffix", c.domain}};
        entry["expires"] = Json{{"AtUtc", expiry_text(*c.expires)}};
        out.push_back(std::move(entry));
    }
    return out.dump(2, ' ', false, Json::error_handler_t::replace);
}

// The cookie's text gives its name, value and flags; "domain", "path" and "expires" beside it
// decide its reach and life, whatever attributes the text carries.
void load_cookie_file(http::CookieJar& jar, std::string_view text) {
    auto parsed = json::parse_json(text);
    if (!parsed || !parsed->is_array()) return;
    const auto now = http::CookieTime::from(std::chrono::system_clock::now());
    for (const auto& e : *parsed) {
        if (!e.is_object()) continue;
        const auto raw = e.find("raw_cookie");
        const auto domain = e.find("domain");
        if (raw == e.end() || !raw->is_string() || domain == e.end() || !domain->is_object()) continue;
        auto cookie = http::parse_set_cookie(raw->get_ref<const std::string&>(), now);
        if (!cookie) continue;
        bool host_only = true;
        if (auto h = domain->find("HostOnly"); h != domain->end() && h->is_string()) {
            cookie->domain = h->get<std::string>();
        } else if (auto s = domain->find("Suffix"); s != domain->end() && s->is_string()) {
            cookie->domain = s->get<std::string>();
            host_only = false;
        } else {
            continue;
        }
        if (auto p = e.find("path"); p != e.end() && p->is_array() && !p->empty() && (*p)[0].is_string())
            cookie->path = (*p)[0].get<std::string>();
        if (auto x = e.find("expires"); x != e.end()) {
            if (x->is_string() && *x == "SessionEnd") {
                cookie->expires.reset();
            } else if (x->is_object()) {
                if (auto at = x->find("AtUtc"); at != x->end() && at->is_string())
                    if (auto date = cookie_date(at->get_ref<const std::string&>()))
                        if (auto t = http::parse_cookie_date(*date)) cookie->expires = t;
            }
        }
        jar.restore(std::move(*cookie), host_only);
    }
}

bool CookieJars::FileStamp::operator==(const FileStamp& o) const {
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == o.device && inode == o.inode && size == o.size && same(modified, o.modified) &&
           same(changed, o.changed);
}

std::shared_ptr<http::CookieJar> CookieJars::jar(const std::string& workspace_key) {
    std::lock_guard lock(mu_);
    if (auto it = jars_.find(workspace_key); it != jars_.end()) return it->second;
    auto jar = std::make_shared<http::CookieJar>();
    if (auto text = workspace::read_text_file(file_of(workspace_key))) load_cookie_file(*jar, *text);
    jars_.emplace(workspace_key, jar);
    return jar;
}

bool CookieJars::holds_locked(const std::string& workspace_key, const std::string& text) const {
    const auto it = written_.find(workspace_key);
    if (it == written_.end() || !it->second.file || it->second.text != text) return false;
    return stamp_of(it->second.path) == it->second.file;
}

bool CookieJars::holds_version_locked(const std::string& workspace_key, std::uint64_t version) const {
    const auto it = written_.find(workspace_key);
    if (it == written_.end() || !it->second.file || it->second.version != version) return false;
    return stamp_of(it->second.path) == it->second.file;
}

bool CookieJars::holds(const std::string& workspace_key, http::CookieJar& jar) {
    // The version is taken before the text: a text made after it is of that version's state or a
    // later one, and a later one changes the version, so the version never vouches for an older text.
    const auto version = jar.version();
    {
        std::lock_guard lock(mu_);
        if (holds_version_locked(workspace_key, version)) return true;
    }
    const auto text = cookie_file_text(jar);
    std::lock_guard lock(mu_);
    if (!holds_locked(workspace_key, text)) return false;
    written_[workspace_key].version = version;
    return true;
}

std::optional<std::string> CookieJars::text_to_save(const std::string& workspace_key, http::CookieJar& jar,
                                                    bool force) {
    // Made under the lock, so that texts are taken in the order of the jar's states: a write finds
    // out whether a newer one was taken since.
    std::lock_guard lock(mu_);
    const auto version = jar.version();
    if (!force && holds_version_locked(workspace_key, version)) return std::nullopt;
    auto text = cookie_file_text(jar);
    if (!force && holds_locked(workspace_key, text)) {
        written_[workspace_key].version = version;
        return std::nullopt;
    }
    written_[workspace_key] = Written{text, std::nullopt, version, file_of(workspace_key)};
    return text;
}

void CookieJars::write(const std::string& workspace_key, const std::string& text) {
    // Not flushed to disk: the file is rewritten after every send that changed the jar, and what
    // it keeps is the jar in memory; a crash may at worst bring back an older or an empty jar.
    const auto file = file_of(workspace_key);
    std::lock_guard writing(write_mu_);
    {
        // A text taken after this one is the jar's newer state: its own write makes the file, and
        // this older one must not land after it.
        std::lock_guard lock(mu_);
        if (auto it = written_.find(workspace_key); it != written_.end() && it->second.text != text) return;
    }
    if (auto w = workspace::write_file_atomic(file, text, true, workspace::FlushToDisk::no); !w) {
        log::warn("api::cookies", "could not save cookies: " + w.error().message);
        return;
    }
    // Known as written unless another text was taken to be written since.
    auto stamp = stamp_of(file);
    std::lock_guard lock(mu_);
    if (auto it = written_.find(workspace_key); it != written_.end() && it->second.text == text)
        it->second.file = std::move(stamp);
}

}  // namespace tavrel::api::send
