#include "workspace/store/fsutil.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

#include "core/json/describe.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::workspace {
namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// The first `n` Unicode characters of valid UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < s.size() && count < n; ++count) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return s.substr(0, i);
}

// Decodes valid UTF-8 into code points with their byte lengths.
template <class F>
void for_each_char(std::string_view s, F&& f) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
        if (i + len > s.size()) len = s.size() - i;
        char32_t cp = len == 1 ? b0 : (b0 & (0x7F >> len));
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        f(cp, s.substr(i, len));
        i += len;
    }
}

// The first characters of valid UTF-8 text, at most `n` of them and at most `bytes` bytes.
std::string_view first_chars_within(std::string_view s, std::size_t n, std::size_t bytes) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < s.size() && count < n; ++count) {
        std::size_t next = i + 1;
        while (next < s.size() && (static_cast<unsigned char>(s[next]) & 0xC0) == 0x80) ++next;
        if (next > bytes) break;
        i = next;
    }
    return s.substr(0, i);
}

// The temporary file of an atomic write: ".", the stem, ".", 32 hexadecimal digits, ".tmp". Its
// stem is cut to 64 characters and to what the longest name a folder takes (255 bytes) leaves
// beside the 38 bytes around it, so every name that can be written has a temporary name too.
constexpr std::size_t temp_stem_chars = 64;
constexpr std::size_t name_max_bytes = 255;
constexpr std::size_t temp_stem_bytes = name_max_bytes - (1 + 1 + 32 + 4);

std::string_view strip_trailing_dots_spaces(std::string_view s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string display_path(const fs::path& p) {
    const std::string& s = p.native();
    if (text::is_valid_utf8(s)) return s;
    gchar* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
    std::string out = fixed;
    g_free(fixed);
    return out;
}

std::string lowercase(std::string_view s) {
    gchar* low = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
    std::string out = low ? low : std::string(s);
    g_free(low);
    return out;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string random_uuid(bool hyphens) {
    std::array<unsigned char, 16> b{};
    std::size_t got = 0;
    while (got < b.size()) {
        const auto r = ::getrandom(b.data() + got, b.size() - got, 0);
        if (r > 0) got += static_cast<std::size_t>(r);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0xF];
    }
    return out;
}

WorkspaceError file_too_large_error(const fs::path& path) {
    return WorkspaceError::invalid_input(display_path(path) + " is larger than 50 MB");
}

bool is_unusable_content_error(const WorkspaceError& e, const fs::path& path) {
    return e.message == file_too_large_error(path).message ||
           e.message == WorkspaceError::from_io("Could not read " + display_path(path), kNotUtf8).message;
}

bool has_control_char(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

WsResult<void> check_path_bytes(const fs::path& path) {
    if (path.native().find('\0') == std::string::npos) return {};
    return ws_error(WorkspaceError::invalid_input("Invalid path " + display_path(path)));
}

WsResult<void> write_file_atomic(const fs::path& path, std::string_view bytes, bool private_file, FlushToDisk flush) {
    if (auto c = check_path_bytes(path); !c) return c;
    if (path.empty() || (path.has_root_path() && path.relative_path().empty()))
        return ws_error(WorkspaceError::invalid_input("Invalid path " + display_path(path)));
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return ws_error(WorkspaceError::from_io("Could not create " + display_path(parent), ec.value()));
    }
    std::string stem = "file";
    const auto name = path.filename().native();
    if (!name.empty() && name != "." && name != ".." && text::is_valid_utf8(name))
        stem = first_chars_within(name, temp_stem_chars, temp_stem_bytes);
    const fs::path tmp = parent / ("." + stem + "." + random_uuid(false) + ".tmp");

    Fd f;
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_file ? 0600 : 0666);
    if (f.fd < 0) return ws_error(WorkspaceError::from_io("Could not write " + display_path(tmp), errno));
    auto fail_write = [&](WorkspaceError e) {
        ::close(f.release());
        ::unlink(tmp.c_str());
        return ws_error(std::move(e));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_write(WorkspaceError::from_io("Could not write " + display_path(tmp), errno));
        }
        if (n == 0)
            return fail_write(
                WorkspaceError::from_io("Could not write " + display_path(tmp), "failed to write whole buffer"));
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename (unless the caller said not to), so a crash leaves the old file or
    // the whole new one. The folder is not synced after it: a power loss right after may bring
    // back the old file, whole.
    if (flush == FlushToDisk::yes && ::fsync(f.fd) != 0)
        return fail_write(WorkspaceError::from_io("Could not write " + display_path(tmp), errno));
    ::close(f.release());
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return ws_error(WorkspaceError::from_io("Could not save " + display_path(path), err));
    }
    return {};
}

WsResult<std::string> read_text_file(const fs::path& path) {
    if (auto c = check_path_bytes(path); !c) return ws_error(std::move(c.error()));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return ws_error(WorkspaceError::from_io("Could not read " + display_path(path), errno));
    if (S_ISLNK(st.st_mode))
        return ws_error(
            WorkspaceError::invalid_input(display_path(path) + " is a symbolic link, which is not followed"));
    if (!S_ISREG(st.st_mode))
        return ws_error(WorkspaceError::invalid_input(display_path(path) + " is not a regular file"));
    if (static_cast<std::size_t>(st.st_size) > read_limit_bytes) return ws_error(file_too_large_error(path));
    // Opened without waiting, and looked at again once open: a pipe put in the file's place since
    // the look above would otherwise hold the open until a writer comes.
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (f.fd < 0) return ws_error(WorkspaceError::from_io("Could not read " + display_path(path), errno));
    struct stat opened {};
    if (::fstat(f.fd, &opened) != 0)
        return ws_error(WorkspaceError::from_io("Could not read " + display_path(path), errno));
    if (!S_ISREG(opened.st_mode))
        return ws_error(WorkspaceError::invalid_input(display_path(path) + " is not a regular file"));
    st = opened;
    std::string out;
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    while (true) {
        if (got == out.size()) {
            if (out.size() > read_limit_bytes) break;
            out.resize(std::min(out.size() * 2 + 4096, read_limit_bytes + 1));
        }
        const auto n = ::read(f.fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ws_error(WorkspaceError::from_io("Could not read " + display_path(path), errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    if (got > read_limit_bytes) return ws_error(file_too_large_error(path));
    if (!text::is_valid_utf8(out))
        return ws_error(WorkspaceError::from_io("Could not read " + display_path(path), kNotUtf8));
    return out;
}

WsResult<void> rename_path(const fs::path& from, const fs::path& to) {
    if (auto c = check_path_bytes(from); !c) return c;
    if (auto c = check_path_bytes(to); !c) return c;
    if (from.lexically_normal() == to.lexically_normal()) return {};
    if (lowercase(display_path(from)) == lowercase(display_path(to))) {
        const fs::path mid = from.parent_path() / (".rename-" + random_uuid(true));
        if (::rename(from.c_str(), mid.c_str()) != 0)
            return ws_error(WorkspaceError::from_io("Could not rename", errno));
        if (::rename(mid.c_str(), to.c_str()) != 0) {
            const int err = errno;
            ::rename(mid.c_str(), from.c_str());
            return ws_error(WorkspaceError::from_io("Could not rename", err));
        }
        return {};
    }
    if (::rename(from.c_str(), to.c_str()) != 0)
        return ws_error(WorkspaceError::from_io("Could not move to " + display_path(to), errno));
    return {};
}

WsResult<void> copy_dir_recursive(const fs::path& from, const fs::path& to) {
    if (auto c = check_path_bytes(from); !c) return c;
    if (auto c = check_path_bytes(to); !c) return c;
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return ws_error(WorkspaceError::from_io("Could not create " + display_path(to), ec.value()));
    // The listing advances with an error code: a folder that fails part way through is an error
    // of this copy, not an exception out of it.
    for (fs::directory_iterator it(from, ec), end; it != end || ec; it.increment(ec)) {
        if (ec) return ws_error(WorkspaceError::from_io("Could not read " + display_path(from), ec.value()));
        const auto& entry = *it;
        std::error_code sec;
        const auto st = entry.symlink_status(sec);
        if (sec) continue;
        if (fs::is_regular_file(st)) {
            fs::copy_file(entry.path(), to / entry.path().filename(), fs::copy_options::overwrite_existing, sec);
            if (sec)
                return ws_error(WorkspaceError::from_io("Could not copy " + display_path(entry.path()), sec.value()));
        } else if (fs::is_directory(st)) {
            if (auto r = copy_dir_recursive(entry.path(), to / entry.path().filename()); !r) return r;
        }
    }
    return {};
}

WsResult<void> validate_item_name(std::string_view name) {
    if (text::is_blank(name)) return ws_error(WorkspaceError::invalid_input("Name cannot be empty"));
    if (char_count(name) > max_name_chars)
        return ws_error(WorkspaceError::invalid_input("Name is too long (max 200 characters)"));
    return {};
}

std::string slugify_file_name(std::string_view name) {
    std::string replaced;
    replaced.reserve(name.size());
    for_each_char(name, [&](char32_t cp, std::string_view bytes) {
        const bool bad = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == '"' || cp == '*' || cp == '/' || cp == ':' ||
                         cp == '<' || cp == '>' || cp == '?' || cp == '\\' || cp == '|';
        if (bad) replaced += '-';
        else replaced.append(bytes);
    });
    std::string_view s = text::trim(replaced);
    s = strip_trailing_dots_spaces(s);
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    if (char_count(s) > 80 || s.size() > 200) {
        std::size_t bytes = 0, chars = 0;
        for_each_char(s, [&](char32_t, std::string_view c) {
            if (chars == SIZE_MAX) return;
            if (chars + 1 > 80 || bytes + c.size() > 200) {
                chars = SIZE_MAX;
                return;
            }
            ++chars;
            bytes += c.size();
        });
        s = strip_trailing_dots_spaces(s.substr(0, bytes));
    }
    std::string out(s);
    if (out.empty() || text::iequals(out, "_folder")) return "untitled";
    if (is_reserved_file_name(out)) {
        const auto base_len = out.find('.') == std::string::npos ? out.size() : out.find('.');
        // The base ends before trailing spaces of the part before the first dot.
        std::size_t end = base_len;
        while (end > 0 && out[end - 1] == ' ') --end;
        out.insert(end, "_");
    }
    return out;
}

std::string_view file_name_base(std::string_view file_name) {
    auto base = file_name.substr(0, file_name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    return base;
}

bool is_reserved_file_name(std::string_view file_name) {
    static constexpr std::array<std::string_view, 32> names = {
        "con",         "prn",         "aux",         "nul",  "conin$", "conout$",     "com0",        "com1",
        "com2",        "com3",        "com4",        "com5", "com6",   "com7",        "com8",        "com9",
        "com\xc2\xb9", "com\xc2\xb2", "com\xc2\xb3", "lpt0", "lpt1",   "lpt2",        "lpt3",        "lpt4",
        "lpt5",        "lpt6",        "lpt7",        "lpt8", "lpt9",   "lpt\xc2\xb9", "lpt\xc2\xb2", "lpt\xc2\xb3"};
    const auto base = file_name_base(file_name);
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return text::iequals(base, n); });
}

std::string unique_file_name(const fs::path& folder, std::string_view stem, std::string_view ext,
                             const fs::path* ignored) {
    std::set<std::string> taken;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (ignored && it->path().lexically_normal() == ignored->lexically_normal()) continue;
        taken.insert(lowercase(display_path(it->path().filename())));
    }
    std::string candidate = std::string(stem) + std::string(ext);
    for (std::size_t n = 2; taken.contains(lowercase(candidate)); ++n)
        candidate = std::string(stem) + " " + std::to_string(n) + std::string(ext);
    return candidate;
}

WsResult<std::string> free_file_name(const fs::path& folder, std::string_view stem, std::string_view ext) {
    return free_file_name_from(folder, stem, ext, [&] { return unique_file_name(folder, stem, ext); });
}

WsResult<std::string> free_file_name_from(const fs::path& folder, std::string_view stem, std::string_view ext,
                                          const std::function<std::string()>& candidate) {
    if (auto c = check_path_bytes(folder / (std::string(stem) + std::string(ext))); !c)
        return ws_error(std::move(c.error()));
    for (std::size_t attempt = 0; attempt < free_name_attempts; ++attempt) {
        const std::string name = candidate();
        const fs::path p = folder / name;
        int rc;
        if (!ext.empty()) {
            rc = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (rc >= 0) ::close(rc);
        } else {
            rc = ::mkdir(p.c_str(), 0777);
        }
        if (rc >= 0) return name;
        if (errno == EEXIST) continue;
        return ws_error(WorkspaceError::from_io("Could not create " + display_path(p), errno));
    }
    return ws_error(WorkspaceError::invalid_input("Could not find a free name for " + std::string(stem) + " in " +
                                                  display_path(folder)));
}

std::string display_name_from_text(std::string_view text, std::string_view fallback) {
    std::string joined;
    std::size_t i = 0;
    bool pending_space = false;
    while (i < text.size()) {
        if (auto n = text::space_at(text, i)) {
            pending_space = !joined.empty();
            i += n;
            continue;
        }
        if (pending_space) joined += ' ';
        pending_space = false;
        std::size_t len = 1;
        while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
        joined.append(text.substr(i, len));
        i += len;
    }
    if (joined.empty()) return std::string(fallback);
    if (char_count(joined) <= 120) return joined;
    std::string_view cut = first_chars(joined, 119);
    if (auto sp = cut.rfind(' '); sp != std::string_view::npos && char_count(cut.substr(0, sp)) > 60)
        cut = cut.substr(0, sp);
    while (!cut.empty() && std::string_view(" ,-.:;").find(cut.back()) != std::string_view::npos) cut.remove_suffix(1);
    return std::string(cut) + "\xe2\x80\xa6";
}

bool is_plain_path_segment(std::string_view t) {
    if (t.empty() || t.find('\\') != std::string_view::npos || t.front() == '/' || has_control_char(t)) return false;
    // Components as a path reader counts them: "a/" and "a/." are the single component "a".
    std::string_view rest = t;
    std::string_view first;
    int normal = 0;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto comp = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (comp.empty()) continue;
        if (comp == "." && normal > 0) continue;
        if (comp == "." || comp == "..") return false;
        if (++normal > 1) return false;
        first = comp;
    }
    if (normal != 1) return false;
    std::string_view trimmed = t;
    while (!trimmed.empty() && (trimmed.front() == '.' || trimmed.front() == ' ')) trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.remove_suffix(1);
    return !trimmed.empty();
}

bool is_request_file(const fs::path& path) {
    const auto name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return false;
    if (name.size() < 6) return false;
    return text::iequals(std::string_view(name).substr(name.size() - 5), ".yaml") &&
           !text::iequals(name, "_folder.yaml");
}

std::string parent_item_path(std::string_view item_path) {
    const auto slash = item_path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return {};
    return std::string(item_path.substr(0, slash));
}

}  // namespace tavrel::workspace
