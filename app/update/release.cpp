#include "app/update/release.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/text_reader.hpp"

namespace tavrel::app::update {
namespace {

std::optional<std::string> text_member(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string sys_error(int err) { return std::generic_category().message(err); }

// A date-time such as "2026-12-01T10:00:00Z" or "2026-12-01t10:00:00.50+00:00", written in the one
// form the status shows ("2026-12-01T10:00:00.5Z": the fraction without trailing zeros, to the
// nanosecond, "Z" for a zero offset); the error says why `text` is not one.
std::expected<std::string, std::string> read_date_time(std::string_view text) {
    std::size_t i = 0;
    auto number = [&](std::size_t digits, int low, int high, const char* what) -> std::optional<std::string> {
        int n = 0;
        for (std::size_t k = 0; k < digits; ++k, ++i) {
            if (i >= text.size() || text[i] < '0' || text[i] > '9')
                return fmt::format("the {} needs {} digits", what, digits);
            n = n * 10 + (text[i] - '0');
        }
        if (n < low || n > high) return fmt::format("the {} {} is out of range", what, n);
        return std::nullopt;
    };
    auto mark = [&](std::string_view allowed, const char* after) -> std::optional<std::string> {
        if (i >= text.size() || allowed.find(text[i]) == std::string_view::npos)
            return fmt::format("expected '{}' after the {}", allowed.substr(0, 1), after);
        ++i;
        return std::nullopt;
    };
    auto fail = [](std::string why) { return std::unexpected(std::move(why)); };
    if (auto e = number(4, 0, 9999, "year")) return fail(*e);
    const int year = std::stoi(std::string(text.substr(0, 4)));
    if (auto e = mark("-", "year")) return fail(*e);
    if (auto e = number(2, 1, 12, "month")) return fail(*e);
    const int month = std::stoi(std::string(text.substr(5, 2)));
    if (auto e = mark("-", "month")) return fail(*e);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (auto e = number(2, 1, days[month - 1] + (month == 2 && leap ? 1 : 0), "day")) return fail(*e);
    if (auto e = mark("Tt ", "date")) return fail(*e);
    if (auto e = number(2, 0, 23, "hour")) return fail(*e);
    if (auto e = mark(":", "hour")) return fail(*e);
    if (auto e = number(2, 0, 59, "minute")) return fail(*e);
    if (auto e = mark(":", "minute")) return fail(*e);
    if (auto e = number(2, 0, 60, "second")) return fail(*e);
    std::string out = std::string(text.substr(0, 10)) + "T" + std::string(text.substr(11, 8));
    if (i < text.size() && text[i] == '.') {
        const std::size_t start = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        if (i == start) return fail("the fraction of a second has no digits");
        std::string fraction(text.substr(start, std::min<std::size_t>(i - start, 9)));
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        if (!fraction.empty()) out += "." + fraction;
    }
    if (i < text.size() && (text[i] == 'Z' || text[i] == 'z')) {
        ++i;
        out += "Z";
    } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        const std::size_t sign = i++;
        if (auto e = number(2, 0, 23, "offset hour")) return fail(*e);
        if (auto e = mark(":", "offset hour")) return fail(*e);
        if (auto e = number(2, 0, 59, "offset minute")) return fail(*e);
        const std::string_view offset = text.substr(sign + 1, 5);
        out += offset == "00:00" ? std::string("Z") : std::string(text.substr(sign, 6));
    } else {
        return fail("the time zone offset is missing");
    }
    if (i != text.size()) return fail("unexpected text after the date-time");
    return out;
}

}  // namespace

std::expected<UpdateRecord, std::string> read_manifest(std::string_view body) {
    auto parsed = json::parse_json(body);
    if (!parsed) return std::unexpected("the update list is not JSON: " + parsed.error().message);
    const Json& j = *parsed;
    if (!j.is_object()) return std::unexpected(std::string("the update list is not a JSON object"));
    UpdateRecord r;
    auto version = text_member(j, "version");
    if (!version) version = text_member(j, "name");
    if (!version || version->empty()) return std::unexpected(std::string("the update list names no version"));
    r.version = *version;
    r.notes = text_member(j, "notes");
    if (auto date = j.find("pub_date"); date != j.end() && !date->is_null()) {
        if (!date->is_string()) return std::unexpected(std::string("invalid value for `pub_date`: not a text"));
        auto when = read_date_time(date->get_ref<const std::string&>());
        if (!when) return std::unexpected("invalid value for `pub_date`: " + when.error());
        r.date = std::move(*when);
    }
    const Json* entry = &j;
    if (auto platforms = j.find("platforms"); platforms != j.end()) {
        if (!platforms->is_object()) return std::unexpected(std::string("invalid value for `platforms`"));
        entry = nullptr;
        for (auto name : platform_names) {
            if (auto it = platforms->find(std::string(name)); it != platforms->end() && it->is_object()) {
                entry = &*it;
                break;
            }
        }
        if (!entry) return std::unexpected(fmt::format("the update list has no package for {}", platform_names[1]));
    }
    auto url = text_member(*entry, "url");
    auto signature = text_member(*entry, "signature");
    if (!url || !signature) return std::unexpected(std::string("the update list has no package address or signature"));
    r.url = *url;
    r.signature = *signature;
    return r;
}

int compare_versions(std::string_view a, std::string_view b) {
    auto split = [](std::string_view v) {
        std::string_view pre;
        if (auto dash = v.find_first_of("-+"); dash != std::string_view::npos) {
            if (v[dash] == '-') pre = v.substr(dash + 1);
            v = v.substr(0, dash);
            if (auto plus = pre.find('+'); plus != std::string_view::npos) pre = pre.substr(0, plus);
        }
        std::vector<unsigned long long> parts;
        while (true) {
            const auto dot = v.find('.');
            const auto part = v.substr(0, dot);
            unsigned long long n = 0;
            std::from_chars(part.data(), part.data() + part.size(), n);
            parts.push_back(n);
            if (dot == std::string_view::npos) break;
            v.remove_prefix(dot + 1);
        }
        return std::pair{parts, pre};
    };
    auto [pa, prea] = split(a);
    auto [pb, preb] = split(b);
    const std::size_t n = std::max(pa.size(), pb.size());
    pa.resize(n, 0);
    pb.resize(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    if (prea.empty() != preb.empty()) return prea.empty() ? 1 : -1;
    return prea.compare(preb) < 0 ? -1 : prea == preb ? 0 : 1;
}

std::string package_file_name(std::string_view url) {
    if (auto cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
    const auto slash = url.rfind('/');
    if (slash == std::string_view::npos) return {};
    return std::string(url.substr(slash + 1));
}

std::expected<MinisignSignature, std::string> vet_update(const UpdateRecord& update, const MinisignKey& key,
                                                         std::string_view current_version) {
    auto sig = parse_minisign_signature(update.signature);
    if (!sig) return std::unexpected(sig.error());
    if (auto ok = verify_trusted_comment(key, *sig); !ok) return std::unexpected(ok.error());
    const std::string file = package_file_name(update.url);
    if (file.empty()) return std::unexpected(std::string("the package address names no file"));
    bool file_ok = false, version_named = false, version_ok = false;
    for (auto w : words(sig->trusted_comment)) {
        if (w == "file:" + file) file_ok = true;
        if (w.starts_with("version:")) version_named = true;
        if (w == "version:" + update.version) version_ok = true;
    }
    if (!version_named) return std::unexpected(std::string(unsigned_version_text));
    if (!file_ok) return std::unexpected(fmt::format("the signature is not for {}", file));
    if (!version_ok) return std::unexpected(fmt::format("the signature is not for version {}", update.version));
    if (compare_versions(update.version, current_version) <= 0)
        return std::unexpected(fmt::format("version {} is not newer than {}", update.version, current_version));
    return sig;
}

std::expected<void, std::string> install_package(std::string_view package, const std::filesystem::path& target,
                                                 const MinisignKey& key, const MinisignSignature& signature) {
    if (auto ok = verify_minisign(key, signature, package); !ok) return ok;
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0)
        return std::unexpected(fmt::format("{}: {}", target.string(), sys_error(errno)));
    const auto temp = target.parent_path() / fmt::format(".{}.update.{}", target.filename().string(), ::getpid());
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(fmt::format("{}: {}", temp.string(), sys_error(errno)));
    auto fail = [&](int err) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("{}: {}", temp.string(), sys_error(err)));
    };
    std::size_t done = 0;
    while (done < package.size()) {
        const ssize_t n = ::write(fd, package.data() + done, package.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("{}: {}", temp.string(), sys_error(err)));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("{}: {}", target.string(), sys_error(err)));
    }
    // The rename itself reaches the disk with the folder.
    if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace tavrel::app::update
